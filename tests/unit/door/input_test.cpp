// The input layer: keys from both sides, the sysop's function keys, the idle loop's time
// slices and the small prompts built on the wait.
#include "door/input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door_fixture.h"
#include "pc/keyboard.h"

namespace korva::door {
namespace {

using test::DoorRig;
using test::Esc;

TEST(InputKeys, KeyFromTheCallerRestartsTheKeyboardTimer) {
  DoorRig door;
  door.UseCaller();
  door.state.keyTimeout = 300;
  door.CallerTypes("a");
  EXPECT_EQ(door.kit.input.GetKey(), 'a');
  EXPECT_TRUE(door.state.keyFromRemote);
  EXPECT_EQ(door.timers.TimerSecondsLeft(door.state.keyboardTimer), 300);
}

TEST(InputKeys, LocalKeyDoesNotRestartTheKeyboardTimer) {
  DoorRig door;
  door.UseCaller();
  door.rig.Advance(20'000);
  door.rig.TypeKeys("b");
  EXPECT_EQ(door.kit.input.GetKey(), 'b');
  EXPECT_FALSE(door.state.keyFromRemote);
  EXPECT_EQ(door.timers.TimerSecondsLeft(door.state.keyboardTimer), 160);
}

TEST(InputKeys, LocalKeyGoesFirstInTheSamePassAndTheCallersComesNext) {
  DoorRig door;
  door.UseCaller();
  door.CallerTypes("c");
  door.rig.TypeKeys("l");
  EXPECT_EQ(door.kit.input.GetKey(), 'l');
  EXPECT_FALSE(door.state.keyFromRemote);
  EXPECT_TRUE(door.port.incoming.empty());  // taken in that pass, and kept
  EXPECT_TRUE(door.kit.input.KeyWaiting());
  EXPECT_EQ(door.kit.input.GetKey(), 'c');
  EXPECT_TRUE(door.state.keyFromRemote);

  // A sysop's key that delivers nothing (an arrow) leaves the caller's key of the pass the result.
  DoorRig arrow;
  arrow.UseCaller();
  arrow.CallerTypes("d");
  arrow.rig.PressExtended(pc::scan::Up);
  EXPECT_EQ(arrow.kit.input.GetKey(), 'd');
  EXPECT_TRUE(arrow.state.keyFromRemote);
}

TEST(InputKeys, KeysTypedFasterThanTheWaitsComeAllInOrder) {
  for (const bool caller : {false, true}) {
    SCOPED_TRACE(caller ? "with a caller" : "local");
    DoorRig door;
    if (caller) door.UseCaller();
    door.rig.TypeKeys(" 0123456789");  // in one burst, before the first wait
    std::string got;
    for (int i = 0; i < 11; ++i) got += static_cast<char>(door.kit.input.GetKey());
    EXPECT_EQ(got, " 0123456789");
  }
}

TEST(InputKeys, LocalModeReadsTheLocalKeyboardOnly) {
  DoorRig door;
  door.rig.TypeKeys("q");
  uint8_t key = 0;
  door.kit.input.WaitKey(key);
  EXPECT_EQ(key, 'q');
  EXPECT_EQ(door.port.charReadyAsks, 0);
}

TEST(InputKeys, KeyWaitStartsANewPage) {
  DoorRig door;
  door.state.lineCount = 20;
  door.rig.TypeKeys("x");
  door.kit.input.GetKey();
  EXPECT_EQ(door.state.lineCount, 1);
}

TEST(InputKeys, ArrowKeyHasNoEffect) {
  DoorRig door;
  door.rig.PressExtended(pc::scan::Up);
  door.rig.TypeKeys("x");
  EXPECT_EQ(door.kit.input.GetKey(), 'x');
}

TEST(InputKeys, ReceiveErrorShowsLineErrorAndDeliversTheKey) {
  DoorRig door;
  door.UseCaller();
  door.CallerTypes("zy");
  door.port.readStatus = comm::status::kParityError;
  EXPECT_EQ(door.kit.input.GetKey(), 'z');
  EXPECT_EQ(door.RowText(1), "");
  EXPECT_EQ(door.RowText(2), "");
  EXPECT_EQ(door.RowText(3), "LineError");
  EXPECT_EQ(door.port.flushes, 1);
  EXPECT_TRUE(door.port.incoming.empty());
}

TEST(InputSysopKeys, FunctionKeysDeliverNothingButTheirEffect) {
  DoorRig door;
  door.kit.input.chatHandler = nullptr;  // a door without a chat: F2 does nothing
  door.SetSecondsLeft(600);
  door.rig.PressExtended(pc::scan::F7);
  door.rig.PressExtended(pc::scan::F7);
  door.rig.PressExtended(pc::scan::F8);
  door.rig.PressExtended(pc::scan::F1);
  door.rig.PressExtended(pc::scan::F3);
  door.rig.PressExtended(pc::scan::F2);
  door.rig.TypeKeys("x");
  EXPECT_EQ(door.kit.input.GetKey(), 'x');
  EXPECT_EQ(door.timers.TimerSecondsLeft(door.state.timeLimitTimer), 720);
  EXPECT_EQ(door.state.statusMode, 2);
}

TEST(InputSysopKeys, ChatKeyRunsTheChatOnceAndDeliversThree) {
  DoorRig door;
  int chats = 0;
  door.kit.input.chatHandler = [&] {
    ++chats;
    EXPECT_TRUE(door.state.chatActive);
    // F2 during the chat does nothing and gives 0.
    EXPECT_EQ(door.kit.input.SysopKey(pc::scan::F2), 0);
  };
  door.rig.PressExtended(pc::scan::F2);
  EXPECT_EQ(door.kit.input.GetKey(), kChatEndedKey);
  EXPECT_EQ(chats, 1);
  EXPECT_FALSE(door.state.chatActive);
}

TEST(InputSysopKeys, OtherScanCodesGiveZero) {
  DoorRig door;
  for (uint8_t code : {uint8_t{0}, uint8_t{58}, uint8_t{69}, pc::scan::Up, pc::scan::F9,
                       pc::scan::F4}) {
    EXPECT_EQ(door.kit.input.SysopKey(code), 0) << static_cast<int>(code);
  }
}

TEST(InputSysopKeys, KickOffTellsTheCallerAndEnds) {
  DoorRig door;
  door.UseCaller();
  door.kit.output.PutChar('a');
  door.TakeSent();
  door.rig.PressExtended(pc::scan::F10);
  // The end of the run closes the port: the message must have had time to leave first.
  const int64_t start = door.clock.NowMicros();
  int64_t closedAt = 0;
  door.program.exitChain.Install([&] { closedAt = door.clock.NowMicros(); });
  EXPECT_EQ(door.Run([&door] { door.kit.input.GetKey(); }), 0);
  EXPECT_EQ(door.TakeSent(), "\r\nReturning TO BBS, please stAND-by....\r\n");
  EXPECT_GE(closedAt - start, 1'500'000);
  EXPECT_EQ(door.ReadPlayerFile()[155], 0x11);  // the record is not released
}

struct SliceCase {
  bool caller;
  int passes;  // the key comes in this pass
  uint64_t slices;
};

TEST(InputKeyLoop, GivesUpASliceEvery50PassesWithACallerEvery100Locally) {
  const std::vector<SliceCase> cases = {
      {true, 50, 0},   {true, 51, 1},   {true, 175, 3},
      {false, 100, 0}, {false, 101, 1}, {false, 350, 3},
  };
  for (const SliceCase& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.caller ? "caller " : "local ") << c.passes);
    DoorRig door;
    uint64_t pumps = 0;
    if (c.caller) {
      door.UseCaller();
      door.serial.driver.CharReady = [&](comm::PortRef) {
        if (++door.port.charReadyAsks == c.passes) door.CallerTypes("k");
        return !door.port.incoming.empty();
      };
    } else {
      // One keyboard look per pass, besides the pumps of the idle steps.
      door.machine.AddPump([&] {
        if (++pumps - door.machine.idleSteps == static_cast<uint64_t>(c.passes)) {
          door.rig.TypeKeys("k");
        }
      });
    }
    uint8_t key = 0;
    door.kit.input.KeyLoop(key);
    EXPECT_EQ(key, 'k');
    // The other idle steps are those of the empty keyboard polls between the releases.
    EXPECT_EQ(door.machine.idleSteps - door.machine.emptyPollIdles, c.slices);
    EXPECT_GT(door.machine.emptyPollIdles, 0u);
  }
}

// Waiting at the menu sleeps under every kind of DOS, between the slice releases too, and the
// key still comes in the tick it arrives in, from the sysop or from the caller.
TEST(InputKeyLoop, WaitingSleepsUnderEveryDosAndTheKeyComesAtOnce) {
  const dos::DosKind kinds[] = {dos::DosKind::kDos6, dos::DosKind::kDos3,
                                dos::DosKind::kOs2,  dos::DosKind::kDesqview,
                                dos::DosKind::kWindows, dos::DosKind::kNt};
  for (const dos::DosKind kind : kinds) {
    for (const bool caller : {false, true}) {
      SCOPED_TRACE(testing::Message() << "kind " << int(kind) << (caller ? " caller" : " local"));
      DoorRig door;
      dos::DosServices services(door.machine, kind);
      services.Install();
      door.kit.multitasker.DetectMultitasker();
      door.kit.multitasker.ArmDesqview();
      const int64_t start = door.clock.NowMicros();
      if (caller) {
        door.UseCaller();
        door.machine.AddPump([&] {
          if (door.clock.NowMicros() - start >= pc::kMicrosPerSecond && door.port.sent.empty()) {
            door.CallerTypes("k");
            door.port.sent = "typed";
          }
        });
      } else {
        door.rig.KeysAt(pc::kMicrosPerSecond, pc::KeyWithScanCode('k'));
      }
      uint64_t pumps = 0;
      door.machine.AddPump([&] { ++pumps; });
      uint8_t key = 0;
      door.kit.input.KeyLoop(key);
      EXPECT_EQ(key, 'k');
      const int64_t waited = door.clock.NowMicros() - start;
      EXPECT_GE(waited, pc::kMicrosPerSecond);
      // Within the tick it came in; a release may idle twice here, as the rig's own DOS
      // services are chained behind these.
      EXPECT_LT(waited, pc::kMicrosPerSecond + 2 * pc::kMicrosPerTick);
      // One pump per pass besides those of the idle steps: a few passes per idle step.
      const uint64_t passes = pumps - door.machine.idleSteps;
      EXPECT_LE(passes, (door.machine.idleSteps + 1) * pc::kEmptyPollsBeforeIdle);
    }
  }
}

TEST(InputKeyWaiting, AsksTheKeyboardLocallyAndThePortOtherwise) {
  DoorRig door;
  EXPECT_FALSE(door.kit.input.KeyWaiting());
  door.rig.TypeKeys("a");
  EXPECT_TRUE(door.kit.input.KeyWaiting());
  door.UseCaller();
  EXPECT_FALSE(door.kit.input.KeyWaiting());
  door.CallerTypes("b");
  EXPECT_TRUE(door.kit.input.KeyWaiting());
}

struct LineCase {
  const char* name;
  std::vector<uint16_t> keys;  // key words: character, or 0 and a scan code
  uint8_t maxLength;
  std::string text;
  std::string shown;
  size_t keysLeft;
};

uint16_t Key(char c) { return static_cast<uint8_t>(c); }

TEST(InputReadLine, LocalLineEntry) {
  const uint16_t up = pc::KeyWord(0, pc::scan::Up);
  const std::vector<LineCase> cases = {
      {"enter", {Key('a'), Key('b'), Key('\r'), Key('z')}, 40, "ab", "ab", 1},
      {"backspace on empty", {Key('\b'), Key('x'), Key('\r')}, 40, "x", "x", 0},
      {"backspace", {Key('a'), Key('b'), Key('\b'), Key('c'), Key('\r')}, 40, "ac", "ac", 0},
      {"escape keeps the text", {Key('h'), Key('i'), 27}, 40, "hi", "hi", 0},
      {"length reached", {Key('a'), Key('b'), Key('c'), Key('d')}, 3, "abc", "abc", 1},
      {"controls ignored", {Key('\t'), Key('a'), 200, Key('\r')}, 40, "a", "a", 0},
      {"arrow gives its scan code", {up, Key('\r')}, 40, "H", "H", 0},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    DoorRig door;
    door.UseCaller();
    for (uint16_t key : c.keys) door.machine.keyboard.Push(key);
    std::string text = "old";
    door.kit.input.ReadLine(text, c.maxLength);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(door.RowText(1), c.shown);
    EXPECT_EQ(door.crt.WhereX(), 1);
    EXPECT_EQ(door.crt.WhereY(), 2);
    EXPECT_EQ(door.TakeSent(), "");
    size_t left = 0;
    while (door.machine.keyboard.Pop()) ++left;
    EXPECT_EQ(left, c.keysLeft);
  }
}

TEST(InputReadLine, FortiethCharacterEndsTheEntry) {
  DoorRig door;
  const int64_t start = door.clock.NowMicros();
  for (int i = 0; i < 45; ++i) door.rig.KeysAt(i * 100'000, 'w');  // one every 0.1 s
  std::string text;
  door.kit.input.ReadLine(text, 40);
  EXPECT_EQ(text, std::string(40, 'w'));
  EXPECT_LT(door.clock.NowMicros() - start, 4'000'000);  // no wait for the 41st
}

TEST(InputPrompts, PressAnyKeyErasesItselfAndStepsBackTwo) {
  DoorRig door;
  door.UseCaller();
  Output& out = door.kit.output;
  out.GotoXy(10, 3);
  door.TakeSent();
  door.CallerTypes(" ");
  door.kit.input.PressAnyKey();
  EXPECT_EQ(door.TakeSent(), Esc("[1;37m") + "Press any key to continue.  " + Esc("[3;10f") +
                                 std::string(28, ' ') + std::string(30, '\b'));
  EXPECT_EQ(door.RowText(3), "");
  EXPECT_EQ(door.crt.WhereX(), 8);
  EXPECT_EQ(door.crt.WhereY(), 3);
}

TEST(InputPrompts, HotKeyInItsColours) {
  DoorRig door;
  door.UseCaller();
  door.kit.input.ShowHotKey('Q', 2, 10);
  door.kit.input.ShowHotKey('`', 2, 2);
  EXPECT_EQ(door.TakeSent(), Esc("[0;32m") + "<" + Esc("[1;32m") + "Q" + Esc("[0;32m") + ">" +
                                 "<`>");
}

TEST(InputText, UpperCaseOnlyLetters) {
  EXPECT_EQ(UpperCase("abz AZ 09 `{}~\x84"), "ABZ AZ 09 `{}~\x84");
  EXPECT_EQ(UpperCase(""), "");
}

}  // namespace
}  // namespace korva::door
