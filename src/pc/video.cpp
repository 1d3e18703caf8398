/*
 * Fills video memory with blank cells at construction, then copies parts of rows inside it.
 */
#include "pc/video.h"

#include <algorithm>

namespace korva::pc {

TextVideo::TextVideo(Memory& memory) : memory(memory) {
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) SetCell(column, row, Cell{});
  }
}

void TextVideo::CopyRowPart(int column, int count, int fromRow, int toRow) {
  // Clips to the screen's columns: column 78 with count 5 gives first 78 and end 80, so 4 bytes
  // move.
  const int first = std::max(column, 0);
  const int end = std::min(column + count, kScreenColumns);
  if (first >= end || !OnScreen(first, fromRow) || !OnScreen(first, toRow)) return;
  memory.Move(CellAddr(first, toRow), CellAddr(first, fromRow),
              static_cast<uint32_t>(end - first) * 2);
}

}  // namespace korva::pc
