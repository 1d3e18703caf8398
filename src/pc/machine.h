// src/pc/machine.h: the virtual PC, one per run: clock, memory, CPU, port bus, interrupt
// controllers, BIOS, screen, keyboard, speaker and the console on them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "pc/bios.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/crt.h"
#include "pc/io_bus.h"
#include "pc/keyboard.h"
#include "pc/memory.h"
#include "pc/pic.h"
#include "pc/serial_line.h"
#include "pc/speaker.h"
#include "pc/uart.h"
#include "pc/video.h"

namespace korva::pc {

constexpr int64_t kMicrosPerTick = 54'925;  // 65536 / 1193180 s
// Empty status polls in a row, with nothing else happening, that make an idle step. A program
// that checks for a key and the carrier between its other work (a character shown, a file
// read) polls empty about five times in a row; one that only waits reaches this within a few
// passes of its loop.
constexpr int kEmptyPollsBeforeIdle = 16;
// The longest sleep of an idle step with nothing to do: a time-out fires at most this late.
constexpr int64_t kIdleSleepMicros = 1'000'000;

// How the machine waits for the outside world: the host backend blocks in poll() on the
// line and keyboard descriptors; without one the machine only lets its clock run on.
class IdleWaiter {
 public:
  virtual ~IdleWaiter() = default;
  virtual void WaitForInput(int64_t maxMicros) = 0;
};

class Machine : private BoundaryStep {
 public:
  explicit Machine(Clock& clock);
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Backends that bring the outside in (keys from the terminal, bytes from a line) and take
  // the screen out; each runs on every pump, in the order added.
  void AddPump(std::function<void()> pump);
  void SetIdleWaiter(IdleWaiter* waiter) { idleWaiter = waiter; }
  // Who is told of every port access, interrupt and EOI; none: nobody.
  void SetObserver(MachineObserver* observer) {
    bus.observer = cpu.observer = pics.observer = observer;
  }

  // Brings the tick count in the data area up to date (the timer interrupt's work), runs the
  // pumps, lets the UARTs see time pass, then an instruction boundary, so arrived input is
  // taken by its handlers.
  void Pump();
  // The idle step of the time-slice services: waits for input, a second at most (not at all
  // right after activity or while a device has work at hand; on the manual clock without a
  // waiter: advances the clock by one tick), then pumps.
  void Idle();
  // Waits the given time on the clock while pumping. On the manual clock it never waits: it
  // advances the clock a tick at a time, pumping after each, and returns.
  void Delay(uint32_t milliseconds);

  Clock& clock;
  Memory memory;
  Cpu cpu;
  IoBus bus{cpu};
  InterruptControllerPair pics;  // at 20h/21h and A0h/A1h, the CPU's interrupt controller
  TextVideo video{memory};
  Keyboard keyboard{memory};
  Speaker speaker;
  Bios bios{clock, memory, cpu, video, keyboard};
  Crt crt{*this};

  // A status poll (the keyboard, a line's status) that found nothing; several in a row with
  // nothing else happening count as an idle step, so a program that spins between its slice
  // releases still sleeps. Called before the poll answers: input that arrives during the
  // idle step is the poll's answer.
  void NoteEmptyPoll();
  // Something happened (a key or a byte came, output went): the run of empty polls ends.
  void NoteActivity();
  // The program took a byte from a receiver. A driver that keeps what it takes in a buffer of
  // its own (a UART driver's receive ring) works through it between status polls that find
  // nothing new: each byte taken is worth one more run of empty polls before the idle step,
  // so typed-ahead keys never wait for the clock. Its own slice release still idles at once.
  void NoteDelivered();

  uint64_t idleSteps = 0;      // how often Idle ran, for tests of the time-slice release
  uint64_t emptyPollIdles = 0;  // how many of those the empty polls brought

  // A UART of the given chip at base .. base + 7 on the line, its interrupt output on the IRQ
  // (several on one IRQ share it as a wired OR). From then on every instruction boundary moves
  // its data and follows its IRQ line. A UART on a COM1-COM4 address is listed in the BIOS data
  // area as the BIOS would have found it.
  Uart& AddUart(uint16_t base, uint8_t irq, UartModel model, SerialLine& line);
  void RemoveUart(Uart& uart);
  // The UART answering at this base address, if any.
  Uart* FindUart(uint16_t base);

 private:
  void StepDevices() override;
  bool DevicesHaveWork() const;
  void DriveIrq(uint8_t irq);
  void ListComPortsInBios();

  std::vector<std::function<void()>> pumps;
  std::vector<std::unique_ptr<Uart>> uarts;
  IdleWaiter* idleWaiter = nullptr;
  int emptyPolls = 0;  // empty status polls in a row since the last idle step or activity
  int undeliveredKeys = 0;  // bytes the program took since its last idle step, at most:
  static constexpr int kBufferedKeysMax = 4096;  // a large receive ring's worth
  bool activeSinceIdle = false;
};

}  // namespace korva::pc
