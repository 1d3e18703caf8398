#include "pc/cpu.h"

#include "pc/machine_observer.h"

namespace korva::pc {

void Cpu::EnableInterrupts() {
  interruptFlag = true;
  Boundary();
}

void Cpu::Interrupt(uint8_t n, Registers& regs) {
  if (observer != nullptr) observer->SoftwareInterrupt(n, regs);
  RunVector(n, regs);
}

const InterruptHandler& Cpu::GetVector(uint8_t n) const {
  static const InterruptHandler kNone;
  return vectors[n] ? *vectors[n] : kNone;
}

void Cpu::SetVector(uint8_t n, InterruptHandler handler) {
  if (running > 0 && vectors[n]) retired.push_back(std::move(vectors[n]));
  vectors[n] = handler ? std::make_unique<InterruptHandler>(std::move(handler)) : nullptr;
}

void Cpu::RunVector(uint8_t n, Registers& regs) {
  InterruptHandler* handler = vectors[n].get();
  if (handler == nullptr) return;
  // Leaving by an exception (the program ending) counts as a return too.
  struct Running {
    Cpu& cpu;
    explicit Running(Cpu& cpu) : cpu(cpu) { ++cpu.running; }
    ~Running() {
      if (--cpu.running == 0) cpu.retired.clear();
    }
  } running(*this);
  (*handler)(regs);
}

void Cpu::StepDevices() {
  struct Stepping {
    bool& flag;
    explicit Stepping(bool& flag) : flag(flag) { flag = true; }
    ~Stepping() { flag = false; }
  } stepping(this->stepping);
  boundaryStep->StepDevices();
}

// A handler that sets the flag again does not nest here: the outer loop takes whatever became
// due once it returns, which keeps the order of delivery plain.
void Cpu::Deliver() {
  // Leaving by an exception out of a handler (the program ending) still returns as IRET does.
  struct Delivery {
    Cpu& cpu;
    explicit Delivery(Cpu& cpu) : cpu(cpu) { cpu.delivering = true; }
    ~Delivery() {
      cpu.delivering = false;
      cpu.interruptFlag = true;
    }
  } delivery(*this);
  while (true) {
    const std::optional<uint8_t> vector = controller->Acknowledge();
    if (!vector) break;
    interruptFlag = false;  // the interrupt gate
    Registers scratch;
    RunVector(*vector, scratch);
    ++interruptsDelivered;
    interruptFlag = true;  // IRET
  }
}

}  // namespace korva::pc
