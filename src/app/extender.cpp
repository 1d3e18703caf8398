// src/app/extender.cpp: the main flow's steps, each one call into the module that does it.
#include "app/extender.h"

namespace korva::app {

void Extender::RunCounterEditor() { counterEditor.Run(); }

void Extender::RunLogsMode() { reports.RunLogsMode(); }

void Extender::Install() { installer.Install(); }

void Extender::Uninstall() { installer.Uninstall(); }

void Extender::BuildFileNames() { launch.BuildFileNames(); }

void Extender::RemoveStaleLaunchFile() { launch.RemoveStaleLaunchFile(); }

void Extender::SendRipMenu() { menuScreens.SendRipMenu(); }

// Has to run before the first menu page: it counts the list's lines, and with those counts at 0
// every page would start over at the top of the list.
void Extender::UpdateIgmList() { igmList.UpdateIgmList(); }

void Extender::ShowMenuPage() { menuScreens.ShowMenuPage(); }

void Extender::ShowPrompt() { menuScreens.ShowPrompt(); }

void Extender::RunLogsMenu() { logsMenu.Run(); }

uint8_t Extender::PageCount() { return igmList.pageCount; }

// The digit must be from 1 to PageCount(): 1 takes slot 0, a 0 would index outside the array, and
// a slot above the count is empty.
void Extender::LaunchPageEntry(uint8_t digit) {
  const IgmEntry& entry = igmList.pageEntries[digit - 1];
  launch.LaunchIgm(entry.commandLine, entry.displayName);
}

void Extender::WriteRunReports() { reports.WriteRunReports(); }

}  // namespace korva::app
