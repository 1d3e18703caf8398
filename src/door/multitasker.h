// src/door/multitasker.h: finds the multitasker the door runs under and hands it the rest of
// the time slice while the door waits; also the cursor reset of the shutdown.
#pragma once

#include <cstdint>

namespace korva::door {

struct DoorKit;

namespace multitasker {
constexpr uint8_t kNone = 0;
constexpr uint8_t kDesqview = 1;
constexpr uint8_t kWindows = 2;
constexpr uint8_t kOs2 = 3;
constexpr uint8_t kWindowsNt = 4;
constexpr uint8_t kDos5 = 5;
}  // namespace multitasker

// Video adapters as AdapterType tells them apart.
namespace adapter {
constexpr uint8_t kMda = 0;
constexpr uint8_t kCga = 1;
constexpr uint8_t kMonoEga = 2;
constexpr uint8_t kColourEga = 3;  // colour EGA or VGA
}  // namespace adapter

class Multitasker {
 public:
  explicit Multitasker(DoorKit& kit) : kit(kit) {}

  // Sets the four flags, multitaskerKind and the DOS version in the door state.
  void DetectMultitasker();
  void ArmDesqview();
  void DesqviewCall(uint16_t function);
  void GiveUpSlice();
  // A normal underline cursor: the two bottom scan lines of the character cell.
  void RestoreCursor();
  uint8_t AdapterType();
  uint8_t CharHeight();

 private:
  bool DesqviewAnswers();

  DoorKit& kit;
};

}  // namespace korva::door
