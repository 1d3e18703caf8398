// The watchdogs and the status line: the three endings, the clock in video memory, both
// layouts of row 25, and the sysop's time keys.
#include "door/watchdogs.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "door_fixture.h"
#include "pc/keyboard.h"

namespace korva::door {
namespace {

using test::DoorRig;

// Row 25 left of the clock, without trailing blanks.
std::string StatusText(const DoorRig& door) {
  // Columns count from 1 and string positions from 0, so this length stops just before the clock's
  // first cell.
  std::string text = door.ScreenRow(kStatusRow).substr(0, kClockColumn - 1);
  // On a blank row nothing is found, and npos plus one wraps to 0, so the whole text is erased.
  // Tests rely on that empty result to say that no status line was drawn.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string ClockCells(const DoorRig& door) {
  // The clock is nine cells wide, leading blanks included; a shorter time must be compared with
  // its padding.
  return door.ScreenRow(kStatusRow).substr(kClockColumn - 1, 9);
}

struct ClockCase {
  int32_t seconds;
  const char* text;
};

TEST(WatchdogClock, PaintsNineCellsYellowOnMagenta) {
  // Minutes are not split into hours: 3723 seconds are 62 times 60 plus 3, shown as 62:03. Padding
  // on the left keeps the width at nine, so a shorter time covers all of a longer one.
  const std::vector<ClockCase> cases = {
      {3723, "    62:03"}, {725, "    12:05"}, {60, "     1:00"}, {0, "     0:00"}};
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ClockText(c.seconds), c.text);
    // A new rig for each case: on a shared one the skip after the first repaint would hold back
    // the next.
    DoorRig door;
    door.SetSecondsLeft(c.seconds);
    door.kit.watchdogs.ClockRefresh();
    EXPECT_EQ(ClockCells(door), c.text);
    for (int column = kClockColumn; column < kClockColumn + 9; ++column) {
      EXPECT_EQ(door.rig.AttrAt(column, kStatusRow), kClockAttribute);
    }
    // The cells on both sides stay blank, so a text painted one cell too far fails here.
    EXPECT_EQ(door.rig.CharAt(kClockColumn - 1, kStatusRow), ' ');
    EXPECT_EQ(door.rig.CharAt(kClockColumn + 9, kStatusRow), ' ');
    EXPECT_EQ(door.state.lastClockText, c.text);
    EXPECT_EQ(door.state.clockSkip, kClockSkipReload);
  }
}

TEST(WatchdogClock, SkipsTenCallsAfterARepaintThenComputesEachCall) {
  DoorRig door;
  Watchdogs& w = door.kit.watchdogs;
  door.SetSecondsLeft(3723);
  w.ClockRefresh();
  door.SetSecondsLeft(100);
  // The repaint set the skip, and these ten calls use it up without looking at the timer, so the
  // old time stays although 100 seconds are left.
  for (int call = 0; call < 10; ++call) w.ClockRefresh();
  EXPECT_EQ(ClockCells(door), "    62:03");
  w.ClockRefresh();
  EXPECT_EQ(ClockCells(door), "     1:40");
  // Uses up the skip that the repaint to 1:40 has set again.
  for (int call = 0; call < 10; ++call) w.ClockRefresh();
  w.ClockRefresh();  // same text: nothing painted, no skip
  EXPECT_EQ(door.state.clockSkip, 0);
  door.SetSecondsLeft(90);
  // With the skip at 0 the change shows at once. A reload after an unchanged text would have
  // delayed it by another ten calls.
  w.ClockRefresh();
  EXPECT_EQ(ClockCells(door), "     1:30");
}

TEST(WatchdogClock, ClockIgnoresTheConsoleWindowAndCursor) {
  DoorRig door;
  // Row 25 lies outside this window. The clock must still reach it and must leave the window's
  // cursor where it was.
  door.crt.Window(1, 1, 80, 23);
  door.crt.GotoXY(4, 6);
  door.kit.watchdogs.ClockRefresh();
  EXPECT_EQ(ClockCells(door), "    60:00");
  EXPECT_EQ(door.crt.WhereX(), 4);
  EXPECT_EQ(door.crt.WhereY(), 6);
}

struct Layout1Case {
  bool caller;
  std::string text;
};

