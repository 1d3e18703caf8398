// Drawing the text screen as terminal bytes: changed cells only, clipping, resizes, glyphs.
#include "host/console/screen_renderer.h"

#include <gtest/gtest.h>

#include <string>

#include "host/console/cp437.h"

namespace korva::host {
namespace {

const std::string kHide = "\x1b[?25l";
const std::string kShow = "\x1b[?25h";
const std::string kClear = "\x1b[0m\x1b[2J";

std::string Spaces(int n) { return std::string(n, ' '); }

// The bytes of a full drawing of a blank screen of rows x columns, cursor home.
std::string BlankScreen(int rows, int columns) {
  std::string out = kHide + kClear;
  for (int row = 0; row < rows; ++row) {
    out += "\x1b[" + std::to_string(row + 1) + ";1H";
    if (row == 0) out += "\x1b[0;37;40m";
    out += Spaces(columns);
  }
  return out + "\x1b[1;1H" + kShow;
}

TEST(ScreenRenderer, FirstDrawingIsFullThenOnlyChanges) {
  ScreenRenderer renderer;
  ScreenImage image;
  EXPECT_EQ(renderer.Render(image), BlankScreen(25, 80));
  EXPECT_EQ(renderer.Render(image), "");  // nothing changed, nothing sent

  // Two neighbours in one run, one cell further down, the cursor moved.
  image.At(2, 0) = {'A', 0x1E};   // yellow on blue
  image.At(3, 0) = {0xC4, 0x1E};  // a box line
  image.At(0, 5) = {'z', 0x84};   // red, blinking, on black
  image.cursorColumn = 10;
  image.cursorRow = 7;
  EXPECT_EQ(renderer.Render(image), kHide +
                                        "\x1b[1;3H\x1b[0;93;44mA\xE2\x94\x80"
                                        "\x1b[6;1H\x1b[0;5;31;40mz"
                                        "\x1b[8;11H" + kShow);

  // A cursor move alone; then a hidden cursor, which is not shown again.
  image.cursorColumn = 0;
  EXPECT_EQ(renderer.Render(image), kHide + "\x1b[8;1H" + kShow);
  image.cursorVisible = false;
  image.At(1, 1) = {'q', 0x84};  // same colours as the terminal has now: no SGR
  EXPECT_EQ(renderer.Render(image), kHide + "\x1b[2;2Hq");
}

TEST(ScreenRenderer, ColoursAsAnsi) {
  struct ColourCase {
    uint8_t attribute;
    const char* sgr;
  };
  const ColourCase cases[] = {
      {0x01, "\x1b[0;34;40m"}, {0x0C, "\x1b[0;91;40m"},
      {0x0F, "\x1b[0;97;40m"}, {0x08, "\x1b[0;90;40m"}, {0x63, "\x1b[0;36;43m"},
      {0xF0, "\x1b[0;5;30;47m"},
  };
  for (const ColourCase& c : cases) {
    ScreenRenderer renderer;
    ScreenImage image;
    renderer.Render(image);
    image.At(5, 3) = {'x', c.attribute};
    EXPECT_EQ(renderer.Render(image), kHide + "\x1b[4;6H" + c.sgr + "x\x1b[1;1H" + kShow)
        << int(c.attribute);
  }
}

TEST(ScreenRenderer, ClippedToASmallTerminal) {
  ScreenRenderer renderer;
  renderer.SetTerminalSize(3, 10);
  ScreenImage image;
  EXPECT_EQ(renderer.Render(image), BlankScreen(3, 10));

  image.At(40, 1) = {'x', 0x07};  // right of the terminal
  image.At(0, 20) = {'y', 0x07};  // below it
  EXPECT_EQ(renderer.Render(image), "");
  image.At(9, 2) = {'z', 0x07};  // its last cell
  image.cursorColumn = 50;       // a cursor off the terminal is hidden
  EXPECT_EQ(renderer.Render(image), kHide + "\x1b[3;10Hz");
  EXPECT_EQ(renderer.DrawnRows(), 3);
}

TEST(ScreenRenderer, ResizeRedrawsEverything) {
  ScreenRenderer renderer;
  ScreenImage image;
  renderer.Render(image);
  renderer.SetTerminalSize(25, 80);  // the same size: nothing to do
  EXPECT_EQ(renderer.Render(image), "");
  renderer.SetTerminalSize(30, 100);  // larger: the 80 x 25 screen, all of it
  EXPECT_EQ(renderer.Render(image), BlankScreen(25, 80));
  renderer.Invalidate();
  EXPECT_EQ(renderer.Render(image), BlankScreen(25, 80));
}

// The prompt comes on the row after the screen's cursor; only the terminal's last row scrolls.
TEST(ScreenRenderer, LeavesTheCursorUnderTheScreensCursor) {
  struct LeaveCase {
    int rows;
    int cursorRow;  // from 0
    const char* tail;
  };
  const LeaveCase cases[] = {
      {25, 0, "\x1b[2;1H\x1b[J"},      {25, 5, "\x1b[7;1H\x1b[J"},
      {25, 23, "\x1b[25;1H\x1b[J"},    {25, 24, "\x1b[25;1H\r\n\x1b[J"},
      {50, 24, "\x1b[26;1H\x1b[J"},    {10, 20, "\x1b[10;1H\r\n\x1b[J"},
  };
  for (const LeaveCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, cursor on " + std::to_string(c.cursorRow));
    ScreenRenderer renderer;
    renderer.SetTerminalSize(c.rows, 80);
    ScreenImage image;
    image.cursorRow = c.cursorRow;
    image.cursorVisible = false;  // a hidden cursor is shown again all the same
    renderer.Render(image);
    EXPECT_EQ(renderer.LeaveBytes(), "\x1b[0m" + kShow + c.tail);
  }
  EXPECT_EQ(ScreenRenderer().LeaveBytes(), "\x1b[0m" + kShow + "\x1b[2;1H\x1b[J");  // nothing drawn
}

TEST(Cp437, Glyphs) {
  struct GlyphCase {
    uint8_t byte;
    char32_t glyph;
  };
  const GlyphCase cases[] = {
      {0xDA, U'┌'}, {0xC4, U'─'}, {0xB3, U'│'}, {0x10, U'►'}, {0x00, U' '}, {0x01, U'☺'},
      {0x7F, U'⌂'}, {0x41, U'A'}, {0x82, U'é'}, {0xB0, U'░'}, {0xDB, U'█'}, {0xE1, U'ß'},
      {0xFE, U'■'}, {0xFF, U'\u00A0'},
  };
  for (const GlyphCase& c : cases) {
    EXPECT_EQ(Cp437ToUnicode(c.byte), c.glyph) << int(c.byte);
    if (c.byte >= 0x20 && c.byte != 0x7F) {
      EXPECT_EQ(UnicodeToCp437(c.glyph), c.byte) << int(c.byte);
    }
  }
  std::string utf8;
  AppendUtf8(utf8, Cp437ToUnicode(0xDA));
  EXPECT_EQ(utf8, "\xE2\x94\x8C");
}

}  // namespace
}  // namespace korva::host
