// The sysop's chat in rows 19 to 24: both sides echoed in their colours, word wrap at the right
// margin, the two halves taking turns, and the interrupted wait getting its screen back.
#include "door/chat.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "door/caller_keys.h"
#include "door/door_fixture.h"

namespace korva::door {
namespace {

using test::CallerKeys;
using test::DoorRig;
using test::Esc;

const std::string kMark(1, static_cast<char>(kChatMark));
// The caller types once the chat shows its first mark.
const std::string kChatStarted = kMark;

struct ChatTest : ::testing::Test {
  DoorRig door;

  // The door's own screen: a text on every row above the status line.
  void FillScreen() {
    for (uint8_t row = 1; row <= 24; ++row) {
      door.crt.GotoXY(1, row);
      door.crt.Write("door row " + std::to_string(row));
    }
  }
  // The sysop's keys, a tenth of a second apart, so none is lost to a full keyboard buffer.
  void SysopTypes(const std::string& keys, int64_t startMicros = 100'000) {
    int64_t at = startMicros;
    for (char key : keys) {
      door.rig.KeysAt(at, pc::KeyWord(static_cast<uint8_t>(key), 0));
      at += 100'000;
    }
  }
  // Runs the wait until the scripted keys are used up and the chat is left waiting, so the
  // screen can be read as it stands in the middle of the chat.
  void ChatUntilIdle() {
    door.rig.idleLimit = door.machine.idleSteps + 2000;
    EXPECT_THROW(door.kit.input.GetKey(), test::IdledWithoutInput);
  }
};

TEST_F(ChatTest, F2ChatsInTheLowerRowsAndGivesTheWaitItsScreenBack) {
  FillScreen();
  door.crt.Window(1, 1, 80, kWindowBottom);  // as the status line leaves it
  door.crt.GotoXY(10, 5);
  door.rig.PressExtended(pc::scan::F2);
  SysopTypes("Hi");
  door.rig.KeysAt(300'000, pc::KeyWord(0, pc::scan::F2));  // during the chat: nothing
  SysopTypes("\x1bz", 400'000);
  EXPECT_EQ(door.kit.input.GetKey(), kChatEndedKey);
  for (int row = 1; row <= 18; ++row) EXPECT_EQ(door.RowText(row), "door row " + std::to_string(row));
  for (int row = 19; row <= 24; ++row) EXPECT_EQ(door.RowText(row), "") << row;
  EXPECT_EQ(door.crt.WhereX(), 10);
  EXPECT_EQ(door.crt.WhereY(), 5);
  EXPECT_EQ(door.crt.WindowBottom(), kWindowBottom);
  EXPECT_EQ(door.crt.textAttr, 0x07);
  EXPECT_FALSE(door.state.chatActive);
  EXPECT_TRUE(door.state.moreEnabled);
  EXPECT_EQ(door.kit.input.GetKey(), 'z');  // one chat only
}

TEST_F(ChatTest, HeaderMarkAndTheSysopsTyping) {
  FillScreen();
  door.rig.PressExtended(pc::scan::F2);
  SysopTypes("Hi `2");
  ChatUntilIdle();
  EXPECT_EQ(door.RowText(18), "door row 18");
  EXPECT_EQ(door.RowText(19), std::string(kChatHeader) + kChatLocalHint);
  EXPECT_EQ(door.AttrAt(1, 19), 0x30);   // black on cyan
  EXPECT_EQ(door.AttrAt(80, 19), 0x30);  // cleared to the end in the same colours
  EXPECT_EQ(door.RowText(20), kMark + "Hi `2");  // a backquote shows as itself
  EXPECT_EQ(door.AttrAt(1, 20), 0x07);
  EXPECT_EQ(door.AttrAt(2, 20), 0x0B);
  for (int row = 21; row <= 24; ++row) EXPECT_EQ(door.RowText(row), "") << row;
}

TEST_F(ChatTest, EachSideInItsColourSentOnlyWhenTheSideChanges) {
  CallerKeys caller(door);
  caller.Answer("ab", kChatStarted);
  caller.Add(CallerKeys::kWhileWaiting, 'e', "Y");
  caller.Answer("\x1b");
  door.rig.PressExtended(pc::scan::F2);
  SysopTypes("XY", 1'000'000);
  EXPECT_EQ(door.kit.input.GetKey(), kChatEndedKey);
  const std::string sent = door.TakeSent();
  EXPECT_NE(sent.find(Esc("[19;1f") + Esc("[0;30;46m") + Esc("[K") + kChatHeader),
            std::string::npos);
  EXPECT_EQ(sent.find(kChatLocalHint), std::string::npos);  // the sysop's screen only
  const std::string typed = Esc("[20;1f") + kMark + Esc("[1;36m") + Esc("[1;33m") + "ab" +
                            Esc("[1;36m") + "XY" + Esc("[1;33m") + "e\x1b" + Esc("[0;37;40m");
  EXPECT_NE(sent.find(typed), std::string::npos);
  EXPECT_EQ(door.RowText(20), "");
}

TEST_F(ChatTest, WithACallerTheSysopStillSeesTheHeaderAndTheHint) {
  CallerKeys caller(door);
  door.rig.PressExtended(pc::scan::F2);
  ChatUntilIdle();
  EXPECT_EQ(door.RowText(19), std::string(kChatHeader) + kChatLocalHint);
  EXPECT_EQ(door.AttrAt(80, 19), 0x30);
  EXPECT_EQ(door.RowText(20), kMark);
}

TEST_F(ChatTest, ABurstOfTheSysopsKeysShowsWhole) {
  door.rig.PressExtended(pc::scan::F2);
  door.rig.TypeKeys("hello there");  // faster than the chat takes them: all in the buffer
  ChatUntilIdle();
  EXPECT_EQ(door.RowText(20), kMark + "hello there");
}

TEST_F(ChatTest, TheCallersDelErasesAsBackspace) {
  CallerKeys caller(door);
  caller.Answer("abc\x7f\x7f\x1b", kChatStarted);
  caller.Add(CallerKeys::kWhileWaiting, 0x7F);  // after the chat: the byte as it came
  door.rig.PressExtended(pc::scan::F2);
  EXPECT_EQ(door.kit.input.GetKey(), kChatEndedKey);
  EXPECT_NE(door.port.sent.find("c\b \b\b \b"), std::string::npos);
  EXPECT_EQ(door.port.sent.find('\x7f'), std::string::npos);
  EXPECT_EQ(door.kit.input.GetKey(), 0x7F);
}

TEST_F(ChatTest, EnterFillsTheTwoHalvesInTurnAndNothingScrolls) {
  FillScreen();
  door.rig.PressExtended(pc::scan::F2);
  SysopTypes("1\r2\r3\r4\r5\r6\r7");
  ChatUntilIdle();
  EXPECT_EQ(door.RowText(18), "door row 18");
  EXPECT_EQ(door.RowText(1), "door row 1");
  EXPECT_EQ(door.RowText(19), kMark + "6");
  EXPECT_EQ(door.RowText(20), kMark + "7");
  EXPECT_EQ(door.RowText(21), "");
  EXPECT_EQ(door.RowText(22), kMark + "3");
  EXPECT_EQ(door.RowText(23), kMark + "4");
  EXPECT_EQ(door.RowText(24), kMark + "5");
}

TEST_F(ChatTest, AWordPastColumn75MovesToTheNextLine) {
  CallerKeys caller(door);
  // "abcXY", two backspaces: the word is "abc" at columns 8 to 10, and 65 more letters take
  // the cursor past column 75.
  caller.Answer("hello abcXY\b\b" + std::string(65, 'q'), kChatStarted);
  door.rig.PressExtended(pc::scan::F2);
  ChatUntilIdle();
  const std::string word = "abc" + std::string(65, 'q');
  EXPECT_EQ(door.RowText(20), kMark + "hello");
  EXPECT_EQ(door.RowText(21), word);
  EXPECT_EQ(door.crt.WhereX(), word.size() + 1);
  // The erasing reaches the caller too.
  EXPECT_NE(door.port.sent.find("Y\b \b\b \b"), std::string::npos);
}

TEST_F(ChatTest, ARunWithoutASpaceBreaksWhereItStands) {
  CallerKeys caller(door);
  // The moved word starts a line with no space on it: going on past column 75 breaks there.
  caller.Answer("hello " + std::string(68, 'w') + std::string(10, 'v'), kChatStarted);
  door.rig.PressExtended(pc::scan::F2);
  ChatUntilIdle();
  EXPECT_EQ(door.RowText(20), kMark + "hello");
  EXPECT_EQ(door.RowText(21), std::string(68, 'w') + std::string(7, 'v'));
  EXPECT_EQ(door.RowText(22), "vvv");

  DoorRig run;
  CallerKeys runCaller(run);
  runCaller.Answer(std::string(80, 'x'), kChatStarted);
  run.rig.PressExtended(pc::scan::F2);
  run.rig.idleLimit = run.machine.idleSteps + 2000;
  EXPECT_THROW(run.kit.input.GetKey(), test::IdledWithoutInput);
  EXPECT_EQ(run.RowText(20), kMark + std::string(74, 'x'));
  EXPECT_EQ(run.RowText(21), std::string(6, 'x'));
}

TEST_F(ChatTest, ACallerWhoDropsCarrierEndsTheRun) {
  CallerKeys caller(door);
  caller.Answer("a", kChatStarted);
  auto ready = door.serial.driver.CharReady;
  door.serial.driver.CharReady = [&, ready](comm::PortRef port) {
    if (door.port.sent.find(kMark + Esc("[1;36m") + Esc("[1;33m") + "a") != std::string::npos) {
      door.port.carrier = false;
    }
    return ready(port);
  };
  door.rig.PressExtended(pc::scan::F2);
  const int code = door.Run([&] { door.kit.input.GetKey(); });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(door.ScreenShows(kCarrierMessage));
}

}  // namespace
}  // namespace korva::door