TEST(WatchdogStatusLine, FirstCharacterDrawsLayoutOne) {
  // The last field tells the runs apart: the word Local, or the drop file's status number when
  // there is a caller.
  const std::vector<Layout1Case> cases = {
      {false, "Ada Lark Level 3 \x10KORVA 2.02 \x10Node 1 Local"},
      {true, "Ada Lark Level 3 \x10KORVA 2.02 \x10Node 1 77"},
  };
  for (const Layout1Case& c : cases) {
    SCOPED_TRACE(c.caller ? "caller" : "local");
    DoorRig door;
    if (c.caller) door.UseCaller();
    door.state.dropFile.statusText1 = "Ada Lark";
    door.state.dropFile.statusText2 = "Level 3";
    door.state.dropFile.statusNumber = 77;
    // Nothing asks for the status line directly; sending a character runs the check that draws it.
    door.kit.output.PutChar('x');
    EXPECT_EQ(StatusText(door), c.text);
    EXPECT_EQ(door.rig.AttrAt(1, kStatusRow), 0x5F);    // white on magenta
    // Column 19 is the K of the program name: the two texts and their blanks fill 17 cells and the
    // 0x10 sign takes the next.
    EXPECT_EQ(door.rig.AttrAt(19, kStatusRow), 0x5B);   // light cyan on magenta
    EXPECT_EQ(door.rig.AttrAt(60, kStatusRow), 0x5B);   // the cleared rest of the row
    // The caller gets just the character. The status line is drawn on the local screen alone.
    EXPECT_EQ(door.TakeSent(), c.caller ? "x" : "");
    EXPECT_FALSE(door.state.statusRedraw);
  }
}

TEST(WatchdogStatusLine, ActingCheckPutsBackColoursWindowAndCursor) {
  DoorRig door;
  Output& out = door.kit.output;
  out.SetLocalFore(14);
  out.SetLocalBack(1);
  door.crt.GotoXY(5, 7);
  // The counter starts at 0, so this call brings it to 1 and draws. Drawing needs row 25 and other
  // colours, and the next output relies on finding its own again.
  door.kit.watchdogs.StatusCheck();
  EXPECT_EQ(door.state.statusCycle, 1);
  // Background 1 in the high half and foreground 14 in the low half make 0x1E.
  EXPECT_EQ(door.crt.textAttr, 0x1E);
  EXPECT_EQ(door.crt.WindowTop(), 1);
  EXPECT_EQ(door.crt.WindowBottom(), kWindowBottom);
  EXPECT_EQ(door.crt.WindowRight(), 80);
  EXPECT_EQ(door.crt.WhereX(), 5);
  EXPECT_EQ(door.crt.WhereY(), 7);
  EXPECT_NE(StatusText(door), "");
}

// Colours that the caller's own sequences set reach the local screen through the emulator; an
// acting check leaves them in force, so both screens show the next character alike.
TEST(WatchdogStatusLine, ActingCheckKeepsTheColoursOfTheCallersSequences) {
  struct SequenceCase {
    const char* sequence;
    uint8_t attribute;
  };
  // Bold yellow on blue is 14 on 1, or 0x1E. Blinking sets the top bit over red, which is 4 on the
  // PC, giving 0x84. Reverse turns 0x07 into 0x70, and a plain reset gives 0x07.
  const SequenceCase cases[] = {
      {"\x1b[1;33;44m", 0x1E}, {"\x1b[5;31m", 0x84}, {"\x1b[0;7m", 0x70}, {"\x1b[0m", 0x07}};
  for (const SequenceCase& c : cases) {
    // Leaves out the escape character, which would disturb the terminal that shows the trace.
    SCOPED_TRACE(c.sequence + 1);
    DoorRig door;
    door.UseCaller();
    Output& out = door.kit.output;
    out.PutString(c.sequence);
    // Sending the sequence has moved the counter on, so without this the check for x would do
    // nothing and the test would prove nothing.
    door.state.statusCycle = 0;  // the check of the next character acts
    out.PutChar('x');
    EXPECT_EQ(door.state.statusCycle, 1);
    // Restoring the local colours must not send a sequence of its own to the caller.
    EXPECT_EQ(door.TakeSent(), std::string(c.sequence) + "x");
    EXPECT_EQ(door.CharAt(1, 1), 'x');
    EXPECT_EQ(door.AttrAt(1, 1), c.attribute);
  }
}

TEST(WatchdogStatusLine, OnlyTheCallThatBringsTheCounterToOneActs) {
  DoorRig door;
  // This call makes 6, so the row stays empty and the wish for a redraw stays pending. With the
  // wrap from 1000 to 0, one call in 1001 acts.
  door.state.statusCycle = 5;
  door.kit.watchdogs.StatusCheck();
  EXPECT_EQ(StatusText(door), "");
  EXPECT_TRUE(door.state.statusRedraw);
  door.state.statusCycle = 1000;
  door.kit.watchdogs.StatusCheck();  // 1001 wraps to 0
  EXPECT_EQ(door.state.statusCycle, 0);
  door.kit.watchdogs.StatusCheck();
  EXPECT_NE(StatusText(door), "");
}

