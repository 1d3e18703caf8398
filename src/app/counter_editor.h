// src/app/counter_editor.h: the sysop mode EDIT, a full-screen editor of LOGGER.DAT on the local
// screen and keyboard: page through the records, change a name or a count.
#pragma once

#include <cstdint>
#include <string>

namespace korva::door {
struct DoorKit;
}

namespace korva::app {

class LaunchLog;

constexpr uint16_t kMaxUses = 65000;
constexpr uint8_t kUsesDigits = 5;
constexpr uint8_t kNameEntryLength = 80;

class CounterEditor {
 public:
  CounterEditor(door::DoorKit& kit, LaunchLog& counters) : kit(kit), counters(counters) {}

  // Until the sysop presses ESC, which ends the program with exit code 0. Every change is
  // written at once; a record that cannot be read or written ends the run with its code.
  [[noreturn]] void Run();

  // The new name: what the sysop typed, or the current one for an empty entry.
  std::string EnterName(const std::string& current);
  // The new value at column x, row y: the current one for an empty entry or one that is not a
  // number; a number out of range is asked for again.
  int32_t EnterNumber(int32_t current, uint8_t x, uint8_t y, int32_t lowest, int32_t highest,
                      uint8_t maxLength);

 private:
  void Draw();
  void Step(int direction);

  door::DoorKit& kit;
  LaunchLog& counters;
  uint32_t recordNumber = 1;
};

}  // namespace korva::app
