// The local ANSI emulator on the console of a fresh machine, in the door's 23-row window.
#include "console/ansi_emulator.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/port_driver.h"
#include "test_machine.h"

namespace korva::console {
namespace {

// Feeds byte strings to the emulator and reads the effect back from the emulated machine: video
// cells, cursor, text attribute, and two counters run by the clear and bell actions. The
// constructor limits the window to rows 1 to 23, so rows 24 and 25 betray output that leaves it,
// and fills the screen with dots, so untouched cells differ from blanks. The table tests run their
// cases on one emulator and therefore restore screen, cursor or attribute before each input.
class AnsiEmulatorTest : public ::testing::Test {
 protected:
  AnsiEmulatorTest() {
    crt.Window(1, 1, 80, 23);
    crt.textAttr = 0x07;
    FillScreen('.');
    crt.GotoXY(1, 1);
    emulator.clearScreenAction = [this] {
      ++clears;
      crt.ClrScr();
    };
    emulator.bellAction = [this] { ++bells; };
    emulator.EmulatorReset();
  }

  void Feed(std::string_view bytes, comm::PortRecord* port = nullptr) {
    for (char c : bytes) emulator.EmulatorFeed(static_cast<uint8_t>(c), port);
  }

  // Every cell of the screen, rows 24 and 25 outside the window included.
  void FillScreen(char c) {
    for (int row = 0; row < pc::kScreenRows; ++row)
      for (int col = 0; col < pc::kScreenColumns; ++col)
        machine.video.SetCell(col, row, {static_cast<uint8_t>(c), 0x07});
  }

  // Takes 1-based coordinates of the whole screen, not of the window; GetCell counts from 0.
  pc::Cell At(int column, int row) const { return machine.video.GetCell(column - 1, row - 1); }
  std::string Row(int row) const { return rig.ScreenRow(row); }

  std::pair<int, int> Cursor() const { return {crt.WhereX(), crt.WhereY()}; }

