// The usage list and the Top Ten: the .KRV screens and the files of the LOGS mode.
#include "app/reports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "app/launch_log.h"
#include "app/settings.h"
#include "door/door_fixture.h"

namespace korva::app {
namespace {

// A string and not a char, so that kEsc + "[2J" joins text; with a char the plus would be pointer
// arithmetic.
const std::string kEsc = "\x1b";

// A door kit on the manual clock with a fresh directory as drive C: (the current directory)
// and another as D:.
class ReportsTest : public ::testing::Test {
 protected:
  void SetUp() override { door.drives.Map('D', dDir.path.string()); }

  // Binary mode keeps CR LF as written. A file that cannot be opened reads as an empty string, so
  // the tests for a missing file ask the file system instead.
  std::string Get(const std::filesystem::path& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The last line gets its CR LF too, so an exact comparison also catches text after the final
  // row.
  static std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
  }
  // LOGGER.DAT in the current directory with these IGM records.
  void Counters(const std::vector<std::pair<std::string, uint16_t>>& records) {
    // One zeroed block of record size comes first, so the first IGM stands at offset
    // kUsageRecordSize. The reports show no row for this block.
    std::string file(kUsageRecordSize, '\0');
    for (const auto& [name, uses] : records) {
      UsageRecord record;
      record.SetName(name);
      record.uses = uses;
      const auto bytes = record.Encode();
      file.append(bytes.begin(), bytes.end());
    }
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // report reads it. Opening it truncates, which lets one test call Counters repeatedly.
    std::ofstream(cRoot + "/LOGGER.DAT", std::ios::binary) << file;
  }
  std::vector<std::pair<std::string, uint16_t>> TopTen() {
    std::vector<std::pair<std::string, uint16_t>> ranks;
    for (const TopTenRank& rank : reports.SelectTopTen()) ranks.emplace_back(rank.name, rank.uses);
    return ranks;
  }

  // The order of the members matters: the two roots are taken from the directories above them, and
  // reports is built last from the four before it. Tests change settings and names after that, and
  // the reports follow the change.
  test::DoorRig door;
  test::TempDir dDir;
  const std::string cRoot = door.dir.path.string();
  const std::string dRoot = dDir.path.string();
  Settings settings;
  FileNames names;
  LaunchLog counters{door.kit, settings, names};
  Reports reports{door.kit, settings, names, counters};
};

// The usage list keeps the order of the file and shows S with its 0 uses; the Top Ten sorts by
// uses and leaves S out. In both, the row colours alternate between `4 and `1, starting with `4.
TEST_F(ReportsTest, RunReportsOfFiveRecords) {
  Counters({{"P", 5}, {"Q", 9}, {"R", 9}, {"S", 0}, {"T", 2}});
  reports.WriteRunReports();
  const std::string rule = "`0" + kRuleLine;
  EXPECT_EQ(Get(cRoot + "/LOG1.KRV"), Lines({"`3 KORVA's IGMs usage.", rule, "`3   Use  IGM", "",
                                            "`4     5  P", "`1     9  Q", "`4     9  R",
                                            "`1     0  S", "`4     2  T"}));
  EXPECT_EQ(Get(cRoot + "/LOG2.KRV"),
            Lines({"`3 KORVA's Top Ten IGMs.", rule, "`3 #     Use IGM", "", "`4 1.      9 Q",
                   "`1 2.      9 R", "`4 3.      5 P", "`1 4.      2 T"}));
}

// A usage screen linked into the BBS's own text directory stays linked and is brought up to
// date there.
TEST_F(ReportsTest, LinkedReportIsWrittenWhereTheLinkPoints) {
  Counters({{"P", 5}});
  std::filesystem::create_directories(cRoot + "/bbs");
  std::ofstream(cRoot + "/bbs/usage.txt") << "old";
  std::filesystem::create_symlink(cRoot + "/bbs/usage.txt", cRoot + "/LOG1.KRV");
  reports.WriteRunReports();
  // A writer that put a new file in place of LOG1.KRV would fail here, and the BBS would go on
  // showing "old".
  EXPECT_TRUE(std::filesystem::is_symlink(cRoot + "/LOG1.KRV"));
  EXPECT_EQ(Get(cRoot + "/bbs/usage.txt"),
            Lines({"`3 KORVA's IGMs usage.", "`0" + kRuleLine, "`3   Use  IGM", "", "`4     5  P"}));
}

// No LOGGER.DAT exists here. Both screens are still written, each with title, rule, column heads
// and a blank line.
TEST_F(ReportsTest, WithoutCountersTheRunReportsHoldTheirHeadsOnly) {
  reports.WriteRunReports();
  EXPECT_EQ(Get(cRoot + "/LOG1.KRV"),
            Lines({"`3 KORVA's IGMs usage.", "`0" + kRuleLine, "`3   Use  IGM", ""}));
  EXPECT_EQ(Get(cRoot + "/LOG2.KRV"),
            Lines({"`3 KORVA's Top Ten IGMs.", "`0" + kRuleLine, "`3 #     Use IGM", ""}));
}

// In the third case the empty name would lead with 50 but is skipped. A ranks with 7; its second
// record ties with B at 4 and comes earlier, yet A is already ranked, so B takes the second place.
// In the second case 65000 still ranks and 65001 does not.
TEST_F(ReportsTest, TopTenSelection) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, uint16_t>> records;
    std::vector<std::pair<std::string, uint16_t>> ranks;
  } cases[] = {
      {"ties go to the earlier record, zero is never ranked",
       {{"P", 5}, {"Q", 9}, {"R", 9}, {"S", 0}, {"T", 2}},
       {{"Q", 9}, {"R", 9}, {"P", 5}, {"T", 2}}},
      {"counts above 65000 are never ranked",
       {{"A", 65001}, {"B", 3}, {"C", 65000}, {"D", 65535}},
       {{"C", 65000}, {"B", 3}}},
      {"an empty name and a name already ranked are passed over",
       {{"", 50}, {"A", 7}, {"A", 4}, {"B", 4}},
       {{"A", 7}, {"B", 4}}},
      {"no records", {}, {}},
  };
  // The same Reports object serves each case, so a selection must start afresh: the last case,
  // with no records, would show ranks left over from the one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Counters(c.records);
    EXPECT_EQ(TopTen(), c.ranks);
  }
}

