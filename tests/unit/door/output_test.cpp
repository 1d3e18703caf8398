// The output layer: the exact bytes the caller gets, the local screen, paging and the wait for
// a port without room.
#include "door/output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door_fixture.h"

namespace korva::door {
namespace {

using test::DoorRig;
using test::Esc;

struct CodeCase {
  const char* text;
  std::string sent;
};

TEST(OutputCodes, CallerGetsTheSequencesOfEachCode) {
  // A colour number is sent as its ANSI one, with 1 for bright: 9 is bright blue, hence 1;34. An
  // unknown code such as `Z goes out as it stands, and in ``1 the first backquote is plain text
  // while the second starts a code. After `* two characters are consumed; if they are not digits
  // no move is sent, and a string that ends early moves by the digit it has.
  const std::vector<CodeCase> cases = {
      {"`4Red", Esc("[0;31m") + "Red"},
      {"`%A`%B", Esc("[1;37m") + "AB"},
      {"`9x`1y", Esc("[1;34m") + "x" + Esc("[0;34m") + "y"},
      {"`0`!`@`#`$",
       Esc("[1;32m") + Esc("[1;36m") + Esc("[1;31m") + Esc("[1;35m") + Esc("[1;33m")},
      {"`Z", "`Z"},
      {"``1x", "`" + Esc("[0;34m") + "x"},
      {"ab`*40c", "ab" + Esc("[1;40f") + "c"},
      {"ab`*XYc", "abc"},
      {"ab`*4", "ab" + Esc("[1;4f")},
      {"`Bx`by", "xy"},
      {"end`", "end`"},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.text);
    // A new door for each case, as a remembered colour could otherwise swallow a sequence the next
    // case expects.
    DoorRig door;
    door.UseCaller();
    door.kit.output.PutString(c.text);
    EXPECT_EQ(door.TakeSent(), c.sent);
  }
}

TEST(OutputCodes, AsteriskCodeMovesOnTheCurrentRow) {
  DoorRig door;
  door.UseCaller();
  door.kit.output.GotoXy(1, 7);
  door.TakeSent();
  door.kit.output.PutString("ab`*40c");
  EXPECT_EQ(door.TakeSent(), "ab" + Esc("[7;40f") + "c");
  EXPECT_EQ(door.ScreenRow(7).substr(39, 1), "c");
}

TEST(OutputColours, SameForegroundSkippedUntilTheScreenIsCleared) {
  DoorRig door;
  door.UseCaller();
  Output& out = door.kit.output;
  out.PutString("`%");
  out.PutString("`%");
  EXPECT_EQ(door.TakeSent(), Esc("[1;37m"));
  // Clearing forgets the last foreground, so the same colour has to be sent again.
  out.ClearScreen();
  EXPECT_EQ(door.TakeSent(), "\x0c");
  out.PutString("`%");
  EXPECT_EQ(door.TakeSent(), Esc("[1;37m"));
}

TEST(OutputColours, SetColoursIsNeverSkippedAndResetsTheSkip) {
  DoorRig door;
  door.UseCaller();
  Output& out = door.kit.output;
  out.SetFore(11);
  out.SetColours(7, 0);
  out.SetColours(7, 0);
  // Colour 11 was the last one set through SetFore, yet it is sent again, because SetColours has
  // changed the colour in between.
  out.SetFore(11);
  EXPECT_EQ(door.TakeSent(),
            Esc("[1;36m") + Esc("[0;37;40m") + Esc("[0;37;40m") + Esc("[1;36m"));
}

struct BackCase {
  uint8_t requested;
  std::string sent;
  uint8_t localBack;
};

TEST(OutputColours, BackgroundsAboveSevenLoseEight) {
  // 12 - 8 = 4, which is red and ANSI 41; 8 becomes 0. PC and ANSI numbers swap the red and blue
  // bits, so 3 (cyan) is sent as 46.
  const std::vector<BackCase> cases = {
      {12, Esc("[41m"), 4}, {8, Esc("[40m"), 0}, {3, Esc("[46m"), 3}, {15, Esc("[47m"), 7}};
  for (const BackCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.requested));
    DoorRig door;
    door.UseCaller();
    door.kit.output.SetBack(c.requested);
    EXPECT_EQ(door.TakeSent(), c.sent);
    EXPECT_EQ((door.crt.textAttr >> 4) & 0x07, c.localBack);
  }
  DoorRig door;
  door.UseCaller();
  door.kit.output.SetColours(9, 12);
  door.kit.output.SetColours(2, 8);
  EXPECT_EQ(door.TakeSent(), Esc("[1;34;41m") + Esc("[0;32;40m"));
}