  test::TestMachine rig;
  pc::Machine& machine = rig.machine;
  pc::Crt& crt = machine.crt;
  AnsiEmulator emulator{crt};
  int clears = 0;
  int bells = 0;
};

struct MoveCase {
  const char* input;
  int fromX, fromY;
  int toX, toY;
};

// Up and left stop at the edge, but a down or right move that would cross it is not made at all:
// 9A from row 3 ends on row 1, while 30B from row 5 stays there.
TEST_F(AnsiEmulatorTest, CursorMoves) {
  const MoveCase cases[] = {
      {"\x1b[5;10H", 1, 1, 10, 5},
      {"\x1b[5;10f", 1, 1, 10, 5},
      {"\x1b[H", 20, 10, 1, 1},
      {"\x1b[0;0H", 20, 10, 1, 1},
      {"\x1b[30;1H", 20, 10, 20, 10},  // below the 23-row window: stays
      {"\x1b[5;81H", 20, 10, 20, 10},
      {"\x1b[3;;7H", 1, 1, 7, 3},  // the second semicolon counts as absent
      {"\x1b[A", 5, 5, 5, 4},
      {"\x1b[0A", 5, 5, 5, 4},
      {"\x1b[A", 5, 1, 5, 1},
      {"\x1b[9A", 5, 3, 5, 1},
      {"\x1b[B", 5, 5, 5, 6},
      {"\x1b[30B", 5, 5, 5, 5},
      {"\x1b[3C", 5, 5, 8, 5},
      {"\x1b[99C", 5, 5, 5, 5},
      {"\x1b[D", 5, 5, 4, 5},
      {"\x1b[9D", 5, 5, 1, 5},
      {"\x1b[s\x1b[1;1H\x1b[u", 7, 8, 7, 8},
      {"\x1b[?25l\x1b[=7h", 7, 8, 7, 8},
      {"\x1b[2n", 7, 8, 7, 8},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    FillScreen('.');
    crt.GotoXY(static_cast<uint8_t>(c.fromX), static_cast<uint8_t>(c.fromY));
    Feed(c.input);
    EXPECT_EQ(Cursor(), std::make_pair(c.toX, c.toY));
    EXPECT_EQ(Row(c.fromY), std::string(80, '.'));  // nothing printed
    EXPECT_EQ(emulator.state.parseState, console::ParseState::kNormal);
  }
}

struct AttrCase {
  const char* input;
  uint8_t attr;
};

// The expected bytes are PC attributes: foreground in bits 0 to 2, bright in bit 3, background in
// bits 4 to 6, blink in bit 7. ANSI numbers the colours differently, so 31 (red) gives 4 and 34
// (blue) gives 1. Reversing 0x1E gives 0xE1, then 0x61 without bit 7, then 0x69 with bright set
// again.
TEST_F(AnsiEmulatorTest, ColoursAndModes) {
  const AttrCase cases[] = {
      {"\x1b[1;33;44m", 0x1E},
      {"\x1b[1;33;44m\x1b[7m", 0x69},  // nibbles swapped, bit 7 cleared, bright again
      {"\x1b[1;33;44m\x1b[7m\x1b[m", 0x07},
      {"\x1b[1;5;7m\x1b[m\x1b[31m", 0x04},  // 0 switched every mode off
      {"\x1b[31;m", 0x0C},                  // the empty parameter counts as 1: bold
      {"\x1b[1m\x1b[32m", 0x0A},            // a colour after bold stays bright
      {"\x1b[4m", 0x0F},
      {"\x1b[5;32m", 0x82},
      {"\x1b[6;41m", 0xC7},
      {"\x1b[44;37m", 0x17},
      {"\x1b[7m", 0x70},
      {"\x1b[7;31m", 0x40},  // colours go under the reversal
      {"\x1b[7m\x1b[27m", 0x07},
      {"\x1b[5;44m\x1b[7m", 0xF9},  // blink set again after the reversal cleared it
      {"\x1b[8m", 0x00},
      {"\x1b[99m", 0x07},
      {"\x1b[0;34m", 0x01},
  };
  for (const AttrCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    crt.textAttr = 0x07;
    // The modes live in the emulator and outlast a sequence, so setting textAttr alone would let
    // the bold or reversal of one case colour the next.
    Feed("\x1b[0m");
    Feed(c.input);
    EXPECT_EQ(crt.textAttr, c.attr);
  }
}

struct TextCase {
  const char* input;
  const char* shown;  // the start of row 1
  int cursorX;
};

// The ESC is lost and the characters kept after it are shown. Ten limits what can be shown again,
// not the length of a sequence: the next test uses longer ones that work. In the third case
// "[1;2;3;4;5" fills the ten, the semicolon behind it is lost and "6m" prints as plain text.
TEST_F(AnsiEmulatorTest, SequencesItCannotUseAreShown) {
  const TextCase cases[] = {
      {"\x1bx", "x", 2},
      {"\x1b[5Z", "[5Z", 4},
      {"\x1b[1;2;3;4;5;6m", "[1;2;3;4;56m", 13},  // only ten characters are kept
      {"\x1b[123456789Z", "[123456789", 11},
      {"a\x1b[\x07z", "a[z", 4},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    FillScreen('.');
    crt.GotoXY(1, 1);
    crt.textAttr = 0x07;
    Feed(c.input);
    const std::string shown = c.shown;
    // The extra dot proves that nothing was printed behind the expected text.
    EXPECT_EQ(Row(1).substr(0, shown.size() + 1), shown + ".");
    EXPECT_EQ(crt.WhereX(), c.cursorX);
    EXPECT_EQ(crt.textAttr, 0x07);
  }
}

// Surplus digits fall off the end of a parameter, so leading zeros can push the real value out; a
// parameter left at 0 then counts as 1.
TEST_F(AnsiEmulatorTest, DigitsBeyondFivePerParameterAreDropped) {
  crt.GotoXY(9, 9);
  Feed("\x1b[0000012;0000034H");  // 00000 and 00000: the top-left corner
  EXPECT_EQ(Cursor(), std::make_pair(1, 1));
  Feed("\x1b[000012;000034H");  // 00001 and 00003
  EXPECT_EQ(Cursor(), std::make_pair(3, 1));
}

struct ClearCase {
  const char* input;
  std::function<bool(int col, int row)> cleared;  // with the cursor at (5, 5)
  int cursorX, cursorY;
};

// A missing parameter is not a 0 here: a bare J acts like 2J and homes the cursor, and a bare K
// clears the whole row, while 0J and 0K begin at the cursor. The partial forms include the
// cursor's own cell.
TEST_F(AnsiEmulatorTest, ClearsStayInsideTheWindow) {
  const ClearCase cases[] = {
      {"\x1b[2J", [](int, int row) { return row <= 23; }, 1, 1},
      {"\x1b[J", [](int, int row) { return row <= 23; }, 1, 1},
      {"\x1b[0J", [](int col, int row) { return (row == 5 && col >= 5) || (row > 5 && row <= 23); },
       5, 5},
      {"\x1b[1J", [](int col, int row) { return row < 5 || (row == 5 && col <= 5); }, 5, 5},
      {"\x1b[1;;2J", [](int col, int row) { return row < 5 || (row == 5 && col <= 5); }, 5, 5},
      {"\x1b[3J", [](int, int) { return false; }, 5, 5},
      {"\x1b[K", [](int, int row) { return row == 5; }, 5, 5},
      {"\x1b[0K", [](int col, int row) { return row == 5 && col >= 5; }, 5, 5},
      {"\x1b[1K", [](int col, int row) { return row == 5 && col <= 5; }, 5, 5},
      {"\x1b[2K", [](int, int row) { return row == 5; }, 5, 5},
      {"\x1b[3K", [](int, int) { return false; }, 5, 5},
  };
  for (const ClearCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    FillScreen('X');
    crt.GotoXY(5, 5);
    Feed(c.input);
    EXPECT_EQ(Cursor(), std::make_pair(c.cursorX, c.cursorY));
    for (int row = 1; row <= pc::kScreenRows; ++row) {
      for (int col = 1; col <= pc::kScreenColumns; ++col) {
        ASSERT_EQ(At(col, row).character, c.cleared(col, row) ? ' ' : 'X')
            << "column " << col << " row " << row;
      }
    }
  }
}

// 41 gives 0x47, which the reversal swaps to 0x74. The partial erases write blanks in the
// unreversed 0x47 and leave textAttr alone; 2J goes through clearScreenAction, whose ClrScr fills
// with textAttr as it stands.
TEST_F(AnsiEmulatorTest, ErasingUndoesTheReversalButTheClearScreenActionDoesNot) {
  Feed("\x1b[41m\x1b[7m");
  ASSERT_EQ(crt.textAttr, 0x74);
  crt.GotoXY(5, 5);
  Feed("\x1b[0K");
  EXPECT_EQ(At(5, 5).attribute, 0x47);
  Feed("\x1b[1J");
  EXPECT_EQ(At(1, 1).attribute, 0x47);
  EXPECT_EQ(crt.textAttr, 0x74);
  Feed("\x1b[2J");
  EXPECT_EQ(At(40, 12).attribute, 0x74);
  EXPECT_EQ(clears, 1);
}

// There is no wrap: B lands in column 80 and C to G overwrite it one after another, the cursor
// staying put until the carriage return.
TEST_F(AnsiEmulatorTest, AnOverlongLinePilesUpInTheRightmostColumn) {
  Feed(std::string(79, 'a') + "BCDEFG");
  EXPECT_EQ(Row(1), std::string(79, 'a') + "G");
  EXPECT_EQ(Row(2), std::string(80, '.'));
  EXPECT_EQ(Cursor(), std::make_pair(80, 1));
  Feed("\r");
  EXPECT_EQ(Cursor(), std::make_pair(1, 1));
}

// 1 to 6 fill columns 75 to 80, and the 6 in the last cell scrolls the window. The cursor goes up
// with the text to row 22, where 7, 8 and 9 overwrite column 80 without another scroll.
TEST_F(AnsiEmulatorTest, TheRightmostColumnOfTheBottomRowScrollsOnce) {
  FillScreen(' ');
  crt.GotoXY(75, 23);
  Feed("123456789");
  EXPECT_EQ(Row(22).substr(74), "123459");
  EXPECT_EQ(Row(23), std::string(80, ' '));
  EXPECT_EQ(Cursor(), std::make_pair(80, 22));
}

// The new line keeps the foreground of textAttr but not its background, so 0x4E gives 0x0E;
// textAttr itself must come back unchanged for the text that follows.
TEST_F(AnsiEmulatorTest, ALineFeedOnTheBottomRowScrollsInABlackLine) {
  crt.textAttr = 0x4E;
  crt.GotoXY(1, 23);
  Feed("\n");
  EXPECT_EQ(At(1, 23).character, ' ');
  EXPECT_EQ(At(1, 23).attribute, 0x0E);
  EXPECT_EQ(At(80, 23).attribute, 0x0E);
  EXPECT_EQ(Row(24), std::string(80, '.'));  // outside the window
  EXPECT_EQ(crt.textAttr, 0x4E);
}

TEST_F(AnsiEmulatorTest, FormFeedAndBellRunTheirActions) {
  Feed("\x07");
  EXPECT_EQ(bells, 1);
  EXPECT_EQ(Row(1), std::string(80, '.'));
  Feed("\x0c");
  EXPECT_EQ(clears, 1);
  EXPECT_EQ(Row(1), std::string(80, ' '));
  Feed("\x1b[\x0c");  // an unusable final: the form feed still clears
  EXPECT_EQ(clears, 2);
}

TEST_F(AnsiEmulatorTest, ASequenceSpansCallsAndPlainTextLeavesTheStateNormal) {
  comm::PortRecord port;
  Feed("ab");
  EXPECT_EQ(emulator.state.parseState, console::ParseState::kNormal);
  Feed("\x1b[", &port);
  EXPECT_EQ(emulator.state.replyPort, &port);
  // This byte comes without a port, which clears the one noted before, though the sequence itself
  // goes on.
  Feed("3");
  EXPECT_EQ(emulator.state.replyPort, nullptr);
  Feed(";4H");
  EXPECT_EQ(Cursor(), std::make_pair(4, 3));
  EXPECT_EQ(Row(1).substr(0, 3), "ab.");
}

TEST_F(AnsiEmulatorTest, PositionReportGoesToTheReplyHookUntilItFails) {
  comm::PortRecord port;
  std::vector<uint8_t> handed;
  size_t takes = 100;
  emulator.replyChar = [&](comm::PortRecord* p, uint8_t c) {
    EXPECT_EQ(p, &port);
    handed.push_back(c);
    // With 100 the whole seven-byte report is accepted; with 1 the ESC is recorded but refused,
    // and the rest of the report is given up.
    return handed.size() < takes;
  };
  crt.GotoXY(12, 3);
  Feed("\x1b[6n", &port);
  EXPECT_EQ(std::string(handed.begin(), handed.end()), "\x1b[3;12R");
  EXPECT_EQ(Cursor(), std::make_pair(12, 3));

  handed.clear();
  takes = 1;
  Feed("\x1b[6n", &port);
  EXPECT_EQ(std::string(handed.begin(), handed.end()), "\x1b");

  handed.clear();
  Feed("\x1b[6n");  // no port: nothing is built
  EXPECT_TRUE(handed.empty());
  emulator.replyChar = nullptr;
  Feed("\x1b[6n", &port);
  EXPECT_TRUE(handed.empty());
}

// The window is 60 columns by 15 rows, so 15;60 is its last cell and both 16;60 and 15;61 are
// ignored. GotoXY(2, 4) is column 12, row 9 of the screen, yet the report says 4;2, row first.
TEST_F(AnsiEmulatorTest, ThePositionIsRelativeToTheWindow) {
  crt.Window(11, 6, 70, 20);
  comm::PortRecord port;
  std::string handed;
  emulator.replyChar = [&](comm::PortRecord*, uint8_t c) {
    handed.push_back(static_cast<char>(c));
    return true;
  };
  crt.GotoXY(2, 4);
  Feed("\x1b[6n", &port);
  EXPECT_EQ(handed, "\x1b[4;2R");
  Feed("\x1b[15;60H");
  EXPECT_EQ(Cursor(), std::make_pair(60, 15));
  Feed("\x1b[16;60H\x1b[15;61H");
  EXPECT_EQ(Cursor(), std::make_pair(60, 15));
}

}  // namespace
}  // namespace korva::console
