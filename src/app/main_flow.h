// src/app/main_flow.h: the program's entry and top level: the sysop modes, the door run with
// its menu loop, and the exit codes the batch loop reads.
#pragma once

#include <cstdint>

#include "app/command_line.h"
#include "app/settings.h"
#include "dos/program.h"

namespace korva::door {
struct DoorKit;
}

namespace korva::app {

constexpr const char* kProgramName = "KORVA";
constexpr const char* kProgramVersion = "2.02";
constexpr int kExitBackToLord = 0;

// What the main flow and its menu loop have the other modules of the extender do. The extender
// implements it; a test of the flow alone stands in for it.
class ExtenderSteps {
 public:
  virtual ~ExtenderSteps() = default;

  // The sysop modes; the main flow ends the program when one returns.
  virtual void RunCounterEditor() = 0;
  virtual void RunLogsMode() = 0;
  virtual void Install() = 0;
  virtual void Uninstall() = 0;

  // The door run.
  virtual void BuildFileNames() = 0;
  virtual void RemoveStaleLaunchFile() = 0;
  virtual void SendRipMenu() = 0;
  virtual void UpdateIgmList() = 0;
  virtual void ShowMenuPage() = 0;
  virtual void ShowPrompt() = 0;
  virtual void RunLogsMenu() = 0;
  // IGMs on the page now shown.
  virtual uint8_t PageCount() = 0;
  // Launches entry d (1..9) of the page; ends the program with exit code 1.
  virtual void LaunchPageEntry(uint8_t digit) = 0;
  // The extender's end-of-program action.
  virtual void WriteRunReports() = 0;
};

class MainFlow {
 public:
  MainFlow(door::DoorKit& kit, Settings& settings, ExtenderSteps& steps);

  // What runs inside the program once the units have started: the date and time are read, the
  // main flow runs, and should it ever return, the door is closed and the program ends with 0.
  [[noreturn]] void ProgramStart();
  // Every path of it ends the program itself.
  void Main();

  void DispatchSysopMode();
  [[noreturn]] void MenuLoop();
  void ExtenderExitHook();

 private:
  void CheckDeadPlayer();

  door::DoorKit& kit;
  Settings& settings;
  ExtenderSteps& steps;
  CommandLine commandLine{kit, settings};
  dos::ExitChain::Token exitHook = 0;
};

}  // namespace korva::app
