#include "pc/video.h"

namespace korva::pc {

namespace {

bool OnScreen(int column, int row) {
  return column >= 0 && column < kScreenColumns && row >= 0 && row < kScreenRows;
}

uint32_t CellAddr(int column, int row) {
  return kColourTextSegmentAddr + static_cast<uint32_t>(row * kScreenColumns + column) * 2;
}

}  // namespace

TextVideo::TextVideo(Memory& memory) : memory(memory) {
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) SetCell(column, row, Cell{});
  }
}

Cell TextVideo::GetCell(int column, int row) const {
  if (!OnScreen(column, row)) return Cell{};
  const uint32_t addr = CellAddr(column, row);
  return Cell{memory.Read8(addr), memory.Read8(addr + 1)};
}

void TextVideo::SetCell(int column, int row, Cell cell) {
  if (!OnScreen(column, row)) return;
  const uint32_t addr = CellAddr(column, row);
  memory.Write8(addr, cell.character);
  memory.Write8(addr + 1, cell.attribute);
}

}  // namespace korva::pc
