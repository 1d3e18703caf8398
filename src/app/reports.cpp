/*
 * Turns the use counters into usage and top ten reports, in three forms: lines with backtick
 * colour codes for the door's own screens, plain text, and ANSI text. Each report is first built
 * whole as a list of lines and only then replaces its file. Records are read one at a time through
 * the buffer of the LaunchLog, so every report overwrites what that buffer held. The ranking is
 * worked out afresh for each top ten report and changes no counter.
 */
#include "app/reports.h"

#include <algorithm>

#include "app/file_checks.h"
#include "door/door_kit.h"
#include "dos/errors.h"
#include "dos/file_system.h"
#include "dos/program.h"

namespace korva::app {

namespace {

constexpr size_t kTopTenSize = 10;
constexpr uint16_t kTopTenLimit = 65000;  // higher counts are never ranked
constexpr char kClearScreen[] = "\x1b[2J";

std::string Code(char colour) { return std::string("`") + colour; }

// Serves the plain and the ANSI file alike; a count of 12 gives four spaces, 12, three spaces and
// the name.
std::string UsageAscRow(const UsageRecord& record) {
  return PadLeft(std::to_string(record.uses), 6) + "   " + record.Name();
}

// Rank 1 with 42 uses gives " 1.     42 " and then the name; the rank is padded to two places so
// that 10 lines up with 1 to 9.
std::string TopTenRow(size_t rank, const TopTenRank& entry) {
  return PadLeft(std::to_string(rank), 2) + ". " + PadLeft(std::to_string(entry.uses), 6) + " " +
         entry.name;
}

// Odd rows take the second colour of a report, even rows the third.
char RowColour(const std::array<char, 3>& colours, size_t row) {
  return row % 2 == 1 ? colours[1] : colours[2];
}

}  // namespace

// 38 pairs and a closing dash make 77 characters. It is built during static initialization, so
// initializers of statics in other source files must not rely on it.
const std::string kRuleLine = [] {
  std::string rule;
  for (int i = 0; i < 38; ++i) rule += "-=";
  return rule + "-";
}();

// Each sequence starts with a reset, so the brightness of one row does not carry into the next.
// The door's digits are not in ANSI order: 1 is blue (34) and 4 is red (31). An unknown code gives
// an empty string, and the text keeps the colour before it.
std::string ColourToAnsi(char colour) {
  switch (colour) {
    case '1': return "\x1b[0;34m";
    case '2': return "\x1b[0;32m";
    case '3': return "\x1b[0;36m";
    case '4': return "\x1b[0;31m";
    case '5': return "\x1b[0;35m";
    case '6': return "\x1b[0;33m";
    case '7': return "\x1b[0m";
    case '8': return "\x1b[0;1;30m";
    case '9': return "\x1b[0;1;34m";
    case '0': return "\x1b[0;1;32m";
    case '!': return "\x1b[0;1;36m";
    case '@': return "\x1b[0;1;31m";
    case '#': return "\x1b[0;1;35m";
    case '$': return "\x1b[0;1;33m";
    case '%': return "\x1b[0;1m";
    default: return {};
  }
}

// Text already as wide as the column is returned whole, never cut.
std::string PadLeft(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

Reports::Reports(door::DoorKit& kit, const Settings& settings, const FileNames& names,
                 LaunchLog& counters)
    : kit(kit), settings(settings), names(names), counters(counters) {}

// Without a counter file both screens are still written, with their headings alone.
void Reports::WriteRunReports() {
  Replace(names.usageKrv, UsageKrvLines());
  Replace(names.topTenKrv, TopTenKrvLines());
}

// Without a counter file the report files are left as they are, rather than replaced by empty
// lists.
void Reports::RunLogsMode() {
  if (counters.CountersExist()) {
    WriteUsageFiles();
    WriteTopTenFiles();
  }
  kit.program.Halt(0);
}

std::vector<std::string> Reports::UsageKrvLines() {
  const auto& colours = settings.usageColours;
  std::vector<std::string> lines = {Code(colours[0]) + " KORVA's IGMs usage.", "`0" + kRuleLine,
                                    Code(colours[0]) + "   Use  IGM", ""};
  const uint32_t records = counters.RecordCount();
  // RecordCount leaves out the placeholder at record 0, so the last record is included: a file of
  // four records gives 3, and records 1 to 3 are listed.
  for (uint32_t i = 1; i <= records; ++i) {
    counters.ReadUsage(i);
    lines.push_back(Code(RowColour(colours, i)) + PadLeft(std::to_string(counters.usage.uses), 6) +
                    "  " + counters.usage.Name());
  }
  return lines;
}

std::vector<std::string> Reports::TopTenKrvLines() {
  const auto& colours = settings.topTenColours;
  std::vector<std::string> lines = {Code(colours[0]) + " KORVA's Top Ten IGMs.", "`0" + kRuleLine,
                                    Code(colours[0]) + " #     Use IGM", ""};
  const std::vector<TopTenRank> ranks = SelectTopTen();
  for (size_t k = 1; k <= ranks.size(); ++k) {
    lines.push_back(Code(RowColour(colours, k)) + TopTenRow(k, ranks[k - 1]));
  }
  return lines;
}

void Reports::WriteUsageFiles() {
  const auto& colours = settings.usageColours;
  std::vector<std::string> asc = {" KORVA's IGMs usage.", kRuleLine, "   Use   IGM", ""};
  // The clear-screen sequence stands only in the first line, so showing the file starts on an
  // empty screen.
  std::vector<std::string> ans = {kClearScreen + ColourToAnsi(colours[0]) + asc[0],
                                  ColourToAnsi('0') + kRuleLine,
                                  ColourToAnsi(colours[0]) + asc[2], ""};
  const uint32_t records = counters.RecordCount();
  for (uint32_t i = 1; i <= records; ++i) {
    counters.ReadUsage(i);
    const std::string row = UsageAscRow(counters.usage);
    asc.push_back(row);
    ans.push_back(ColourToAnsi(RowColour(colours, i)) + row);
  }
  Replace(settings.usageAscName, asc);
  Replace(settings.usageAnsName, ans);
}

void Reports::WriteTopTenFiles() {
  const auto& colours = settings.topTenColours;
  std::vector<std::string> asc = {" KORVA's Top Ten IGMs.", kRuleLine, " #     Use IGM", ""};
  std::vector<std::string> ans = {kClearScreen + ColourToAnsi(colours[0]) + asc[0],
                                  ColourToAnsi('0') + kRuleLine,
                                  ColourToAnsi(colours[0]) + asc[2], ""};
  const std::vector<TopTenRank> ranks = SelectTopTen();
  for (size_t k = 1; k <= ranks.size(); ++k) {
    const std::string row = TopTenRow(k, ranks[k - 1]);
    asc.push_back(row);
    ans.push_back(ColourToAnsi(RowColour(colours, k)) + row);
  }
  Replace(settings.topTenAscName, asc);
  Replace(settings.topTenAnsName, ans);
}

// Makes one pass over all records for each rank, taking the highest count that is not above the
// previous rank's and whose name is not placed yet. With A 5, B 9 and C 9 in file order, the
// passes take B, then C, then A, and a fourth finds nothing and stops. Every ReadUsage opens and
// closes the file, so ten ranks cost ten full readings.
std::vector<TopTenRank> Reports::SelectTopTen() {
  std::vector<TopTenRank> ranks;
  const uint32_t records = counters.RecordCount();
  uint16_t limit = kTopTenLimit;
  while (ranks.size() < kTopTenSize) {
    TopTenRank candidate;
    for (uint32_t i = 1; i <= records; ++i) {
      counters.ReadUsage(i);
      // This refers to the shared buffer, which the next ReadUsage overwrites; the candidate
      // therefore keeps copies of count and name.
      const UsageRecord& record = counters.usage;
      const std::string name = record.Name();
      // Only a strictly higher count displaces the candidate, so of equal counts the earlier
      // record ranks first. A count of 0 never passes.
      if (record.uses <= candidate.uses || record.uses > limit) continue;
      if (name.empty() || name == candidate.name) continue;
      // The limit lets equal counts through so that ties can rank; without this check the name
      // just placed would win the next pass again.
      const bool placed = std::any_of(ranks.begin(), ranks.end(),
                                      [&](const TopTenRank& rank) { return rank.name == name; });
      if (placed) continue;
      candidate = {record.uses, name};
    }
    // Every later rank would need a count above 0 and not above this one's: none is left.
    if (candidate.uses == 0) break;
    limit = candidate.uses;
    ranks.push_back(candidate);
  }
  return ranks;
}

void Reports::Replace(const std::string& path, const std::vector<std::string>& lines) {
  // A node showing a report meanwhile reads the old file or the new one, never half of one.
  CheckOrEnd(kit, kit.files.ReplaceLinesAtomically(path, lines));
}

}  // namespace korva::app
