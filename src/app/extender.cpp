// src/app/extender.cpp: the main flow's targets, bound to the extender's modules.
#include "app/extender.h"

namespace korva::app {

Extender::Extender(door::DoorKit& kit) : kit(kit) {
  targets.UpdateIgmList = [this] { igmList.UpdateIgmList(); };
  targets.ShowMenuPage = [this] { menuScreens.ShowMenuPage(); };
  targets.ShowPrompt = [this] { menuScreens.ShowPrompt(); };
  targets.SendRipMenu = [this] { menuScreens.SendRipMenu(); };
  targets.BuildFileNames = [this] { launch.BuildFileNames(); };
  targets.RemoveStaleLaunchFile = [this] { launch.RemoveStaleLaunchFile(); };
  targets.WriteRunReports = [this] { reports.WriteRunReports(); };
  targets.RunLogsMode = [this] { reports.RunLogsMode(); };
  targets.LogsMenu = [this] { logsMenu.Run(); };
  targets.CounterEditor = [this] { counterEditor.Run(); };
  targets.Install = [this] { installer.Install(); };
  targets.Uninstall = [this] { installer.Uninstall(); };
  targets.pageCount = [this] { return igmList.pageCount; };
  targets.LaunchDigit = [this](uint8_t digit) {
    const IgmEntry& entry = igmList.pageEntries[digit - 1];
    launch.LaunchIgm(entry.commandLine, entry.displayName);
  };
}

}  // namespace korva::app
