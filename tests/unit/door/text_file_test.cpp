// Prepared screens from text files: the ANSI or ASCII version, paging every 22 lines, and the
// caller's pause and abort keys.
#include "door/text_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "door/caller_keys.h"
#include "door/door_fixture.h"

namespace korva::door {
namespace {

using test::CallerKeys;
using test::DoorRig;
using test::Esc;

constexpr uint8_t kCtrlC = 3;
constexpr uint8_t kCtrlK = 11;
constexpr uint8_t kCtrlS = 19;
const std::string kPromptThenErase = std::string(kPagePrompt) + std::string(34, '\b');
// What the end of a display sends: the door's colours, light grey on black.
const std::string kColoursAgain = Esc("[0;37;40m");

struct TextFileTest : ::testing::Test {
  DoorRig door;
  TextFileDisplay& display = door.kit.textFiles;

  void Put(const std::string& name, const std::string& content) {
    std::ofstream(door.dir.path / name, std::ios::binary) << content;
  }
  // "Line 01" to "Line <count>", each with CR LF.
  static std::string Lines(int first, int last) {
    std::string text;
    for (int i = first; i <= last; ++i) {
      text += "Line " + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\r\n";
    }
    return text;
  }
};

struct ChoiceCase {
  uint8_t graphicsMode;
  std::vector<std::string> present;
  std::string name;
  std::string shown;  // the content of the file shown, or the message
};

TEST_F(TextFileTest, ChoosesTheVersionForTheGraphicsModeOrReportsItMissing) {
  const std::string missing = "File NAME missing - please inform sysop\r\n";
  const std::vector<ChoiceCase> cases = {
      {3, {"NAME.ANS", "NAME.ASC"}, "NAME", "NAME.ANS"},
      {3, {"NAME.ASC"}, "NAME", "NAME.ASC"},
      {2, {"NAME.ASC"}, "NAME", "NAME.ASC"},
      {1, {"NAME.ANS", "NAME.ASC"}, "NAME", "NAME.ASC"},
      {1, {"NAME.ANS"}, "NAME", missing},
      {3, {}, "NAME", missing},
      {1, {"LOG1.KRV"}, "LOG1.KRV", "LOG1.KRV"},
      {3, {"LOG1.KRV", "LOG1.KRV.ANS"}, "LOG1.KRV", "LOG1.KRV"},
      {3, {"log1.krv"}, "Log1.KRV", "log1.krv"},
  };
  for (const ChoiceCase& c : cases) {
    DoorRig rig;
    rig.UseCaller();
    rig.state.graphicsMode = c.graphicsMode;
    for (const std::string& name : c.present) {
      std::ofstream(rig.dir.path / name, std::ios::binary) << name;
    }
    rig.kit.textFiles.ShowTextFile(c.name);
    const std::string expected = c.shown == missing ? missing : c.shown + kColoursAgain;
    EXPECT_EQ(rig.TakeSent(), expected) << c.name << " in mode " << int(c.graphicsMode);
    EXPECT_TRUE(rig.state.moreEnabled);
  }
}

TEST_F(TextFileTest, FiftyLinesPauseAfterLines22And44) {
  Put("LONG.ASC", Lines(1, 50));
  CallerKeys caller(door);
  caller.Answer("cC");
  display.ShowTextFile("LONG");
  EXPECT_EQ(door.TakeSent(), Lines(1, 22) + kPromptThenErase + Lines(23, 44) + kPromptThenErase +
                                 Lines(45, 50) + kColoursAgain);
  EXPECT_TRUE(caller.AllTyped());
  EXPECT_TRUE(door.state.moreEnabled);
  // The caller keeps the prompt until the next lines cover it; the local line is cleared.
  EXPECT_FALSE(door.ScreenShows("ontinue"));
}

TEST_F(TextFileTest, StopShowsNothingMoreAndNonStopTheRestWithoutPrompts) {
  Put("LONG.ASC", Lines(1, 70));
  {
    CallerKeys caller(door);
    caller.Answer("s");
    display.ShowTextFile("LONG.ASC");
    EXPECT_EQ(door.TakeSent(), Lines(1, 22) + kPromptThenErase + kColoursAgain);
  }
  DoorRig other;
  std::ofstream(other.dir.path / "LONG.ASC", std::ios::binary) << Lines(1, 70);
  CallerKeys caller(other);
  caller.Answer("N");
  other.kit.textFiles.ShowTextFile("LONG.ASC");
  EXPECT_EQ(other.TakeSent(), Lines(1, 22) + kPromptThenErase + Lines(23, 70) + kColoursAgain);
}

struct KeyCase {
  const char* what;
  std::vector<std::pair<CallerKeys::When, uint8_t>> keys;  // the first once line 3 is sent
  std::string sent;
  int flushes;
};

TEST_F(TextFileTest, CtrlSPausesAndCtrlCOrCtrlKAborts) {
  const std::string whole = Lines(1, 6) + kColoursAgain;
  const std::string aborted = Lines(1, 3) + "\r\n";
  const auto sending = CallerKeys::kWhileSending;
  const auto waiting = CallerKeys::kWhileWaiting;
  const std::vector<KeyCase> cases = {
      {"Ctrl-C", {{sending, kCtrlC}}, aborted, 1},
      {"Ctrl-K", {{sending, kCtrlK}}, aborted, 1},
      {"other key", {{sending, 'x'}}, whole, 0},
      {"Ctrl-S, then a key resumes", {{sending, kCtrlS}, {waiting, 'x'}}, whole, 0},
      {"Ctrl-S, then Ctrl-C aborts", {{sending, kCtrlS}, {waiting, kCtrlC}}, aborted, 1},
      // The second pause comes one character later, before line 4 is complete.
      {"Ctrl-S twice",
       {{sending, kCtrlS}, {waiting, kCtrlS}, {waiting, kCtrlC}},
       aborted,
       1},
      {"Ctrl-S twice, then a key resumes",
       {{sending, kCtrlS}, {waiting, kCtrlS}, {waiting, 'x'}},
       whole,
       0},
  };
  for (const KeyCase& c : cases) {
    DoorRig rig;
    std::ofstream(rig.dir.path / "SIX.ANS", std::ios::binary) << Lines(1, 6);
    CallerKeys caller(rig);
    bool first = true;
    for (auto [when, key] : c.keys) {
      caller.Add(when, key, first ? "Line 03\r\n" : "");
      first = false;
    }
    rig.kit.textFiles.ShowTextFile("SIX");
    EXPECT_EQ(rig.TakeSent(), c.sent) << c.what;
    EXPECT_EQ(rig.port.flushes, c.flushes) << c.what;
    EXPECT_TRUE(caller.AllTyped()) << c.what;
    EXPECT_TRUE(rig.state.moreEnabled) << c.what;
  }
}

TEST_F(TextFileTest, LocalKeysCountInLocalModeOnly) {
  Put("SIX.ANS", Lines(1, 6));
  door.rig.TypeKeys("\x03");
  display.ShowTextFile("SIX");
  EXPECT_FALSE(door.ScreenShows("Line"));

  DoorRig withCaller;
  std::ofstream(withCaller.dir.path / "SIX.ANS", std::ios::binary) << Lines(1, 6);
  withCaller.UseCaller();
  withCaller.rig.TypeKeys("\x03");
  withCaller.kit.textFiles.ShowTextFile("SIX");
  EXPECT_EQ(withCaller.TakeSent(), Lines(1, 6) + kColoursAgain);
  EXPECT_TRUE(withCaller.crt.KeyPressed());  // the sysop's key still waits
}

TEST_F(TextFileTest, AnsiAndColourCodesPassAndTheDoorColoursComeBack) {
  Put("ART.ANS", "\x1b[1;31mRed `2green\r\n");
  door.UseCaller();
  door.kit.output.SetColours(14, 1);  // yellow on blue
  door.TakeSent();
  display.ShowTextFile("ART");
  // The ANSI sequence passes as it is, the backquote code becomes the door's colour sequence;
  // the end sends the colours the door now has, the file's code included.
  EXPECT_EQ(door.TakeSent(), "\x1b[1;31mRed " + Esc("[0;32m") + "green\r\n" + Esc("[0;32;44m"));
  EXPECT_EQ(door.RowText(1), "Red green");
}

TEST_F(TextFileTest, EmptyFileOnlySendsTheColoursAgain) {
  Put("EMPTY.ANS", "");
  door.UseCaller();
  display.ShowTextFile("EMPTY");
  EXPECT_EQ(door.TakeSent(), kColoursAgain);
}

TEST_F(TextFileTest, MissingFileLeavesMoreAsItWas) {
  door.state.moreEnabled = false;
  display.ShowTextFile("NONE");
  EXPECT_FALSE(door.state.moreEnabled);
  EXPECT_TRUE(door.ScreenShows("File NONE missing - please inform sysop"));
}

TEST_F(TextFileTest, ReadErrorInsideTheFileEndsTheRunWithItsCode) {
  // The process's own memory file opens, but reading it from its start fails on the host.
  std::filesystem::create_symlink("/proc/self/mem", door.dir.path / "BAD.ANS");
  const int code = door.Run([&] { display.ShowTextFile("BAD"); });
  EXPECT_EQ(code, 101);
  EXPECT_TRUE(door.ScreenShows("I/O error 101"));
  EXPECT_TRUE(door.state.moreEnabled);
}

}  // namespace
}  // namespace korva::door
