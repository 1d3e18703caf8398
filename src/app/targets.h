// src/app/targets.h: what the main flow and the menu loop call in the other extender modules.
// An empty target is one that is not wired: the flow goes on without it.
#pragma once

#include <cstdint>
#include <functional>

namespace korva::app {

struct Targets {
  std::function<void()> UpdateIgmList;
  std::function<void()> ShowMenuPage;
  std::function<void()> ShowPrompt;
  std::function<void()> SendRipMenu;
  std::function<void()> BuildFileNames;
  std::function<void()> RemoveStaleLaunchFile;
  std::function<void()> WriteRunReports;
  std::function<void()> RunLogsMode;
  std::function<void()> LogsMenu;
  std::function<void()> CounterEditor;
  std::function<void()> Install;
  std::function<void()> Uninstall;
  // IGMs on the page now shown.
  std::function<uint8_t()> pageCount;
  // Launches entry d (1..9) of the page; ends the program with exit code 1.
  std::function<void(uint8_t digit)> LaunchDigit;
};

}  // namespace korva::app
