#include "pc/machine.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace korva::pc {

Machine::Machine(Clock& clock) : clock(clock) {
  bus.Attach(0x20, 2, pics);
  bus.Attach(0xA0, 2, pics);
  cpu.AttachController(&pics);
  bios.SetIdleStep([this] { Idle(); });
  bios.InstallServices();
}

void Machine::AddPump(std::function<void()> pump) { pumps.push_back(std::move(pump)); }

void Machine::Pump() {
  bios.TickCount();
  // By index: a pump may add another one.
  for (size_t i = 0; i < pumps.size(); ++i) pumps[i]();
  cpu.Boundary();
}

void Machine::Idle() {
  ++idleSteps;
  if (idleWaiter != nullptr) {
    idleWaiter->WaitForInput(kMicrosPerTick);
  } else if (clock.IsManual()) {
    clock.Advance(kMicrosPerTick);
  }
  Pump();
}

void Machine::NoteEmptyPoll() {}

void Machine::NoteActivity() {}

void Machine::Delay(uint32_t milliseconds) {
  const int64_t total = int64_t{milliseconds} * 1000;
  if (clock.IsManual()) {
    // Tick by tick, so input scripted for a moment inside the delay arrives in its turn.
    for (int64_t done = 0; done < total;) {
      const int64_t step = std::min(total - done, kMicrosPerTick);
      clock.Advance(step);
      done += step;
      Pump();
    }
    if (total == 0) Pump();
    return;
  }
  const int64_t target = clock.NowMicros() + total;
  for (;;) {
    Pump();
    const int64_t now = clock.NowMicros();
    if (now >= target) return;
    const int64_t wait = std::min(target - now, kMicrosPerTick);
    if (idleWaiter != nullptr) {
      idleWaiter->WaitForInput(wait);
    } else {  // nobody to wait on: short naps, so a delay does not spin the processor
      std::this_thread::sleep_for(std::chrono::microseconds(std::min<int64_t>(wait, 1000)));
    }
  }
}

}  // namespace korva::pc
