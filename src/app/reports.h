// src/app/reports.h: the usage list and the Top Ten, drawn from the use counters: the .KRV
// screens of a door run and the plain-text and ANSI files of the sysop mode LOGS.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/launch_log.h"
#include "app/settings.h"

namespace korva::door {
struct DoorKit;
}

namespace korva::app {

// 38 times "-=" and a final "-".
extern const std::string kRuleLine;

struct TopTenRank {
  uint16_t uses = 0;
  std::string name;
};

// The ANSI sequence of a colour character of the /1 and /2 switches; empty for any other.
std::string ColourToAnsi(char colour);
// Blanks in front of the text up to the width.
std::string PadLeft(const std::string& text, size_t width);

class Reports {
 public:
  Reports(door::DoorKit& kit, const Settings& settings, const FileNames& names,
          LaunchLog& counters);

  // LOG1.KRV, then LOG2.KRV: run by the end-of-program hook of a door run.
  void WriteRunReports();
  // The sysop mode LOGS: the four .ASC and .ANS files when there are counters; ends with 0.
  [[noreturn]] void RunLogsMode();
  void WriteUsageFiles();
  void WriteTopTenFiles();

  // The filled ranks, best first; at most ten.
  std::vector<TopTenRank> SelectTopTen();

  // The lines of each file, without their CR LF.
  std::vector<std::string> UsageKrvLines();
  std::vector<std::string> TopTenKrvLines();

 private:
  void Replace(const std::string& path, const std::vector<std::string>& lines);

  door::DoorKit& kit;
  const Settings& settings;
  const FileNames& names;
  LaunchLog& counters;
};

}  // namespace korva::app
