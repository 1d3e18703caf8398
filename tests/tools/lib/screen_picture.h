// tests/tools/lib/screen_picture.h: a text screen as a picture, the way a VGA card shows it: each
// cell an 8 x 16 glyph of a console font in its two colours of the PC palette, written as a PNG.
// The same screen and font always give the same bytes (no time or name in the file).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/console/screen_renderer.h"

namespace korva::host {

// A console font in PC Screen Font form (version 1 or 2, gzip-compressed or not), with its
// glyphs in code page 437 order: found through the font's Unicode table when it has one, else
// taken as they stand.
struct ConsoleFont {
  int width = 8;
  int height = 16;
  std::array<std::vector<uint8_t>, 256> glyphs;  // height rows of (width + 7) / 8 bytes each
  std::vector<uint8_t> missing;  // the characters the font has no glyph for (drawn as blanks)
};

// Throws std::runtime_error for a file that cannot be read or is no PC Screen Font.
ConsoleFont LoadConsoleFont(const std::string& path);
// The same from the file's bytes, uncompressed.
ConsoleFont ParseConsoleFont(const std::string& bytes);

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height pixels, three bytes each, row by row
};

// The screen in the 16 colours of the VGA text palette; the cursor, when shown, as the two
// scan lines at the bottom of its cell in the cell's foreground colour.
Picture DrawScreen(const ScreenImage& image, const ConsoleFont& font);

std::string EncodePng(const Picture& picture);

// Writes the file whole or not at all (a temporary name in the same directory, then renamed).
// Throws std::runtime_error when that fails.
void WriteFileWhole(const std::string& path, const std::string& bytes);

}  // namespace korva::host