TEST(WatchdogStatusLine, LongStatusTextsNeverScrollTheScreen) {
  DoorRig door;
  door.crt.Write("top");
  // Longer than the row. Writing to the last column of the bottom row would scroll the console, so
  // the text stops at column 79; "top" still standing in row 1 shows that nothing moved.
  door.state.dropFile.statusText1 = std::string(100, 'A');
  door.kit.output.PutChar('x');
  EXPECT_EQ(door.RowText(1), "topx");
  EXPECT_EQ(door.ScreenRow(kStatusRow).substr(0, 69), std::string(69, 'A'));
  EXPECT_EQ(door.rig.CharAt(79, kStatusRow), 'A');
  EXPECT_EQ(door.rig.CharAt(80, kStatusRow), ' ');
}

struct Layout2Case {
  const char* name;
  // Changes the state before the first character is sent, so both layouts are drawn from the same
  // settings.
  std::function<void(DoorState&)> setUp;
  std::string text;
};

TEST(WatchdogStatusLine, F1SwitchesToTheSysopKeysAndBack) {
  // The literals are split after the escape because a hex escape takes in every hex digit that
  // follows: joined, \x10 and F2 would be read as one number. The same holds before DV and Fossil
  // below.
  const std::string keys = "F1 Help \x10" "F2 Chat \x10" "F7 +2 \x10" "F8 -2 \x10" "F10 Kick Off";
  const std::vector<Layout2Case> cases = {
      {"plain", [](DoorState&) {}, keys + "\x10.ANS \x10UART"},
      {"desqview", [](DoorState& s) { s.underDesqview = true; }, keys + "\x10" "DV \x10.ANS \x10UART"},
      {"os2 ascii fossil",
       [](DoorState& s) {
         s.underOs2 = true;
         s.graphicsMode = 1;
         s.colourEnabled = false;
         s.commDriverName = "Fossil";
       },
       keys + "\x10OS/2 \x10.ASC \x10" "Fossil"},
      {"windows", [](DoorState& s) { s.underWindows = true; }, keys + "\x10WIN \x10.ANS \x10UART"},
  };
  for (const Layout2Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoorRig door;
    c.setUp(door.state);
    // Draws layout one first, so that its text can be compared after the second F1.
    door.kit.output.PutChar('x');
    const std::string layout1 = StatusText(door);
    door.rig.PressExtended(pc::scan::F1);
    // F1 is handled inside the wait and is not returned as a key. The letter behind it is what
    // lets GetKey return.
    door.rig.TypeKeys("a");
    door.kit.input.GetKey();
    EXPECT_EQ(door.state.statusMode, 2);
    EXPECT_EQ(StatusText(door), c.text);
    EXPECT_EQ(door.rig.AttrAt(1, kStatusRow), 0x5B);
    door.rig.PressExtended(pc::scan::F1);
    door.rig.TypeKeys("b");
    door.kit.input.GetKey();
    EXPECT_EQ(door.state.statusMode, 1);
    EXPECT_EQ(StatusText(door), layout1);
  }
}

TEST(WatchdogSysopKeys, F7AndF8MoveTheLimitButNotTheWriteBack) {
  DoorRig door;
  Watchdogs& w = door.kit.watchdogs;
  door.SetSecondsLeft(1200);
  // Each call moves the limit by 120 seconds: 1200 becomes 1440 after two, then 1320 after one is
  // taken. The write-back timer keeps the rig's 3600 throughout, as not even SetSecondsLeft
  // touches it.
  w.AddTime();
  w.AddTime();
  EXPECT_EQ(door.timers.TimerSecondsLeft(door.state.timeLimitTimer), 1440);
  w.TakeTime();
  EXPECT_EQ(door.timers.TimerSecondsLeft(door.state.timeLimitTimer), 1320);
  EXPECT_EQ(door.timers.TimerSecondsLeft(door.state.writeBackTimer), 3600);
}

TEST(WatchdogSysopKeys, F8WithNinetySecondsLeftEndsAtTheNextTest) {
  DoorRig door;
  door.UseCaller();
  door.SetSecondsLeft(90);
  // Taking 120 from 90 seconds puts the limit in the past. No other key follows, so GetKey can
  // leave only through the ending.
  door.rig.PressExtended(pc::scan::F8);
  EXPECT_EQ(door.Run([&door] { door.kit.input.GetKey(); }), 0);
  EXPECT_TRUE(door.ScreenShows("(*** Time limit exceeded ***)"));
  EXPECT_EQ(door.TakeSent(), "");
}

