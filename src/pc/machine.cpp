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
  bios.SetPollNotes([this] { NoteEmptyPoll(); }, [this] { NoteActivity(); });
  bios.InstallServices();
}

void Machine::AddPump(std::function<void()> pump) { pumps.push_back(std::move(pump)); }

void Machine::Pump() {
  bios.TickCount();
  // By index: a pump may add another one.
  for (size_t i = 0; i < pumps.size(); ++i) pumps[i]();
  for (const auto& u : uarts) u->TimePassed();
  cpu.Boundary();
  // The receivers take what their lines have, as far as they hold it; what the program's
  // handler reads at each boundary makes room for more.
  for (bool took = true; took;) {
    took = false;
    for (const auto& u : uarts) took = u->Intake() || took;
    if (took) cpu.Boundary();
  }
}

void Machine::Idle() {
  ++idleSteps;
  emptyPolls = 0;
  undeliveredKeys = 0;
  // After activity (a byte that just left, a key just taken) what the program waits for may be
  // there at once, and a UART with room takes what its line holds at the pump: then the step
  // only looks. A machine at rest sleeps until input, or for a second at most: the
  // tick count follows the clock, so every tick that fell due meanwhile is there at the next
  // instruction, and a time-out fires at the wake-up.
  const bool busy = activeSinceIdle || DevicesHaveWork();
  activeSinceIdle = false;
  if (idleWaiter != nullptr) {
    idleWaiter->WaitForInput(busy ? 0 : kIdleSleepMicros);
  } else if (clock.IsManual()) {
    clock.Advance(kMicrosPerTick);
  }
  Pump();
}

bool Machine::DevicesHaveWork() const {
  for (const auto& u : uarts) {
    if (u->HasWork()) return true;
  }
  return false;
}

void Machine::NoteEmptyPoll() {
  if (++emptyPolls < kEmptyPollsBeforeIdle) return;
  if (undeliveredKeys > 0) {
    // Most likely still busy with the bytes it took, from a buffer of its own.
    --undeliveredKeys;
    emptyPolls = 0;
    return;
  }
  ++emptyPollIdles;
  Idle();
}

void Machine::NoteActivity() {
  emptyPolls = 0;
  activeSinceIdle = true;
}

void Machine::NoteDelivered() { undeliveredKeys = std::min(undeliveredKeys + 1, kBufferedKeysMax); }

Uart& Machine::AddUart(uint16_t base, uint8_t irq, UartModel model, SerialLine& line) {
  UartWiring wiring;
  wiring.irqChanged = [this, irq] { DriveIrq(irq); };
  wiring.emptyPoll = [this] { NoteEmptyPoll(); };
  wiring.activity = [this] { NoteActivity(); };
  wiring.delivered = [this] { NoteDelivered(); };
  uarts.push_back(std::make_unique<Uart>(model, base, irq, line, std::move(wiring)));
  Uart& uart = *uarts.back();
  bus.Attach(base, uart::kRegisterCount, uart);
  if (uarts.size() == 1) cpu.SetBoundaryStep(this);
  DriveIrq(irq);
  ListComPortsInBios();
  return uart;
}

void Machine::RemoveUart(Uart& uart) {
  const uint8_t irq = uart.Irq();
  bus.Detach(uart);
  std::erase_if(uarts, [&](const std::unique_ptr<Uart>& u) { return u.get() == &uart; });
  if (uarts.empty()) cpu.SetBoundaryStep(nullptr);
  DriveIrq(irq);
  ListComPortsInBios();
}

Uart* Machine::FindUart(uint16_t base) {
  for (const auto& u : uarts) {
    if (u->Base() == base) return u.get();
  }
  return nullptr;
}

void Machine::StepDevices() {
  for (const auto& u : uarts) {
    if (!u->Quiet()) u->Step();
  }
}

void Machine::DriveIrq(uint8_t irq) {
  bool high = false;
  for (const auto& u : uarts) high = high || (u->Irq() == irq && u->IrqLine());
  pics.SetLine(irq, high);
}

void Machine::ListComPortsInBios() {
  // The power-on self test looks for UARTs at these four addresses, in this order, and lists
  // the ones it finds one after the other; bits 9-11 of the equipment word count them.
  uint16_t count = 0;
  for (int com = 0; com < 4; ++com) memory.Write16(kBiosDataArea + 2 * com, 0);
  for (int com = 0; com < 4; ++com) {
    const uint16_t base = kComPorts[com].base;
    if (FindUart(base) == nullptr) continue;
    memory.Write16(kBiosDataArea + 2 * count, base);
    ++count;
  }
  const uint16_t equipment = memory.Read16(kEquipmentAddr);
  memory.Write16(kEquipmentAddr, static_cast<uint16_t>((equipment & ~0x0E00) | (count << 9)));
}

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
