// The use counters of LOGGER.DAT and the launch log KORVA.LOG.
#include "app/launch_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "app/settings.h"
#include "door/door_fixture.h"

namespace korva::app {
namespace {

// A door kit on the manual clock (4 July 1996, 09:05:03) with a fresh directory as drive C:.
class LaunchLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The start of the run is taken here once; log lines carry this time even if a test moves the
    // clock later.
    settings.startDate = door.program.GetDate();
    settings.startTime = door.program.GetTime();
    names.loggerDat = "C:\\LOGGER.DAT";
    names.logFile = "C:\\KORVA.LOG";
  }

  void Put(const std::string& name, const std::string& content) {
    std::ofstream(root / name, std::ios::binary) << content;
  }
  std::string Get(const std::string& name) {
    std::ifstream in(root / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // One record as it lies in the file.
  static std::string Record(const std::string& name, uint16_t uses) {
    // A record is a length byte, 80 bytes for the name and a 16-bit count with its low byte first:
    // 1 + 80 + 2 = 83 bytes. Starting from zeros leaves the bytes behind the name zero. The name
    // may have 80 characters at most, or it would run into the count.
    std::string bytes(kUsageRecordSize, '\0');
    bytes[0] = static_cast<char>(name.size());
    bytes.replace(1, name.size(), name);
    bytes[81] = static_cast<char>(uses & 0xFF);
    bytes[82] = static_cast<char>(uses >> 8);
    return bytes;
  }
  static std::string Placeholder() { return Record("", 0); }
  // The IGM records of LOGGER.DAT as (name, uses).
  std::vector<std::pair<std::string, uint16_t>> Counts() {
    std::vector<std::pair<std::string, uint16_t>> counts;
    const std::string file = Get("LOGGER.DAT");
    // Reading starts behind the placeholder, and a tail shorter than a record is left out.
    for (size_t at = kUsageRecordSize; at + kUsageRecordSize <= file.size();
         at += kUsageRecordSize) {
      const auto length = static_cast<uint8_t>(file[at]);
      const auto low = static_cast<uint8_t>(file[at + 81]);
      // The casts keep bytes of 128 and above from turning negative where char is signed. For
      // 40000 the low byte is 64 and the high byte 156, and 64 + 156 * 256 gives 40000 again.
      const auto high = static_cast<uint8_t>(file[at + 82]);
      counts.emplace_back(file.substr(at + 1, length), static_cast<uint16_t>(low | (high << 8)));
    }
    return counts;
  }
  int Run(const std::function<void()>& body) { return door.Run(body); }

  // The rig comes first because the path below refers into it and the log is built from its kit.
  test::DoorRig door;
  const std::filesystem::path& root = door.dir.path;
  Settings settings;
  FileNames names;
  LaunchLog log{door.kit, settings, names};
};

TEST_F(LaunchLogTest, FirstLaunchWritesPlaceholderAndRecordByteForByte) {
  log.CountLaunch("`2The Dark Cave");
  const std::string file = Get("LOGGER.DAT");
  // Two records of 83 bytes: the placeholder and the one for this launch.
  ASSERT_EQ(file.size(), 166u);
  EXPECT_EQ(file, Placeholder() + Record("The Dark Cave", 1));
}

TEST_F(LaunchLogTest, CountsEachNameInOneRecord) {
  // Case-distinct names get records of their own; names differing only in colour share one.
  for (const char* name : {"Arena", "`4Arena", "arena", "`2Cave", "Arena", "`%Cave"}) {
    log.CountLaunch(name);
  }
  // Records stand in the order in which the names first came up. Arena gets 3 from two plain
  // launches and one with a colour code, Cave gets 2 from two different codes.
  const std::vector<std::pair<std::string, uint16_t>> expected = {
      {"Arena", 3}, {"arena", 1}, {"Cave", 2}};
  EXPECT_EQ(Counts(), expected);
}

TEST_F(LaunchLogTest, FileWithoutIgmRecordsIsCountedIntoByAppending) {
  const struct {
    const char* what;
    std::string before;
  } cases[] = {{"placeholder only", Placeholder()},
               {"empty file", ""},
               {"placeholder and a torn record", Placeholder() + "\x05Ar"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Put("LOGGER.DAT", c.before);
    log.CountLaunch("Arena");
    // All three end as the same two records: an empty file is given its placeholder, and the torn
    // tail is replaced, not appended to, so later records stay on their boundaries.
    EXPECT_EQ(Get("LOGGER.DAT"), Placeholder() + Record("Arena", 1));
  }
}

TEST_F(LaunchLogTest, FullCountStaysFullAndBytesPastTheNameAreIgnoredAndZeroed) {
  std::string junk = Record("Arena", 65534);
  junk.replace(10, 3, "xyz");  // not part of the name: the length says five
  Put("LOGGER.DAT", Placeholder() + junk + Record("Cave", 65535));
  log.CountLaunch("Arena");
  // The first launch takes the count from 65534 to 65535. This one must leave it there, as a
  // 16-bit count would otherwise wrap to 0.
  log.CountLaunch("Arena");
  log.CountLaunch("Cave");
  EXPECT_EQ(Get("LOGGER.DAT"), Placeholder() + Record("Arena", 65535) + Record("Cave", 65535));
}

TEST_F(LaunchLogTest, RecordOperations) {
  EXPECT_FALSE(log.CountersExist());
  EXPECT_EQ(log.RecordCount(), 0u);
  EXPECT_FALSE(log.IncrementUsage("Arena"));
  EXPECT_FALSE(log.CountersExist());  // a failed increment creates nothing

  log.AppendUsage("Arena");
  log.AppendUsage(std::string(90, 'N'));  // cut to 80
  EXPECT_TRUE(log.CountersExist());
  // The placeholder that came with the first append is not counted.
  EXPECT_EQ(log.RecordCount(), 2u);
  EXPECT_TRUE(log.IncrementUsage("Arena"));
  EXPECT_FALSE(log.IncrementUsage("Cave"));

  // Records are numbered from 1 behind the placeholder, so 2 is the long name. A new record starts
  // with one use, which is why Arena is at 2 after its increment.
  log.ReadUsage(2);
  EXPECT_EQ(log.usage.Name(), std::string(80, 'N'));
  EXPECT_EQ(log.usage.uses, 1);
  log.usage.SetName("Renamed");
  log.usage.uses = 40000;
  log.WriteUsage(2);
  const std::vector<std::pair<std::string, uint16_t>> expected = {{"Arena", 2},
                                                                   {"Renamed", 40000}};
  EXPECT_EQ(Counts(), expected);
  // The new name is shorter than the 80 letters it replaces; comparing bytes shows that none of
  // them is left behind it.
  EXPECT_EQ(Get("LOGGER.DAT").substr(2 * kUsageRecordSize), Record("Renamed", 40000));
}

TEST_F(LaunchLogTest, FailedCounterFileOperationsEndWithTheirCode) {
  Put("LOGGER.DAT", Placeholder() + Record("Arena", 1));
  // The file has one IGM record, so reading the second runs past the end; 100 is the Pascal
  // run-time error for a failed disk read.
  EXPECT_EQ(Run([&] { log.ReadUsage(2); }), 100);
  EXPECT_NE(door.ScreenRow(1).find("I/O error 100"), std::string::npos);

  // An existing LOGGER.DAT that cannot be opened is never created anew.
  std::filesystem::remove(root / "LOGGER.DAT");
  // A directory of that name exists but cannot be opened as a file, which sets a failed open apart
  // from a missing file. The latter would lead to a new LOGGER.DAT.
  std::filesystem::create_directory(root / "LOGGER.DAT");
  EXPECT_EQ(Run([&] { log.CountLaunch("Arena"); }), 5);
  EXPECT_TRUE(std::filesystem::is_directory(root / "LOGGER.DAT"));
  // A default-built iterator is the end iterator, so equality means that the directory is empty.
  EXPECT_EQ(std::filesystem::directory_iterator(root / "LOGGER.DAT"),
            std::filesystem::directory_iterator());
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "LOGGER.DAT" || name == "PLAYER.DAT") << "left behind: " << name;
  }
}

TEST_F(LaunchLogTest, LogLineUsesTheStartTimeAndNamesWithoutCodes) {
  door.state.dropFile.playerName = "`%Gwen";
  door.rig.SetTime(21, 0, 0);  // the moment of the choice does not count
  log.LogLaunch("`2The `4Dark Cave");
  log.LogLaunch("Arena");
  EXPECT_EQ(Get("KORVA.LOG"),
            "On 07/04/1996 at 09:05:03, Gwen entered The Dark Cave\r\n"
            "On 07/04/1996 at 09:05:03, Gwen entered Arena\r\n");
  EXPECT_FALSE(log.CountersExist());  // logging counts nothing
}

TEST_F(LaunchLogTest, LogAppendsToAnExistingFileAndFailuresPassUnnoticed) {
  Put("KORVA.LOG", "old line\r\n");
  door.state.dropFile.playerName = "Gwen";
  log.LogLaunch("Arena");
  EXPECT_EQ(Get("KORVA.LOG"), "old line\r\nOn 07/04/1996 at 09:05:03, Gwen entered Arena\r\n");

  // The directory does not exist, so the log file cannot be opened. The run still ends with 0 and
  // the launch after it is counted, whereas a failure of LOGGER.DAT ends the run.
  names.logFile = "C:\\NOWHERE\\KORVA.LOG";
  EXPECT_EQ(Run([&] {
              log.LogLaunch("Arena");
              log.CountLaunch("Arena");
            }),
            0);
  EXPECT_EQ(Counts().size(), 1u);
}

TEST(TwoDigits, PadsSingleDigitsOnly) {
  // Two digits are the least and not a limit: 123 comes out whole.
  const std::pair<uint32_t, const char*> cases[] = {{0, "00"}, {3, "03"}, {12, "12"}, {123, "123"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(TwoDigits(value), text) << value;
}

}  // namespace
}  // namespace korva::app
