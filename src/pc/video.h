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

  // Columns and rows count from 0 here; the console counts from 1.
  Cell GetCell(int column, int row) const;
  void SetCell(int column, int row, Cell cell);

  uint8_t mode = 3;  // 3 colour 80 x 25, 2 black-and-white 80 x 25, 7 monochrome
  int cursorColumn = 0;
  int cursorRow = 0;
  uint8_t cursorStart = 6;  // scan lines of the cursor shape (INT 10h AH=01h)
  uint8_t cursorEnd = 7;

 private:
  Memory& memory;
};

}  // namespace korva::pc
