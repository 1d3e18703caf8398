// The sysop's editor of LOGGER.DAT: paging with the arrows, a new name or count written at once,
// the entries it refuses, and a launch on another node while the sysop edits.
#include "app/counter_editor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/launch_log.h"
#include "app/settings.h"
#include "door/door_fixture.h"

namespace korva::app {
namespace {

using Counts = std::vector<std::pair<std::string, uint16_t>>;

constexpr uint16_t kEsc = 27;

uint16_t Key(char c) { return pc::KeyWord(static_cast<uint8_t>(c), 0); }
uint16_t Ext(uint8_t scan) { return pc::KeyWord(0, scan); }
std::vector<uint16_t> Text(const std::string& text) {
  std::vector<uint16_t> keys;
  for (char c : text) keys.push_back(Key(c));
  return keys;
}
std::vector<uint16_t> operator+(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string Record(const std::string& name, uint16_t uses) {
  std::string bytes(kUsageRecordSize, '\0');
  bytes[0] = static_cast<char>(name.size());
  bytes.replace(1, name.size(), name);
  bytes[81] = static_cast<char>(uses & 0xFF);
  bytes[82] = static_cast<char>(uses >> 8);
  return bytes;
}

// A door kit whose current directory is the program's, C:\KORVA, where LOGGER.DAT lies.
struct EditorRig {
  test::DoorRig door;
  Settings settings;
  FileNames names;
  LaunchLog counters{door.kit, settings, names};
  CounterEditor editor{door.kit, counters};
  std::filesystem::path logger = door.dir.path / "KORVA" / "LOGGER.DAT";

  EditorRig() {
    door.MakeLordAndProgramDirs();
    door.drives.ChangeDirectory("\\KORVA");
    door.crt.Window(1, 1, 80, 25);  // the sysop modes run before the door is opened
  }
  void PutCounts(const Counts& counts) {
    std::string file = Record("", 0);
    for (const auto& [name, uses] : counts) file += Record(name, uses);
    std::ofstream(logger, std::ios::binary | std::ios::trunc) << file;
  }
  Counts GetCounts() const {
    std::ifstream in(logger, std::ios::binary);
    const std::string file(std::istreambuf_iterator<char>(in), {});
    Counts counts;
    for (size_t at = kUsageRecordSize; at + kUsageRecordSize <= file.size();
         at += kUsageRecordSize) {
      const auto low = static_cast<uint8_t>(file[at + 81]);
      const auto high = static_cast<uint8_t>(file[at + 82]);
      counts.emplace_back(file.substr(at + 1, static_cast<uint8_t>(file[at])),
                          static_cast<uint16_t>(low | (high << 8)));
    }
    return counts;
  }
  // The sysop's keys, a tenth of a second apart.
  void Keys(const std::vector<uint16_t>& keys) {
    int64_t at = 0;
    for (uint16_t key : keys) door.rig.KeysAt(at += 100'000, key);
  }
  int Edit(const std::vector<uint16_t>& keys) {
    Keys(keys);
    return door.Run([&] { editor.Run(); });
  }
  // Runs until the keys are used up, for a look at the screen in the middle of an entry.
  void EditUntilIdle(const std::vector<uint16_t>& keys) {
    Keys(keys);
    door.rig.idleLimit = door.machine.idleSteps + 2000;
    EXPECT_THROW(door.Run([&] { editor.Run(); }), test::IdledWithoutInput);
  }
};

TEST(CounterEditor, DrawsRecordOneAndEndsOnEscape) {
  EditorRig rig;
  rig.PutCounts({{"Arena", 40000}, {"Cave", 3}});
  EXPECT_EQ(rig.Edit({kEsc}), 0);
  const std::vector<std::string> screen = {
      "KORVA LOGGER.DAT Editor", "", "<1> IGM Name : Arena", "<2> IGM Uses : 40000",
      "<\x1a> Next IGM", "<\x1b> Previous IGM", "<ESC> to quit", ""};
  for (size_t row = 0; row < screen.size(); ++row) {
    EXPECT_EQ(rig.door.RowText(static_cast<int>(row + 1)), screen[row]) << row + 1;
  }
  EXPECT_EQ(rig.door.AttrAt(1, 1), 0x04);  // KORVA in red
  EXPECT_EQ(rig.door.AttrAt(7, 1), 0x07);
  EXPECT_EQ(rig.door.AttrAt(1, 3), 0x0F);
  EXPECT_EQ(rig.door.AttrAt(1, 7), 0x0F);
  EXPECT_EQ(rig.door.crt.WhereX(), 1);
  EXPECT_EQ(rig.door.crt.WhereY(), 8);
}

struct PagingCase {
  int records;
  std::vector<uint16_t> keys;
  std::string shown;
};

TEST(CounterEditor, ArrowsPageRoundTheRecords) {
  const uint8_t left = pc::scan::Left;
  const uint8_t right = pc::scan::Right;
  const std::vector<PagingCase> cases = {
      {3, {Ext(right)}, "IGM 2"},
      {3, {Ext(left)}, "IGM 3"},
      {3, {Ext(right), Ext(right), Ext(right)}, "IGM 1"},
      {3, {Ext(left), Ext(left), Ext(right)}, "IGM 3"},
      {1, {Ext(left)}, "IGM 1"},
      {1, {Ext(right)}, "IGM 1"},
      {3, {Ext(pc::scan::Up), Ext(pc::scan::F2), Key('Z'), Key('3')}, "IGM 1"},
  };
  for (const PagingCase& c : cases) {
    EditorRig rig;
    Counts counts;
    for (int i = 1; i <= c.records; ++i) counts.emplace_back("IGM " + std::to_string(i), i);
    rig.PutCounts(counts);
    EXPECT_EQ(rig.Edit(c.keys + std::vector<uint16_t>{kEsc}), 0);
    EXPECT_EQ(rig.door.RowText(3), "<1> IGM Name : " + c.shown) << c.shown;
    EXPECT_EQ(rig.GetCounts(), counts);
  }
}

struct CountCase {
  std::string typed;
  uint16_t uses;
};

TEST(CounterEditor, KeyTwoTakesACountUpTo65000) {
  const std::vector<CountCase> cases = {
      {"65000\r", 65000},
      {"0\r", 0},
      {"$10\r", 16},
      // Five characters end the entry by themselves: 65001 is out of range and asked for
      // again, then 7 is taken, or Enter alone keeps the count.
      {"650017\r", 7},
      {"99999\r", 12},
      {"-1\r8\r", 8},
      {"abc\r", 12},      // not a number: the count stays
      {"\r", 12},
  };
  for (const CountCase& c : cases) {
    EditorRig rig;
    rig.PutCounts({{"Arena", 12}, {"Cave", 40000}});
    EXPECT_EQ(rig.Edit(Text("2" + c.typed) + std::vector<uint16_t>{kEsc}), 0) << c.typed;
    EXPECT_EQ(rig.GetCounts(), (Counts{{"Arena", c.uses}, {"Cave", 40000}})) << c.typed;
    EXPECT_EQ(rig.door.RowText(4), "<2> IGM Uses : " + std::to_string(c.uses)) << c.typed;
  }
}

TEST(CounterEditor, ACountOutOfRangeIsClearedAndAskedForAtTheSamePlace) {
  EditorRig rig;
  rig.PutCounts({{"Arena", 12}});
  rig.EditUntilIdle(Text("2123\b\b\b65001\r"));
  EXPECT_EQ(rig.door.RowText(8), "");
  EXPECT_EQ(rig.door.crt.WhereX(), 1);
  EXPECT_EQ(rig.door.crt.WhereY(), 8);
  EXPECT_EQ(rig.GetCounts(), (Counts{{"Arena", 12}}));
}

TEST(CounterEditor, KeyOneTakesANameOfUpTo80Characters) {
  const std::string eighty = std::string(40, 'N') + std::string(40, 'm');
  struct NameCase {
    std::vector<uint16_t> keys;
    std::string name;
  };
  const std::vector<NameCase> cases = {
      {Text("1\r"), "Arena"},
      {Text("1Dark Cave\r"), "Dark Cave"},
      {Text("1Dark Cafe\b\bve\r"), "Dark Cave"},
      // The 80th character ends the entry; the ESC after it is the editor's own.
      {Text("1" + eighty), eighty},
  };
  for (const NameCase& c : cases) {
    EditorRig rig;
    rig.PutCounts({{"Arena", 12}, {"Cave", 40000}});
    EXPECT_EQ(rig.Edit(c.keys + std::vector<uint16_t>{kEsc}), 0) << c.name;
    EXPECT_EQ(rig.GetCounts(), (Counts{{c.name, 12}, {"Cave", 40000}})) << c.name;
  }

  EditorRig rig;
  rig.PutCounts({{"Arena", 12}});
  rig.EditUntilIdle(Text("1Dark"));
  EXPECT_EQ(rig.door.RowText(8), "Enter Name <Up to 80 characters long>!");
  EXPECT_EQ(rig.door.AttrAt(1, 8), 0x04);
  EXPECT_EQ(rig.door.AttrAt(12, 8), 0x03);
  EXPECT_EQ(rig.door.RowText(9), ">Dark");
  EXPECT_EQ(rig.door.AttrAt(1, 9), 0x0E);
}

TEST(CounterEditor, NoRecordToReadEndsWithTheFileError) {
  struct FailCase {
    bool present;
    int code;
  };
  for (const FailCase& c : {FailCase{false, 2}, FailCase{true, 100}}) {
    EditorRig rig;
    if (c.present) rig.PutCounts({});
    EXPECT_EQ(rig.Edit({kEsc}), c.code);
    EXPECT_TRUE(rig.door.ScreenShows("I/O error " + std::to_string(c.code)));
    EXPECT_FALSE(rig.door.ScreenShows("Editor"));
  }
}

// The other node counts while the sysop types: the editor writes back only what the sysop
// changed, on the record as it is then.
TEST(CounterEditor, ALaunchOnAnotherNodeMeanwhileIsKept) {
  struct RaceCase {
    std::vector<uint16_t> keys;
    std::string launched;
    Counts after;
  };
  const std::vector<RaceCase> cases = {
      {Text("1Dark Arena\r"), "Arena", {{"Dark Arena", 41}, {"Cave", 7}}},
      {Text("2100\r"), "Cave", {{"Arena", 100}, {"Cave", 8}}},
      {Text("2100\r"), "Arena", {{"Arena", 100}, {"Cave", 7}}},  // the sysop's count holds
      {Text("1Dark Arena\r"), "Troll Bridge", {{"Dark Arena", 40}, {"Cave", 7}, {"Troll Bridge", 1}}},
  };
  for (const RaceCase& c : cases) {
    EditorRig rig;
    rig.PutCounts({{"Arena", 40}, {"Cave", 7}});
    // Another node on the same directory.
    test::DoorRig node2;
    node2.drives.Map('C', rig.door.dir.path.string());
    node2.drives.ChangeDirectory("\\KORVA");
    Settings settings2;
    FileNames names2;
    LaunchLog counters2{node2.kit, settings2, names2};
    const int64_t start = rig.door.clock.NowMicros();
    bool launched = false;
    rig.door.machine.AddPump([&] {
      // After the screen was drawn and the sysop has begun the entry.
      if (launched || rig.door.clock.NowMicros() < start + 250'000) return;
      launched = true;
      counters2.CountLaunch(c.launched);
    });
    EXPECT_EQ(rig.Edit(c.keys + std::vector<uint16_t>{kEsc}), 0);
    EXPECT_TRUE(launched);
    EXPECT_EQ(rig.GetCounts(), c.after) << c.launched;
  }
}

}  // namespace
}  // namespace korva::app