TEST(OutputScreen, PositionClearsAndLineCount) {
  DoorRig door;
  door.UseCaller();
  Output& out = door.kit.output;
  out.PutChar('x');  // the status line is drawn and the window narrowed to rows 1-23
  door.TakeSent();
  out.GotoXy(10, 5);
  EXPECT_EQ(door.TakeSent(), Esc("[5;10f"));
  EXPECT_EQ(door.crt.WhereX(), 10);
  EXPECT_EQ(door.crt.WhereY(), 5);
  // The line count follows the row, so paging counts on from where the cursor is.
  EXPECT_EQ(door.state.lineCount, 5);
  // Outside the window the local cursor stays, the caller is still told.
  out.GotoXy(3, 24);
  EXPECT_EQ(door.TakeSent(), Esc("[24;3f"));
  EXPECT_EQ(door.crt.WhereY(), 5);
  out.ClearToEol();
  EXPECT_EQ(door.TakeSent(), Esc("[K"));
  // Sets a remembered colour first, so the 99 below, which matches no colour from 0 to 15, must
  // come from the clear.
  out.SetFore(4);
  out.ClearScreen();
  EXPECT_EQ(door.TakeSent(), Esc("[0;31m") + "\x0c");
  EXPECT_EQ(door.state.lineCount, 1);
  EXPECT_EQ(door.state.lastFore, 99);
  EXPECT_EQ(door.crt.WhereX(), 1);
  EXPECT_EQ(door.crt.WhereY(), 1);
}

TEST(OutputModes, AsciiModeSendsNoColourButStillPositions) {
  DoorRig door;
  door.UseCaller();
  door.state.graphicsMode = 1;
  door.state.colourEnabled = false;
  door.kit.output.PutString("`4Red`*05x");
  door.kit.output.SetBack(4);
  door.kit.output.SetColours(1, 2);
  EXPECT_EQ(door.TakeSent(), "Red" + Esc("[1;5f") + "x");
  // The local screen shows the sequence's characters as they are.
  EXPECT_EQ(door.RowText(1), "Red \x1b[1;5fx");
  // Colour off holds for the local screen too: the attribute stays grey on black.
  EXPECT_EQ(door.rig.AttrAt(1, 1), 0x07);
}

TEST(OutputModes, LocalModeSendsNothingAndColoursTheScreen) {
  DoorRig door;
  door.kit.output.PutString("`4Red`*10x");
  door.kit.output.SetBack(1);
  door.kit.output.PutLine("!");
  door.kit.output.GotoXy(1, 3);
  door.kit.output.ClearToEol();
  door.kit.output.ClearScreen();
  door.kit.output.PutString("ok");
  EXPECT_EQ(door.port.transmitAsks, 0);
  EXPECT_EQ(door.TakeSent(), "");
  EXPECT_EQ(door.RowText(1), "ok");
  // Background 1 in the high half and foreground 4 in the low half give 0x14; both outlive the
  // clear.
  EXPECT_EQ(door.rig.AttrAt(1, 1), 0x14);  // red on blue
}

TEST(OutputModes, LocalScreenFollowsTheEmulatorInAnsiMode) {
  DoorRig door;
  door.UseCaller();
  door.kit.output.PutString("`4Red`*10x");
  EXPECT_EQ(door.RowText(1), "Red      x");
  EXPECT_EQ(door.rig.AttrAt(1, 1), 0x04);
  EXPECT_EQ(door.rig.AttrAt(10, 1), 0x04);
}

TEST(OutputPaging, MorePromptAfterTwentyThreeLines) {
  DoorRig door;
  door.UseCaller();
  Output& out = door.kit.output;
  // The count starts at 1, so 22 lines bring it to 23 and the next one triggers the prompt.
  for (int line = 1; line <= 22; ++line) out.PutLine("line");
  EXPECT_EQ(door.state.lineCount, 23);
  door.TakeSent();
  // The key must be queued beforehand, or the prompt would wait for one that never comes.
  door.CallerTypes("k");
  out.PutLine("last");
  // The six characters of the prompt are stepped back over, blanked and stepped back over again
  // before the form feed clears the screen.
  EXPECT_EQ(door.TakeSent(), "last\r\n<More>\b\b\b\b\b\b      \b\b\b\b\b\b\x0c");
  EXPECT_TRUE(door.port.incoming.empty());
  EXPECT_EQ(door.state.lineCount, 1);
  EXPECT_EQ(door.RowText(1), "");
  EXPECT_EQ(door.crt.WhereY(), 1);
}