struct EndingCase {
  const char* message;
  std::function<void(Watchdogs&)> end;
};

TEST(WatchdogEndings, MessageLocallyRecordReleasedExitZero) {
  const std::vector<EndingCase> cases = {
      {"(*** Time limit exceeded ***)", [](Watchdogs& w) { w.TimeLimitExceeded(); }},
      {"Carrier Dropped, returning TO BBS.", [](Watchdogs& w) { w.CarrierDropped(); }},
      {"Keyboard Timeout!", [](Watchdogs& w) { w.KeyboardTimeout(); }},
  };
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(c.message);
    DoorRig door;
    door.UseCaller();
    // Leaves the cursor at the start of row 2. The ending skips that row, writes its message in
    // row 3 and, after one more empty line, stops in row 5.
    door.crt.Write("screen\r\n");
    const int64_t start = door.clock.NowMicros();
    EXPECT_EQ(door.Run([&] { c.end(door.kit.watchdogs); }), 0);
    EXPECT_EQ(door.RowText(1), "screen");
    EXPECT_EQ(door.RowText(2), "");
    EXPECT_EQ(door.RowText(3), c.message);
    EXPECT_EQ(door.crt.WhereY(), 5);  // the empty line after it
    EXPECT_GE(door.clock.NowMicros() - start, 1'000'000);
    // The message is for the local screen; the caller is sent nothing in any of the three endings.
    EXPECT_EQ(door.TakeSent(), "");
    EXPECT_FALSE(door.state.playerHeld);
    // The rig's file is two records of 0x11. Exactly two bytes may change, so an ending that wrote
    // more of the record would fail the comparison.
    std::vector<uint8_t> expected(2 * kPlayerRecordSize, 0x11);
    expected[155] = 0;
    expected[170] = 0;
    EXPECT_EQ(door.ReadPlayerFile(), expected);
  }
}

TEST(WatchdogEndings, CarrierLossEndsTheWait) {
  DoorRig door;
  door.UseCaller();
  // Lost before the wait begins; no key is typed, so only the carrier test can end it.
  door.port.carrier = false;
  EXPECT_EQ(door.Run([&door] { door.kit.input.GetKey(); }), 0);
  EXPECT_TRUE(door.ScreenShows("Carrier Dropped, returning TO BBS."));
}

