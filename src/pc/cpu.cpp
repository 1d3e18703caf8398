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

void Cpu::RunVector(uint8_t n, Registers& regs) {
  // A copy, so a handler may replace its own vector (hooking and unhooking) while it runs.
  const InterruptHandler handler = vectors[n];
  if (handler) handler(regs);
}

void Cpu::Boundary() {
  if (boundaryStep && !stepping) {
    struct Stepping {
      bool& flag;
      explicit Stepping(bool& flag) : flag(flag) { flag = true; }
      ~Stepping() { flag = false; }
    } stepping(this->stepping);
    boundaryStep();
  }
  // A handler that sets the flag again does not nest here: the outer loop takes whatever
  // became due once it returns, which keeps the order of delivery plain.
  if (!interruptFlag || delivering || controller == nullptr) return;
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
