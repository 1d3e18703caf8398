// src/pc/bios.h: the BIOS services: tick count, video (INT 10h), equipment list (INT 11h),
// system services (INT 15h), keyboard (INT 16h), time of day (INT 1Ah).
#pragma once

#include <cstdint>

#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/keyboard.h"
#include "pc/memory.h"
#include "pc/video.h"

namespace korva::pc {

constexpr int32_t kTicksPerDay = 1573040;
constexpr uint8_t kModelByteAt = 0xFC;

// Local time of day to the BIOS tick count: seconds since midnight x 1193180 / 65536.
int32_t TicksAtTimeOfDay(int64_t microsSinceMidnight);

class Bios {
 public:
  Bios(Clock& clock, Memory& memory, Cpu& cpu, TextVideo& video, Keyboard& keyboard);

  // Refreshes the count at 0040h:006Ch from the clock and returns it; the count wraps at
  // midnight to 0.
  int32_t TickCount();

  // Installs the INT 10h, 11h, 15h, 16h and 1Ah handlers into the vector table.
  void InstallServices();

 private:
  void Video(Registers& r);
  void Equipment(Registers& r);
  void System(Registers& r);
  void KeyboardService(Registers& r);
  void TimeOfDay(Registers& r);

  Clock& clock;
  Memory& memory;
  Cpu& cpu;
  TextVideo& video;
  Keyboard& keyboard;
};

}  // namespace korva::pc
