// Screen pictures: console fonts of both PC Screen Font versions found through their Unicode
// tables, cells drawn in the VGA palette, and a PNG whose every chunk checks out.
#include "lib/screen_picture.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace korva::host {
namespace {

// Builds small PC Screen Font images in memory, parses them, draws a text screen with the result
// and takes the encoded PNG apart again. The synthetic glyphs carry their own index in the first
// row, so a test that looks up a character code reads straight back which glyph the parser chose.
// Everything the parser is fed goes through the little-endian writers, while the PNG is read back
// big-endian. The last test needs only a scratch directory.
constexpr int kHeight = 16;

// Low byte first, whatever the host's byte order: 0x263A goes out as 3A 26.
void Put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v & 0xFFFF));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

// 256 glyphs, glyph i with its first row i and the rest blank.
std::string Glyphs() {
  std::string glyphs;
  for (int i = 0; i < 256; ++i) {
    glyphs += static_cast<char>(i);
    glyphs += std::string(kHeight - 1, '\0');
  }
  return glyphs;
}

std::string Psf1(bool withTable) {
  std::string font = "\x36\x04";
  font += static_cast<char>(withTable ? 0x02 : 0x00);
  font += static_cast<char>(kHeight);
  font += Glyphs();
  if (!withTable) return font;
  for (int i = 0; i < 256; ++i) {
    if (i == 1) Put16(font, 0x263A);                    // the smiling face, byte 01h
    // FFFE opens a sequence, so this entry gives glyph 2 the single character 'A' and then the
    // combination of 'B' with U+0301.
    if (i == 2) { Put16(font, 'A'); Put16(font, 0xFFFE); Put16(font, 'B'); Put16(font, 0x0301); }
    if (i == 3) Put16(font, 0x2588);                    // the full block, byte DBh
    if (i == 4) Put16(font, ' ');
    // Each glyph gets its terminator, even one with no characters, because the table is matched to
    // glyphs only by counting these marks.
    Put16(font, 0xFFFF);
  }
  return font;
}

std::string Psf2() {
  std::string font;
  Put32(font, 0x864AB572);
  Put32(font, 0);
  Put32(font, 32);  // header size
  Put32(font, 1);   // has a Unicode table
  Put32(font, 256);
  Put32(font, kHeight);
  // Bytes per glyph come before height and width. They equal the height here because a row 8
  // pixels wide takes one byte.
  Put32(font, kHeight);
  Put32(font, 8);
  font += Glyphs();
  for (int i = 0; i < 256; ++i) {
    if (i == 5) font += "\xE2\x96\x92";  // U+2592, medium shade, byte B1h
    if (i == 6) font += "a\xC3\xA9";     // 'a' and U+00E9 (byte 82h) on one glyph
    // FF never occurs in UTF-8, so it can end a glyph's entry without being taken for text.
    font += '\xFF';
  }
  return font;
}

TEST(ConsoleFont, GlyphsAreFoundThroughTheUnicodeTableOfEitherVersion) {
  const ConsoleFont plain = ParseConsoleFont(Psf1(false));
  for (int c : {0, 0x41, 0xDB, 0xFF}) EXPECT_EQ(plain.glyphs[c][0], c) << c;
  EXPECT_TRUE(plain.missing.empty());

  const ConsoleFont one = ParseConsoleFont(Psf1(true));
  EXPECT_EQ(one.height, kHeight);
  EXPECT_EQ(one.glyphs[0x01][0], 1);
  EXPECT_EQ(one.glyphs['A'][0], 2);
  EXPECT_EQ(one.glyphs[0xDB][0], 3);
  EXPECT_EQ(one.glyphs[' '][0], 4);
  // Glyph 0 has 0 in its first row, so a 4 here proves that the space's glyph was used.
  EXPECT_EQ(one.glyphs[0x00][0], 4) << "byte 00h shows as a blank";
  // 'B' stood only in a sequence (B and a combining accent): no glyph of its own.
  EXPECT_EQ(one.glyphs['B'], std::vector<uint8_t>(kHeight, 0));
  EXPECT_NE(std::find(one.missing.begin(), one.missing.end(), 'B'), one.missing.end());

  const ConsoleFont two = ParseConsoleFont(Psf2());
  EXPECT_EQ(two.width, 8);
  EXPECT_EQ(two.glyphs[0xB1][0], 5);
  EXPECT_EQ(two.glyphs['a'][0], 6);
  EXPECT_EQ(two.glyphs[0x82][0], 6);

  // No magic number; a header promising 256 glyphs of 16 bytes with only 96 bytes following; a
  // glyph height of zero. The last needs its explicit length, since a plain literal would stop at
  // the first NUL.
  for (const std::string& bad : {std::string("not a font"), Psf1(true).substr(0, 100),
                                 std::string("\x36\x04\x00\x00", 4)}) {
    EXPECT_THROW(ParseConsoleFont(bad), std::runtime_error);
  }
}

TEST(ConsoleFont, DebiansVgaFontHasEveryGlyphOfTheCodePage) {
  const std::string path = "/usr/share/consolefonts/default8x16.psf.gz";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path << " (console-data)";
  const ConsoleFont font = LoadConsoleFont(path);
  EXPECT_EQ(font.width, 8);
  EXPECT_EQ(font.height, 16);
  EXPECT_TRUE(font.missing.empty()) << font.missing.size() << " missing";
  EXPECT_NE(font.glyphs[0xDB], font.glyphs[' ']);
  EXPECT_THROW(LoadConsoleFont("/nonexistent/font.psf.gz"), std::runtime_error);
}

