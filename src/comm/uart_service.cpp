// src/comm/uart_service.cpp
#include "comm/uart_service.h"

#include "comm/uart_driver.h"
#include "pc/machine.h"

namespace korva::comm {

namespace {

constexpr uint8_t kIirCauseBits = 0x06;
constexpr uint8_t kIirLineStatus = 0x06;
constexpr uint8_t kIirReceived = 0x04;
constexpr uint8_t kIirTransmitEmpty = 0x02;
constexpr uint8_t kModemChangeBits = 0x0B;  // CTS, DSR and DCD changed
constexpr uint8_t kLsrOverrun = 0x02, kLsrParity = 0x04, kLsrFraming = 0x08;
constexpr uint8_t kLsrErrorBits = kLsrOverrun | kLsrParity | kLsrFraming;
constexpr uint8_t kLsrReceiveErrors = kLsrErrorBits | 0x10;  // and break
constexpr uint16_t kErrorClass = 10000;
constexpr uint16_t kMinThreshold = 10;

uint8_t* Advance(uint8_t* at, uint8_t* start, uint8_t* end) {
  ++at;
  return at == end ? start : at;
}

}  // namespace

UartService::UartService(Serial& serial) : serial(serial) {
  for (uint8_t k = 1; k < entries.size(); ++k) {
    entries[k] = [this, k](pc::Registers&) {
      if (PortRef port = this->serial.portList[k]) UartInterrupt(port);
    };
  }
}

uint8_t UartService::In(PortRef port, uint16_t offset) {
  return serial.machine.bus.In(static_cast<uint16_t>(port->baseAddr + offset));
}

void UartService::Out(PortRef port, uint16_t offset, uint8_t value) {
  serial.machine.bus.Out(static_cast<uint16_t>(port->baseAddr + offset), value);
}

// Runs with interrupts disabled, from an interrupt entry.
void UartService::UartInterrupt(PortRef port) {
  for (uint8_t iir = In(port, uart::kIir); (iir & uart::kIirNonePending) == 0;
       iir = In(port, uart::kIir)) {
    switch (iir & kIirCauseBits) {
      case kIirLineStatus:
        port->lineStatus |= In(port, uart::kLsr);
        break;
      case kIirReceived:
        Receive(port, iir);
        break;
      case kIirTransmitEmpty:
        TransmitterEmpty(port);
        break;
      default:
        ModemChange(port);
        break;
    }
  }
  if ((port->options & option::kSecondController) != 0) {
    serial.machine.bus.Out(uart::kPic2Command, uart::kEoi);
  }
  serial.machine.bus.Out(uart::kPic1Command, uart::kEoi);
  // A condition still pending raises the line afresh; the 8250B would not take the rewrite.
  if (!port->is8250B) {
    const uint8_t ier = In(port, uart::kIer);
    Out(port, uart::kIer, 0);
    Out(port, uart::kIer, ier);
  }
}

void UartService::Receive(PortRef port, uint8_t iir) {
  for (;;) {
    const uint8_t c = In(port, uart::kRbr);
    bool store = true;
    if ((port->swFlowOpts & sw_flow::kObeyRemote) != 0) {
      if (c == port->xoffChar) {
        port->txHeldByXoff = true;
        store = false;
      } else if (c == port->xonChar) {
        port->txHeldByXoff = false;
        if (port->outCount > 0) ResumeTransmit(port);
        store = false;
      }
    }
    if (store) {
      HoldRemote(port);
      if (port->inCount >= port->inSize) {
        ++port->overflowCount;
        return;  // the handler's loop takes whatever still waits
      }
      *port->inHead = c;
      ++port->inCount;
      port->inHead = Advance(port->inHead, port->inStart, port->inEnd);
    }
    if ((iir & uart::kIirFifoBits) == 0) return;
    const uint8_t lsr = In(port, uart::kLsr);
    port->lineStatus |= lsr;
    if ((lsr & uart::kLsrDataReady) == 0) return;
  }
}

// The thresholds compare with the characters already stored, before this one.
void UartService::HoldRemote(PortRef port) {
  if ((port->swFlowOpts & sw_flow::kHoldRemote) != 0 && port->inCount >= port->swStopAt &&
      !port->xoffSent) {
    port->xoffSent = true;
    SendNow(port, port->xoffChar);
  }
  if ((port->rxFlowLines & (uart::kMcrDtr | uart::kMcrRts)) != 0 &&
      port->inCount >= port->hwStopAt && !port->rxHeld) {
    port->mcrShadow ^= port->rxFlowLines;
    port->rxHeld = true;
    Out(port, uart::kMcr, port->mcrShadow);
  }
}

void UartService::TransmitterEmpty(PortRef port) {
  port->txIdle = true;
  port->lineStatus |= In(port, uart::kLsr);
  if (port->outCount > 0 && port->txFlowState == 0) {
    TransmitNext(port);
  } else {
    Out(port, uart::kIer, uart::kIerNoTransmit);
    port->threArmed = false;
  }
}

void UartService::ModemChange(PortRef port) {
  port->modemStatus = static_cast<uint8_t>(In(port, uart::kMsr) |
                                           (port->modemStatus & kModemChangeBits));
  // A CTS or DSR change may end a hold.
  if (port->outCount > 0) ResumeTransmit(port);
}

// After an XON or a modem line change. An idle transmitter is started at once. A byte in
// flight has its THR-empty interrupt still to come, which sends the next one: waiting for THRE
// here instead would hang on a line that takes nothing (often the very change that dropped
// CTS), so the hold is only forgotten and that interrupt looks at the lines again.
void UartService::ResumeTransmit(PortRef port) {
  if (port->txIdle) {
    TransmitNext(port);
  } else {
    port->txFlowState = 0;
  }
}

// Always entered with interrupts disabled.
void UartService::TransmitNext(PortRef port) {
  if (((port->modemStatus ^ port->msrExpected) & port->msrWatched) != 0) {
    port->txFlowState = 1;
    return;
  }
  if ((port->swFlowOpts & sw_flow::kObeyRemote) != 0 && port->txHeldByXoff) {
    port->txFlowState = 2;
    return;
  }
  Out(port, uart::kIer, uart::kIerAll);
  port->threArmed = true;
  SendNow(port, *port->outTail);
  port->txFlowState = 0;
  --port->outCount;
  port->outTail = Advance(port->outTail, port->outStart, port->outEnd);
}

// The wait has no time limit. The byte ahead normally leaves at once; on a line that takes
// nothing for a while the machine idles between polls, so the host can take what the line has
// gathered, instead of the wait spinning.
// A receive error that these reads of the LSR find is kept for the next ReadChar.
void UartService::SendNow(PortRef port, uint8_t c) {
  if (port->threArmed) port->txIdle = false;
  for (;;) {
    const uint8_t lsr = In(port, uart::kLsr);
    port->lineStatus |= lsr & kLsrReceiveErrors;
    if ((lsr & uart::kLsrThre) != 0) break;
    serial.machine.Idle();
  }
  Out(port, uart::kThr, c);
}

void UartService::WriteChar(PortRef port, uint8_t c) {
  serial.asyncStatus = status::kOk;
  if (port->outCount >= port->outSize) {
    serial.driver.ReportError(port, status::kBufferFull);
    return;
  }
  pc::InterruptGuard guard(serial.machine.cpu);
  *port->outHead = c;
  ++port->outCount;
  port->outHead = Advance(port->outHead, port->outStart, port->outEnd);
  StartTransmit(port);
}

// An empty ring has nothing to start with.
void UartService::StartTransmit(PortRef port) {
  pc::InterruptGuard guard(serial.machine.cpu);
  if (port->txIdle && port->outCount > 0) TransmitNext(port);
}

void UartService::ReadChar(PortRef port, uint8_t& c) {
  serial.asyncStatus = status::kOk;
  if (port->inCount == 0) {
    c = 0xFF;
    serial.driver.ReportError(port, status::kNoCharWaitingFossil);
    serial.asyncStatus = status::kNoCharWaitingUart;
    return;
  }
  c = *port->inTail;
  port->inTail = Advance(port->inTail, port->inStart, port->inEnd);
  --port->inCount;  // one step: no instruction boundary inside

  uint16_t code = 0;
  if ((port->lineStatus & kLsrOverrun) != 0) {
    code = status::kOverrun - kErrorClass;
  } else if ((port->lineStatus & kLsrParity) != 0) {
    code = status::kParityError - kErrorClass;
  } else if ((port->lineStatus & kLsrFraming) != 0) {
    code = status::kFramingError - kErrorClass;
  }
  if (code != 0) {
    port->lineStatus &= static_cast<uint8_t>(~kLsrErrorBits);
  } else if (port->overflowCount > 0) {
    code = status::kBufferFull - kErrorClass;
    port->overflowCount = 0;
  }
  if (code != 0) serial.driver.ReportError(port, static_cast<uint16_t>(code + kErrorClass));

  if (port->rxFlowLines != 0 && port->rxHeld && port->inCount < port->hwResumeAt) {
    port->mcrShadow ^= port->rxFlowLines;
    Out(port, uart::kMcr, port->mcrShadow);
    port->rxHeld = false;
  }
  if (port->swFlowOpts != 0 && port->xoffSent && port->inCount < port->swResumeAt) {
    port->xoffSent = false;
    // Straight to the UART, with no interrupt between the THRE test and the write: the handler
    // could fill the THR there, and the XON would overwrite that byte.
    pc::InterruptGuard guard(serial.machine.cpu);
    SendNow(port, port->xonChar);
  }
}

void UartService::PeekChar(PortRef port, uint8_t& c, uint16_t n) {
  serial.asyncStatus = status::kOk;
  // There is no 0th character, and none beyond the ring's size will ever wait: both are the
  // caller's mistake. A position inside the ring that nothing has reached yet is "not yet".
  if (n == 0 || n > port->inSize) {
    serial.driver.ReportError(port, status::kBadPeekOrFlow);
  } else if (port->inCount < n) {
    c = 0xFF;
    serial.driver.ReportError(port, status::kNoCharWaitingFossil);
    serial.asyncStatus = status::kNoCharWaitingUart;
  } else {
    const size_t ahead = static_cast<size_t>(port->inEnd - port->inTail);
    const size_t skip = n - 1u;
    c = skip < ahead ? port->inTail[skip] : port->inStart[skip - ahead];
  }
}

bool UartService::CharReady(PortRef port) { return port->inCount > 0; }

bool UartService::TransmitReady(PortRef port) { return port->outCount < port->outSize; }

void UartService::BufferStatus(PortRef port, uint16_t& inFree, uint16_t& outFree,
                               uint16_t& inUsed, uint16_t& outUsed) {
  inFree = static_cast<uint16_t>(port->inSize - port->inCount);
  outFree = static_cast<uint16_t>(port->outSize - port->outCount);
  inUsed = port->inCount;
  outUsed = port->outCount;
}

void UartService::FlushBuffers(PortRef port, bool input, bool output) {
  if (input) {
    {
      pc::InterruptGuard guard(serial.machine.cpu);
      port->inTail = port->inHead;
      port->inCount = 0;
    }
    if (port->rxHeld) {
      port->rxHeld = false;
      // Each line goes back to its released level; the other stays as the shadow has it now,
      // after the first change.
      auto shadowHas = [port](uint8_t line) { return (port->mcrShadow & line) != 0; };
      auto released = [port](uint8_t line) { return (port->mcrNormal & line) != 0; };
      if ((port->rxFlowLines & uart::kMcrDtr) != 0) {
        serial.driver.SetModem(port, released(uart::kMcrDtr), shadowHas(uart::kMcrRts));
      }
      if ((port->rxFlowLines & uart::kMcrRts) != 0) {
        serial.driver.SetModem(port, shadowHas(uart::kMcrDtr), released(uart::kMcrRts));
      }
    }
    if (port->swFlowOpts != 0 && port->xoffSent) {
      port->xoffSent = false;
      WriteChar(port, port->xonChar);
    }
  }
  if (output) {
    pc::InterruptGuard guard(serial.machine.cpu);
    port->outTail = port->outHead;
    port->outCount = 0;
  }
}

void UartService::SetHardwareFlow(PortRef port, bool enable, uint16_t stopAt, uint16_t resumeAt,
                                  uint16_t options) {
  serial.asyncStatus = status::kOk;
  if (!enable) {
    // A remote that is being held stays held until the lines are set again.
    port->rxFlowLines = 0;
    port->msrWatched = 0;
    return;
  }
  if (options == 0) {
    serial.driver.ReportError(port, status::kBadPeekOrFlow);
    return;
  }
  if ((options & (hw_flow::kHoldWithDtr | hw_flow::kHoldWithRts)) != 0 &&
      !(stopAt >= kMinThreshold && stopAt <= port->inSize && resumeAt >= kMinThreshold &&
        resumeAt <= stopAt)) {
    serial.driver.ReportError(port, status::kFlowThresholds);
    return;
  }
  uint8_t expected = 0, watched = 0;
  if ((options & hw_flow::kSendOnDsr) != 0) {
    watched |= 0x20;
    expected |= 0x20;
    if ((options & hw_flow::kDsrLow) != 0) expected &= static_cast<uint8_t>(~0x20);
  }
  if ((options & hw_flow::kSendOnCts) != 0) {
    watched |= 0x10;
    expected |= 0x10;
    if ((options & hw_flow::kCtsLow) != 0) expected &= static_cast<uint8_t>(~0x10);
  }
  uint8_t normal = 0, lines = 0;
  if ((options & hw_flow::kHoldWithDtr) != 0) {
    normal |= uart::kMcrDtr;
    lines |= uart::kMcrDtr;
    if ((options & hw_flow::kDtrReleasedLow) != 0) normal &= static_cast<uint8_t>(~uart::kMcrDtr);
  }
  if ((options & hw_flow::kHoldWithRts) != 0) {
    normal |= uart::kMcrRts;
    lines |= uart::kMcrRts;
    if ((options & hw_flow::kRtsReleasedLow) != 0) normal &= static_cast<uint8_t>(~uart::kMcrRts);
  }
  port->msrExpected = expected;
  port->msrWatched = watched;
  port->mcrNormal = normal;
  port->rxFlowLines = lines;
  port->hwStopAt = stopAt;
  port->hwResumeAt = resumeAt;
}

uint8_t UartService::HardwareFlowState(PortRef port) {
  if (port->rxFlowLines == 0 && port->msrWatched == 0) return 0;
  const bool sendHeld = port->txFlowState == 1;
  if (port->rxHeld && sendHeld) return 4;
  if (sendHeld) return 2;
  if (port->rxHeld) return 3;
  return 1;
}

void UartService::SetSoftwareFlow(PortRef port, bool enable, uint16_t stopAt, uint16_t resumeAt,
                                  uint16_t options) {
  serial.asyncStatus = status::kOk;
  if (!enable) {
    port->swFlowOpts = 0;
    return;
  }
  if ((options & sw_flow::kHoldRemote) != 0 &&
      !(stopAt >= kMinThreshold && stopAt <= port->inSize && resumeAt >= kMinThreshold &&
        resumeAt <= stopAt)) {
    serial.driver.ReportError(port, status::kFlowThresholds);
    return;
  }
  port->swFlowOpts = static_cast<uint8_t>(options);
  port->swStopAt = stopAt;
  port->swResumeAt = resumeAt;
  port->txHeldByXoff = false;
  port->xoffSent = false;
}

uint8_t UartService::SoftwareFlowState(PortRef port) {
  if (port->swFlowOpts == 0) return 0;
  if (port->xoffSent && port->txHeldByXoff) return 4;
  if (port->xoffSent) return 3;
  if (port->txHeldByXoff) return 2;
  return 1;
}

void UartService::SetFlowChars(PortRef port, uint8_t xon, uint8_t xoff, bool release) {
  if (release && port->txHeldByXoff) {
    port->txHeldByXoff = false;
    // A flow character of ours may still be in the chip: its THR-empty interrupt goes on then.
    pc::InterruptGuard guard(serial.machine.cpu);
    if (port->outCount > 0) ResumeTransmit(port);
  }
  if (xon != xoff) {
    port->xonChar = xon;
    port->xoffChar = xoff;
  }
}

}  // namespace korva::comm
