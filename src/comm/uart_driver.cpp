// src/comm/uart_driver.cpp
#include "comm/uart_driver.h"

#include "comm/heap_path.h"
#include "pc/bios.h"
#include "pc/machine.h"

namespace korva::comm {

namespace {

// Drives a PC serial port at register level: it checks that a UART answers, opens and closes port
// records, sets speed, format and modem lines, and routes the interrupt. Operations() exposes this
// as a table, sending buffered reads, writes and flow control to the interrupt service and the
// rest to methods here. An open allocates record and buffers, probes the chip, saves its
// registers, claims a list position and an interrupt entry, then activates; a close deactivates,
// puts the saved state back and releases. Both sides share the port record, whose shadow bytes
// mirror the chip's registers, and the COM table that supplies base, IRQ and vector. Outcomes go
// to serial.asyncStatus, so a caller must read it before the next operation resets it.
constexpr uint32_t kDivisorClock = 115200;
constexpr int32_t kMinBaud = 110;
constexpr int32_t kMaxBaud = 115200;
// Bounds the wait for an empty transmitter in GetLine, so a transmitter that stays busy cannot
// hang an open.
constexpr int kTemtPolls = 30000;
constexpr uint8_t kMaxCom = 7;
constexpr uint8_t kMaxIrq = 15;
constexpr uint8_t kFirstPicVectors = 0x08;  // IRQ 0..7
constexpr uint8_t kSecondPicVectors = 0x68;  // IRQ 8..15 at 70h..77h
constexpr uint8_t kLastFirstPicVector = 0x0F;
constexpr uint8_t kScratchProbe = 0xF0;
constexpr uint8_t kFcrEnable = 0x01;
constexpr uint8_t kFcrLevel14 = 0xC1;
constexpr uint8_t kConfigCall = 0xC0;

// Indexed by the parity number 0..4; the values are already in place for bits 3..5 of the line
// control register.
constexpr uint8_t kParityBits[] = {0x00, 0x08, 0x18, 0x28, 0x38};  // None Odd Even Mark Space

// Builds the line control byte without rejecting anything: an unknown parity becomes none, data
// bits outside 5..8 become 8, and a stop count other than 2 becomes 1. For example, even parity
// with 7 data bits and 1 stop bit gives 0x18 | 0x02 = 0x1A.
uint8_t FormatBits(uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
  const uint8_t parityBits = parity < sizeof kParityBits ? kParityBits[parity] : 0;
  const uint8_t dataBitsField = dataBits >= 5 && dataBits <= 8 ? dataBits - 5 : 3;
  return static_cast<uint8_t>(parityBits | dataBitsField | (stopBits == 2 ? 0x04 : 0x00));
}

// Inverse of the parity part of FormatBits. Bit 3 of the register enables parity, so the even
// values of the three-bit field all mean none; 0x1A gives field 3 and so parity 2.
uint8_t ParityFromLcr(uint8_t lcr) {
  switch ((lcr >> 3) & 7) {
    case 1: return 1;  // Odd
    case 3: return 2;  // Even
    case 5: return 3;  // Mark
    case 7: return 4;  // Space
    default: return 0;
  }
}

}  // namespace

UartDriver::UartDriver(Serial& serial)
    : service(serial), serial(serial), machine(serial.machine) {}

uint8_t UartDriver::In(uint16_t port) { return machine.bus.In(port); }

void UartDriver::Out(uint16_t port, uint8_t value) { machine.bus.Out(port, value); }

// The lambdas capture this, so the driver must outlive each table that holds them. replyCharHook
// is left empty here because it does not belong to a driver.
PortDriver UartDriver::Operations() {
  PortDriver ops;
  ops.InitPort = [this](PortRef& ref, uint8_t com, int32_t baud, uint8_t parity, uint8_t dataBits,
                        uint8_t stopBits, uint16_t inSize, uint16_t outSize, uint16_t options) {
    InitPort(ref, com, baud, parity, dataBits, stopBits, inSize, outSize, options);
  };
  ops.OpenPort = [this](PortRef& ref, uint8_t com, uint16_t inSize, uint16_t outSize) {
    OpenPort(ref, com, inSize, outSize);
  };
  ops.ClosePort = [this](PortRef& ref) { ClosePort(ref); };
  ops.SetLine = [this](PortRef p, int32_t baud, uint8_t parity, uint8_t dataBits,
                       uint8_t stopBits) { SetLine(p, baud, parity, dataBits, stopBits); };
  ops.GetLine = [this](PortRef p, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                       uint8_t& stopBits, bool fromDevice) {
    GetLine(p, baud, parity, dataBits, stopBits, fromDevice);
  };
  ops.SetModem = [this](PortRef p, bool dtr, bool rts) { SetModem(p, dtr, rts); };
  ops.GetModem = [this](PortRef p, bool& dtr, bool& rts) { GetModem(p, dtr, rts); };
  ops.ReadChar = [this](PortRef p, uint8_t& c) { service.ReadChar(p, c); };
  ops.PeekChar = [this](PortRef p, uint8_t& c, uint16_t n) { service.PeekChar(p, c, n); };
  ops.WriteChar = [this](PortRef p, uint8_t c) { service.WriteChar(p, c); };
  ops.StartTransmit = [this](PortRef p) { service.StartTransmit(p); };
  ops.CharReady = [this](PortRef p) { return service.CharReady(p); };
  ops.TransmitReady = [this](PortRef p) { return service.TransmitReady(p); };
  ops.SendBreak = [this](PortRef p) { SendBreak(p); };
  ops.ActivatePort = [this](PortRef p, bool hook) { ActivatePort(p, hook); };
  ops.DeactivatePort = [this](PortRef p, bool restore) { DeactivatePort(p, restore); };
  ops.SaveUartState = [this](PortRef p, UartSaveArea& area) { SaveUartState(p, area); };
  ops.RestoreUartState = [this](PortRef p, const UartSaveArea& area) {
    RestoreUartState(p, area);
  };
  ops.ReportError = [this](PortRef p, uint16_t code) { serial.ReportError(p, code); };
  ops.ReadLineStatus = [this](PortRef p) { return ReadLineStatus(p); };
  ops.ReadModemStatus = [this](PortRef p) { return ReadModemStatus(p); };
  ops.SetHardwareFlow = [this](PortRef p, bool enable, uint16_t stopAt, uint16_t resumeAt,
                               uint16_t options) {
    service.SetHardwareFlow(p, enable, stopAt, resumeAt, options);
  };
  ops.HardwareFlowState = [this](PortRef p) { return service.HardwareFlowState(p); };
  ops.SetSoftwareFlow = [this](PortRef p, bool enable, uint16_t stopAt, uint16_t resumeAt,
                               uint16_t options) {
    service.SetSoftwareFlow(p, enable, stopAt, resumeAt, options);
  };
  ops.SoftwareFlowState = [this](PortRef p) { return service.SoftwareFlowState(p); };
  ops.SetFlowChars = [this](PortRef p, uint8_t xon, uint8_t xoff, bool release) {
    service.SetFlowChars(p, xon, xoff, release);
  };
  ops.BufferStatus = [this](PortRef p, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed,
                            uint16_t& outUsed) {
    service.BufferStatus(p, inFree, outFree, inUsed, outUsed);
  };
  ops.FlushBuffers = [this](PortRef p, bool input, bool output) {
    service.FlushBuffers(p, input, output);
  };
  ops.ConfigureComPort = [this](uint8_t com, uint16_t base, uint8_t irq, uint8_t vector) {
    ConfigureComPort(com, base, irq, vector);
  };
  return ops;
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

void UartDriver::Release(PortRef& record) {
  if (record == nullptr) return;
  Heap& heap = serial.heap;
  void* in = record->inStart;
  void* out = record->outStart;
  heap.FreeMemAndClear(in, record->inSize);
  heap.FreeMemAndClear(out, record->outSize);
  // The position is cleared if it still holds this record, so another port's entry is not lost.
  if (record->listIndex != 0 && serial.portList[record->listIndex] == record) {
    serial.portList[record->listIndex] = nullptr;
  }
  if (record->isrSlot != 0) serial.isrSlotFree[record->isrSlot] = true;
  serial.FreePortRecord(record);
}

// Call with com 2 or 3 only, since com - 2 indexes two-entry tables. In the keep mode the entry
// already in comTable stands, which is how an explicit ConfigureComPort setting survives later
// opens.
void UartDriver::ChooseCom34(uint8_t com) {
  const size_t which = com - 2u;
  switch (comSelectMode) {
    case com_select::kPs2:
      comTable[com] = kPs2Com34[which];
      break;
    case com_select::kStandard:
      comTable[com] = kStandardCom34[which];
      break;
    case com_select::kByMachine:
      comTable[com] = IsPs2Machine() ? kPs2Com34[which] : kStandardCom34[which];
      break;
    default:
      break;
  }
}

// On failure ref stays null and asyncStatus holds the reason; on success the port is already live
// with its interrupt hooked. Line speed and format are left as the chip had them, and the record
// is filled from the device.
void UartDriver::OpenPort(PortRef& ref, uint8_t com, uint16_t inSize, uint16_t outSize) {
  serial.asyncStatus = status::kOk;
  ref = nullptr;
  if (!InRange(inSize, kMinBuffer, kMaxBuffer) || !InRange(outSize, kMinBuffer, kMaxBuffer)) {
    serial.asyncStatus = status::kBadComOrBufferSize;
    return;
  }

  Heap& heap = serial.heap;
  PortRef port = serial.NewPortRecord();
  if (port == nullptr) {
    serial.asyncStatus = status::kNoMemory;
    return;
  }
  void* in = nullptr;
  void* out = nullptr;
  // Pointers and sizes are stored in the record even when an allocation fails, because Release
  // takes them from there. The second allocation is not tried after the first fails.
  const bool gotIn = heap.TryGetMem(in, inSize);
  port->inStart = static_cast<uint8_t*>(in);
  port->inSize = inSize;
  const bool gotOut = gotIn && heap.TryGetMem(out, outSize);
  port->outStart = static_cast<uint8_t*>(out);
  port->outSize = outSize;
  auto fail = [&](uint16_t code) {
    // Release comes first so that the failure code is the last thing written to asyncStatus.
    Release(port);
    serial.asyncStatus = code;
  };
  if (!gotIn || !gotOut) return fail(status::kNoMemory);
  if (com > kMaxCom) return fail(status::kBadComOrBufferSize);

  if (com == 2 || com == 3) ChooseCom34(com);
  const ComResources& resources = comTable[com];
  port->baseAddr = resources.base;
  port->vector = resources.vector;
  port->portNumber = com;
  // Probing comes before the save and before any claim, so a missing chip costs just the heap
  // blocks.
  if (!UartPresent(port->baseAddr) || !UartIerTest(port->baseAddr)) return fail(status::kNoUart);

  // The save must precede activation, which changes IER, MCR and the vector; closing relies on
  // this copy.
  SaveUartState(port, port->uartSave);

  // Both searches take the lowest free number, and nothing is claimed until both succeed. If
  // either table is full, the record's indexes are still zero and Release leaves the tables alone.
  uint8_t position = 0;
  for (uint8_t p = 1; p <= kPortListSize && position == 0; ++p) {
    if (serial.portList[p] == nullptr) position = p;
  }
  uint8_t entry = 0;
  for (uint8_t k = 1; k <= kUartPositions && entry == 0; ++k) {
    if (serial.isrSlotFree[k]) entry = k;
  }
  if (position == 0 || entry == 0) return fail(status::kNoFreePosition);
  serial.isrSlotFree[entry] = false;
  port->listIndex = position;
  port->isrSlot = entry;
  serial.portList[position] = port;

  port->swFlowOpts = 0;
  port->txHeldByXoff = false;
  port->xoffSent = false;
  port->xonChar = defaultXon;
  port->xoffChar = defaultXoff;
  port->rxFlowLines = 0;
  port->msrWatched = 0;
  port->rxHeld = false;
  port->txFlowState = 0;
  port->inCount = 0;
  // Equal head and tail would not tell an empty ring from a full one, so the counts are kept
  // beside the pointers. End points one past the last byte.
  port->inHead = port->inTail = port->inStart;
  port->inEnd = port->inStart + inSize;
  port->outCount = 0;
  port->outHead = port->outTail = port->outStart;
  port->outEnd = port->outStart + outSize;
  port->options = defaultPortOptions;
  port->txIdle = true;
  port->threArmed = false;
  port->overflowCount = 0;
  port->closeProc = [this](PortRef& r) { ClosePort(r); };
  port->errorProc = nullptr;
  port->errorData = nullptr;
  port->stripClass = false;

  port->is8250B = DetectUart(port->baseAddr, false) == uart_type::k8250B;
  int32_t baud = 0;
  uint8_t parity = 0, dataBits = 0, stopBits = 0;
  // Called for its side effect: the current speed and format land in the record, while the local
  // results are dropped.
  GetLine(port, baud, parity, dataBits, stopBits, true);
  port->lcrShadow = 0;
  bool dtr = false, rts = false;
  // Loads mcrShadow from the chip. DeactivatePort writes that shadow back with OUT2 cleared, so
  // without this read DTR and RTS would drop during the open.
  GetModem(port, dtr, rts);
  // Must be set before DeactivatePort, which masks this IRQ at the interrupt controller.
  port->irq = resources.irq;
  // Silences the UART before the new vector goes in, so that activation starts from a known quiet
  // state.
  DeactivatePort(port, false);
  ActivatePort(port, true);
  serial.asyncStatus = status::kOk;
  ref = port;
}

// Opens, then applies line settings, options and modem lines in that order. If the settings are
// refused, the port is deactivated with its old vector restored and released, and asyncStatus
// keeps the error.
void UartDriver::InitPort(PortRef& ref, uint8_t com, int32_t baud, uint8_t parity,
                          uint8_t dataBits, uint8_t stopBits, uint16_t inSize, uint16_t outSize,
                          uint16_t options) {
  OpenPort(ref, com, inSize, outSize);
  if (serial.asyncStatus != status::kOk) return;
  SetLine(ref, baud, parity, dataBits, stopBits);
  if (serial.asyncStatus != status::kOk) {
    DeactivatePort(ref, true);
    Release(ref);
    return;
  }
  // The caller's options replace the defaults, but the second-controller bit was set by
  // ActivatePort from the real IRQ and has to survive.
  ref->options = static_cast<uint16_t>(options | (ref->options & option::kSecondController));
  const bool raise = (options & option::kRaiseDtrRts) != 0;
  SetModem(ref, raise, raise);
}

// The reads are made for their effect on the chip: they clear line errors, modem change bits, a
// received byte and a pending transmit-empty interrupt. The values are discarded.
void UartDriver::ClearPending(PortRef port) {
  In(port->baseAddr + uart::kLsr);
  In(port->baseAddr + uart::kMsr);
  In(port->baseAddr + uart::kRbr);
  In(port->baseAddr + uart::kIir);
}

// A null reference is accepted and counts as success. The chip is quieted first, and the buffers
// are freed last, once the interrupt handler can no longer be reached through this port.
void UartDriver::ClosePort(PortRef& ref) {
  serial.asyncStatus = status::kOk;
  if (ref == nullptr) return;
  // The reference may be the list position itself (CloseAllPorts): work on a copy.
  PortRef port = ref;
  // The vector is left alone here because both branches below put it back themselves.
  DeactivatePort(port, false);
  if ((port->options & option::kRestoreWholeUart) != 0) {
    RestoreUartState(port, port->uartSave);
  } else {
    if (port->uartSave.hasVector) machine.cpu.SetVector(port->vector, port->uartSave.vector);
    port->mcrShadow &= static_cast<uint8_t>(~uart::kMcrOut2);
    Out(port->baseAddr + uart::kMcr, port->mcrShadow);
  }
  // Runs after the restore on purpose: with the default options 0x0077 both bits are on, so the
  // registers are restored and then DTR and RTS are dropped anyway.
  if ((port->options & option::kDropLinesOnClose) != 0) Out(port->baseAddr + uart::kMcr, 0);
  ClearPending(port);
  Release(port);
  ref = nullptr;
}

void UartDriver::SetIrqMasked(uint8_t irq, bool masked) {
  const bool second = irq >= 8;
  const uint16_t maskPort = second ? uart::kPic2Mask : uart::kPic1Mask;
  const uint8_t bit = static_cast<uint8_t>(1u << (second ? irq - 8 : irq));
  const uint8_t mask = In(maskPort);
  Out(maskPort, masked ? static_cast<uint8_t>(mask | bit) : static_cast<uint8_t>(mask & ~bit));
}

// Also returns the transmit side to idle, with its interrupt not armed. The stages run from chip
// to vector to controller to OUT2, so the path to the processor opens when the handler is ready.
void UartDriver::ActivatePort(PortRef port, bool hookVector) {
  pc::InterruptGuard guard(machine.cpu);
  const uint16_t base = port->baseAddr;
  port->ierShadow = uart::kIerNoTransmit;
  Out(base + uart::kIer, 0);
  Out(base + uart::kIer, uart::kIerNoTransmit);
  // The status values are kept in the record because reading these registers clears bits in the
  // chip; the two reads after them just discard stale data and a pending interrupt.
  port->lineStatus = In(base + uart::kLsr);
  port->modemStatus = In(base + uart::kMsr);
  In(base + uart::kRbr);
  In(base + uart::kIir);

  // Taken from the COM table again rather than from the record, so the IRQ follows the table at
  // each activation.
  port->irq = comTable[port->portNumber].irq;
  if (port->irq >= 8) {
    port->options |= option::kSecondController;
  } else {
    port->options &= static_cast<uint16_t>(~option::kSecondController);
  }
  // The handler must be in place before the IRQ is unmasked, or the first interrupt would go to
  // the previous owner.
  if (hookVector) machine.cpu.SetVector(port->vector, service.Entry(port->isrSlot));
  SetIrqMasked(port->irq, false);
  // IRQ 8..15 reach the processor through the cascade line of the first controller, so that line
  // has to be open as well.
  if (port->irq >= 8) Out(uart::kPic1Mask, In(uart::kPic1Mask) & ~uart::kCascadeBit);

  // On a PC, OUT2 gates the UART's interrupt output to the bus. The other MCR bits are kept as
  // read.
  port->mcrShadow = static_cast<uint8_t>(In(base + uart::kMcr) | uart::kMcrOut2);
  Out(base + uart::kMcr, port->mcrShadow);
  port->txIdle = true;
  port->threArmed = false;
}

// Relies on mcrShadow being current, since that value with OUT2 cleared is written to the chip.
// The cascade line is not masked again, because other devices on the second controller depend on
// it.
void UartDriver::DeactivatePort(PortRef port, bool restoreVector) {
  pc::InterruptGuard guard(machine.cpu);
  const uint16_t base = port->baseAddr;
  port->mcrShadow &= static_cast<uint8_t>(~uart::kMcrOut2);
  Out(base + uart::kMcr, port->mcrShadow);
  Out(base + uart::kIer, 0);
  ClearPending(port);
  SetIrqMasked(port->irq, true);
  if (restoreVector && port->uartSave.hasVector) {
    machine.cpu.SetVector(port->vector, port->uartSave.vector);
  }
}

// ---------------------------------------------------------------------------------------------
// The UART's state

void UartDriver::SaveRegisters(PortRef port, UartSaveArea& area) {
  const uint16_t base = port->baseAddr;
  area.ier = In(base + uart::kIer);
  area.mcr = In(base + uart::kMcr);
  area.lcr = In(base + uart::kLcr);
  {
    pc::InterruptGuard guard(machine.cpu);
    // With DLAB set, the divisor latches replace the data and interrupt enable registers at the
    // same addresses. Interrupts stay off until LCR is back, or a handler would read divisor bytes
    // as data.
    Out(base + uart::kLcr, area.lcr | uart::kLcrDlab);
    area.dll = In(base + uart::kDll);
    area.dlm = In(base + uart::kDlm);
    Out(base + uart::kLcr, area.lcr);
  }
  // DetectUart puts a FIFO that was off back to off, so the bits read here still show the state
  // before the probe.
  if (DetectUart(base, false) == uart_type::k16550A) area.iir = In(base + uart::kIir);
  for (const ComResources& com : comTable) {
    if (com.base == base) {
      area.vector = machine.cpu.GetVector(com.vector);
      area.hasVector = true;
      break;
    }
  }
  area.saved = true;
}

void UartDriver::SaveUartState(PortRef port, UartSaveArea& area) {
  if (port == nullptr) return;
  SaveRegisters(port, area);
}

// IER is written before DLAB is set, because afterwards the same address is the high divisor byte.
void UartDriver::RestoreRegisters(PortRef port, const UartSaveArea& area) {
  const uint16_t base = port->baseAddr;
  Out(base + uart::kIer, area.ier);
  Out(base + uart::kMcr, area.mcr);
  {
    pc::InterruptGuard guard(machine.cpu);
    Out(base + uart::kLcr, area.lcr | uart::kLcrDlab);
    Out(base + uart::kDll, area.dll);
    Out(base + uart::kDlm, area.dlm);
    Out(base + uart::kLcr, area.lcr);
  }
  if (DetectUart(base, false) == uart_type::k16550A) {
    const bool wasOn = (area.iir & uart::kIirFifoBits) == uart::kIirFifoBits;
    // The identification register tells whether the FIFO was on but not its trigger level, so a
    // level of 8 is used when it is turned back on.
    SetUartFifo(base, wasOn, wasOn ? 8 : 0);
  }
  // A save that found no vector has none to put back.
  if (!area.hasVector) return;
  for (const ComResources& com : comTable) {
    if (com.base == base) machine.cpu.SetVector(com.vector, area.vector);
  }
}

void UartDriver::RestoreUartState(PortRef port, const UartSaveArea& area) {
  if (port == nullptr) return;
  RestoreRegisters(port, area);
  // Refreshes the record's status copies and clears conditions left over from before the restore.
  port->lineStatus = In(port->baseAddr + uart::kLsr);
  port->modemStatus = In(port->baseAddr + uart::kMsr);
  In(port->baseAddr + uart::kRbr);
  In(port->baseAddr + uart::kIir);
}

// Rounds the level down to one the chip has: 1, 4, 8 or 14 bytes. A level of 10 writes 0x81, which
// is 8 bytes, and levels 0..3 give 1. The enable bit is written first because the chip ignores the
// trigger bits without it.
void UartDriver::SetUartFifo(uint16_t base, bool enable, uint8_t level) {
  Out(base + uart::kFcr, kFcrEnable);
  if (!enable) {
    Out(base + uart::kFcr, 0x00);
  } else if (level < 4) {
    Out(base + uart::kFcr, 0x01);
  } else if (level < 8) {
    Out(base + uart::kFcr, 0x41);
  } else if (level < 14) {
    Out(base + uart::kFcr, 0x81);
  } else {
    Out(base + uart::kFcr, 0xC1);
  }
}

// ---------------------------------------------------------------------------------------------
// The chip

bool UartDriver::UartPresent(uint16_t base) {
  return (In(base + uart::kIer) & 0xF0) == 0 && (In(base + uart::kIir) & 0x30) == 0 &&
         (In(base + uart::kMcr) & 0xE0) == 0;
}

// Confirms that IER holds a written zero, then puts the old value back. Interrupt sources are
// briefly off during the test.
bool UartDriver::UartIerTest(uint16_t base) {
  const uint8_t saved = In(base + uart::kIer);
  Out(base + uart::kIer, 0);
  const uint8_t readBack = In(base + uart::kIer);
  Out(base + uart::kIer, saved);
  return readBack == 0;
}

// Tells the chips apart by behaviour: no working scratch register means 8250B, and the FIFO bits
// that appear after an enable separate the rest. With presenceTest false the caller must already
// know that a UART is there, as the calls in OpenPort and the save and restore do.
uint8_t UartDriver::DetectUart(uint16_t base, bool presenceTest) {
  if (presenceTest && (!UartPresent(base) || !UartIerTest(base))) return uart_type::kNone;
  const uint8_t scratch = In(base + uart::kScr);
  Out(base + uart::kScr, kScratchProbe);
  if (In(base + uart::kScr) != kScratchProbe) return uart_type::k8250B;
  Out(base + uart::kScr, scratch);

  // Read before the enable, as it is the sole record of whether the FIFO was in use. When both
  // bits were already set, the chip keeps the 0xC1 just written.
  const uint8_t before = In(base + uart::kIir);
  Out(base + uart::kFcr, kFcrLevel14);
  const uint8_t after = In(base + uart::kIir);
  if ((before & uart::kIirFifoBits) != uart::kIirFifoBits) {
    Out(base + uart::kFcr, kFcrEnable);  // a FIFO that was off is off again
    Out(base + uart::kFcr, 0x00);
  }
  switch (after & uart::kIirFifoBits) {
    case 0x00: return uart_type::k16450;
    case uart::kIirFifoOn: return uart_type::k16550;
    case uart::kIirFifoBits: return uart_type::k16550A;
    default: return uart_type::k16450;  // 0x40 alone: no chip answers so; not a usable FIFO
  }
}

// Decides by BIOS identity which COM3 and COM4 resources apply. Model bytes above 0xFC are ruled
// out without the BIOS call.
bool UartDriver::IsPs2Machine() {
  if (machine.memory.Read8(pc::kModelByteAddr) > 0xFC) return false;
  pc::Registers r;
  r.SetAh(kConfigCall);
  r.SetAl(0);
  machine.cpu.Interrupt(0x15, r);
  // Carry set or a null table pointer means the BIOS offers no configuration table.
  if (r.carry || (r.es == 0 && r.bx == 0)) return false;
  const uint32_t table = pc::Linear(r.es, r.bx);
  const uint8_t model = machine.memory.Read8(table + 2);
  const uint8_t submodel = machine.memory.Read8(table + 3);
  if ((submodel & 0x80) != 0) return false;
  // Model 0xFC is shared with AT-class machines, so the submodel decides: 0xFC with 1 gives false,
  // 0xFC with 4 gives true.
  return model < 0xFC || (model == 0xFC && submodel > 3);
}

// ---------------------------------------------------------------------------------------------
// Line settings, modem lines, break

uint8_t UartDriver::ReadLineStatus(PortRef port) {
  port->lineStatus = In(port->baseAddr + uart::kLsr);
  return port->lineStatus;
}

// Answers from the record without touching the chip, because a device read would clear the modem
// change bits.
uint8_t UartDriver::ReadModemStatus(PortRef port) { return port->modemStatus; }

// A baud of 0 keeps the current speed and changes the format alone. A speed outside 110..115200 is
// reported before any register is written, leaving the port as it was.
void UartDriver::SetLine(PortRef port, int32_t baud, uint8_t parity, uint8_t dataBits,
                         uint8_t stopBits) {
  serial.asyncStatus = status::kOk;
  const uint16_t base = port->baseAddr;
  if (baud != 0) {
    if (baud < kMinBaud || baud > kMaxBaud) {
      serial.driver.ReportError(port, status::kBadBaud);
      return;
    }
    // The division truncates: 9600 gives 12, 110 gives 1047 (0x17 low, 0x04 high). 50000 gives 2,
    // which really runs at 57600, while the record keeps 50000. The lower speed limit keeps the
    // quotient within 16 bits and above any zero divisor.
    const auto divisor = static_cast<uint16_t>(kDivisorClock / static_cast<uint32_t>(baud));
    pc::InterruptGuard guard(machine.cpu);
    Out(base + uart::kLcr, uart::kLcrDlab);
    Out(base + uart::kDll, static_cast<uint8_t>(divisor & 0xFF));
    Out(base + uart::kDlm, static_cast<uint8_t>(divisor >> 8));
    // Writing the old format closes the divisor latch before interrupts return; the new format
    // follows below.
    Out(base + uart::kLcr, port->lcrShadow);
    port->baud = baud;
  }
  port->lcrShadow = FormatBits(parity, dataBits, stopBits);
  Out(base + uart::kLcr, port->lcrShadow);
  port->parity = parity;
  port->dataBits = dataBits;
  port->stopBits = stopBits;
  if (baud != 0) {
    // A speed change can leave a garbled byte and error bits behind, so they are cleared here.
    port->lineStatus = In(base + uart::kLsr);
    port->modemStatus = In(base + uart::kMsr);
    In(base + uart::kRbr);
    In(base + uart::kIir);
  }
}

// With fromDevice false it returns the record's values; with true it first overwrites them from
// the chip.
void UartDriver::GetLine(PortRef port, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                         uint8_t& stopBits, bool fromDevice) {
  serial.asyncStatus = status::kOk;
  if (fromDevice) {
    const uint16_t base = port->baseAddr;
    uint8_t lcr = 0, dll = 0, dlm = 0;
    {
      pc::InterruptGuard guard(machine.cpu);
      // Lets the last character leave before the divisor latch is opened. If the polls run out,
      // the read goes ahead anyway.
      for (int poll = 0; poll < kTemtPolls; ++poll) {
        if ((In(base + uart::kLsr) & uart::kLsrTemt) != 0) break;
      }
      lcr = In(base + uart::kLcr);
      Out(base + uart::kLcr, uart::kLcrDlab);
      dll = In(base + uart::kDll);
      dlm = In(base + uart::kDlm);
      Out(base + uart::kLcr, lcr);
    }
    const uint32_t divisor = dlm * 256u + dll;
    // Divisor 12 gives 9600. A zero divisor is reported as 115200, avoiding a division by zero.
    port->baud = static_cast<int32_t>(divisor == 0 ? kDivisorClock : kDivisorClock / divisor);
    port->dataBits = static_cast<uint8_t>((lcr & 3) + 5);
    port->stopBits = (lcr & 0x04) != 0 ? 2 : 1;
    port->parity = ParityFromLcr(lcr);
  }
  baud = port->baud;
  parity = port->parity;
  dataBits = port->dataBits;
  stopBits = port->stopBits;
}

// Builds MCR afresh, so bits other than DTR, RTS and OUT2 are cleared. OUT2 is always included, or
// the port's interrupts would stop.
void UartDriver::SetModem(PortRef port, bool dtr, bool rts) {
  serial.asyncStatus = status::kOk;
  port->mcrShadow = static_cast<uint8_t>(uart::kMcrOut2 | (dtr ? uart::kMcrDtr : 0) |
                                         (rts ? uart::kMcrRts : 0));
  Out(port->baseAddr + uart::kMcr, port->mcrShadow);
}

// Also refreshes mcrShadow, which later deactivation and closing build on.
void UartDriver::GetModem(PortRef port, bool& dtr, bool& rts) {
  serial.asyncStatus = status::kOk;
  const uint8_t mcr = In(port->baseAddr + uart::kMcr);
  dtr = (mcr & uart::kMcrDtr) != 0;
  rts = (mcr & uart::kMcrRts) != 0;
  port->mcrShadow = mcr;
}

// The waits have no limit: the zero byte leaves however slow the line is (the machine idles
// between polls while the line takes nothing).
void UartDriver::SendBreak(PortRef port) {
  serial.asyncStatus = status::kOk;
  const uint16_t base = port->baseAddr;
  const uint8_t lcr = In(base + uart::kLcr);
  // Interrupts stay off for the whole sequence, so the handler cannot slip another character in
  // between the steps.
  pc::InterruptGuard guard(machine.cpu);
  auto waitFor = [&](uint8_t bit) {
    while ((In(base + uart::kLsr) & bit) == 0) machine.Idle();
  };
  waitFor(uart::kLsrThre);
  // The zero byte serves as a timer. Once THR is empty again it is in the shift register; break is
  // then switched on, and TEMT marks the end of that character.
  Out(base + uart::kThr, 0);
  waitFor(uart::kLsrThre);
  Out(base + uart::kLcr, lcr | uart::kLcrBreak);
  waitFor(uart::kLsrTemt);
  Out(base + uart::kLcr, lcr);
}

// Changes the COM table, not a port that is already open. Zero for base, irq or vector means not
// given; an IRQ or vector given alone determines the other, and if both are given they are taken
// as they stand.
void UartDriver::ConfigureComPort(uint8_t com, uint16_t base, uint8_t irq, uint8_t vector) {
  serial.asyncStatus = status::kOk;
  if (com > kMaxCom) {
    serial.asyncStatus = status::kBadComOrBufferSize;
    return;
  }
  // Works on a copy, so a refused setting leaves the table unchanged.
  ComResources next = comTable[com];
  if (base != 0) next.base = base;
  if (irq != 0) {
    next.irq = irq;
    if (vector == 0) {
      // IRQ 5 gives vector 0x0D and IRQ 10 gives 0x72.
      next.vector = static_cast<uint8_t>(irq < 8 ? irq + kFirstPicVectors : irq + kSecondPicVectors);
    }
  }
  if (vector != 0) {
    next.vector = vector;
    if (irq == 0) {
      // Vector 0x0C gives IRQ 4 and 0x73 gives IRQ 11. A vector below 0x08 wraps to a large
      // number, for example 0x05 to 0xFD, and is refused by the check below.
      next.irq = static_cast<uint8_t>(vector <= kLastFirstPicVector ? vector - kFirstPicVectors
                                                                    : vector - kSecondPicVectors);
    }
  }
  // No interrupt controller has a line above 15.
  if (next.irq > kMaxIrq) {
    serial.asyncStatus = status::kBadComOrBufferSize;
    return;
  }
  comTable[com] = next;
  // Stops ChooseCom34 from overwriting this entry at the next open. The mode is shared, so setting
  // one of the two ports also fixes the other at its present entry.
  if (com == 2 || com == 3) comSelectMode = com_select::kKeep;
}

}  // namespace korva::comm
