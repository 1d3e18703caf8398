// src/host/console/screen_renderer.h: the text screen as bytes for an ANSI terminal. No terminal
// I/O here: it turns the cells into UTF-8 and escape sequences, drawing only what changed since the
// last call, clipped to the terminal's size.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "pc/video.h"

namespace korva::host {

// What the terminal shows of the machine: every cell, and the cursor.
struct ScreenImage {
  std::array<pc::Cell, pc::kScreenColumns * pc::kScreenRows> cells{};
  int cursorColumn = 0;  // from 0
  int cursorRow = 0;
  bool cursorVisible = true;

  pc::Cell& At(int column, int row) { return cells[row * pc::kScreenColumns + column]; }
  const pc::Cell& At(int column, int row) const { return cells[row * pc::kScreenColumns + column]; }
};

ScreenImage Snapshot(const pc::TextVideo& video);

class ScreenRenderer {
 public:
  // The terminal's size in rows and columns; a new size makes the next drawing a full one.
  void SetTerminalSize(int rows, int columns);
  // The next drawing clears the terminal and draws every visible cell.
  void Invalidate() { fullRedraw = true; }

  // The bytes that bring the terminal from the last image drawn to this one; empty when
  // nothing changed.
  std::string Render(const ScreenImage& image);

  // How many rows of the terminal the screen covers.
  int DrawnRows() const;

  // The bytes that hand the terminal back when the program is done: plain colours, a visible
  // cursor at column 1 of the row after the screen's cursor (where DOS leaves it for the next
  // prompt), the rest of the terminal below cleared. Only a cursor on the terminal's last row
  // makes it scroll, by one line.
  std::string LeaveBytes() const;

 private:
  void MoveTo(std::string& out, int row, int column);
  void SetAttribute(std::string& out, uint8_t attribute);

  std::optional<ScreenImage> last;
  int rows = pc::kScreenRows;
  int columns = pc::kScreenColumns;
  bool fullRedraw = true;
  int attribute = -1;  // the terminal's current colours, unknown at first
  int termRow = -1;    // where the terminal's cursor is, unknown at first
  int termColumn = -1;
  bool lastCursorShown = false;
};

}  // namespace korva::host
