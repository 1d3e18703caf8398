/*
 * Merges the caller's and the sysop's keys into one stream and does the door's idle work while
 * nobody types. GetKey runs KeyLoop, whose passes take a caller's byte through PollRemoteKey and a
 * local one through ReadLocalKey, which gives function keys to SysopKey. kit.state.keyFromRemote
 * tells the side of the key, and heldCallerKey carries a caller's key over to the next wait. F2
 * runs the chat inside a wait, and the chat waits for its own keys here, so KeyLoop is entered
 * again before the outer wait ends.
 */
#include "door/input.h"

#include "comm/port_driver.h"
#include "console/tick_timer.h"
#include "door/door_kit.h"
#include "pc/machine.h"

namespace korva::door {

namespace {

constexpr uint8_t kBackspace = 8;
constexpr uint8_t kEnter = 13;
constexpr uint8_t kEscape = 27;
constexpr uint8_t kFirstFunctionScan = scan::kF1;
constexpr uint8_t kLastFunctionScan = scan::kF10;
constexpr int16_t kSliceEvery = 100;

}  // namespace

bool Input::LocalKeyWaiting() { return kit.machine.crt.KeyPressed(); }

uint8_t Input::GetKey() {
  DoorState& s = kit.state;
  kit.watchdogs.KeyboardCheck();
  s.lineCount = 1;
  // The key the loop returns is the result; a key still waiting stays in the buffer for the
  // next wait, so none typed ahead is lost.
  uint8_t key = 0;
  do {
    KeyLoop(key);
  } while (key == 0);
  return key;
}

void Input::WaitKey(uint8_t& key) { key = GetKey(); }

// A busy poll by design: only the time-slice release gives time away.
void Input::KeyLoop(uint8_t& key) {
  DoorState& s = kit.state;
  s.statusCycle = 0;
  key = 0;
  s.keyFromRemote = false;
  while (key == 0) {
    // A held key is older than anything still in the port, so it goes first and that pass makes no
    // poll.
    uint8_t remote = heldCallerKey;
    heldCallerKey = 0;
    if (remote == 0 && !s.localMode) PollRemoteKey(remote);
    uint8_t local = 0;
    if (LocalKeyWaiting()) ReadLocalKey(local);
    // The sysop's key goes first; the caller's key of the same pass is the next wait's.
    if (local != 0) {
      key = local;
      heldCallerKey = remote;
    } else if (remote != 0) {
      key = remote;
      s.keyFromRemote = true;
    } else if (s.statusCycle % kSliceEvery == kSliceEvery - 1) {
      // The remainder tested is 99, not 0: with a caller the counter is odd here, 1, 3 and so on
      // up to 99, and would never meet 0.
      kit.multitasker.GiveUpSlice();
    }
    kit.watchdogs.KeyLoopPass();
  }
}

// The counter moves on through the status check here, so with a caller it advances twice a
// pass and the slice comes every 50 passes.
bool Input::PollRemoteKey(uint8_t& c) {
  DoorState& s = kit.state;
  comm::Serial& serial = kit.serial;
  kit.watchdogs.KeyPollPass();
  bool taken = false;
  if (!s.localMode && serial.driver.CharReady(s.port)) {
    serial.driver.ReadChar(s.port, c);
    if (serial.asyncStatus != comm::status::kOk) {
      pc::Crt& crt = kit.machine.crt;
      crt.WriteLine("");
      crt.WriteLine("\r\nLineError");
      serial.FlushInput(s.port);
    }
    taken = true;
    // Restarted before KeyboardCheck below, so that check runs with the new deadline in place. The
    // default timeout of 180 seconds is 180 * 1675 / 92 = 3277 ticks.
    kit.timers.TimerStart(s.keyboardTimer, s.keyTimeout);
  }
  kit.watchdogs.KeyboardCheck();
  return taken;
}

void Input::ReadLocalKey(uint8_t& c) {
  pc::Crt& crt = kit.machine.crt;
  c = crt.ReadKey();
  // A function key comes as two reads, 0 and then its scan code: F2 gives 0 and 60. A lone 0 stays
  // 0, which KeyLoop takes as no key.
  if (c != 0) return;
  if (crt.KeyPressed()) c = SysopKey(crt.ReadKey());
}

uint8_t Input::SysopKey(uint8_t scanCode) {
  if (scanCode < kFirstFunctionScan || scanCode > kLastFunctionScan) return 0;
  uint8_t key = 0;
  Watchdogs& watchdogs = kit.watchdogs;
  switch (scanCode) {
    case scan::kF1:
      watchdogs.SwitchStatusLayout();
      break;
    case scan::kF2:
      if (!kit.state.chatActive && chatHandler) {
        // The chat's own waits come through here as well; the flag keeps an F2 pressed there from
        // starting a second chat inside the first.
        kit.state.chatActive = true;
        chatHandler();
        kit.state.chatActive = false;
        key = kChatEndedKey;
      }
      break;
    case scan::kF7:
      watchdogs.AddTime();
      break;
    case scan::kF8:
      watchdogs.TakeTime();
      break;
    case scan::kF10:
      watchdogs.KickOff();
      break;
    default:
      break;
  }
  return key;
}

// With a caller only the caller's side is looked at, the held key included, as that one has
// already left the port.
bool Input::KeyWaiting() {
  DoorState& s = kit.state;
  const bool waiting =
      s.localMode ? LocalKeyWaiting() : heldCallerKey != 0 || kit.serial.DataWaiting(s.port);
  kit.watchdogs.KeyboardCheck();
  return waiting;
}

// Reads the keyboard without KeyLoop, so no watchdog call is made here. Escape keeps the text
// typed so far just as Enter does.
void Input::ReadLine(std::string& text, uint8_t maxLength) {
  pc::Crt& crt = kit.machine.crt;
  text.clear();
  uint8_t c = 0;
  do {
    c = crt.ReadKey();
    if (c >= 32 && c <= 126) {
      text += static_cast<char>(c);
      crt.Write(c);
    } else if (c == kBackspace && !text.empty()) {
      text.pop_back();
      crt.Write("\b \b");
    }
  } while (c != kEnter && c != kEscape && text.size() < maxLength);
  crt.Write("\r\n");
}

void Input::PressAnyKey() {
  Output& output = kit.output;
  pc::Crt& crt = kit.machine.crt;
  output.SetFore(15);
  const uint8_t x = crt.WhereX();
  const uint8_t y = crt.WhereY();
  output.PutString("Press any key to continue.  ");
  GetKey();
  output.GotoXy(x, y);
  // Covers the prompt exactly: 26 characters and two trailing spaces.
  output.PutString(std::string(28, ' '));
  for (int i = 0; i < 30; ++i) output.PutString("\b");
}

void Input::ShowHotKey(uint8_t key, uint8_t bracketColour, uint8_t keyColour) {
  Output& output = kit.output;
  output.SetFore(bracketColour);
  output.PutString("<");
  output.SetFore(keyColour);
  output.PutString(std::string(1, static_cast<char>(key)));
  output.SetFore(bracketColour);
  output.PutString(">");
}

std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

}  // namespace korva::door
