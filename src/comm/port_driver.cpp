// src/comm/port_driver.cpp
#include "comm/port_driver.h"

#include <new>

#include "console/ansi_emulator.h"
#include "console/tick_timer.h"
#include "comm/uart_driver.h"
#include "dos/program.h"
#include "pc/machine.h"

namespace korva::comm {

Serial::Serial(pc::Machine& machine, dos::Program& program, console::AnsiEmulator& emulator,
               console::TickTimers& timers)
    : machine(machine), program(program), emulator(emulator), timers(timers) {
  // Never leave the table with empty operations, even before the start-up runs.
  ResetPortDriver();
}

void Serial::CommStartup() {
  pc::Crt& crt = machine.crt;
  emulator.clearScreenAction = [&crt] { crt.ClrScr(); };
  emulator.bellAction = [&crt] {
    crt.Sound(220);
    crt.Delay(200);
    crt.NoSound();
  };
  // The emulator's answers go to the reply hook; the result word starts at 0 so that the
  // emulator can tell after each character whether the hook took it.
  emulator.replyChar = [this](PortRef port, uint8_t c) {
    if (!driver.replyCharHook) return false;
    asyncStatus = status::kOk;
    driver.replyCharHook(port, c);
    return asyncStatus == status::kOk;
  };
  emulator.EmulatorReset();

  isrSlotFree.fill(false);
  for (size_t entry = 1; entry < isrSlotFree.size(); ++entry) isrSlotFree[entry] = true;

  driver = NotActivatedOperations();
  driver.replyCharHook = driver.WriteChar;

  portList.fill(nullptr);

  closeAllToken = program.exitChain.Install([this] { CloseAllPorts(); });

  timers.SetSource([this] { return machine.bios.TickCount(); });
}

PortDriver Serial::NotActivatedOperations() {
  // Each sets the result word and touches none of its var arguments.
  auto fail = [this](auto&&...) { asyncStatus = status::kNotActivated; };
  auto failFalse = [this](auto&&...) {
    asyncStatus = status::kNotActivated;
    return false;
  };
  auto failZero = [this](auto&&...) -> uint8_t {
    asyncStatus = status::kNotActivated;
    return 0;
  };

  PortDriver ops;
  ops.InitPort = fail;
  ops.OpenPort = fail;
  ops.ClosePort = fail;
  ops.SetLine = fail;
  ops.GetLine = fail;
  ops.SetModem = fail;
  ops.GetModem = fail;
  ops.ReadChar = fail;
  ops.PeekChar = fail;
  ops.WriteChar = fail;
  ops.StartTransmit = fail;
  ops.CharReady = failFalse;
  ops.TransmitReady = failFalse;
  ops.SendBreak = fail;
  ops.ActivatePort = fail;
  ops.DeactivatePort = fail;
  ops.SaveUartState = fail;
  ops.RestoreUartState = fail;
  // Slot 18 stays empty: it is first filled when a driver is chosen.
  ops.ReadLineStatus = failZero;
  ops.ReadModemStatus = failZero;
  ops.SetHardwareFlow = fail;
  ops.HardwareFlowState = failZero;
  ops.SetSoftwareFlow = fail;
  ops.SoftwareFlowState = failZero;
  ops.SetFlowChars = fail;
  ops.BufferStatus = fail;
  ops.FlushBuffers = fail;
  ops.ConfigureComPort = fail;
  return ops;
}

void Serial::ResetPortDriver() { InstallDriver(NotActivatedOperations()); }

void Serial::InstallDriver(const PortDriver& operations) {
  auto replyCharHook = std::move(driver.replyCharHook);
  driver = operations;
  driver.replyCharHook = std::move(replyCharHook);
}

void Serial::UseUartDriver() {
  if (!uart) uart = std::make_shared<UartDriver>(*this);
  InstallDriver(uart->Operations());
}

// UseFossilDriver is in fossil_driver.cpp.

void Serial::ReportError(PortRef port, uint16_t code) {
  asyncStatus = code;
  if (port == nullptr) return;
  if (port->errorProc) port->errorProc(port->errorData, code);
  if (port->stripClass) asyncStatus = asyncStatus % 10000;
}

void Serial::CloseAllPorts() {
  for (int position = 1; position <= kPortListSize; ++position) {
    PortRef& ref = portList[position];
    // The close takes the position itself as its reference, so it empties it.
    if (ref != nullptr && ref->closeProc) ref->closeProc(ref);
  }
}

static_assert(sizeof(PortRecord) <= 0xFFFF, "a port record is one heap block");

PortRef Serial::NewPortRecord() {
  void* block = nullptr;
  if (!heap.TryGetMem(block, sizeof(PortRecord))) return nullptr;
  return new (block) PortRecord();
}

void Serial::FreePortRecord(PortRef& port) {
  if (port == nullptr) return;
  port->~PortRecord();
  void* block = port;
  port = nullptr;
  heap.FreeMemAndClear(block, sizeof(PortRecord));
}

void Serial::SetReplyPort(PortRef port) { emulator.state.replyPort = port; }

void Serial::ClearPortOption(PortRef port, uint16_t mask) {
  if (port == nullptr) return;
  port->options &= static_cast<uint16_t>(~(mask & ~protectedOptions));
}

bool Serial::PortOptionsOn(PortRef port, uint16_t mask) {
  return port != nullptr && (port->options & mask) == mask;
}

bool Serial::DataWaiting(PortRef port) {
  if (port == nullptr) return false;
  port->lineStatus = driver.ReadLineStatus(port);
  if ((port->lineStatus & 0x01) != 0) return true;
  // The UART's handler takes a character at once, clearing data ready: what it took waits in
  // the ring.
  return driver.CharReady(port);
}

void Serial::FlushInput(PortRef port) { driver.FlushBuffers(port, true, false); }

void Serial::FlushOutput(PortRef port) { driver.FlushBuffers(port, false, true); }

uint8_t Serial::ModemStatus(PortRef port, uint8_t keepMask) {
  if (port == nullptr) return 0;
  uint8_t result;
  // The interrupt handler accumulates change bits in modemStatus: read and mask it in two
  // sections of their own.
  {
    pc::InterruptGuard guard(machine.cpu);
    port->modemStatus = driver.ReadModemStatus(port);
    result = port->modemStatus;
  }
  {
    pc::InterruptGuard guard(machine.cpu);
    port->modemStatus &= keepMask;
  }
  return result;
}

bool Serial::CarrierPresent(PortRef port) { return (ModemStatus(port, 0xFF) & 0x80) != 0; }

}  // namespace korva::comm
