// src/app/main_flow.h: the program's entry and top level: the command line, the sysop modes,
// the door run with its menu loop, and the exit codes the batch loop reads.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/settings.h"
#include "app/targets.h"
#include "dos/program.h"

namespace korva::door {
struct DoorKit;
}

namespace korva::app {

constexpr const char* kProgramName = "KORVA";
constexpr const char* kProgramVersion = "2.02";
constexpr int kExitBackToLord = 0;

class MainFlow {
 public:
  MainFlow(door::DoorKit& kit, Settings& settings, Targets& targets);

  // What runs inside the program once the units have started: the date and time are read, the
  // main flow runs, and should it ever return, the door is closed and the program ends with 0.
  [[noreturn]] void ProgramStart();
  // Every path of it ends the program itself.
  void Main();

  void ParseCommandLine();
  [[noreturn]] void ReportInvalidParameter(std::string_view value);
  void DispatchSysopMode();
  [[noreturn]] void InstallerUsage();
  [[noreturn]] void MenuLoop();
  void ExtenderExitHook();

 private:
  void ApplySwitch(char letter, const std::string& value);
  void SetColours(std::array<char, 3>& colours, const std::string& value);
  void PrefixReportNames(std::string directory);
  void CheckDeadPlayer();
  void Call(const std::function<void()>& target);
  [[noreturn]] void RunMode(const std::function<void()>& target);

  door::DoorKit& kit;
  Settings& settings;
  Targets& targets;
  dos::ExitChain::Token exitHook = 0;
};

}  // namespace korva::app
