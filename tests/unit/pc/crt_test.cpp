// The text console: window, attribute, cursor, writing, scrolling and clearing.
#include "pc/crt.h"

#include <gtest/gtest.h>

#include <string>

#include "test_machine.h"

namespace korva::pc {
namespace {

// Runs the text console on a test machine and reads back its cells, cursor, speaker and clock. The
// fixture first covers the screen with dots, so a write that strays outside the window shows. Most
// tests then set a window and an attribute, write or clear, and compare cells inside and beside
// the window. Window and screen positions count from 1, while SetCell and the video cursor fields
// count from 0. The key and delay tests use the machine's manual clock, which moves as the console
// idles or delays.
class CrtTest : public ::testing::Test {
 protected:
  CrtTest() {
    // Marks everywhere, so a change outside the window shows.
    for (int row = 0; row < kScreenRows; ++row)
      for (int col = 0; col < kScreenColumns; ++col) t.machine.video.SetCell(col, row, {'.', 0x07});
  }
  // Takes 1-based screen columns with both ends included, so Row(2, 1, 8) gives eight characters.
  std::string Row(int row, int from, int to) const {
    return t.ScreenRow(row).substr(from - 1, to - from + 1);
  }
  test::TestMachine t;
  // Bound to a member of t, so it has to be declared after it.
  Crt& crt = t.machine.crt;
};

TEST_F(CrtTest, TextModeResetsWindowAttributeAndScreen) {
  crt.Window(10, 5, 20, 8);
  crt.textAttr = 0x4E;
  crt.TextMode(3);
  EXPECT_EQ(crt.LastMode(), 3);
  EXPECT_EQ(crt.textAttr, 0x07);
  EXPECT_EQ(crt.WindowLeft(), 1);
  EXPECT_EQ(crt.WindowBottom(), 25);
  EXPECT_EQ(t.ScreenRow(25), std::string(80, ' '));
  EXPECT_EQ(t.AttrAt(80, 25), 0x07);
  EXPECT_EQ(crt.WhereX(), 1);
  EXPECT_EQ(crt.WhereY(), 1);
}

TEST_F(CrtTest, InvalidWindowsAreIgnored) {
  crt.Window(5, 3, 30, 10);
  // Each entry breaks one rule: left or top of 0, left past right, top past bottom, right past 80,
  // bottom past 25. The loop then expects the window 5,3 to 30,10 to stand.
  const struct { uint8_t l, t, r, b; } bad[] = {
      {0, 3, 30, 10},  {5, 0, 30, 10}, {31, 3, 30, 10},
      {5, 11, 30, 10}, {5, 3, 81, 10}, {5, 3, 30, 26}};
  for (const auto& w : bad) {
    crt.Window(w.l, w.t, w.r, w.b);
    EXPECT_EQ(crt.WindowLeft(), 5);
    EXPECT_EQ(crt.WindowTop(), 3);
    EXPECT_EQ(crt.WindowRight(), 30);
    EXPECT_EQ(crt.WindowBottom(), 10);
  }
  crt.Window(7, 7, 7, 7);  // a single cell is a window
  EXPECT_EQ(crt.WindowRight(), 7);
}

TEST_F(CrtTest, GotoXYIsRelativeAndIgnoresPlacesOutsideTheWindow) {
  crt.Window(11, 6, 20, 9);
  EXPECT_EQ(t.machine.video.cursorColumn, 10);  // a new window homes the cursor
  EXPECT_EQ(t.machine.video.cursorRow, 5);
  crt.GotoXY(3, 2);
  EXPECT_EQ(crt.WhereX(), 3);
  EXPECT_EQ(crt.WhereY(), 2);
  // Window origin plus position, turned 0-based: 11 + 3 - 2 = 12 for the column and 6 + 2 - 2 = 6
  // for the row.
  EXPECT_EQ(t.machine.video.cursorColumn, 12);
  EXPECT_EQ(t.machine.video.cursorRow, 6);
  // The window is 10 columns by 4 rows, so x = 11 and y = 5 are the first places past its edges,
  // and 10,4 below is the last one inside.
  const struct { uint8_t x, y; } outside[] = {{0, 1}, {1, 0}, {11, 1}, {1, 5}, {255, 255}};
  for (const auto& p : outside) {
    crt.GotoXY(p.x, p.y);
    EXPECT_EQ(crt.WhereX(), 3);
    EXPECT_EQ(crt.WhereY(), 2);
  }
  crt.GotoXY(10, 4);
  EXPECT_EQ(t.machine.video.cursorColumn, 19);
  EXPECT_EQ(t.machine.video.cursorRow, 8);
}

TEST_F(CrtTest, ColoursSetTheirBitsOfTheAttribute) {
  crt.textAttr = 0x00;
  crt.TextBackground(5);
  EXPECT_EQ(crt.textAttr, 0x50);
  crt.TextColor(14);
  EXPECT_EQ(crt.textAttr, 0x5E);
  // Adding 128 asks for blink, which is bit 7: background 0x50, blink 0x80 and colour 2 make 0xD2.
  crt.TextColor(2 + 128);
  EXPECT_EQ(crt.textAttr, 0xD2);
  crt.TextBackground(1);  // keeps foreground and blink
  EXPECT_EQ(crt.textAttr, 0x92);
  // Just the low three bits count, so 9 becomes 1 and the attribute stays as it was.
  crt.TextBackground(9);  // backgrounds are 0-7
  EXPECT_EQ(crt.textAttr, 0x92);
  crt.TextColor(15);  // no blink asked: blink goes
  EXPECT_EQ(crt.textAttr, 0x1F);
}

TEST_F(CrtTest, ClrScrFillsOnlyTheWindowAndHomes) {
  crt.Window(3, 2, 6, 3);
  crt.textAttr = 0x1E;
  // Moves the cursor off the window's home, so that the homing done by ClrScr can be seen.
  crt.GotoXY(2, 2);
  crt.ClrScr();
  EXPECT_EQ(Row(1, 1, 8), "........");
  EXPECT_EQ(Row(2, 1, 8), "..    ..");
  EXPECT_EQ(Row(3, 1, 8), "..    ..");
  EXPECT_EQ(Row(4, 1, 8), "........");
  EXPECT_EQ(t.AttrAt(3, 2), 0x1E);
  EXPECT_EQ(t.AttrAt(2, 2), 0x07);
  EXPECT_EQ(crt.WhereX(), 1);
  EXPECT_EQ(crt.WhereY(), 1);
}

TEST_F(CrtTest, ClrEolClearsToTheWindowEdgeAndKeepsTheCursor) {
  crt.Window(3, 2, 10, 4);
  crt.textAttr = 0x20;
  // Position 5,2 in this window is screen column 7, row 3; columns 7 to 10 are cleared, and 11,
  // past the window, keeps its dot.
  crt.GotoXY(5, 2);
  crt.ClrEol();
  EXPECT_EQ(Row(3, 1, 12), "......    ..");
  EXPECT_EQ(t.AttrAt(7, 3), 0x20);
  EXPECT_EQ(t.AttrAt(6, 3), 0x07);
  EXPECT_EQ(crt.WhereX(), 5);
  EXPECT_EQ(crt.WhereY(), 2);
}

TEST_F(CrtTest, ControlCharactersMoveTheCursor) {
  crt.Window(5, 5, 20, 10);
  crt.Write("abc");
  crt.Write(13);
  EXPECT_EQ(crt.WhereX(), 1);
  crt.Write("X");
  crt.Write(10);  // line feed alone keeps the column
  EXPECT_EQ(crt.WhereX(), 2);
  EXPECT_EQ(crt.WhereY(), 2);
  crt.Write(8);
  crt.Write(8);  // not past the window's edge
  EXPECT_EQ(crt.WhereX(), 1);
  EXPECT_EQ(Row(5, 5, 8), "Xbc.");  // backspace erases nothing
  EXPECT_EQ(t.CharAt(5, 6), '.');
}

TEST_F(CrtTest, BellSoundsTheSpeakerAndLeavesTheScreen) {
  crt.Write(7);
  EXPECT_EQ(t.machine.speaker.soundsStarted, 1u);
  // The frequency is back to 0 when Write returns, so the bell does not go on sounding.
  EXPECT_EQ(t.machine.speaker.frequency, 0);
  EXPECT_EQ(crt.WhereX(), 1);
  EXPECT_EQ(t.CharAt(1, 1), '.');
}

TEST_F(CrtTest, OtherControlsAreShownAsGlyphs) {
  crt.textAttr = 0x1F;
  // Bytes that a terminal might act on, such as tab (9), form feed (12) and escape (27), each fill
  // one cell here. Bell, backspace, line feed and carriage return are the ones left out, as they
  // have their own effects.
  const uint8_t glyphs[] = {0, 1, 9, 11, 12, 27, 127, 0xFF};
  for (uint8_t c : glyphs) crt.Write(c);
  for (size_t i = 0; i < sizeof glyphs; ++i) {
    EXPECT_EQ(t.CharAt(static_cast<int>(i) + 1, 1), glyphs[i]);
    EXPECT_EQ(t.AttrAt(static_cast<int>(i) + 1, 1), 0x1F);
  }
  EXPECT_EQ(crt.WhereX(), sizeof glyphs + 1);
}

TEST_F(CrtTest, WritingWrapsAtTheWindowEdge) {
  crt.Window(3, 2, 6, 4);
  crt.Write("abcdef");
  EXPECT_EQ(Row(2, 1, 8), "..abcd..");
  EXPECT_EQ(Row(3, 1, 8), "..ef....");
  EXPECT_EQ(crt.WhereX(), 3);
  EXPECT_EQ(crt.WhereY(), 2);
}

TEST_F(CrtTest, LineFeedOnTheLastRowScrollsTheWindowOnly) {
  crt.Window(3, 2, 6, 4);
  crt.textAttr = 0x30;
  crt.ClrScr();
  // The fourth 'a' already wraps to window row 2 and the line end goes on to row 3, which is why
  // screen row 3 stays blank and "bb" lands on row 4.
  crt.WriteLine("aaaa");  // fills the row: wraps, then the line end moves down once more
  crt.Write("bb");
  EXPECT_EQ(Row(2, 1, 8), "..aaaa..");
  EXPECT_EQ(Row(3, 1, 8), "..    ..");
  EXPECT_EQ(Row(4, 1, 8), "..bb  ..");
  crt.textAttr = 0x4F;
  // The cursor is on the window's last row, so this line end scrolls: "aaaa" is lost, "bb" moves
  // up to screen row 3 and row 4 is blanked.
  crt.WriteLine("");
  crt.Write("cc");
  EXPECT_EQ(Row(1, 1, 8), "........");
  EXPECT_EQ(Row(2, 1, 8), "..    ..");
  EXPECT_EQ(Row(3, 1, 8), "..bb  ..");
  EXPECT_EQ(Row(4, 1, 8), "..cc  ..");
  EXPECT_EQ(Row(5, 1, 8), "........");
  EXPECT_EQ(t.AttrAt(4, 3), 0x30);  // moved cells keep their attribute
  EXPECT_EQ(t.AttrAt(6, 4), 0x4F);  // the new line takes the text attribute
  EXPECT_EQ(t.AttrAt(7, 4), 0x07);
  EXPECT_EQ(crt.WhereX(), 3);
  EXPECT_EQ(crt.WhereY(), 3);
}

TEST_F(CrtTest, TheBottomRightCellOfTheScreenScrollsIt) {
  crt.GotoXY(80, 25);
  crt.Write("Z");
  // The wrap after the last cell happens at once, not at the next character, so 'Z' has already
  // moved up to row 24.
  EXPECT_EQ(t.CharAt(80, 24), 'Z');
  EXPECT_EQ(t.ScreenRow(25), std::string(80, ' '));
  EXPECT_EQ(crt.WhereX(), 1);
  EXPECT_EQ(crt.WhereY(), 25);
}

TEST_F(CrtTest, CursorMovedOutsideTheWindowWritesInsideIt) {
  crt.Window(1, 1, 80, 23);
  // Row 24 counts from 0 and is screen row 25, two below the window. The write has to pull the
  // cursor back to window row 23 first.
  t.machine.video.cursorRow = 24;  // the video BIOS put it on the status row
  crt.Write("q");
  EXPECT_EQ(t.CharAt(1, 25), '.');
  EXPECT_EQ(crt.WhereY(), 23);
}

TEST_F(CrtTest, ReadKeyGivesExtendedKeysAsZeroThenScanCode) {
  t.TypeKeys("a");
  t.PressExtended(scan::F10);
  t.TypeKeys("\r");
  EXPECT_TRUE(crt.KeyPressed());
  EXPECT_EQ(crt.ReadKey(), 'a');
  EXPECT_EQ(crt.ReadKey(), 0);
  EXPECT_TRUE(crt.KeyPressed());  // the scan code is still to come
  EXPECT_EQ(crt.ReadKey(), scan::F10);
  EXPECT_EQ(crt.ReadKey(), 13);
  EXPECT_FALSE(crt.KeyPressed());
}

TEST_F(CrtTest, ReadKeyIdlesUntilAKeyArrives) {
  const int64_t before = t.clock.NowMicros();
  t.KeysAt(2 * kMicrosPerSecond, KeyWord('y', 0x15));
  EXPECT_EQ(crt.ReadKey(), 'y');
  EXPECT_GE(t.clock.NowMicros() - before, 2 * kMicrosPerSecond);
  EXPECT_LT(t.clock.NowMicros() - before, 2 * kMicrosPerSecond + kMicrosPerTick);
  // A tick is about 54925 microseconds, so 2 s is 36.4 ticks and the key is noticed after the 37th
  // idle step.
  EXPECT_EQ(t.machine.idleSteps, 37u);  // 2 s in whole ticks
}

TEST_F(CrtTest, DelayRunsOnTheManualClock) {
  const int64_t before = t.clock.NowMicros();
  crt.Delay(1500);
  // The delay is exact: 1500 ms is not a whole number of ticks, and nothing is rounded up to one.
  EXPECT_EQ(t.clock.NowMicros() - before, 1'500'000);
}

}  // namespace
}  // namespace korva::pc
