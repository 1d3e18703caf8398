// src/dos/number.h: the one whole-number grammar of command lines and files: optional leading
// blanks, an optional sign, decimal digits or "$" and hexadecimal digits, nothing after them,
// within signed 32 bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korva::dos {

std::optional<int32_t> ParseWholeNumber(std::string_view text);

}  // namespace korva::dos
