// src/pc/video.h: the 80 x 25 colour text screen in video memory, its cursor and mode.
#pragma once

#include <cstdint>

#include "pc/memory.h"

namespace korva::pc {

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;

struct Cell {
  uint8_t character = ' ';
  uint8_t attribute = 0x07;
};

// Cells live in the memory at B800:0000, two bytes each (character, attribute), row by row, so
// a program that writes the video memory straight is seen by everybody who reads it.
class TextVideo {
 public:
  explicit TextVideo(Memory& memory);

  // Columns and rows count from 0 here; the console counts from 1. A cell off the screen reads
  // blank and takes no writes.
  Cell GetCell(int column, int row) const {
    if (!OnScreen(column, row)) return Cell{};
    const uint32_t addr = CellAddr(column, row);
    return Cell{memory.Read8(addr), memory.Read8(addr + 1)};
  }
  void SetCell(int column, int row, Cell cell) {
    if (!OnScreen(column, row)) return;
    const uint32_t addr = CellAddr(column, row);
    memory.Write8(addr, cell.character);
    memory.Write8(addr + 1, cell.attribute);
  }
  // The cells from column to column + count - 1 of row fromRow, copied to row toRow: what a
  // scroll does, row by row. Cells off the screen are left out.
  void CopyRowPart(int column, int count, int fromRow, int toRow);

  uint8_t mode = 3;  // 3 colour 80 x 25, 2 black-and-white 80 x 25, 7 monochrome
  int cursorColumn = 0;
  int cursorRow = 0;
  uint8_t cursorStart = 6;  // scan lines of the cursor shape (INT 10h AH=01h)
  uint8_t cursorEnd = 7;

 private:
  static bool OnScreen(int column, int row) {
    return column >= 0 && column < kScreenColumns && row >= 0 && row < kScreenRows;
  }
  static uint32_t CellAddr(int column, int row) {
    return kColourTextSegmentAddr + static_cast<uint32_t>(row * kScreenColumns + column) * 2;
  }

  Memory& memory;
};

}  // namespace korva::pc
