// fuzz/number.cpp: the whole-number reader of command lines and files against a plain reading
// of its grammar.
#include "dos/number.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_rig.h"

using namespace korva;

namespace {

// Blanks, a sign, decimal digits or "$" and up to eight hexadecimal digits taken as a 32-bit
// pattern, nothing else, the result within signed 32 bits.
std::optional<int32_t> Reference(std::string_view text) {
  size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return std::nullopt;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  const bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  std::string_view digits = text.substr(i);
  if (digits.empty()) return std::nullopt;
  const std::string_view allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
  if (digits.find_first_not_of(allowed) != std::string_view::npos) return std::nullopt;
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
  __int128 value = 0;
  if (hex) {
    if (digits.size() > 8) return std::nullopt;
    const uint32_t pattern =
        digits.empty() ? 0 : static_cast<uint32_t>(std::stoul(std::string(digits), nullptr, 16));
    value = static_cast<int32_t>(pattern);
  } else {
    if (digits.size() > 10) return std::nullopt;
    value = digits.empty() ? 0 : std::stoll(std::string(digits));
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  fuzz::Require(dos::ParseWholeNumber(text) == Reference(text),
                "the reader agrees with the grammar");
  return 0;
}
