// The players' logs menu of key I: the Top Ten and the usage list shown and paused, other digits
// only pausing, R back to the main menu.
#include "app/logs_menu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "door/caller_keys.h"
#include "door/door_fixture.h"

namespace korva::app {
namespace {

using test::CallerKeys;
using test::Esc;

// Types keys into the players' logs menu and checks what the screen shows or what the caller is
// sent. Each case builds a fresh MenuRig, puts the screen files in its KORVA directory, queues all
// keys and then calls Run, which returns once R is read. Key 1 shows LOG2.KRV and key 2 shows
// LOG1.KRV, so the file numbers run opposite to the keys.
const std::string kTopTen = "Top Ten screen\r\n";
const std::string kUsage = "Usage screen\r\n";
const std::string kPause = "Press any key to continue.  ";
// Part of the menu's last line, so counting it in the sent text counts how often the menu was
// drawn.
const std::string kMenuEnd = "Return to Main menu";

// Moves on by one character after each match, so overlapping matches count too: "aa" occurs twice
// in "aaa".
size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

struct MenuRig {
  test::DoorRig door;
  LogsMenu menu{door.kit};

  MenuRig() {
    door.MakeLordAndProgramDirs();
    // The menu is given only the kit and no directory, so the current one is set to where Put
    // writes the screen files.
    door.drives.ChangeDirectory("\\KORVA");
    door.state.dropFile.playerName = "Tester";
  }
  void Put(const std::string& name, const std::string& content) {
    std::ofstream(door.dir.path / "KORVA" / name, std::ios::binary) << content;
  }
};

TEST(LogsMenu, DrawsTheMenuAndItsPrompt) {
  MenuRig rig;
  rig.door.rig.TypeKeys("r");
  rig.menu.Run();
  EXPECT_EQ(rig.door.RowText(1), "1 View the Top Ten IGMs used with this KORVA!");
  EXPECT_EQ(rig.door.RowText(2), "2 View the Usage Of The IGMs used with this KORVA!");
  EXPECT_EQ(rig.door.RowText(3), "R Return to Main menu");
  EXPECT_EQ(rig.door.RowText(4), "");
  EXPECT_EQ(rig.door.RowText(5), "What would you like to do, Tester?");
  // AttrAt takes the column first, then the row. Column 40 is the K of KORVA, after the 39
  // characters of "1 View the Top Ten IGMs used with this ".
  EXPECT_EQ(rig.door.AttrAt(1, 1), 0x04);
  EXPECT_EQ(rig.door.AttrAt(3, 1), 0x0A);
  EXPECT_EQ(rig.door.AttrAt(40, 1), 0x0D);  // KORVA
}

struct KeyCase {
  char key;
  std::string shown;  // what comes after the screen is cleared for the key; none: not cleared
  bool pauses;
};

TEST(LogsMenu, KeysOneAndTwoShowTheirFileOtherDigitsOnlyPause) {
  const std::vector<KeyCase> cases = {
      {'1', kTopTen + Esc("[0;32;40m"), true},
      {'2', kUsage + Esc("[0;32;40m"), true},
      {'5', "", true},
      {'0', "", true},
      {'X', "", false},
      {'r', "", false},
  };
  for (const KeyCase& c : cases) {
    MenuRig rig;
    rig.Put("LOG2.KRV", kTopTen);
    rig.Put("LOG1.KRV", kUsage);
    CallerKeys caller(rig.door);
    // A pausing key needs one more key to go on, and every key but r needs an R to leave: '1'
    // types "1 R", 'X' types "XR" and 'r' types just itself.
    caller.Answer(std::string(1, c.key) + (c.pauses ? " " : "") + (c.key == 'r' ? "" : "R"));
    rig.menu.Run();
    const std::string sent = rig.door.TakeSent();
    EXPECT_TRUE(caller.AllTyped()) << c.key;
    const size_t firstMenu = sent.find(kMenuEnd);
    ASSERT_NE(firstMenu, std::string::npos);
    // The prompt ends with the question mark, so searching from the menu's last line finds where
    // the answer to the key begins.
    const size_t prompt = sent.find("?", firstMenu);
    const std::string afterKey = sent.substr(prompt + 1);
    // A digit clears the screen at once, then comes the file and the pause; any other key but
    // R draws the menu again, and R leaves.
    const bool digit = c.key >= '0' && c.key <= '9';
    const std::string next = digit ? "\f" + c.shown + Esc("[1;37m") + kPause
                             : c.key == 'r' ? ""
                                            : "\f" + Esc("[0;31m") + "1 ";
    // Only the beginning is compared, since the redrawn menu follows. For 'r' the expected text is
    // empty, and the counts below decide that case.
    EXPECT_EQ(afterKey.substr(0, next.size()), next) << c.key;
    EXPECT_EQ(Occurrences(sent, kPause), c.pauses ? 1u : 0u) << c.key;
    EXPECT_EQ(Occurrences(sent, kTopTen), c.key == '1' ? 1u : 0u) << c.key;
    EXPECT_EQ(Occurrences(sent, kUsage), c.key == '2' ? 1u : 0u) << c.key;
    // Once before the key and once more after it, except for r, which leaves from the first menu.
    EXPECT_EQ(Occurrences(sent, kMenuEnd), c.key == 'r' ? 1u : 2u) << c.key;
  }
}

TEST(LogsMenu, AMissingScreenIsReportedAndTheMenuGoesOn) {
  MenuRig rig;
  CallerKeys caller(rig.door);
  // No screen file was put, yet each digit still pauses, so the spaces are needed for the 2 and
  // the R to reach the menu.
  caller.Answer("1 2 R");
  rig.menu.Run();
  const std::string sent = rig.door.TakeSent();
  EXPECT_NE(sent.find("File Log2.KRV missing - please inform sysop\r\n"), std::string::npos);
  EXPECT_NE(sent.find("File Log1.KRV missing - please inform sysop\r\n"), std::string::npos);
  EXPECT_EQ(Occurrences(sent, kPause), 2u);
  EXPECT_TRUE(caller.AllTyped());
}

}  // namespace
}  // namespace korva::app
