// src/pc/cpu.h: the processor as the program sees it: interrupt flag, vector table and
// interrupt delivery at instruction boundaries.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace korva::pc {

class MachineObserver;

// The registers a software interrupt passes and returns.
struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, ds = 0, es = 0;
  bool carry = false;
  bool zero = false;  // ZF: INT 16h AH=01h/11h set it when no key is waiting

  uint8_t al() const { return ax & 0xFF; }
  uint8_t ah() const { return ax >> 8; }
  uint8_t bl() const { return bx & 0xFF; }
  uint8_t bh() const { return bx >> 8; }
  uint8_t cl() const { return cx & 0xFF; }
  uint8_t ch() const { return cx >> 8; }
  uint8_t dl() const { return dx & 0xFF; }
  uint8_t dh() const { return dx >> 8; }
  void SetAl(uint8_t v) { ax = (ax & 0xFF00) | v; }
  void SetAh(uint8_t v) { ax = (ax & 0x00FF) | (v << 8); }
  void SetBl(uint8_t v) { bx = (bx & 0xFF00) | v; }
  void SetBh(uint8_t v) { bx = (bx & 0x00FF) | (v << 8); }
  void SetCl(uint8_t v) { cx = (cx & 0xFF00) | v; }
  void SetCh(uint8_t v) { cx = (cx & 0x00FF) | (v << 8); }
  void SetDl(uint8_t v) { dx = (dx & 0xFF00) | v; }
  void SetDh(uint8_t v) { dx = (dx & 0x00FF) | (v << 8); }
};

// A vector table entry. Hardware interrupts get a register set too; they leave it alone.
using InterruptHandler = std::function<void(Registers&)>;

// What the CPU asks at a boundary: the interrupt controllers (8259 pair) answer.
class InterruptController {
 public:
  virtual ~InterruptController() = default;
  // The interrupt acknowledge cycle: the vector of the highest-priority pending, unmasked IRQ
  // that is not blocked by one in service, now marked in service; none when nothing is due.
  virtual std::optional<uint8_t> Acknowledge() = 0;
};

// What the devices do at every boundary before interrupts are delivered (data moving in and
// out of the UARTs), whatever the interrupt flag.
class BoundaryStep {
 public:
  virtual ~BoundaryStep() = default;
  virtual void StepDevices() = 0;
};

class Cpu {
 public:
  bool InterruptsEnabled() const { return interruptFlag; }
  void DisableInterrupts() { interruptFlag = false; }  // CLI
  void EnableInterrupts();                             // STI, then a boundary

  const InterruptHandler& GetVector(uint8_t n) const;
  // A handler may replace its own vector (hooking and unhooking) while it runs: it goes on
  // running as it was until it returns.
  void SetVector(uint8_t n, InterruptHandler handler);

  // INT n: runs the handler in the vector table; an empty vector returns the registers unchanged.
  void Interrupt(uint8_t n, Registers& regs);

  void AttachController(InterruptController* controller) { this->controller = controller; }
  // The machine's devices; none: nothing steps.
  void SetBoundaryStep(BoundaryStep* step) { boundaryStep = step; }

  // An instruction boundary: while the flag is set, every due IRQ is delivered, each handler
  // running with the flag clear, as after the interrupt gate; IRET sets it again.
  void Boundary() {
    if (boundaryStep != nullptr && !stepping) StepDevices();
    if (interruptFlag && !delivering && controller != nullptr) Deliver();
  }

  uint64_t interruptsDelivered = 0;
  // Told of every INT n; none: nobody.
  MachineObserver* observer = nullptr;

 private:
  void RunVector(uint8_t n, Registers& regs);
  void StepDevices();
  void Deliver();

  bool interruptFlag = true;
  bool delivering = false;
  bool stepping = false;
  BoundaryStep* boundaryStep = nullptr;
  // Each handler stays where it is while it runs; one replaced meanwhile is kept in retired
  // until no handler runs any more.
  std::array<std::unique_ptr<InterruptHandler>, 256> vectors{};
  std::vector<std::unique_ptr<InterruptHandler>> retired;
  int running = 0;  // handlers running now, nested
  InterruptController* controller = nullptr;
};

// An interrupt-disabled section: saves the flag, clears it, and puts the saved value back, so a
// caller that had interrupts off keeps them off. What became due inside is delivered on leaving.
class InterruptGuard {
 public:
  explicit InterruptGuard(Cpu& cpu) : cpu(cpu), wasEnabled(cpu.InterruptsEnabled()) {
    cpu.DisableInterrupts();
  }
  ~InterruptGuard() {
    if (wasEnabled) cpu.EnableInterrupts();
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  Cpu& cpu;
  bool wasEnabled;
};

}  // namespace korva::pc
