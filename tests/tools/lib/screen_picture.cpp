// tests/tools/lib/screen_picture.cpp: reading PC Screen Fonts, drawing cells, and a plain PNG
// writer (one IDAT of unfiltered rows, compressed by zlib).
#include "lib/screen_picture.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

#include "host/console/cp437.h"

namespace korva::host {

namespace {

// The VGA text palette, in PC colour order.
constexpr uint8_t kPalette[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF}};

// The caller makes sure that four bytes exist from `at` on. Each byte goes through uint8_t first,
// because a signed char such as 0xB5 would otherwise widen with its upper bits set and spoil the
// OR.
uint32_t Le32(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

// One code point from UTF-8 at `at`, which moves past it; 0xFFFD for a broken one.
char32_t NextUtf8(const std::string& bytes, size_t& at, size_t end) {
  const auto lead = static_cast<uint8_t>(bytes[at++]);
  // The lead byte tells how many continuation bytes follow, and each of them adds six bits. For E2
  // 94 80, more is 2 and c goes from 0x02 to 0x94 to 0x2500.
  int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  char32_t c = more == 3 ? lead & 0x07 : more == 2 ? lead & 0x0F : more == 1 ? lead & 0x1F : lead;
  for (; more > 0; --more) {
    if (at >= end) return 0xFFFD;
    c = (c << 6) | (static_cast<uint8_t>(bytes[at++]) & 0x3F);
  }
  return c;
}

void PutBe32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// Appends one PNG chunk: data length, four-letter type, data, CRC. The type must have at least
// four characters.
void Chunk(std::string& out, const char* type, const std::string& data) {
  PutBe32(out, static_cast<uint32_t>(data.size()));
  // The CRC covers the type and the data but not the length, so these two are joined first.
  const std::string typed = std::string(type, 4) + data;
  out += typed;
  PutBe32(out, static_cast<uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

}  // namespace

// Both versions are reduced to the same few values (glyph count, glyph size, where the glyphs
// start, kind of table), so that one shape check and one glyph copier serve both.
ConsoleFont ParseConsoleFont(const std::string& bytes) {
  ConsoleFont font;
  size_t glyphCount = 0, glyphSize = 0, glyphsAt = 0;
  bool hasTable = false, utf8Table = false;
  if (bytes.size() >= 4 && static_cast<uint8_t>(bytes[0]) == 0x36 &&
      static_cast<uint8_t>(bytes[1]) == 0x04) {
    const auto mode = static_cast<uint8_t>(bytes[2]);
    font.width = 8;
    font.height = static_cast<uint8_t>(bytes[3]);
    // Version 1 glyphs are always 8 wide, one byte a row, so the glyph size equals the height.
    glyphCount = (mode & 0x01) ? 512 : 256;
    glyphSize = static_cast<size_t>(font.height);
    glyphsAt = 4;
    hasTable = (mode & 0x06) != 0;
  } else if (bytes.size() >= 32 && Le32(bytes, 0) == 0x864AB572) {
    // Version 2 states where its glyphs start, so a longer header is skipped correctly. The last
    // field read ends at byte 31, hence the minimum of 32 bytes above.
    glyphsAt = Le32(bytes, 8);
    hasTable = (Le32(bytes, 12) & 0x01) != 0;
    glyphCount = Le32(bytes, 16);
    glyphSize = Le32(bytes, 20);
    font.height = static_cast<int>(Le32(bytes, 24));
    font.width = static_cast<int>(Le32(bytes, 28));
    utf8Table = true;
  } else {
    throw std::runtime_error("not a PC Screen Font");
  }
  const size_t rowBytes = static_cast<size_t>((font.width + 7) / 8);
  // Everything below relies on this check: glyph() copies without a bounds test of its own, and
  // the path without a table needs 256 glyphs. An 8 x 16 font must have glyphs of 16 bytes, a 9 x
  // 16 one 32, since rows are padded to whole bytes.
  if (font.width < 1 || font.width > 32 || font.height < 1 || font.height > 64 ||
      glyphSize != rowBytes * static_cast<size_t>(font.height) || glyphCount < 256 ||
      glyphCount > 65536 || glyphsAt + glyphCount * glyphSize > bytes.size()) {
    throw std::runtime_error("a PC Screen Font of an unexpected shape");
  }
  auto glyph = [&](size_t index) {
    const size_t at = glyphsAt + index * glyphSize;
    return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                bytes.begin() + static_cast<std::ptrdiff_t>(at + glyphSize));
  };

  if (!hasTable) {
    // Without a table the glyph number is the screen byte itself; a font of 512 glyphs gives only
    // its first 256.
    for (size_t c = 0; c < 256; ++c) font.glyphs[c] = glyph(c);
    return font;
  }

  // Which glyph shows which code point; a glyph's sequences (after its first separator) are
  // combinations that a screen byte never stands for.
  std::map<char32_t, size_t> byCodePoint;
  // The table starts right after the last glyph and has one entry per glyph, in glyph order. If it
  // ends early, the remaining glyphs get no code point.
  size_t at = glyphsAt + glyphCount * glyphSize;
  for (size_t index = 0; index < glyphCount && at < bytes.size(); ++index) {
    bool inSequence = false;
    while (at < bytes.size()) {
      if (utf8Table) {
        const auto b = static_cast<uint8_t>(bytes[at]);
        // 0xFF ends a glyph's entry and 0xFE starts a sequence. Neither byte occurs in UTF-8, so
        // they are tested before decoding.
        if (b == 0xFF) { ++at; break; }
        if (b == 0xFE) { ++at; inSequence = true; continue; }
        const char32_t c = NextUtf8(bytes, at, bytes.size());
        // emplace keeps the first glyph that claims a code point; later duplicates change nothing.
        if (!inSequence) byCodePoint.emplace(c, index);
      } else {
        if (at + 1 >= bytes.size()) { at = bytes.size(); break; }
        const char32_t c = static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8;
        // Moving on before the tests means that the separator and the terminator are consumed too.
        at += 2;
        if (c == 0xFFFF) break;
        if (c == 0xFFFE) { inSequence = true; continue; }
        if (!inSequence) byCodePoint.emplace(c, index);
      }
    }
  }
  for (int c = 0; c < 256; ++c) {
    auto found = byCodePoint.find(Cp437ToUnicode(static_cast<uint8_t>(c)));
    // Bytes 0 and 0xFF borrow the space's glyph, and count as missing only if the font has no
    // space either.
    if (found == byCodePoint.end() && (c == 0 || c == 0xFF)) found = byCodePoint.find(U' ');
    if (found == byCodePoint.end()) {
      // The blank has the full glyph size because DrawScreen indexes every row of whatever glyph
      // it finds.
      font.glyphs[c].assign(glyphSize, 0);
      font.missing.push_back(static_cast<uint8_t>(c));
    } else {
      font.glyphs[c] = glyph(found->second);
    }
  }
  return font;
}

ConsoleFont LoadConsoleFont(const std::string& path) {
  // gzread reads a file that is not compressed as it stands.
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error(path + ": " + std::strerror(errno));
  std::string bytes;
  char buffer[65536];
  int n = 0;
  while ((n = gzread(file, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
  // gzread gives 0 at the end of the file and a negative number on an error. The file is closed
  // before either throw below.
  const bool failed = n < 0;
  gzclose(file);
  if (failed) throw std::runtime_error(path + ": not a readable font file");
  try {
    return ParseConsoleFont(bytes);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

Picture DrawScreen(const ScreenImage& image, const ConsoleFont& font) {
  Picture picture;
  picture.width = pc::kScreenColumns * font.width;
  picture.height = pc::kScreenRows * font.height;
  picture.rgb.assign(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 3, 0);
  const size_t rowBytes = static_cast<size_t>((font.width + 7) / 8);
  for (int row = 0; row < pc::kScreenRows; ++row) {
    for (int column = 0; column < pc::kScreenColumns; ++column) {
      const pc::Cell& cell = image.At(column, row);
      // Attribute 0x1E, for example, gives foreground 14 (yellow) on background 1 (blue).
      const uint8_t* fore = kPalette[cell.attribute & 0x0F];
      const uint8_t* back = kPalette[(cell.attribute >> 4) & 0x07];  // bit 7 blinks: shown lit
      const std::vector<uint8_t>& glyph = font.glyphs[cell.character];
      const bool cursorHere =
          image.cursorVisible && image.cursorRow == row && image.cursorColumn == column;
      for (int y = 0; y < font.height; ++y) {
        const bool cursorLine = cursorHere && y >= font.height - 2;
        for (int x = 0; x < font.width; ++x) {
          // The top bit is the leftmost pixel: x = 10 reads the row's second byte with mask 0x20.
          const bool on = cursorLine ||
                          (glyph[static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x / 8)] &
                           (0x80 >> (x % 8))) != 0;
          const uint8_t* colour = on ? fore : back;
          // In a picture 640 wide with an 8 x 16 font, row 1, column 2, y 3, x 5 is pixel 19 * 640
          // + 21 = 12181, so its bytes start at 36543.
          const size_t at = (static_cast<size_t>(row * font.height + y) * static_cast<size_t>(picture.width) +
                             static_cast<size_t>(column * font.width + x)) * 3;
          picture.rgb[at] = colour[0];
          picture.rgb[at + 1] = colour[1];
          picture.rgb[at + 2] = colour[2];
        }
      }
    }
  }
  return picture;
}

std::string EncodePng(const Picture& picture) {
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  PutBe32(header, static_cast<uint32_t>(picture.width));
  PutBe32(header, static_cast<uint32_t>(picture.height));
  // The explicit length is needed because the literal contains zero bytes, at which a plain
  // conversion would stop.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  Chunk(out, "IHDR", header);

  std::string rows;
  const size_t stride = static_cast<size_t>(picture.width) * 3;
  for (int y = 0; y < picture.height; ++y) {
    // PNG wants a filter byte before every row, so each takes stride + 1 bytes here.
    rows += '\0';  // filter type None
    rows.append(reinterpret_cast<const char*>(picture.rgb.data()) + static_cast<size_t>(y) * stride, stride);
  }
  // compressBound gives the worst case for the buffer; compress2 then puts the real length in
  // size, and packed is cut to it before it becomes a chunk.
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    throw std::runtime_error("the picture could not be compressed");
  }
  packed.resize(size);
  Chunk(out, "IDAT", packed);
  Chunk(out, "IEND", "");
  return out;
}

void WriteFileWhole(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".tmp";
  FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error(temporary + ": " + std::strerror(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // The data is forced to disk before the rename, so that the final name does not come to stand
  // for contents still unwritten.
  const bool flushed = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
  const bool closed = std::fclose(file) == 0;
  // The rename is tried only when every earlier step succeeded; on any failure the target keeps
  // its old contents.
  if (!written || !flushed || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
    // The reason is taken before remove, which may change errno.
    const std::string reason = std::strerror(errno);
    std::remove(temporary.c_str());
    throw std::runtime_error(path + ": " + reason);
  }
}

}  // namespace korva::host
