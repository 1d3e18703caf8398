// src/pc/pic.h: the two cascaded 8259 interrupt controllers of the AT: IRQ 0-7 on the first
// at ports 20h/21h (vectors 08h-0Fh), IRQ 8-15 on the second at A0h/A1h (vectors 70h-77h),
// which reaches the CPU through IRQ 2 of the first.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "pc/cpu.h"
#include "pc/io_bus.h"
#include "pc/machine_observer.h"

namespace korva::pc {

class InterruptControllerPair : public InterruptController, public IoDevice {
 public:
  InterruptControllerPair();

  // The request line of IRQ 0-15 from a device. A rising edge latches the request; a line that
  // falls before the request was acknowledged withdraws it.
  void SetLine(uint8_t irq, bool high);

  // The acknowledge cycle: fixed priority, IRQ 0 highest, the second controller's lines in
  // the place of IRQ 2; an IRQ in service blocks itself and all of lower priority until its EOI.
  std::optional<uint8_t> Acknowledge() override;

  // Even port: initialisation word 1, EOI and the other operation words; reads the request or
  // in-service register as last selected. Odd port: the mask register (and words 2-4 while
  // initialising).
  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;

  // For tests and the host: the registers of controller 0 (first) or 1 (second).
  uint8_t RequestRegister(int chip) const { return chips[chip].irr; }
  uint8_t InServiceRegister(int chip) const { return chips[chip].isr; }
  uint8_t MaskRegister(int chip) const { return chips[chip].imr; }

  // Told of every acknowledge and EOI; none: nobody.
  MachineObserver* observer = nullptr;

 private:
  struct Chip {
    uint8_t irr = 0;       // requests latched, not yet acknowledged
    uint8_t isr = 0;       // acknowledged, no EOI yet
    uint8_t imr = 0xFF;    // masked lines
    uint8_t lines = 0;     // the levels of the request lines now
    uint8_t vectorBase = 0;
    bool readIsr = false;  // what a read of the even port returns
    int initStep = 0;      // 0 operating; 2, 3, 4: the next initialisation word expected
    bool single = false;   // no cascade: no initialisation word 3
    bool needIcw4 = false;
  };

  // The highest-priority line that may interrupt now on a chip: requested, unmasked and above
  // everything in service; -1 when none. On the first chip IRQ 2 stands for the second one.
  int Due(int chip) const;
  bool SecondRequesting() const { return Due(1) >= 0; }
  void WriteEven(Chip& chip, uint8_t value);
  void EndOfInterrupt(Chip& chip, int line);
  void WriteOdd(Chip& chip, uint8_t value);

  std::array<Chip, 2> chips;
};

}  // namespace korva::pc