TEST(WatchdogEndings, LocalModeTestsNeitherCarrierNorKeyboard) {
  DoorRig door;  // local: the port table answers no carrier
  // The rig counts in milliseconds: 200 seconds exceed the 180 of the keyboard timer, so a caller
  // would be cut off here.
  door.rig.Advance(200'000);
  door.kit.output.PutString("still here");
  door.rig.TypeKeys("k");
  EXPECT_EQ(door.kit.input.GetKey(), 'k');
  EXPECT_TRUE(door.kit.input.KeyWaiting() == false);
  EXPECT_EQ(door.RowText(1), "still here");
  // The time limit still counts.
  door.SetSecondsLeft(0);
  // Moves the clock past the limit just set to zero, so that the next character meets it.
  door.rig.Advance(1000);
  EXPECT_EQ(door.Run([&door] { door.kit.output.PutChar('x'); }), 0);
  EXPECT_TRUE(door.ScreenShows("(*** Time limit exceeded ***)"));
}

struct TypingCase {
  const char* name;
  bool callerTypes;
  int waitsBeforeTheEnd;  // -1: never cut off
};

// Each wait takes 61 seconds. When only the sysop types, 61 and 122 pass, but 183 exceeds 180, so
// the third wait ends the run with two completed. A caller's key restarts the timer, and all ten
// waits, 610 seconds, stay within the hour of the time limit.
TEST(WatchdogEndings, OnlyTheCallersKeysKeepTheKeyboardTimerAlive) {
  const std::vector<TypingCase> cases = {
      {"caller types every minute", true, -1},
      {"only the sysop types", false, 2},
  };
  for (const TypingCase& c : cases) {
    SCOPED_TRACE(c.name);
    DoorRig door;
    door.UseCaller();
    // Declared outside the run, so the count survives when an ending leaves the body early.
    int waits = 0;
    const int code = door.Run([&] {
      for (; waits < 10; ++waits) {
        door.rig.Advance(61'000);
        if (c.callerTypes) {
          door.CallerTypes("c");
        } else {
          door.rig.TypeKeys("s");
        }
        door.kit.input.GetKey();
      }
    });
    // The code is 0 both when the body finishes and when a watchdog ends it; the count and the
    // message tell the two apart.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(waits, c.waitsBeforeTheEnd < 0 ? 10 : c.waitsBeforeTheEnd);
    EXPECT_EQ(door.ScreenShows("Keyboard Timeout!"), c.waitsBeforeTheEnd >= 0);
  }
}

TEST(WatchdogEndings, CallerWhoOnlyWatchesIsCutOffWhileOutputFlows) {
  DoorRig door;
  door.UseCaller();
  const int64_t start = door.clock.NowMicros();
  EXPECT_EQ(door.Run([&door] {
              // Without an exit of its own: the keyboard watchdog must act from within the output,
              // or the test would not stop at its expected time.
              for (;;) {
                door.rig.Advance(5'000);
                door.kit.output.PutString("tick ");
              }
            }),
            0);
  EXPECT_TRUE(door.ScreenShows("Keyboard Timeout!"));
  const int64_t elapsed = door.clock.NowMicros() - start;
  EXPECT_GE(elapsed, 180'000'000);
  // The steps are 5 seconds long, so the time-out is noticed by 185 seconds at the latest; the
  // message then stays up for about one more.
  EXPECT_LT(elapsed, 187'000'000);
}


// Which watchdogs are due, and the ending each pass comes to first (none: it returns).
struct PassCase {
  bool keyboardDue, timeLimitDue, carrierLost;
  // In the order of the passes table in the test below; the index ties the two together, so a
  // change in one must be made in the other.
  std::array<const char*, 4> endings;  // send, key poll, key loop, keyboard check
};

// The order of the checks in each pass decides which message a caller who is gone, idle and
// out of time at once is shown.
TEST(WatchdogPasses, EachPassEndsWithTheFirstDueWatchdogInItsOrder) {
  const std::array<std::function<void(Watchdogs&)>, 4> passes = {
      [](Watchdogs& w) { w.SendPass(); }, [](Watchdogs& w) { w.KeyPollPass(); },
      [](Watchdogs& w) { w.KeyLoopPass(); }, [](Watchdogs& w) { w.KeyboardCheck(); }};
  // As the table shows, sending puts the keyboard before the time limit. The two key passes put
  // the time limit before the carrier and return when only the keyboard is due. The keyboard check
  // looks at nothing else.
  const PassCase cases[] = {
      {true, true, true,
       {kKeyboardMessage, kTimeLimitMessage, kTimeLimitMessage, kKeyboardMessage}},
      {false, true, true,
       {kTimeLimitMessage, kTimeLimitMessage, kTimeLimitMessage, nullptr}},
      {true, false, true, {kKeyboardMessage, kCarrierMessage, kCarrierMessage, kKeyboardMessage}},
      {true, false, false, {kKeyboardMessage, nullptr, nullptr, kKeyboardMessage}},
  };
  for (const PassCase& c : cases) {
    for (size_t pass = 0; pass < passes.size(); ++pass) {
      SCOPED_TRACE(::testing::Message() << "keyboard " << c.keyboardDue << " time "
                                        << c.timeLimitDue << " carrier " << c.carrierLost
                                        << " pass " << pass);
      DoorRig door;
      door.UseCaller();
      door.timers.TimerStart(door.state.keyboardTimer, c.keyboardDue ? 0 : 180);
      door.SetSecondsLeft(c.timeLimitDue ? 0 : 3600);
      door.port.carrier = !c.carrierLost;
      // One second expires the timers set to zero and leaves those of 180 and 3600 seconds
      // running.
      door.rig.Advance(1000);
      constexpr int kReturned = 7;
      EXPECT_EQ(door.Run([&] {
                  passes[pass](door.kit.watchdogs);
                  // Reached only if the pass returns. Code 7 keeps that apart from the 0 of an
                  // ending.
                  door.program.Halt(kReturned);
                }),
                c.endings[pass] == nullptr ? kReturned : 0);
      for (const char* message : {kKeyboardMessage, kTimeLimitMessage, kCarrierMessage}) {
        // Compares addresses, not text. This works because the table and this loop name the same
        // constants; a literal with equal text in the table could fail to match. Each message that
        // is not expected must also be absent.
        EXPECT_EQ(door.ScreenShows(message), message == c.endings[pass]) << message;
      }
    }
  }
}

}  // namespace
}  // namespace korva::door
