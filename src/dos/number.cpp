// src/dos/number.cpp: the whole-number reader.
//
// Blanks are spaces only; a tab is not a blank here, so "\t5" is not a number. Hexadecimal
// digits after "$" are read as an unsigned 32-bit value and taken as the signed 32-bit pattern
// ($FFFFFFFF is -1, $80000000 is -2147483648), as the readers of the time did; a sign before
// "$" applies to that value, and the result must still fit in signed 32 bits (so -$80000000
// is not a number).
#include "dos/number.h"

namespace korva::dos {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<int32_t> ParseWholeNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size()) return std::nullopt;

  int64_t value = 0;
  if (text[i] == '$') {
    ++i;
    if (i >= text.size()) return std::nullopt;
    uint64_t pattern = 0;
    for (; i < text.size(); ++i) {
      int digit = HexDigit(text[i]);
      if (digit < 0) return std::nullopt;
      pattern = pattern * 16 + static_cast<uint64_t>(digit);
      if (pattern > 0xFFFFFFFFull) return std::nullopt;
    }
    value = static_cast<int32_t>(static_cast<uint32_t>(pattern));
  } else {
    for (; i < text.size(); ++i) {
      char c = text[i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
      if (value > 2147483648LL) return std::nullopt;  // stops runaway digit strings early
    }
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace korva::dos
