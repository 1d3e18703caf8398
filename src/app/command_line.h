// src/app/command_line.h: the program's command line read into the settings: the mode words
// and the switches, wherever they stand among the parameters.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.h"

namespace korva::door {
struct DoorKit;
}

namespace korva::app {

// The sysop mode a word of the command line asks for, in any case; kNone for any other word.
SysopMode SysopModeOf(const std::string& word);
// A door run is a command line that asks for no sysop mode: LORD's batch loop runs it for a
// caller, and its every end but a launch has exit code 0.
bool IsDoorRun(const std::vector<std::string>& words);

class CommandLine {
 public:
  CommandLine(door::DoorKit& kit, Settings& settings);

  // Every parameter in order; a /H or /K value that is no number ends the program, a /P
  // directory too long for the report names refuses the run.
  void ParseCommandLine();
  [[noreturn]] void ReportInvalidParameter(std::string_view value);

 private:
  void ApplySwitch(char letter, const std::string& value);
  void SetColours(std::array<char, 3>& colours, const std::string& value);
  void PrefixReportNames(std::string directory);

  door::DoorKit& kit;
  Settings& settings;
};

}  // namespace korva::app
