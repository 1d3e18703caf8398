// src/app/main_flow.cpp
#include "app/main_flow.h"

#include <optional>

#include "app/launch.h"
#include "door/door_kit.h"
#include "dos/number.h"
#include "pc/machine.h"

namespace korva::app {

namespace {

constexpr size_t kMaxFileName = 80;

}  // namespace

MainFlow::MainFlow(door::DoorKit& kit, Settings& settings, Targets& targets)
    : kit(kit), settings(settings), targets(targets) {}

void MainFlow::ProgramStart() {
  settings.startDate = kit.program.GetDate();
  settings.startTime = kit.program.GetTime();
  Main();
  kit.startup.CloseDoor();
  kit.program.Halt(kExitBackToLord);
}

void MainFlow::Call(const std::function<void()>& target) {
  if (target) target();
}

void MainFlow::Main() {
  kit.state.programName = kProgramName;
  kit.state.programVersion = kProgramVersion;
  ParseCommandLine();
  DispatchSysopMode();
  // A door run: KORVA.BAT takes every exit code but 0 for a launch, so a failure ends with 0
  // after its line, and the caller is back in LORD rather than in a loop.
  kit.program.errorsEndInOrder = true;
  kit.startup.OpenDoor();
  Call(targets.BuildFileNames);
  // Before anything that can fail: the batch loop must never find the last run's launch file.
  Call(targets.RemoveStaleLaunchFile);
  exitHook = kit.program.exitChain.Install([this] { ExtenderExitHook(); });
  kit.output.ClearScreen();
  if (kit.state.dropFile.usesRip) Call(targets.SendRipMenu);
  CheckDeadPlayer();
  Call(targets.UpdateIgmList);
  Call(targets.ShowMenuPage);
  Call(targets.ShowPrompt);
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

void MainFlow::ParseCommandLine() {
  for (int i = 1; i <= kit.program.ParamCount(); ++i) {
    const std::string parameter = door::UpperCase(kit.program.ParamStr(i));
    if (parameter == "EDIT") {
      settings.sysopMode = SysopMode::kEdit;
    } else if (parameter == "LOGS") {
      settings.sysopMode = SysopMode::kLogs;
    } else if (parameter == "INSTALL") {
      settings.sysopMode = SysopMode::kInstall;
    } else if (parameter == "UNINSTAL") {
      settings.sysopMode = SysopMode::kUninstal;
    } else if (parameter == "MULTI") {
      settings.multiInstall = true;
    } else if (parameter.size() >= 2 && parameter[0] == '/') {
      ApplySwitch(parameter[1], parameter.substr(2));
    }
  }
}

void MainFlow::ApplySwitch(char letter, const std::string& value) {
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

void MainFlow::SetColours(std::array<char, 3>& colours, const std::string& value) {
  for (size_t i = 0; i < colours.size() && i < value.size(); ++i) colours[i] = value[i];
  for (char& c : colours) {
    if (c == '^') {
      c = '%';
      break;
    }
  }
}

void MainFlow::PrefixReportNames(std::string directory) {
  if (directory.empty() || directory.back() != '\\') directory += '\\';
  RefuseLongDirectory(kit, directory, std::string_view("LOG1.ASC").size());
  for (std::string* name : {&settings.topTenAscName, &settings.topTenAnsName,
                            &settings.usageAscName, &settings.usageAnsName}) {
    *name = (directory + *name).substr(0, kMaxFileName);
  }
}

void MainFlow::ReportInvalidParameter(std::string_view value) {
  kit.machine.crt.WriteLine("Invalid parameter :" + std::string(value));
  kit.machine.Delay(500);
  kit.program.Halt(kExitBackToLord);
}

void MainFlow::RunMode(const std::function<void()>& target) {
  Call(target);
  kit.program.Halt(kExitBackToLord);
}

void MainFlow::DispatchSysopMode() {
  switch (settings.sysopMode) {
    case SysopMode::kEdit: RunMode(targets.CounterEditor);
    case SysopMode::kLogs: RunMode(targets.RunLogsMode);
    case SysopMode::kInstall: RunMode(targets.Install);
    case SysopMode::kUninstal: RunMode(targets.Uninstall);
    case SysopMode::kNone: return;
  }
}

void MainFlow::InstallerUsage() {
  pc::Crt& crt = kit.machine.crt;
  const std::string& name = kit.state.programName;
  crt.ClrScr();
  crt.WriteLine("**** One or more of the required param strings are missing!!!! ****");
  crt.WriteLine("Proper usage for KORVA is :");
  crt.WriteLine(name + "  C:\\LORDs\\Directory");
  crt.WriteLine(" OR to install KORVA");
  crt.WriteLine(name + " INSTALL C:\\LORDs\\Directory");
  crt.WriteLine("");
  kit.machine.Delay(1500);
  kit.program.Halt(kExitBackToLord);
}

void MainFlow::MenuLoop() {
  for (;;) {
    uint8_t key = 0;
    kit.input.WaitKey(key);
    if (key >= 'a' && key <= 'z') key = static_cast<uint8_t>(key - 'a' + 'A');
    if (key == '\r' || key == 'Q') kit.program.Halt(kExitBackToLord);
    if (key == 'I' || key == 'M') {
      if (kit.state.dropFile.usesRip) Call(targets.SendRipMenu);
      if (key == 'I') Call(targets.LogsMenu);
      Call(targets.ShowMenuPage);
      Call(targets.ShowPrompt);
    } else if (key >= '1' && key <= '9') {
      const uint8_t digit = static_cast<uint8_t>(key - '0');
      const uint8_t count = targets.pageCount ? targets.pageCount() : 0;
      if (digit <= count && targets.LaunchDigit) targets.LaunchDigit(digit);
    }
  }
}

void MainFlow::ExtenderExitHook() {
  // The door's action is in front again, so this one runs at most once.
  if (kit.program.exitChain.Installed(exitHook)) kit.program.exitChain.Remove(exitHook);
  Call(targets.WriteRunReports);
}

}  // namespace korva::app
