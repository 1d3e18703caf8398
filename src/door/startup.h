// src/door/startup.h: opening the door for one caller (node, directories, drop file, timers,
// port, banner) and closing it again however the program ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "comm/port_driver.h"
#include "door/door_state.h"
#include "dos/program.h"

namespace korva::door {

struct DoorKit;

constexpr int32_t kMaxMinutesPerRun = 1440;
constexpr int32_t kKeyboardTimerStart = 180;
constexpr uint16_t kPortInBuffer = 2048;
constexpr uint16_t kPortOutBuffer = 2078;
constexpr int16_t kClockSkipStart = 10;
constexpr uint8_t kBannerColumn = 22;

// The door kit's own two rows of the banner, 33 characters each.
constexpr const char* kBannerVersionRow = "   Door services version 7.00    ";
constexpr const char* kBannerMakerRow = "  (c) the KORVA door kit team    ";

// Sent to the caller as the door ends, so the caller's terminal is not left in its colours.
constexpr const char* kColourReset = "\x1b[0m";
constexpr int kResetWaitSteps = 20;
constexpr uint32_t kResetWaitStepMs = 10;

// The run's line for the BBS's log: "node N: CALLER: REASON; M minutes left", REASON the one
// the run ended for, or "error CODE" once something failed.
std::string EndOfRunLine(const DoorState& state, const std::optional<int>& failureCode);
// REASON alone, as the program tells the one that started it.
std::string EndReason(const DoorState& state, const std::optional<int>& failureCode);

class Startup {
 public:
  explicit Startup(DoorKit& kit) : kit(kit) {}

  // Returns with the door open, or ends the program with exit code 0.
  void OpenDoor();
  void CloseDoor();

  // From here on every end of the program runs CloseDoor once.
  void InstallDoorExitHook();
  // Puts back the end-of-program action that was in front before the hook.
  void RemoveDoorExitHook();
  void DoorExitHook();

  [[noreturn]] void DoorUsage();
  void ShowBanner();

  // The rows of the banner box, top edge to bottom edge, as the multitasker flags choose them.
  std::vector<std::string> BannerRows() const;

  comm::UartSaveArea portStateSave;  // the UART as the door found it

 private:
  void ReadNodeAndDirectories();
  void StartTimeLimit();
  void ChooseDriver();
  void OpenSerialPort();
  void SetGraphicsMode(uint8_t mode);
  [[noreturn]] void LocalFailure(const char* message);
  void ResetCallerColours();
  // The log line, and the reason to the program that started this one.
  void ReportEnd();

  DoorKit& kit;
  dos::ExitChain::Token exitHook = 0;
};

}  // namespace korva::door
