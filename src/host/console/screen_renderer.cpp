// src/host/console/screen_renderer.cpp: changed cells, colours as SGR, glyphs as UTF-8.
#include "host/console/screen_renderer.h"

#include <algorithm>

#include "host/console/cp437.h"

namespace korva::host {

namespace {

// PC colour order (blue first) to ANSI colour order (red first).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr uint8_t kCursorHiddenBit = 0x20;  // in the cursor's start line, as INT 10h AH=01h sets it

bool SameCell(const pc::Cell& a, const pc::Cell& b) {
  return a.character == b.character && a.attribute == b.attribute;
}

}  // namespace

ScreenImage Snapshot(const pc::TextVideo& video) {
  ScreenImage image;
  for (int row = 0; row < pc::kScreenRows; ++row) {
    for (int column = 0; column < pc::kScreenColumns; ++column) {
      image.At(column, row) = video.GetCell(column, row);
    }
  }
  image.cursorColumn = video.cursorColumn;
  image.cursorRow = video.cursorRow;
  image.cursorVisible = (video.cursorStart & kCursorHiddenBit) == 0;
  return image;
}

void ScreenRenderer::SetTerminalSize(int newRows, int newColumns) {
  if (newRows == rows && newColumns == columns) return;
  rows = newRows;
  columns = newColumns;
  fullRedraw = true;
}

int ScreenRenderer::DrawnRows() const { return std::clamp(rows, 0, pc::kScreenRows); }

std::string ScreenRenderer::LeaveBytes() const {
  const int cursorRow = last ? std::clamp(last->cursorRow, 0, pc::kScreenRows - 1) : 0;
  const int next = cursorRow + 1;  // from 0
  std::string out = "\x1b[0m\x1b[?25h";
  if (next < rows) return out + "\x1b[" + std::to_string(next + 1) + ";1H\x1b[J";
  return out + "\x1b[" + std::to_string(std::max(rows, 1)) + ";1H\r\n\x1b[J";
}

void ScreenRenderer::MoveTo(std::string& out, int row, int column) {
  if (row == termRow && column == termColumn) return;
  out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
  termRow = row;
  termColumn = column;
}

void ScreenRenderer::SetAttribute(std::string& out, uint8_t value) {
  if (value == attribute) return;
  const int fore = value & 0x0F;
  const int back = (value >> 4) & 0x07;
  out += "\x1b[0;";
  if (value & 0x80) out += "5;";
  out += std::to_string(fore < 8 ? 30 + kAnsiColour[fore] : 90 + kAnsiColour[fore - 8]);
  out += ";" + std::to_string(40 + kAnsiColour[back]) + "m";
  attribute = value;
}

std::string ScreenRenderer::Render(const ScreenImage& image) {
  const bool full = fullRedraw || !last;
  const int visibleRows = std::clamp(rows, 0, pc::kScreenRows);
  const int visibleColumns = std::clamp(columns, 0, pc::kScreenColumns);
  const bool cursorShown = image.cursorVisible && image.cursorRow >= 0 &&
                           image.cursorRow < visibleRows && image.cursorColumn >= 0 &&
                           image.cursorColumn < visibleColumns;

  std::string cells;
  if (full) {
    // The terminal may hold anything after a resize; start from a clean page.
    cells += "\x1b[0m\x1b[2J";
    attribute = -1;
    termRow = termColumn = -1;
  }
  for (int row = 0; row < visibleRows; ++row) {
    for (int column = 0; column < visibleColumns; ++column) {
      const pc::Cell& cell = image.At(column, row);
      if (!full && SameCell(cell, last->At(column, row))) continue;
      MoveTo(cells, row, column);
      SetAttribute(cells, cell.attribute);
      AppendUtf8(cells, Cp437ToUnicode(cell.character));
      ++termColumn;  // past the last column this never matches a cell, so the next one moves
    }
  }

  const bool cursorChanged = full || cursorShown != lastCursorShown ||
                             (cursorShown && (image.cursorRow != last->cursorRow ||
                                              image.cursorColumn != last->cursorColumn));
  last = image;
  fullRedraw = false;
  if (cells.empty() && !cursorChanged) return {};

  // The cursor is hidden while drawing so it does not flicker across the screen.
  std::string out = "\x1b[?25l" + cells;
  if (cursorShown) {
    MoveTo(out, image.cursorRow, image.cursorColumn);
    out += "\x1b[?25h";
  }
  lastCursorShown = cursorShown;
  return out;
}

}  // namespace korva::host
