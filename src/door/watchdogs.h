// src/door/watchdogs.h: the time limit, carrier and keyboard time-out that end a run on their
// own, the sysop's status line on row 25 with its clock, and the sysop's time keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korva::door {

struct DoorKit;

constexpr uint8_t kStatusFore = 11;         // light cyan
constexpr uint8_t kStatusBack = 5;          // magenta
constexpr uint8_t kClockAttribute = 0x5E;   // yellow on magenta
constexpr int16_t kClockSkipReload = 10;
constexpr uint8_t kStatusRow = 25;
constexpr uint8_t kWindowBottom = 23;       // the local text window while the door runs
constexpr uint8_t kChatWindowBottom = 24;   // the same while the sysop chats
constexpr uint8_t kClockColumn = 70;        // first of the clock's 9 columns
constexpr int32_t kSysopTimeStep = 120;     // seconds added or taken by F7 and F8
constexpr int16_t kStatusCycleWrap = 1000;

constexpr const char* kTimeLimitMessage = "(*** Time limit exceeded ***)";
constexpr const char* kCarrierMessage = "Carrier Dropped, returning TO BBS.";
constexpr const char* kKeyboardMessage = "Keyboard Timeout!";
constexpr const char* kKickOffMessage = "Returning TO BBS, please stAND-by....";

// Seconds left as the clock shows them: minutes right-aligned in 6, ":", two-digit seconds.
std::string ClockText(int32_t secondsLeft);

class Watchdogs {
 public:
  explicit Watchdogs(DoorKit& kit) : kit(kit) {}

  void StatusCheck();
  void ClockRefresh();

  // The heartbeat's passes. Each keeps the order of its checks: the first that finds its
  // watchdog due ends the run with that one's message.
  // Before a character leaves: clock, keyboard time-out, time limit, carrier, status line.
  void SendPass();
  // Before the port is asked for the caller's key: clock, status line, carrier, time limit.
  void KeyPollPass();
  // At the end of each pass of the key loop: status line, then clock.
  void KeyLoopPass();
  // The keyboard time-out alone, where a wait for the caller's key begins or ends.
  void KeyboardCheck();

  [[noreturn]] void TimeLimitExceeded();
  [[noreturn]] void CarrierDropped();
  [[noreturn]] void KeyboardTimeout();

  // Row 25 in the layout statusMode chooses, straight on the console.
  void DrawStatusLine();

  // The sysop's keys.
  void SwitchStatusLayout();  // F1
  void AddTime();             // F7
  void TakeTime();            // F8
  [[noreturn]] void KickOff();  // F10

 private:
  // Each pass reads the tick count once: its checks see one moment.
  void StatusCheckAt(int32_t now);
  void ClockRefreshAt(int32_t now);
  void KeyboardCheckAt(int32_t now);
  void TimeLimitCheckAt(int32_t now);
  void CarrierCheck();  // with a caller only
  [[noreturn]] void EndRun(std::string_view message, const char* reason);
  void WriteStatusText(std::string_view text);
  void DrawLayout1();
  void DrawLayout2();

  DoorKit& kit;
  std::optional<int32_t> clockShown;  // the seconds that clockText shows
  std::string clockText;
};

}  // namespace korva::door
