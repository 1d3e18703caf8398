// src/app/command_line.cpp
#include "app/command_line.h"

#include <optional>

#include "app/launch.h"
#include "app/main_flow.h"
#include "door/door_kit.h"
#include "dos/number.h"
#include "pc/machine.h"

namespace korva::app {

namespace {

// Reads the program's parameters from left to right and stores what they ask for in the shared
// settings, with the key timeout going to the door's state instead. A word picks a sysop mode or
// multi-install, and a slash with a letter goes to the switch handler. Unknown words and letters
// are passed over, while a bad number ends the program.
constexpr size_t kMaxFileName = 80;

}  // namespace

// Upper-cases the word itself, so callers may pass it as typed; only a whole word matches, so
// "UNINSTALL" gives kNone.
SysopMode SysopModeOf(const std::string& word) {
  const std::string upper = door::UpperCase(word);
  if (upper == "EDIT") return SysopMode::kEdit;
  if (upper == "LOGS") return SysopMode::kLogs;
  if (upper == "INSTALL") return SysopMode::kInstall;
  if (upper == "UNINSTAL") return SysopMode::kUninstal;
  return SysopMode::kNone;
}

// An empty list counts as a door run, and so does one holding only switches.
bool IsDoorRun(const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    if (SysopModeOf(word) != SysopMode::kNone) return false;
  }
  return true;
}

CommandLine::CommandLine(door::DoorKit& kit, Settings& settings) : kit(kit), settings(settings) {}

void CommandLine::ParseCommandLine() {
  for (int i = 1; i <= kit.program.ParamCount(); ++i) {
    const std::string parameter = door::UpperCase(kit.program.ParamStr(i));
    // With several mode words, the last one wins.
    if (const SysopMode mode = SysopModeOf(parameter); mode != SysopMode::kNone) {
      settings.sysopMode = mode;
    } else if (parameter == "MULTI") {
      settings.multiInstall = true;
    } else if (parameter.size() >= 2 && parameter[0] == '/') {
      ApplySwitch(parameter[1], parameter.substr(2));
    }
  }
}

void CommandLine::ApplySwitch(char letter, const std::string& value) {
  switch (letter) {
    case '1':
      SetColours(settings.usageColours, value);
      break;
    case '2':
      SetColours(settings.topTenColours, value);
      break;
    case 'H': {
      std::optional<int32_t> number = dos::ParseWholeNumber(value);
      if (!number) ReportInvalidParameter(value);
      // Only the low byte survives before the clamp to 1..9: 256 becomes 0 and then 1, while -1
      // becomes 255 and then 9.
      uint8_t count = static_cast<uint8_t>(static_cast<uint32_t>(*number));
      if (count == 0) count = 1;
      if (count > 9) count = 9;
      settings.ownEntryCount = count;
      break;
    }
    case 'K': {
      std::optional<int32_t> number = dos::ParseWholeNumber(value);
      if (!number) ReportInvalidParameter(value);
      kit.state.keyTimeout = *number;
      break;
    }
    case 'L':
      settings.logLaunches = true;
      break;
    case 'P':
      PrefixReportNames(value);
      break;
    default:
      break;
  }
}

void CommandLine::SetColours(std::array<char, 3>& colours, const std::string& value) {
  // A value shorter than three characters leaves the remaining colours as they were.
  for (size_t i = 0; i < colours.size() && i < value.size(); ++i) colours[i] = value[i];
  for (char& c : colours) {
    if (c == '^') {
      c = '%';
      // Only the first caret is replaced: "^^1" ends as "%^1".
      break;
    }
  }
}

void CommandLine::PrefixReportNames(std::string directory) {
  // An empty value becomes a lone backslash.
  if (directory.empty() || directory.back() != '\\') directory += '\\';
  RefuseLongDirectory(kit, directory, std::string_view("LOG1.ASC").size());
  for (std::string* name : {&settings.topTenAscName, &settings.topTenAnsName,
                            &settings.usageAscName, &settings.usageAnsName}) {
    *name = (directory + *name).substr(0, kMaxFileName);
  }
}

// Callers dereference their empty number right after this call, so it must not return.
void CommandLine::ReportInvalidParameter(std::string_view value) {
  kit.machine.crt.WriteLine("Invalid parameter :" + std::string(value));
  kit.machine.Delay(500);
  kit.program.Halt(kExitBackToLord);
}

}  // namespace korva::app
