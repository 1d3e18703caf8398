// src/door/input.h: keys from the caller and from the local keyboard; every wait is also the
// door's idle loop (watchdogs, status line, time slices) and catches the sysop's keys.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace korva::door {

struct DoorKit;

// Scan codes of the sysop's function keys.
namespace scan {
constexpr uint8_t kF1 = 59;
constexpr uint8_t kF2 = 60;
constexpr uint8_t kF7 = 65;
constexpr uint8_t kF8 = 66;
constexpr uint8_t kF10 = 68;
}  // namespace scan

constexpr uint8_t kChatEndedKey = 3;  // what a wait delivers after the sysop's chat

class Input {
 public:
  explicit Input(DoorKit& kit) : kit(kit) {}

  uint8_t GetKey();  // waits for a key from either side
  void WaitKey(uint8_t& key);
  void KeyLoop(uint8_t& key);
  bool PollRemoteKey(uint8_t& c);  // true when a caller's character was taken
  void ReadLocalKey(uint8_t& c);   // function keys dispatched; 0 when nothing to deliver
  uint8_t SysopKey(uint8_t scanCode);
  bool KeyWaiting();
  // Local line entry, local keyboard and screen only; ends on Enter, Escape or maxLength.
  void ReadLine(std::string& text, uint8_t maxLength);
  void PressAnyKey();
  void ShowHotKey(uint8_t key, uint8_t bracketColour, uint8_t keyColour);

  // The sysop's chat, run for F2 while no chat is running; none: F2 does nothing.
  std::function<void()> chatHandler;

 private:
  bool LocalKeyWaiting();

  DoorKit& kit;
  uint8_t heldCallerKey = 0;  // taken in a pass that the sysop's key won; the next wait's
};

// Letters a to z become A to Z; everything else is unchanged.
std::string UpperCase(std::string_view text);

}  // namespace korva::door
