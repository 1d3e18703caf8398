#include "door/watchdogs.h"

#include <cstdio>

#include "comm/port_driver.h"
#include "console/tick_timer.h"
#include "door/door_kit.h"
#include "dos/program.h"
#include "pc/machine.h"

namespace korva::door {

namespace {

constexpr uint32_t kEndingWaitMs = 1000;
constexpr uint32_t kKickOffWaitMs = 1500;
constexpr char kTriangle = 16;  // the right-pointing triangle of the PC character set
constexpr uint8_t kWhite = 15;
constexpr size_t kClockLength = 9;
// Row 25 is the screen's last row: a character in its last column would scroll the whole
// screen, so the status text stops one column short.
constexpr size_t kStatusTextMax = pc::kScreenColumns - 1;

}  // namespace

std::string ClockText(int32_t secondsLeft) {
  char text[32];
  std::snprintf(text, sizeof text, "%6d:%02d", static_cast<int>(secondsLeft / 60),
                static_cast<int>(secondsLeft % 60));
  return text;
}

void Watchdogs::EndRun(std::string_view message, const char* reason) {
  kit.state.endReason = reason;
  kit.dropFiles.ReleasePlayerRecord();
  kit.state.playerHeld = false;
  pc::Crt& crt = kit.machine.crt;
  crt.WriteLine("");
  crt.WriteLine(message);
  crt.WriteLine("");
  crt.Delay(kEndingWaitMs);
  kit.program.Halt(0);
}

void Watchdogs::TimeLimitExceeded() { EndRun(kTimeLimitMessage, "time limit"); }

void Watchdogs::CarrierDropped() { EndRun(kCarrierMessage, "carrier lost"); }

void Watchdogs::KeyboardTimeout() { EndRun(kKeyboardMessage, "keyboard time-out"); }

void Watchdogs::TimeLimitCheckAt(int32_t now) {
  if (console::TickTimers::TimerExpiredAt(kit.state.timeLimitTimer, now)) TimeLimitExceeded();
}

void Watchdogs::CarrierCheck() {
  const DoorState& s = kit.state;
  if (!s.localMode && !kit.serial.CarrierPresent(s.port)) CarrierDropped();
}

void Watchdogs::KeyboardCheckAt(int32_t now) {
  const DoorState& s = kit.state;
  if (!s.localMode && console::TickTimers::TimerExpiredAt(s.keyboardTimer, now)) {
    KeyboardTimeout();
  }
}

void Watchdogs::KeyboardCheck() { KeyboardCheckAt(kit.timers.Now()); }

void Watchdogs::SendPass() {
  const int32_t now = kit.timers.Now();
  ClockRefreshAt(now);
  KeyboardCheckAt(now);
  TimeLimitCheckAt(now);
  CarrierCheck();
  StatusCheckAt(now);
}

void Watchdogs::KeyPollPass() {
  const int32_t now = kit.timers.Now();
  ClockRefreshAt(now);
  StatusCheckAt(now);
  CarrierCheck();
  TimeLimitCheckAt(now);
}

void Watchdogs::KeyLoopPass() {
  const int32_t now = kit.timers.Now();
  StatusCheckAt(now);
  ClockRefreshAt(now);
}

void Watchdogs::StatusCheck() { StatusCheckAt(kit.timers.Now()); }

void Watchdogs::StatusCheckAt(int32_t now) {
  DoorState& s = kit.state;
  ++s.statusCycle;
  TimeLimitCheckAt(now);
  CarrierCheck();
  if (s.statusCycle > kStatusCycleWrap) s.statusCycle = 0;
  if (s.statusCycle != 1) return;

  pc::Crt& crt = kit.machine.crt;
  Output& output = kit.output;
  const uint8_t x = crt.WhereX();
  const uint8_t y = crt.WhereY();
  const uint16_t fore = s.curFore;
  const uint16_t back = s.curBack;
  // The colours in force may have come from the caller's own sequences through the emulator
  // (bold, blinking, a screen file's colours), which the recorded pair does not hold: they go
  // back as they were, so the local screen keeps showing what the caller sees.
  const uint8_t attribute = crt.textAttr;
  output.SetLocalFore(kStatusFore);
  output.SetLocalBack(kStatusBack);
  if (s.statusRedraw) {
    s.statusRedraw = false;
    DrawStatusLine();
  }
  output.SetLocalFore(static_cast<uint8_t>(fore));
  output.SetLocalBack(static_cast<uint8_t>(back));
  crt.textAttr = attribute;
  // A chat's last lines lie on row 24, which the window holds while the chat runs.
  crt.Window(1, 1, pc::kScreenColumns, s.chatActive ? kChatWindowBottom : kWindowBottom);
  crt.GotoXY(x, y);
}

void Watchdogs::DrawStatusLine() {
  const uint8_t mode = kit.state.statusMode;
  if (mode != 1 && mode != 2) return;
  pc::Crt& crt = kit.machine.crt;
  crt.Window(1, 1, pc::kScreenColumns, pc::kScreenRows);
  crt.GotoXY(1, kStatusRow);
  crt.ClrEol();
  if (mode == 1) {
    DrawLayout1();
  } else {
    DrawLayout2();
  }
}

// Writes as much of the text as fits before the status text's last column.
void Watchdogs::WriteStatusText(std::string_view text) {
  pc::Crt& crt = kit.machine.crt;
  const size_t used = crt.WhereX() - 1u;
  if (used >= kStatusTextMax) return;
  crt.Write(text.substr(0, kStatusTextMax - used));
}

void Watchdogs::DrawLayout1() {
  const DoorState& s = kit.state;
  kit.output.SetLocalFore(kWhite);
  WriteStatusText(s.dropFile.statusText1 + " " + s.dropFile.statusText2);
  kit.output.SetLocalFore(kStatusFore);
  // Node 0 runs as node 1; the status line drawn during the banner already says so.
  const int node = s.nodeNumber == 0 ? 1 : s.nodeNumber;
  std::string text = std::string(" ") + kTriangle + s.programName + " " + s.programVersion + " " +
                     kTriangle + "Node " + std::to_string(node);
  text += s.localMode ? std::string(" Local") : " " + std::to_string(s.dropFile.statusNumber);
  WriteStatusText(text);
}

void Watchdogs::DrawLayout2() {
  const DoorState& s = kit.state;
  std::string text = std::string("F1 Help ") + kTriangle + "F2 Chat " + kTriangle + "F7 +2 " +
                     kTriangle + "F8 -2 " + kTriangle + "F10 Kick Off";
  if (s.underDesqview) text += std::string(1, kTriangle) + "DV ";
  if (s.underOs2) text += std::string(1, kTriangle) + "OS/2 ";
  if (s.underWindows) text += std::string(1, kTriangle) + "WIN ";
  text += kTriangle;
  text += s.graphicsMode == 1 ? ".ASC" : ".ANS";
  text += std::string(" ") + kTriangle + s.commDriverName + " ";
  WriteStatusText(text);
}

void Watchdogs::ClockRefresh() { ClockRefreshAt(kit.timers.Now()); }

// Straight into the video memory, whatever the console's window and cursor.
void Watchdogs::ClockRefreshAt(int32_t now) {
  DoorState& s = kit.state;
  if (s.clockSkip > 0) {
    --s.clockSkip;
    return;
  }
  // The text is made anew only when the seconds it shows have changed.
  const int32_t secondsLeft = console::TickTimers::TimerSecondsLeftAt(s.timeLimitTimer, now);
  if (!clockShown || *clockShown != secondsLeft) {
    clockShown = secondsLeft;
    clockText = ClockText(secondsLeft);
  }
  const std::string& text = clockText;
  if (text == s.lastClockText) return;
  for (size_t i = 0; i < kClockLength && i < text.size(); ++i) {
    kit.machine.video.SetCell(kClockColumn - 1 + static_cast<int>(i), kStatusRow - 1,
                              pc::Cell{static_cast<uint8_t>(text[i]), kClockAttribute});
  }
  s.clockSkip = kClockSkipReload;
  s.lastClockText = text;
}

void Watchdogs::SwitchStatusLayout() {
  DoorState& s = kit.state;
  if (++s.statusMode > 2) s.statusMode = 1;
  s.statusCycle = 0;
  s.statusRedraw = true;
  StatusCheck();
}

void Watchdogs::AddTime() {
  DoorState& s = kit.state;
  kit.timers.TimerStart(s.timeLimitTimer,
                        kit.timers.TimerSecondsLeft(s.timeLimitTimer) + kSysopTimeStep);
}

void Watchdogs::TakeTime() {
  DoorState& s = kit.state;
  kit.timers.TimerStart(s.timeLimitTimer,
                        kit.timers.TimerSecondsLeft(s.timeLimitTimer) - kSysopTimeStep);
}

void Watchdogs::KickOff() {
  kit.state.endReason = "kicked by the sysop";
  kit.output.PutLine("");
  kit.output.PutLine(kKickOffMessage);
  // Like every screen that ends the run: the caller reads it before the port is closed.
  kit.machine.crt.Delay(kKickOffWaitMs);
  kit.program.Halt(0);
}

}  // namespace korva::door
