// src/pc/bios.h: the BIOS services: tick count, video (INT 10h), equipment list (INT 11h),
// system services (INT 15h), keyboard (INT 16h), time of day (INT 1Ah).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/keyboard.h"
#include "pc/memory.h"
#include "pc/video.h"

namespace korva::pc {

constexpr int32_t kTicksPerDay = 1573040;
constexpr uint8_t kModelByteAt = 0xFC;
constexpr uint32_t kModelByteAddr = Linear(0xF000, 0xFFFE);
constexpr uint32_t kConfigTableAddr = Linear(0xF000, 0xE6F5);  // INT 15h AH=C0h points here
constexpr uint32_t kEquipmentAddr = Linear(0x0040, 0x0010);

// Local time of day to the BIOS tick count: seconds since midnight x 1193180 / 65536.
int32_t TicksAtTimeOfDay(int64_t microsSinceMidnight);
// Microseconds from this local time until the tick count next moves on: at most a tick.
int64_t MicrosToNextTick(int64_t localMicros);

class Bios {
 public:
  Bios(Clock& clock, Memory& memory, Cpu& cpu, TextVideo& video, Keyboard& keyboard);

  // Refreshes the count at 0040h:006Ch from the clock and returns it; the count wraps at
  // midnight to 0.
  int32_t TickCount();

  // Installs the INT 10h, 11h, 15h, 16h and 1Ah handlers into the vector table.
  void InstallServices();

  // How INT 16h AH=00h waits for a key: the machine's idle step, set by the machine.
  void SetIdleStep(std::function<void()> step) { idleStep = std::move(step); }
  // What a keyboard status check (INT 16h AH=01h, 11h) tells the machine: it found nothing
  // (and may idle first), or it found a key. Set by the machine.
  void SetPollNotes(std::function<void()> empty, std::function<void()> found) {
    emptyPoll = std::move(empty);
    keyFound = std::move(found);
  }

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
  std::function<void()> idleStep;
  std::function<void()> emptyPoll;
  std::function<void()> keyFound;
  std::optional<int64_t> lastDay;  // the day of the last read, for the midnight flag
  // The count as last read from the clock, the rough reading then (a clock set back shows
  // below it), and when the count changes next (a tick, midnight).
  bool counted = false;
  int64_t countedRough = 0;
  int32_t countedTicks = 0;
  int64_t countChangesAt = 0;
};

}  // namespace korva::pc
