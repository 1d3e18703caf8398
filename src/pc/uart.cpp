#include "pc/uart.h"

#include <cctype>

namespace korva::pc {

using namespace uart;

namespace {

constexpr std::array<std::string_view, 4> kModelNames{"8250B", "16450", "16550", "16550A"};
constexpr std::array<uint8_t, 4> kTriggerLevels{1, 4, 8, 14};

bool SameSettings(const LineSettings& a, const LineSettings& b) {
  return a.baud == b.baud && a.dataBits == b.dataBits && a.parity == b.parity &&
         a.stopBits == b.stopBits;
}

}  // namespace

std::optional<UartModel> UartModelFromName(std::string_view name) {
  for (size_t i = 0; i < kModelNames.size(); ++i) {
    const std::string_view known = kModelNames[i];
    if (known.size() != name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < known.size() && same; ++k) {
      same = std::toupper(static_cast<unsigned char>(name[k])) == known[k];
    }
    if (same) return static_cast<UartModel>(i);
  }
  return std::nullopt;
}

std::string_view UartModelName(UartModel model) { return kModelNames[static_cast<size_t>(model)]; }

Uart::Uart(UartModel model, uint16_t base, uint8_t irq, SerialLine& line, UartWiring wiring)
    : model(model), base(base), irq(irq), line(line), wiring(std::move(wiring)) {
  SampleModem();
  state.msr &= static_cast<uint8_t>(~kMsrChanges);  // the lines were already so at power-on
  UpdateInterrupt();
}

void Uart::Preset(uint32_t baud) {
  const uint32_t divisor = baud == 0 ? 0 : kClockBaud / baud;
  state.dll = static_cast<uint8_t>(divisor & 0xFF);
  state.dlm = static_cast<uint8_t>((divisor >> 8) & 0xFF);
  state.lcr = 0x03;
  state.mcr = kMcrDtr | kMcrRts | kMcrOut2;
  HandSettings();
  HandControl();
  UpdateInterrupt();
}

// ---------------------------------------------------------------------------------------------
// Interrupts

bool Uart::RxDataInterrupt() const {
  if (state.fifoEnabled) return state.rx.count >= state.trigger;
  return !state.rx.Empty();
}

void Uart::UpdateInterrupt() {
  const uint8_t ier = state.ier;
  uint8_t id = kIirNone;
  if ((ier & kIerLineStatus) != 0 && (state.lsrErrors & kLsrErrors) != 0) {
    id = kIirLineStatus;
  } else if ((ier & kIerRxData) != 0 && RxDataInterrupt()) {
    id = kIirRxData;
  } else if ((ier & kIerRxData) != 0 && state.timeoutPending) {
    id = kIirTimeout;
  } else if ((ier & kIerThrEmpty) != 0 && state.threPending) {
    id = kIirThrEmpty;
  } else if ((ier & kIerModem) != 0 && (state.msr & kMsrChanges) != 0) {
    id = kIirModem;
  }
  state.iir = id;
  // In loopback the OUT2 pin is held inactive, which on the PC board also disconnects the
  // IRQ line: the interrupt is identified but never reaches the 8259 (observed hardware).
  const bool gate = (state.mcr & kMcrOut2) != 0 && !Loopback();
  const bool level = gate && id != kIirNone;
  if (level != state.irqLine) {
    state.irqLine = level;
    if (wiring.irqChanged) wiring.irqChanged();
  }
}

// ---------------------------------------------------------------------------------------------
// Registers

uint8_t Uart::Read(uint8_t offset) {
  touched = true;
  const bool dlab = (state.lcr & kLcrDlab) != 0;
  uint8_t value = 0;
  bool emptyPoll = false;
  bool activity = false;
  switch (offset) {
    case kRbr:
      if (dlab) return state.dll;
      if (state.rx.Empty()) return state.lastReceived;
      state.lastReceived = state.rx.Pop().value;
      state.timeoutPending = false;
      state.readSincePump = true;
      RevealFront();
      value = state.lastReceived;
      activity = true;
      break;
    case kIer:
      return dlab ? state.dlm : state.ier;
    case kIir:
      value = state.iir;
      if (state.fifoEnabled) value |= model == UartModel::k16550A ? kIirFifoOn : kIirFifoOld;
      // Reading the identification of a THR-empty interrupt is its acknowledgement.
      if (state.iir == kIirThrEmpty) state.threPending = false;
      // Handlers and probes read the identification once each; a wait polls LSR or MSR.
      break;
    case kLcr:
      return state.lcr;
    case kMcr:
      return state.mcr;
    case kLsr: {
      value = state.lsrErrors;
      if (!state.rx.Empty()) value |= kLsrDataReady;
      // No shift register is modelled: a byte leaves the THR straight for the line.
      if (state.tx.Empty()) value |= kLsrThrEmpty | kLsrTxEmpty;
      if (state.fifoEnabled) {
        for (int i = 0; i < state.rx.count; ++i) {
          const LineByte& b = state.rx.slots[(state.rx.head + i) % kFifoSize];
          if ((b.errors & (kLsrParity | kLsrFraming | kLsrBreak)) != 0) value |= kLsrFifoError;
        }
      }
      state.lsrErrors = 0;
      // Nothing new: the same status as the last look, no error. A program that waits for THRE
      // with data standing in the receiver is waiting too, so data ready alone does not count.
      // A transmitter that the line will empty at the next boundary is not waited for.
      emptyPoll = (value & kLsrErrors) == 0 && value == state.lastLsr && !TransmitterMoves();
      state.lastLsr = value;
      break;
    }
    case kMsr:
      value = state.msr;
      state.msr &= static_cast<uint8_t>(~kMsrChanges);
      emptyPoll = (value & kMsrChanges) == 0;
      break;
    case kScr:
      // The 8250B has no scratch register: nothing drives the bus there, it reads high.
      return model == UartModel::k8250B ? 0xFF : state.scr;
    default:
      return 0xFF;
  }
  UpdateInterrupt();
  if (activity && wiring.activity) wiring.activity();
  if (offset == kRbr && wiring.delivered) wiring.delivered();
  if (emptyPoll && wiring.emptyPoll) wiring.emptyPoll();  // last: it may run the idle step
  return value;
}

bool Uart::HasWork() {
  if (TransmitterMoves()) return true;
  return MovesLineBytes() && !Loopback() && state.rx.count < Capacity() && line.InputHeld();
}

bool Uart::TransmitterMoves() {
  return !state.tx.Empty() && (Loopback() || (MovesLineBytes() && line.CanSend()));
}

void Uart::Write(uint8_t offset, uint8_t value) {
  touched = true;
  // A driver setting up or working its device is busy, not waiting: its status reads that
  // follow start a new run of empty polls, so no open, close or probe sleeps to the next tick.
  if (wiring.activity) wiring.activity();
  const bool dlab = (state.lcr & kLcrDlab) != 0;
  switch (offset) {
    case kThr:
      if (dlab) {
        state.dll = value;
        return;
      }
      if (state.tx.count < Capacity()) {
        state.tx.Push(value);
      } else if (!state.fifoEnabled) {
        state.tx.Back() = value;  // the holding register is overwritten; a full FIFO drops it
      }
      state.threPending = false;
      break;
    case kIer: {
      if (dlab) {
        state.dlm = value;
        return;
      }
      const uint8_t was = state.ier;
      state.ier = value & kIerMask;
      const bool thrOn = (state.ier & kIerThrEmpty) != 0;
      if (!thrOn) {
        state.threPending = false;
      } else if ((was & kIerThrEmpty) == 0 && state.tx.Empty()) {
        state.threPending = true;  // enabling it while the THR is empty raises it at once
      }
      break;
    }
    case kFcr:
      if (!HasFifo()) return;  // the older chips have no register here
      WriteFifoControl(value);
      break;
    case kLcr: {
      const uint8_t was = state.lcr;
      state.lcr = value;
      if ((value & kLcrBreak) != 0 && (was & kLcrBreak) == 0) {
        if (Loopback()) {
          Receive(LineByte{0, line_error::kBreak | line_error::kFraming});
        } else {
          line.SendBreak();
        }
      }
      // Divisor and format go to the line once the divisor latch is closed again.
      if ((value & kLcrDlab) == 0) HandSettings();
      break;
    }
    case kMcr:
      WriteModemControl(value);
      break;
    case kLsr:  // factory test only: writes are ignored
    case kMsr:
      return;
    case kScr:
      if (model != UartModel::k8250B) state.scr = value;
      return;
    default:
      return;
  }
  UpdateInterrupt();
}

void Uart::WriteFifoControl(uint8_t value) {
  const bool enable = (value & kFcrEnable) != 0;
  const bool hadTx = !state.tx.Empty();
  if (enable != state.fifoEnabled) {
    // Switching the FIFO mode resets both FIFOs.
    state.fifoEnabled = enable;
    state.rx.Clear();
    state.tx.Clear();
    state.timeoutPending = false;
  }
  // The other bits take effect only together with the enable bit.
  if (enable) {
    if ((value & kFcrClearRx) != 0) {
      state.rx.Clear();
      state.timeoutPending = false;
    }
    if ((value & kFcrClearTx) != 0) state.tx.Clear();
    state.trigger = kTriggerLevels[(value & kFcrTrigger) >> 6];
  }
  if (hadTx && state.tx.Empty() && (state.ier & kIerThrEmpty) != 0) state.threPending = true;
}

void Uart::WriteModemControl(uint8_t value) {
  state.mcr = value & kMcrMask;
  modemLooked = false;  // out of loopback the line's own lines count again
  HandControl();
  SampleModem();  // in loopback the inputs follow the outputs at once
}

// ---------------------------------------------------------------------------------------------
// The line

void Uart::HandSettings() {
  const uint32_t divisor = uint32_t{state.dlm} << 8 | state.dll;
  LineSettings s;
  s.baud = divisor == 0 ? 0 : kClockBaud / divisor;
  s.dataBits = static_cast<uint8_t>((state.lcr & kLcrWordLength) + 5);
  s.stopBits = (state.lcr & kLcrStopBits) != 0 ? 2 : 1;
  switch (state.lcr & (kLcrParity | kLcrEvenParity | kLcrStickParity)) {
    case kLcrParity: s.parity = 'O'; break;
    case kLcrParity | kLcrEvenParity: s.parity = 'E'; break;
    case kLcrParity | kLcrStickParity: s.parity = 'M'; break;
    case kLcrParity | kLcrEvenParity | kLcrStickParity: s.parity = 'S'; break;
    default: s.parity = 'N'; break;
  }
  if (handedSettings && SameSettings(*handedSettings, s)) return;
  handedSettings = s;
  line.SetSettings(s);
}

void Uart::HandControl() {
  // In loopback the modem control outputs are held inactive: the line sees DTR and RTS down.
  const uint8_t control = Loopback() ? 0 : state.mcr & (kMcrDtr | kMcrRts);
  if (handedControl == control) return;
  handedControl = control;
  line.SetControl((control & kMcrDtr) != 0, (control & kMcrRts) != 0);
}

void Uart::SampleModem() {
  uint8_t now = 0;
  if (Loopback()) {
    const uint8_t mcr = state.mcr;
    if ((mcr & kMcrRts) != 0) now |= kMsrCts;
    if ((mcr & kMcrDtr) != 0) now |= kMsrDsr;
    if ((mcr & kMcrOut1) != 0) now |= kMsrRi;
    if ((mcr & kMcrOut2) != 0) now |= kMsrDcd;
  } else {
    // A tracked line whose modem lines cannot have moved since the last look shows the same.
    if (line.ModemTracked() && modemLooked && line.ModemGeneration() == modemLookedAt) return;
    modemLooked = line.ModemTracked();
    modemLookedAt = line.ModemGeneration();
    const ModemLines m = line.Modem();
    if (m.cts) now |= kMsrCts;
    if (m.dsr) now |= kMsrDsr;
    if (m.ri) now |= kMsrRi;
    if (m.dcd) now |= kMsrDcd;
  }
  const uint8_t was = state.msr & 0xF0;
  if (now == was) return;
  const uint8_t changed = now ^ was;
  uint8_t deltas = 0;
  if ((changed & kMsrCts) != 0) deltas |= kMsrDeltaCts;
  if ((changed & kMsrDsr) != 0) deltas |= kMsrDeltaDsr;
  if ((changed & kMsrDcd) != 0) deltas |= kMsrDeltaDcd;
  if ((was & kMsrRi) != 0 && (now & kMsrRi) == 0) deltas |= kMsrRingEnded;
  state.msr = static_cast<uint8_t>(now | (state.msr & kMsrChanges) | deltas);
}

// A byte from the line (or the loopback) enters the receiver.
void Uart::Receive(const LineByte& b) {
  if ((b.errors & line_error::kOverrun) != 0) state.lsrErrors |= kLsrOverrun;
  if (state.rx.count >= Capacity()) {
    // The holding register is overwritten; in FIFO mode the new character is lost and the
    // FIFO kept.
    state.lsrErrors |= kLsrOverrun;
    if (!state.fifoEnabled) {
      state.rx.Back() = b;
      RevealFront();
    }
    return;
  }
  state.rx.Push(b);
  state.timeoutPending = false;
  if (state.rx.count == 1) RevealFront();
}

// Parity, framing and break show in the LSR when their byte is the next one to read.
void Uart::RevealFront() {
  if (state.rx.Empty()) return;
  state.lsrErrors |= state.rx.Front().errors & (kLsrParity | kLsrFraming | kLsrBreak);
}

void Uart::Step() {
  bool moved = false;
  const uint8_t msrWas = state.msr;
  const bool wasThre = state.threPending;
  const uint8_t rxWas = state.rx.count;
  const uint8_t errorsWas = state.lsrErrors;

  if (!state.tx.Empty()) {
    if (Loopback()) {
      while (!state.tx.Empty()) Receive(LineByte{state.tx.Pop(), line_error::kNone});
    } else if (MovesLineBytes()) {
      while (!state.tx.Empty() && line.CanSend() && line.Send(state.tx.Front())) {
        state.tx.Pop();
        moved = true;
        ++state.receiveTime;
      }
    }
    if (state.tx.Empty()) state.threPending = true;
  }

  // The line's bytes come in at a pump (Intake), and while the transmitter sends: a character
  // sent takes the time in which one could be received. Between two pumps no other time passes
  // for the receiver, so the accesses of one probe sequence never see a byte arrive.
  if (Loopback() || !MovesLineBytes()) {
    ArmTimeout();
  } else if (state.receiveTime > 0) {
    moved = TakeFromLine(state.receiveTime) || moved;
  }

  SampleModem();
  if ((state.msr & 0xF0) != (msrWas & 0xF0)) moved = true;

  if (state.msr != msrWas || state.threPending != wasThre || state.rx.count != rxWas ||
      state.lsrErrors != errorsWas || state.timeoutPending) {
    UpdateInterrupt();
  }
  if (moved && wiring.activity) wiring.activity();
}

void Uart::ArmTimeout() {
  if (state.fifoEnabled && !state.rx.Empty() && state.rx.count < state.trigger) {
    state.timeoutPending = true;
  }
}

bool Uart::TakeFromLine(int most) {
  bool took = false;
  while (most > 0 && state.rx.count < Capacity()) {
    const std::optional<LineByte> b = line.Receive();
    if (!b) {
      ArmTimeout();
      break;
    }
    Receive(*b);
    took = true;
    --most;
  }
  state.receiveTime = 0;
  return took;
}

bool Uart::Intake() {
  if (Loopback() || !MovesLineBytes()) return false;
  const bool took = TakeFromLine(kFifoSize);
  UpdateInterrupt();
  if (took && wiring.activity) wiring.activity();
  return took;
}

void Uart::TimePassed() {
  const bool full = state.rx.count >= Capacity();
  const bool leftUnread = full && state.fullAtPump && !state.readSincePump;
  state.fullAtPump = full;
  state.readSincePump = false;
  if (!leftUnread || Loopback() || !MovesLineBytes()) return;
  const std::optional<LineByte> b = line.Receive();
  if (!b) return;
  Receive(*b);
  UpdateInterrupt();
  if (wiring.activity) wiring.activity();
}

}  // namespace korva::pc
