// src/host/console/cp437.h: the PC character set and Unicode, for drawing the screen on a UTF-8
// terminal and for reading typed characters back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korva::host {

// The glyph of a screen byte: the control range shows its pictures (01h a smiling face, 10h a
// right-pointing triangle), 00h a blank, 7Fh a house.
char32_t Cp437ToUnicode(uint8_t c);
// The byte that shows a character, if one does.
std::optional<uint8_t> UnicodeToCp437(char32_t codePoint);

void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace korva::host
