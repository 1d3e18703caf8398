// src/pc/machine_observer.h: what the machine shows of its work to whoever watches it: every
// port access, every interrupt and every end of interrupt, as they happen. Nobody watching
// costs a pointer test at each of those places.
#pragma once

#include <cstdint>

#include "pc/cpu.h"

namespace korva::pc {

class MachineObserver {
 public:
  virtual ~MachineObserver() = default;
  virtual void PortRead(uint16_t port, uint8_t value) = 0;
  virtual void PortWritten(uint16_t port, uint8_t value) = 0;
  // An IRQ taken by the interrupt acknowledge cycle, and the vector that the CPU runs for it.
  virtual void IrqAcknowledged(uint8_t irq, uint8_t vector) = 0;
  // An EOI command: the IRQ that it took out of service, or none (-1) when nothing was.
  virtual void EndOfInterrupt(int irq) = 0;
  // A software interrupt (INT n) with the registers it is given.
  virtual void SoftwareInterrupt(uint8_t vector, const Registers& regs) = 0;
};

}  // namespace korva::pc
