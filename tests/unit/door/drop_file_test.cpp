// The drop file INFO.<node> read and written back, and the caller's record in PLAYER.DAT.
#include "door/drop_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "door_fixture.h"

namespace korva::door {
namespace {

using test::DoorRig;

// Fourteen lines in the exact form the writer produces, so tests can expect them back unchanged.
// Indexes count from 0: 4 is the minutes left, 5 the player's name.
const std::vector<std::string> kDropLines = {
    "0", "3", "RIP NO", "FAIRY NO", "20", "Tester", "Top Dog", "Level 12",
    "0", "2400", "7", "INTERNAL", kHostStatusOff, "CLEAN MODE OFF"};

// The last line gets its CR LF too, as the writer ends the file that way and comparisons are byte
// for byte.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

void Put(DoorRig& door, const std::string& name, const std::string& content) {
  std::ofstream(door.dir.path / name, std::ios::binary) << content;
}

std::string Get(DoorRig& door, const std::string& name) {
  std::ifstream in(door.dir.path / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One line of the file changed; what the record holds and what goes back for it.
struct LineCase {
  size_t line;  // from 0
  std::string text;
  std::string writtenBack;
};

TEST(DropFileLines, EachLineReadAndWrittenBack) {
  const std::vector<LineCase> cases = {
      {2, "rip yes", "RIP NO"},
      {2, "RIP YES ", "RIP NO"},
      {2, "RIP YES", "RIP YES"},
      {3, "FAIRY YES", "FAIRY YES"},
      {0, "70000", "4464"},
      {0, "-1", "65535"},
      {0, "$10", "16"},
      {4, "many", "0"},
      {4, " 15", "15"},
      {4, "15 ", "0"},
      {4, "-30", "-30"},
      {8, "-1", "255"},
      {11, "FOSSIL", "FOSSIL"},
      {11, "fossil", "INTERNAL"},
      {12, kHostStatusOn, kHostStatusOn},
      {12, "", kHostStatusOff},
      {13, "CLEAN MODE ON", "CLEAN MODE ON"},
      {5, std::string(300, 'x'), std::string(255, 'x')},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> lines = kDropLines;
    lines[c.line] = c.text;
    std::vector<std::string> back = DropFileLines(DropFileFromLines(lines));
    ASSERT_EQ(back.size(), 14u);
    EXPECT_EQ(back[c.line], c.writtenBack);
  }
}

// Names the fields one by one, because a round trip alone would still pass if reader and writer
// swapped the same two lines.
TEST(DropFileLines, FieldsOfTheLines) {
  DropFile d = DropFileFromLines(kDropLines);
  EXPECT_EQ(d.graphicsMode, 3);
  EXPECT_EQ(d.minutesLeft, 20);
  EXPECT_EQ(d.playerName, "Tester");
  EXPECT_EQ(d.statusText1, "Top Dog");
  EXPECT_EQ(d.statusText2, "Level 12");
  EXPECT_EQ(d.statusNumber, 2400);
  EXPECT_EQ(d.carriedNumber, 7);
  EXPECT_FALSE(d.useFossil);
  EXPECT_EQ(DropFileLines(d), kDropLines);
}

TEST(DropFileIo, ShortFileIsReadAndWrittenWhole) {
  DoorRig door;
  // Six lines: the eight missing ones read as empty text, 0 or the off form, and the write fills
  // the file up to fourteen.
  Put(door, "INFO.1", "5\r\n1\r\nRIP YES\r\nFAIRY NO\r\n9\r\nShorty\r\n");
  int code = door.Run([&] {
    door.kit.dropFiles.ReadDropFile();
    door.kit.dropFiles.WriteDropFile();
  });
  EXPECT_EQ(code, 0);
  const DropFile& d = door.state.dropFile;
  EXPECT_TRUE(door.state.dropFileRead);
  EXPECT_EQ(d.recordNumber, 5);
  EXPECT_TRUE(d.usesRip);
  EXPECT_EQ(d.dropPort, 0);
  EXPECT_EQ(d.statusText1, "");
  EXPECT_FALSE(d.useFossil);
  EXPECT_EQ(Get(door, "INFO.1"),
            Joined({"5", "1", "RIP YES", "FAIRY NO", "9", "Shorty", "", "", "0", "0", "0",
                    "INTERNAL", kHostStatusOff, "CLEAN MODE OFF"}));
}

// A drop file that the sysop keeps as a link elsewhere is written back where the link points:
// LORD reads the minutes left from that file.
TEST(DropFileIo, LinkedDropFileIsWrittenBackThroughTheLink) {
  DoorRig door;
  std::filesystem::create_directories(door.dir.path / "nodes");
  std::ofstream(door.dir.path / "nodes" / "node1.txt", std::ios::binary) << Joined(kDropLines);
  std::filesystem::create_symlink("nodes/node1.txt", door.dir.path / "INFO.1");
  door.Run([&] {
    door.kit.dropFiles.ReadDropFile();
    door.state.dropFile.minutesLeft = 12;
    door.kit.dropFiles.WriteDropFile();
  });
  // Writing a new file and renaming it over INFO.1 would replace the link and leave node1.txt with
  // the old minutes.
  EXPECT_TRUE(std::filesystem::is_symlink(door.dir.path / "INFO.1"));
  std::vector<std::string> expected = kDropLines;
  expected[4] = "12";
  std::ifstream in(door.dir.path / "nodes" / "node1.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), Joined(expected));
}

TEST(DropFileIo, LinesAfterTheFourteenthAreDropped) {
  DoorRig door;
  std::vector<std::string> lines = kDropLines;
  lines.push_back("extra");
  Put(door, "INFO.1", Joined(lines));
  door.Run([&] {
    door.kit.dropFiles.ReadDropFile();
    door.kit.dropFiles.WriteDropFile();
  });
  // The result is shorter than what was there, so the old contents must be cut off, not just
  // overwritten from the start.
  EXPECT_EQ(Get(door, "INFO.1"), Joined(kDropLines));
}

TEST(DropFileIo, MissingOrUnwritableFileEndsWithItsMessage) {
  for (bool reading : {true, false}) {
    SCOPED_TRACE(reading);
    DoorRig door;
    door.state.dropFileName = reading ? "C:\\INFO.1" : "C:\\NOWHERE\\INFO.1";
    bool shown = false;
    // Latched at each pump, because the message may be gone from the screen when the run is over.
    door.machine.AddPump(
        [&] { shown = shown || door.ScreenShows("The INFO.* file was ** NOT ** found!!!"); });
    std::vector<std::string> reported;
    door.program.reportError = [&](const std::string& line) { reported.push_back(line); };
    const int64_t start = door.clock.NowMicros();
    int code = door.Run([&] {
      if (reading) {
        door.kit.dropFiles.ReadDropFile();
      } else {
        door.kit.dropFiles.WriteDropFile();
      }
      // Reached if the failed call returns; the expected exit code 0 instead of 42 shows that the
      // call ended the run itself.
      door.program.Halt(42);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(shown);
    EXPECT_EQ(reported, std::vector<std::string>{"The INFO.* file was ** NOT ** found!!!"});
    EXPECT_GE(door.clock.NowMicros() - start, 1'500'000);
    EXPECT_FALSE(door.state.dropFileRead);
  }
}

// The filler 0x11 makes changed bytes stand out. The 16-bit value is stored low byte first: 300 is
// 0x012C and becomes 2C 01, -3 becomes FD FF.
std::vector<uint8_t> Record(uint8_t byte154, int16_t value72) {
  std::vector<uint8_t> record(kPlayerRecordSize, 0x11);
  record[154] = byte154;
  record[72] = static_cast<uint8_t>(value72 & 0xFF);
  record[73] = static_cast<uint8_t>((value72 >> 8) & 0xFF);
  return record;
}

TEST(PlayerRecord, DeadOrAlive) {
  struct Case {
    uint8_t byte154;
    int16_t value72;
    bool dead;
  };
  // Byte 154 equal to 5 means dead even with 10 in the value; otherwise a value of 0 or less does.
  // The -3 case needs a signed read: unsigned it would be 65533 and alive.
  const Case cases[] = {{5, 10, true}, {0, 0, true}, {0, -3, true}, {0, 1, false}, {4, 300, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.byte154) << " " << c.value72);
    DoorRig door;
    // Record 0 is alive, so reading it by mistake instead of record 1 would fail the dead cases.
    std::vector<uint8_t> file = Record(0, 50);
    std::vector<uint8_t> caller = Record(c.byte154, c.value72);
    file.insert(file.end(), caller.begin(), caller.end());
    door.WritePlayerFile(file);
    door.state.dropFile.recordNumber = 1;
    door.Run([&] { door.kit.dropFiles.ReadPlayer(); });
    EXPECT_TRUE(door.state.playerHeld);
    EXPECT_EQ(door.kit.dropFiles.IsPlayerDead(), c.dead);
  }
}

TEST(PlayerRecord, FailuresTakeTheFatalPathWithTheirCode) {
  struct Case {
    const char* name;
    uint16_t record;
    int code;
  };
  // Records count from 0, so number 2 lies past the end of a two-record file and gives 100. A
  // missing file gives 2, a missing directory 3.
  const Case cases[] = {{"C:\\PLAYER.DAT", 2, 100}, {"C:\\NOPLAYER.DAT", 0, 2},
                        {"C:\\NODIR\\PLAYER.DAT", 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoorRig door;  // two records
    door.state.playerFileName = c.name;
    door.state.dropFile.recordNumber = c.record;
    EXPECT_EQ(door.Run([&] { door.kit.dropFiles.ReadPlayer(); }), c.code);
    EXPECT_FALSE(door.state.playerHeld);
    EXPECT_TRUE(door.ScreenShows(std::to_string(c.code)));
  }
}

TEST(PlayerRecord, WritePlayerPutsTheBufferBackAsItsRecord) {
  DoorRig door;
  door.state.dropFile.recordNumber = 1;
  door.Run([&] {
    door.kit.dropFiles.ReadPlayer();
    door.state.playerRecord[0] = 0x42;
    door.kit.dropFiles.WritePlayer();
  });
  std::vector<uint8_t> file = door.ReadPlayerFile();
  ASSERT_EQ(file.size(), 2u * kPlayerRecordSize);
  // The record before keeps its filler, as the write starts one record's length into the file; the
  // byte after the change shows that the rest of the buffer went back as read.
  EXPECT_EQ(file[0], 0x11);
  EXPECT_EQ(file[kPlayerRecordSize], 0x42);
  EXPECT_EQ(file[kPlayerRecordSize + 1], 0x11);
}

// The release reads the record afresh when it is not held, clears two bytes and writes it.
TEST(PlayerRecord, ReleaseClearsTwoBytesOnly) {
  // Both ways must leave the same file: without a read first, the release would write a buffer
  // that does not hold the record.
  for (bool held : {false, true}) {
    SCOPED_TRACE(held);
    DoorRig door;
    door.state.dropFile.recordNumber = 1;
    door.Run([&] {
      if (held) door.kit.dropFiles.ReadPlayer();
      door.kit.dropFiles.ReleasePlayerRecord();
    });
    std::vector<uint8_t> expected(2 * kPlayerRecordSize, 0x11);
    expected[kPlayerRecordSize + 155] = 0;
    expected[kPlayerRecordSize + 170] = 0;
    EXPECT_EQ(door.ReadPlayerFile(), expected);
    // Releasing leaves the record marked as held, also when the release did the reading itself.
    EXPECT_TRUE(door.state.playerHeld);
  }
}

}  // namespace
}  // namespace korva::door
