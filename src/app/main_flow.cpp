// src/app/main_flow.cpp
#include "app/main_flow.h"

#include "door/door_kit.h"
#include "pc/machine.h"

namespace korva::app {

MainFlow::MainFlow(door::DoorKit& kit, Settings& settings, ExtenderSteps& steps)
    : kit(kit), settings(settings), steps(steps) {}

void MainFlow::ProgramStart() {
  settings.startDate = kit.program.GetDate();
  settings.startTime = kit.program.GetTime();
  Main();
  kit.startup.CloseDoor();
  kit.program.Halt(kExitBackToLord);
}

void MainFlow::Main() {
  kit.state.programName = kProgramName;
  kit.state.programVersion = kProgramVersion;
  commandLine.ParseCommandLine();
  DispatchSysopMode();
  // A door run: KORVA.BAT takes every exit code but 0 for a launch, so a failure ends with 0
  // after its line, and the caller is back in LORD rather than in a loop.
  kit.program.errorsEndInOrder = true;
  kit.startup.OpenDoor();
  steps.BuildFileNames();
  // Before anything that can fail: the batch loop must never find the last run's launch file.
  steps.RemoveStaleLaunchFile();
  exitHook = kit.program.exitChain.Install([this] { ExtenderExitHook(); });
  kit.output.ClearScreen();
  if (kit.state.dropFile.usesRip) steps.SendRipMenu();
  CheckDeadPlayer();
  steps.UpdateIgmList();
  steps.ShowMenuPage();
  steps.ShowPrompt();
  MenuLoop();
}

void MainFlow::CheckDeadPlayer() {
  kit.dropFiles.ReadPlayer();
  // The record is only looked at: the shutdown must never write it back.
  kit.state.playerHeld = false;
  if (!kit.dropFiles.IsPlayerDead()) return;
  kit.output.PutLine("You are dead, and cannot continue into the other places!");
  kit.machine.Delay(1500);
  kit.program.Halt(kExitBackToLord);
}

void MainFlow::DispatchSysopMode() {
  switch (settings.sysopMode) {
    case SysopMode::kEdit:
      steps.RunCounterEditor();
      break;
    case SysopMode::kLogs:
      steps.RunLogsMode();
      break;
    case SysopMode::kInstall:
      steps.Install();
      break;
    case SysopMode::kUninstal:
      steps.Uninstall();
      break;
    case SysopMode::kNone:
      return;
  }
  kit.program.Halt(kExitBackToLord);
}

void MainFlow::MenuLoop() {
  for (;;) {
    uint8_t key = 0;
    kit.input.WaitKey(key);
    if (key >= 'a' && key <= 'z') key = static_cast<uint8_t>(key - 'a' + 'A');
    if (key == '\r' || key == 'Q') kit.program.Halt(kExitBackToLord);
    if (key == 'I' || key == 'M') {
      if (kit.state.dropFile.usesRip) steps.SendRipMenu();
      if (key == 'I') steps.RunLogsMenu();
      steps.ShowMenuPage();
      steps.ShowPrompt();
    } else if (key >= '1' && key <= '9') {
      const uint8_t digit = static_cast<uint8_t>(key - '0');
      if (digit <= steps.PageCount()) steps.LaunchPageEntry(digit);
    }
  }
}

void MainFlow::ExtenderExitHook() {
  // The door's action is in front again, so this one runs at most once.
  if (kit.program.exitChain.Installed(exitHook)) kit.program.exitChain.Remove(exitHook);
  steps.WriteRunReports();
}

}  // namespace korva::app
