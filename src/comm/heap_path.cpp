// src/comm/heap_path.cpp: heap and path utilities.
#include "comm/heap_path.h"

#include <new>

namespace korva::comm {

namespace {
constexpr size_t kMaxText = 255;
}

bool Heap::TryGetMem(void*& ref, uint16_t size) {
  ref = nullptr;
  // Testing inUse first keeps the subtraction from wrapping. With limit 100 and 80 in use, 20
  // bytes pass and 21 fail.
  if (limit && (inUse > *limit || size > *limit - inUse)) return false;
  uint8_t* block = new (std::nothrow) uint8_t[size];
  if (block == nullptr) return false;
  ref = block;
  inUse += size;
  return true;
}

void Heap::FreeMemAndClear(void*& ref, uint16_t size) {
  if (ref == nullptr) return;
  delete[] static_cast<uint8_t*>(ref);
  ref = nullptr;
  // The size must be the one given to TryGetMem; a larger one stops the count at 0 instead of
  // wrapping.
  inUse = size > inUse ? 0 : inUse - size;
}

bool InRange(uint16_t value, uint16_t low, uint16_t high) { return low <= value && value <= high; }

std::string AddBackslash(std::string text) {
  // The empty test comes first because back() needs a character.
  if (!text.empty() && text.back() != ':' && text.back() != '\\') text += '\\';
  if (text.size() > kMaxText) text.resize(kMaxText);
  return text;
}

}  // namespace korva::comm