TEST_F(ReportsTest, TwelveRecordsGiveTenRanks) {
  std::vector<std::pair<std::string, uint16_t>> records;
  // Uses rise with the position in the file, so the ranking has to turn the order round; IGM2 with
  // 200 and IGM1 with 100 drop out.
  for (uint16_t i = 1; i <= 12; ++i) records.emplace_back("IGM" + std::to_string(i), i * 100);
  Counters(records);
  reports.WriteRunReports();
  const std::string file = Get(cRoot + "/LOG2.KRV");
  // The rank is two columns wide. The last row therefore starts with the colour code `1 and then
  // "10.", not with a number 110.
  const std::vector<std::string> rows = {"`4 1.   1200 IGM12", "`1 2.   1100 IGM11",
                                         "`4 3.   1000 IGM10", "`1 4.    900 IGM9",
                                         "`4 5.    800 IGM8",  "`1 6.    700 IGM7",
                                         "`4 7.    600 IGM6",  "`1 8.    500 IGM5",
                                         "`4 9.    400 IGM4",  "`110.    300 IGM3"};
  EXPECT_EQ(file, Lines({"`3 KORVA's Top Ten IGMs.", "`0" + kRuleLine, "`3 #     Use IGM", ""}) +
                      Lines(rows));
}

TEST_F(ReportsTest, ReportsCoverEveryRecordPast255) {
  std::vector<std::pair<std::string, uint16_t>> records;
  // A record count or loop index held in one byte would wrap before 300.
  for (int i = 1; i <= 300; ++i) records.emplace_back("G" + std::to_string(i), 1);
  Counters(records);
  reports.WriteRunReports();
  const std::string file = Get(cRoot + "/LOG1.KRV");
  // Row 300 is even, hence the colour `1.
  EXPECT_NE(file.find("\r\n`1     1  G300\r\n"), std::string::npos);
  // Four characters of the name and CR LF make 6; any row after it would make the distance larger.
  EXPECT_EQ(file.size() - file.rfind("G300"), 6u);  // the last row
}

