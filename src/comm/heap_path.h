// src/comm/heap_path.h: allocation that reports failure instead of ending the program, release
// that clears the reference, an unsigned range test and the trailing-backslash rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace korva::comm {

// The program's heap. A failed allocation hands back none; it never ends the program.
class Heap {
 public:
  // Allocates size bytes: ref becomes the block, or none (nullptr) when there is not enough
  // memory. True when a block was obtained.
  bool TryGetMem(void*& ref, uint16_t size);
  // Releases a block obtained by TryGetMem and sets ref to none; none is left alone.
  void FreeMemAndClear(void*& ref, uint16_t size);

  // The free memory, when set (tests use it to make allocations fail); none: what the host
  // gives.
  std::optional<size_t> limit;
  size_t InUse() const { return inUse; }

 private:
  size_t inUse = 0;
};

// low <= value <= high.
bool InRange(uint16_t value, uint16_t low, uint16_t high);

// The text with a trailing backslash, unless it is empty or ends in ':' or '\'; cut at 255.
std::string AddBackslash(std::string text);

}  // namespace korva::comm
