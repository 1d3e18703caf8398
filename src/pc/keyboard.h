// src/pc/keyboard.h: the BIOS keyboard buffer, 16 words in the BIOS data area.
#pragma once

#include <cstdint>
#include <optional>

#include "pc/memory.h"

namespace korva::pc {

// A key word: low byte the character, high byte the scan code. An extended key (F1, arrows)
// has character 0 and its scan code; the console hands it on as 0 followed by the scan code.
constexpr uint16_t KeyWord(uint8_t character, uint8_t scan) { return character | (scan << 8); }
// The key word of a typed character with the usual scan code of the key that types it (a
// stand-in where none is known).
uint16_t KeyWithScanCode(uint8_t character);

namespace scan {
constexpr uint8_t F1 = 59, F2 = 60, F3 = 61, F4 = 62, F5 = 63, F6 = 64, F7 = 65, F8 = 66,
                  F9 = 67, F10 = 68;
constexpr uint8_t Home = 71, Up = 72, PgUp = 73, Left = 75, Right = 77, End = 79, Down = 80,
                  PgDn = 81, Ins = 82, Del = 83;
}  // namespace scan

class Keyboard {
 public:
  explicit Keyboard(Memory& memory);

  // Put a key into the buffer as the keyboard interrupt does; false when the buffer is full
  // (15 words: one slot always stays free).
  bool Push(uint16_t keyWord);
  // Typed text: each byte with its usual scan code (a stand-in where none is known).
  void PushText(const char* text);
  bool HasKey() const;
  std::optional<uint16_t> Peek() const;
  std::optional<uint16_t> Pop();

 private:
  Memory& memory;
};

}  // namespace korva::pc