std::array<uint8_t, 3> PixelAt(const Picture& p, int x, int y) {
  // Rows run from the top without padding, three bytes a pixel; x and y must lie inside the
  // picture. In a 640-pixel-wide picture, (16, 62) starts at (62 * 640 + 16) * 3 = 119088.
  const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)) * 3;
  return {p.rgb[at], p.rgb[at + 1], p.rgb[at + 2]};
}

TEST(ScreenPicture, CellsInTheVgaPaletteWithTheCursorBelow) {
  ConsoleFont font = ParseConsoleFont(Psf1(false));
  font.glyphs['X'] = std::vector<uint8_t>(kHeight, 0);
  font.glyphs['X'][0] = 0x80;  // only the top-left pixel
  ScreenImage image;
  // The low four bits, 14, are the foreground and bits 4 to 6, here 1, the background.
  image.At(0, 0) = {'X', 0x1E};  // yellow on blue
  image.At(1, 0) = {'X', 0x9E};  // the same, blinking: the background stays dark
  image.cursorColumn = 2;
  image.cursorRow = 3;
  image.cursorVisible = true;
  const Picture picture = DrawScreen(image, font);
  ASSERT_EQ(picture.width, 640);
  ASSERT_EQ(picture.height, 400);
  using Rgb = std::array<uint8_t, 3>;
  EXPECT_EQ(PixelAt(picture, 0, 0), (Rgb{0xFF, 0xFF, 0x55}));
  EXPECT_EQ(PixelAt(picture, 1, 0), (Rgb{0x00, 0x00, 0xAA}));
  EXPECT_EQ(PixelAt(picture, 8, 0), (Rgb{0xFF, 0xFF, 0x55}));
  EXPECT_EQ(PixelAt(picture, 9, 0), (Rgb{0x00, 0x00, 0xAA}));
  // The cursor cell, a blank in light grey on black: its two bottom lines lit.
  EXPECT_EQ(PixelAt(picture, 16, 3 * 16 + 13), (Rgb{0, 0, 0}));
  EXPECT_EQ(PixelAt(picture, 16, 3 * 16 + 14), (Rgb{0xAA, 0xAA, 0xAA}));
  EXPECT_EQ(PixelAt(picture, 23, 3 * 16 + 15), (Rgb{0xAA, 0xAA, 0xAA}));
  image.cursorVisible = false;
  EXPECT_EQ(PixelAt(DrawScreen(image, font), 16, 3 * 16 + 15), (Rgb{0, 0, 0}));
}

uint32_t Be32(const std::string& s, size_t at) {
  // The step through uint8_t keeps a negative char from sign-extending over the higher bytes.
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3]));
}

TEST(ScreenPicture, ThePngChecksOutAndIsTheSameEveryTime) {
  Picture picture;
  picture.width = 3;
  picture.height = 2;
  // 3 * 2 pixels of three bytes; the largest value, 17 * 14 = 238, still fits a byte, so all 18
  // differ.
  for (int i = 0; i < 18; ++i) picture.rgb.push_back(static_cast<uint8_t>(i * 14));
  const std::string png = EncodePng(picture);
  EXPECT_EQ(png, EncodePng(picture));
  ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");

  std::vector<std::string> types;
  std::string idat, ihdr;
  for (size_t at = 8; at < png.size();) {
    const uint32_t length = Be32(png, at);
    const std::string typed = png.substr(at + 4, 4 + length);
    // The checksum covers type and data but not the length field.
    EXPECT_EQ(Be32(png, at + 8 + length),
              crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())))
        << typed.substr(0, 4);
    types.push_back(typed.substr(0, 4));
    if (types.back() == "IHDR") ihdr = typed.substr(4);
    if (types.back() == "IDAT") idat += typed.substr(4);
    // Length, type and checksum take four bytes each: the 13-byte IHDR at 8 leads to the next
    // chunk at 33.
    at += 12 + length;
  }
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"})) << "no chunk beyond these";
  ASSERT_EQ(ihdr.size(), 13u);
  EXPECT_EQ(Be32(ihdr, 0), 3u);
  EXPECT_EQ(Be32(ihdr, 4), 2u);
  // Eight bits a channel, RGB colour, then zero for compression, filter method and interlacing.
  EXPECT_EQ(ihdr.substr(8), std::string("\x08\x02\x00\x00\x00", 5));

  // Each row is a filter byte and nine colour bytes. The nonzero fill keeps an unwritten filter
  // byte from passing as 0.
  std::string rows(2 * (1 + 9), '\xEE');
  // Goes in as the buffer's capacity and comes back as the number of bytes unpacked.
  uLongf size = rows.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(rows.data()), &size,
                       reinterpret_cast<const Bytef*>(idat.data()), idat.size()),
            Z_OK);
  ASSERT_EQ(size, rows.size());
  for (int y = 0; y < 2; ++y) {
    // Filter type 0 leaves the row unfiltered, so the bytes after it compare directly with the
    // picture.
    EXPECT_EQ(rows[static_cast<size_t>(y) * 10], '\0');
    EXPECT_EQ(rows.substr(static_cast<size_t>(y) * 10 + 1, 9),
              std::string(reinterpret_cast<const char*>(picture.rgb.data()) + y * 9, 9));
  }
}

TEST(ScreenPicture, AFileIsWrittenWholeOrNotAtAll) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("korva-picture-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "screen.png").string();
  WriteFileWhole(path, "old");
  WriteFileWhole(path, "new picture");
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new picture");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  EXPECT_THROW(WriteFileWhole((dir / "no" / "such.png").string(), "x"), std::runtime_error);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korva::host