TEST(OutputPaging, NoPromptWhileMoreIsOff) {
  DoorRig door;
  door.UseCaller();
  door.state.moreEnabled = false;
  for (int line = 1; line <= 23; ++line) door.kit.output.PutLine("x");
  // The page still starts over after 23 lines, just without the prompt.
  EXPECT_EQ(door.state.lineCount, 1);
  EXPECT_EQ(door.TakeSent().find("<More>"), std::string::npos);
}

TEST(OutputPort, CharacterWaitsForRoomInsteadOfBeingDropped) {
  DoorRig door;
  door.UseCaller();
  // Sent while the port still has room, so the counters that follow cover b and c alone.
  door.kit.output.PutChar('a');
  const uint64_t idleBefore = door.machine.idleSteps;
  door.port.notReady = 5;
  door.port.transmitAsks = 0;
  door.kit.output.PutString("bc");
  EXPECT_EQ(door.TakeSent(), "abc");
  // Five refusals and one acceptance for b, then one ask for c.
  EXPECT_EQ(door.port.transmitAsks, 7);
  EXPECT_EQ(door.machine.idleSteps - idleBefore, 5u);  // one time slice given up per refusal
  EXPECT_EQ(door.RowText(1), "abc");
}

struct DeadCallerCase {
  const char* name;
  bool carrier;
  int32_t secondsLeft;
  const char* message;
};

TEST(OutputPort, CallerWhoTakesNothingStillEndsTheRun) {
  const std::vector<DeadCallerCase> cases = {
      {"carrier lost", false, 3600, "Carrier Dropped, returning TO BBS."},
      {"time runs out", true, 5, "(*** Time limit exceeded ***)"},
  };
  for (const DeadCallerCase& c : cases) {
    SCOPED_TRACE(c.name);
    DoorRig door;
    door.UseCaller();
    door.kit.output.PutChar('a');
    door.SetSecondsLeft(c.secondsLeft);
    // Far more refusals than the run should use up, so the wait for room itself has to notice the
    // lost carrier or the end of the time.
    door.port.notReady = 1'000'000;
    // The line goes quiet after a few refusals.
    door.serial.driver.ReadModemStatus = [&door, &c](comm::PortRef) -> uint8_t {
      // Bit 7 (0x80) is the carrier. It drops once the port has been asked more than ten times,
      // and just in the case without a carrier.
      return door.port.transmitAsks > 10 && !c.carrier ? 0x08 : 0x88;
    };
    EXPECT_EQ(door.Run([&door] { door.kit.output.PutChar('b'); }), 0);
    EXPECT_EQ(door.TakeSent(), "a");
    EXPECT_TRUE(door.ScreenShows(c.message));
  }
}

TEST(OutputPort, FailedSendEndsTheRun) {
  DoorRig door;
  door.UseCaller();
  // The port takes x but reports a full buffer; the run ends there and y is never sent.
  door.port.writeStatus = comm::status::kBufferFull;
  const int64_t before = door.clock.NowMicros();
  EXPECT_EQ(door.Run([&door] { door.kit.output.PutString("xy"); }), 0);
  EXPECT_EQ(door.RowText(1), "");  // the run ends before the local copy
  EXPECT_EQ(door.RowText(2), "Failed TO PutChar!");
  EXPECT_EQ(door.TakeSent(), "x");
  EXPECT_GE(door.clock.NowMicros() - before, 1'500'000);
}

struct StripCase {
  const char* text;
  const char* stripped;
};

TEST(OutputText, StripCodesDropsExactlyTheCodes) {
  // Codes go by the same rules as when sending: `* takes up to two characters with it, digits or
  // not, while unknown codes, a backquote at the end and the first of two stay in the text. In
  // `4Red``1! that leaves Red`!.
  const std::vector<StripCase> cases = {
      {"`4Red``1!", "Red`!"}, {"`*40x", "x"},   {"`*ab", ""},      {"`*4", ""},
      {"`Bx`by", "xy"},       {"a`", "a`"},     {"`Z`", "`Z`"},    {"`%`$`#`@`!`0", ""},
      {"", ""},               {"plain", "plain"}, {"``", "``"},
  };
  for (const StripCase& c : cases) EXPECT_EQ(StripCodes(c.text), c.stripped) << c.text;
}

TEST(OutputText, NumbersAsPlainDecimal) {
  EXPECT_EQ(IntToText(0), "0");
  EXPECT_EQ(IntToText(-32768), "-32768");
  EXPECT_EQ(IntToText(32767), "32767");
  // Written as a subtraction because 2147483648 does not fit a 32-bit int. The lowest values are
  // worth testing as they have no positive counterpart of the same width.
  EXPECT_EQ(LongToText(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(LongToText(70000), "70000");
}

}  // namespace
}  // namespace korva::door