TEST_F(ReportsTest, LogsModeWritesTheFourFilesIntoThePrefixedDirectory) {
  std::filesystem::create_directory(dRoot + "/LOGS");
  for (std::string* name : {&settings.topTenAscName, &settings.topTenAnsName,
                            &settings.usageAscName, &settings.usageAnsName}) {
    *name = "D:\\LOGS\\" + *name;
  }
  // The title and column heads take '%', odd ranks '2' and even ranks 'x'. The rule keeps its own
  // colour, and the usage list is not affected.
  settings.topTenColours = {'%', '2', 'x'};
  Counters({{"P", 5}, {"Q", 9}});
  EXPECT_EQ(door.Run([&] { reports.RunLogsMode(); }), 0);

  const std::string rule = kRuleLine;
  const std::string logs = dRoot + "/LOGS/";
  // The usage list has three spaces before the IGM name here, where the .KRV screen has two.
  EXPECT_EQ(Get(logs + "LOG1.ASC"), Lines({" KORVA's IGMs usage.", rule, "   Use   IGM", "",
                                           "     5   P", "     9   Q"}));
  // The screen is cleared once, before the title. Each line with text then begins with its own
  // colour sequence, and the blank line has none.
  EXPECT_EQ(Get(logs + "LOG1.ANS"),
            Lines({kEsc + "[2J" + kEsc + "[0;36m KORVA's IGMs usage.", kEsc + "[0;1;32m" + rule,
                   kEsc + "[0;36m   Use   IGM", "", kEsc + "[0;31m     5   P",
                   kEsc + "[0;34m     9   Q"}));
  EXPECT_EQ(Get(logs + "LOG2.ASC"), Lines({" KORVA's Top Ten IGMs.", rule, " #     Use IGM", "",
                                           " 1.      9 Q", " 2.      5 P"}));
  // The Top Ten's own title colour; a colour character outside the table gives no sequence.
  EXPECT_EQ(Get(logs + "LOG2.ANS"),
            Lines({kEsc + "[2J" + kEsc + "[0;1m KORVA's Top Ten IGMs.", kEsc + "[0;1;32m" + rule,
                   kEsc + "[0;1m #     Use IGM", "", kEsc + "[0;32m 1.      9 Q", " 2.      5 P"}));
  // LOGS mode leaves the .KRV screen unwritten, and the D: prefix keeps the .ASC file out of the
  // current directory.
  EXPECT_FALSE(std::filesystem::exists(cRoot + "/LOG1.KRV"));
  EXPECT_FALSE(std::filesystem::exists(cRoot + "/LOG1.ASC"));
}

// Unlike the run reports, LOGS mode does not write bare heads when LOGGER.DAT is missing, and it
// still ends with code 0.
TEST_F(ReportsTest, LogsModeWithoutCountersWritesNothing) {
  EXPECT_EQ(door.Run([&] { reports.RunLogsMode(); }), 0);
  for (const char* name : {"LOG1.ASC", "LOG1.ANS", "LOG2.ASC", "LOG2.ANS", "LOG1.KRV"}) {
    EXPECT_FALSE(std::filesystem::exists(cRoot + "/" + name)) << name;
  }
}

TEST_F(ReportsTest, ReportFileThatCannotBeWrittenEndsWithItsCode) {
  // The directory NOWHERE is never created, so LOG1.KRV cannot be opened. The run ends there with
  // code 3, before LOG2.KRV is begun.
  names.usageKrv = "C:\\NOWHERE\\LOG1.KRV";
  EXPECT_EQ(door.Run([&] { reports.WriteRunReports(); }), 3);
  EXPECT_FALSE(std::filesystem::exists(cRoot + "/LOG2.KRV"));
}

// Each sequence starts with the reset 0, so the brightness of an earlier colour cannot carry over
// into a dark one.
TEST(ColourToAnsi, MapsTheColourCharacters) {
  const std::pair<char, const char*> cases[] = {
      {'1', "[0;34m"},   {'2', "[0;32m"},   {'3', "[0;36m"},   {'4', "[0;31m"},
      {'5', "[0;35m"},   {'6', "[0;33m"},   {'7', "[0m"},      {'8', "[0;1;30m"},
      {'9', "[0;1;34m"}, {'0', "[0;1;32m"}, {'!', "[0;1;36m"}, {'@', "[0;1;31m"},
      {'#', "[0;1;35m"}, {'$', "[0;1;33m"}, {'%', "[0;1m"}};
  for (const auto& [colour, sequence] : cases) {
    EXPECT_EQ(ColourToAnsi(colour), kEsc + sequence) << colour;
  }
  for (char other : {'^', 'A', ' ', '\0'}) EXPECT_EQ(ColourToAnsi(other), "") << other;
}

// 38 pairs of "-=" and a closing '-' make 77, which is why the line ends as it begins.
TEST(RuleLine, IsSeventySevenCharacters) {
  EXPECT_EQ(kRuleLine.size(), 77u);
  EXPECT_EQ(kRuleLine.substr(0, 4), "-=-=");
  EXPECT_EQ(kRuleLine.back(), '-');
}

}  // namespace
}  // namespace korva::app
