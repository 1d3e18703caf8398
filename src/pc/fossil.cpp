#include "pc/fossil.h"

#include <algorithm>
#include <string>

#include "pc/machine.h"

namespace korva::pc {

namespace {

constexpr uint32_t kBaudOfCode[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
constexpr uint8_t kTimedOut = 0x80;  // AH of a send that could not wait for room any longer
constexpr int64_t kOutputWaitLimitMicros = 60'000'000;
constexpr uint8_t kInfoMinorRevision = 1;
constexpr uint8_t kScreenWidth = 80;
constexpr uint8_t kScreenHeight = 25;
constexpr char kIdentity[] = "KORVA machine serial driver, revision 5 interface";

// The remote is held once the receive buffer is three quarters full and let go at a quarter.
constexpr size_t kHoldAt = fossil::kReceiveBufferSize * 3 / 4;
constexpr size_t kReleaseAt = fossil::kReceiveBufferSize / 4;

}  // namespace

uint32_t FossilBaud(uint8_t parameters) { return kBaudOfCode[parameters >> 5]; }

LineSettings FossilLineSettings(uint8_t parameters) {
  LineSettings s;
  s.baud = FossilBaud(parameters);
  switch ((parameters >> 3) & 0x03) {
    case 1: s.parity = 'O'; break;
    case 3: s.parity = 'E'; break;
    default: s.parity = 'N'; break;
  }
  s.stopBits = (parameters & 0x04) != 0 ? 2 : 1;
  s.dataBits = static_cast<uint8_t>((parameters & 0x03) + 5);
  return s;
}

uint8_t FossilBaudCodeFor(uint32_t baud) {
  if (baud >= 38400) return 1;
  if (baud >= 19200) return 0;
  for (uint8_t code = 7; code >= 3; --code) {
    if (baud >= kBaudOfCode[code]) return code;
  }
  return 2;
}

Fossil::Fossil(Machine& machine) : machine(machine) {}

void Fossil::ServePort(uint8_t port, SerialLine& line, uint32_t baud,
                       std::function<void(bool taken)> lineTaken) {
  if (port >= ports.size()) return;
  Port& p = ports[port];
  if (p.initialised && p.lineTaken) p.lineTaken(false);
  p = Port{};
  p.line = &line;
  p.lineTaken = std::move(lineTaken);
  p.parameters = static_cast<uint8_t>(FossilBaudCodeFor(baud) << 5 | 0x03);  // 8N1
}

void Fossil::Install() {
  if (installed) return;
  installed = true;
  const uint32_t identity = Linear(fossil::kResidentSegment, 0);
  for (uint32_t i = 0; i < sizeof kIdentity; ++i) {
    machine.memory.Write8(identity + i, static_cast<uint8_t>(kIdentity[i]));
  }
  previous = machine.cpu.GetVector(0x14);
  machine.cpu.SetVector(0x14, [this](Registers& r) { Service(r); });
  machine.AddPump([this] { Transfer(); });
}

Fossil::Port* Fossil::Served(uint16_t dx) {
  if (dx >= ports.size() || ports[dx].line == nullptr) return nullptr;
  return &ports[dx];
}

void Fossil::Service(Registers& r) {
  Port* served = Served(r.dx);
  if (served == nullptr) {
    if (previous) previous(r);
    return;
  }
  Port& p = *served;
  switch (r.ah()) {
    case fossil::kSetLine: SetLine(p, r); break;
    case fossil::kSendWait: SendWaiting(p, r); break;
    case fossil::kReceiveWait: ReceiveWaiting(p, r); break;
    case fossil::kStatus:
      TransferPort(p);
      r.ax = StatusWord(p);
      if ((r.ah() & fossil::kDataWaiting) == 0) machine.NoteEmptyPoll();
      break;
    case fossil::kInit: Init(p, r); break;
    case fossil::kDeinit: Deinit(p); break;
    case fossil::kDtr:
      p.dtr = (r.al() & 0x01) != 0;
      UpdateControlLines(p);
      break;
    case fossil::kDrainOutput: DrainOutput(p); break;
    case fossil::kPurgeOutput: p.transmit.clear(); break;
    case fossil::kPurgeInput:
      // What has come in so far goes, whether it is in the buffer yet or still in the line.
      TransferPort(p);
      p.receive.clear();
      HoldRemote(p);
      break;
    case fossil::kSendNoWait:
      TransferPort(p);
      r.ax = Queue(p, r.al()) ? 1 : 0;
      TransferPort(p);
      break;
    case fossil::kPeek: Peek(p, r); break;
    case fossil::kFlowControl:
      p.flow = r.al() & (fossil::kObeyXoff | fossil::kCtsRts | fossil::kSendXoff);
      if ((p.flow & fossil::kObeyXoff) == 0) p.heldByXoff = false;
      TransferPort(p);
      break;
    case fossil::kReadBlock: ReadBlock(p, r); break;
    case fossil::kWriteBlock: WriteBlock(p, r); break;
    case fossil::kBreak:
      TransferPort(p);
      if (r.al() == 1) p.line->SendBreak();
      break;
    case fossil::kDriverInfo: DriverInfo(p, r); break;
    default:
      if (previous) previous(r);
      break;
  }
}

void Fossil::Transfer() {
  for (Port& p : ports) {
    if (p.line != nullptr) TransferPort(p);
  }
}

// Every call runs through here (a status call for each character a program shows), so each
// step runs only when it has something to do.
inline void Fossil::TransferPort(Port& p) {
  // Only an initialised port takes the caller's bytes; until then they wait in the line.
  if (p.initialised) TakeFromLine(p);
  if (!p.transmit.empty()) SendToLine(p);
  // Without flow control of its own the driver neither holds the remote nor has it to let go.
  if ((p.flow & (fossil::kSendXoff | fossil::kCtsRts)) != 0 || p.xoffSent || p.rtsHeld) {
    HoldRemote(p);
  }
}

// While the buffer is full the caller's bytes wait in the line, so none is lost. Most calls
// find nothing: the loop only asks.
void Fossil::TakeFromLine(Port& p) {
  while (p.receive.size() < fossil::kReceiveBufferSize) {
    const std::optional<LineByte> b = p.line->Receive();
    if (!b) return;
    Take(p, *b);
  }
}

void Fossil::Take(Port& p, LineByte b) {
  machine.NoteActivity();
  if ((p.flow & fossil::kObeyXoff) != 0 && (b.value == kXoff || b.value == kXon)) {
    p.heldByXoff = b.value == kXoff;
    return;
  }
  p.errors |= b.errors & (fossil::kOverrun | fossil::kParity | fossil::kFraming |
                          fossil::kBreakSeen);
  p.receive.push_back(b.value);
}

// A line that takes nothing (a caller who stops reading) leaves the bytes in the buffer.
void Fossil::SendToLine(Port& p) {
  while (!p.transmit.empty()) {
    if (p.heldByXoff) return;
    if ((p.flow & fossil::kCtsRts) != 0 && !Lines(p).cts) return;
    if (!p.line->Send(p.transmit.front())) return;
    p.transmit.pop_front();
    machine.NoteActivity();
  }
}

void Fossil::HoldRemote(Port& p) {
  const bool full = p.receive.size() >= kHoldAt;
  const bool drained = p.receive.size() <= kReleaseAt;
  const bool byXoff = (p.flow & fossil::kSendXoff) != 0;
  if (byXoff && full && !p.xoffSent) {
    p.xoffSent = p.line->Send(kXoff);
  } else if (p.xoffSent && (drained || !byXoff)) {
    p.xoffSent = !p.line->Send(kXon);
  }
  const bool byRts = (p.flow & fossil::kCtsRts) != 0;
  const bool holdRts = byRts && (full || (p.rtsHeld && !drained));
  if (holdRts != p.rtsHeld) {
    p.rtsHeld = holdRts;
    UpdateControlLines(p);
  }
}

void Fossil::UpdateControlLines(Port& p) { p.line->SetControl(p.dtr, p.rts && !p.rtsHeld); }

inline uint8_t Fossil::LineStatus(Port& p) {
  uint8_t status = p.errors;
  p.errors = 0;  // reported once, as a UART's line status register does
  if (!p.receive.empty()) status |= fossil::kDataWaiting;
  if (p.transmit.size() < fossil::kTransmitBufferSize) status |= fossil::kRoomToSend;
  if (p.transmit.empty()) status |= fossil::kOutputEmpty;
  return status;
}

// Every call answers with the modem lines: a tracked line whose lines cannot have moved since
// the last look shows the same without a look.
inline void Fossil::LookAtModem(Port& p) {
  const SerialLine& line = *p.line;
  if (p.modemLooked && line.ModemGeneration() == p.modemLookedAt) return;
  p.modemLooked = line.ModemTracked();
  p.modemLookedAt = line.ModemGeneration();
  const ModemLines lines = p.line->Modem();
  p.modem = lines;
  p.modemStatus = static_cast<uint8_t>(fossil::kAlwaysSet | (lines.cts ? fossil::kCts : 0) |
                                       (lines.dsr ? fossil::kDsr : 0) |
                                       (lines.ri ? fossil::kRing : 0) |
                                       (lines.dcd ? fossil::kCarrier : 0));
}

inline ModemLines Fossil::Lines(Port& p) {
  LookAtModem(p);
  return p.modem;
}

inline uint8_t Fossil::ModemStatus(Port& p) {
  LookAtModem(p);
  return p.modemStatus;
}

bool Fossil::CarrierUp(Port& p) { return Lines(p).dcd; }

bool Fossil::Queue(Port& p, uint8_t c) {
  if (p.transmit.size() >= fossil::kTransmitBufferSize) return false;
  p.transmit.push_back(c);
  machine.NoteActivity();
  return true;
}

void Fossil::SetLine(Port& p, Registers& r) {
  p.parameters = r.al();
  p.line->SetSettings(FossilLineSettings(p.parameters));
  TransferPort(p);
  r.ax = StatusWord(p);
}

// Waits for room while a caller is there to drain the buffer; with the carrier gone the
// character is refused and the time-out bit says so.
void Fossil::SendWaiting(Port& p, Registers& r) {
  const uint8_t c = r.al();
  TransferPort(p);
  WaitWhile(p, [&p] { return p.transmit.size() >= fossil::kTransmitBufferSize; });
  const bool taken = Queue(p, c);
  TransferPort(p);
  r.ax = StatusWord(p);
  if (!taken) r.SetAh(r.ah() | kTimedOut);
}

void Fossil::ReceiveWaiting(Port& p, Registers& r) {
  TransferPort(p);
  while (p.receive.empty()) {
    if (!p.initialised || !CarrierUp(p)) {
      r.ax = fossil::kNothingReceived;
      return;
    }
    machine.Idle();
  }
  r.ax = p.receive.front();  // AH 0: a character
  p.receive.pop_front();
  machine.NoteActivity();
  TransferPort(p);
}

void Fossil::Init(Port& p, Registers& r) {
  if (!p.initialised && p.lineTaken) p.lineTaken(true);
  p.initialised = true;
  p.flow = 0;
  p.heldByXoff = false;
  p.xoffSent = false;
  p.rtsHeld = false;
  p.dtr = true;
  p.rts = true;
  UpdateControlLines(p);
  TransferPort(p);
  r.ax = fossil::kSignature;
  r.SetBl(fossil::kHighestFunction);
  r.SetBh(fossil::kRevision);
}

// DTR stays as it is: the caller stays on the line for the next program, and so do the
// caller's bytes that the program left unread.
void Fossil::Deinit(Port& p) {
  TransferPort(p);
  if (!p.receive.empty()) {
    p.line->PutBack(p.receive.Contents());
    p.receive.clear();
  }
  if (p.initialised && p.lineTaken) p.lineTaken(false);
  p.initialised = false;
}

void Fossil::DrainOutput(Port& p) {
  TransferPort(p);
  WaitWhile(p, [&p] { return !p.transmit.empty(); });
}

// A caller who stops reading must not hang the node: a wait for room ends with the carrier,
// and after a minute in any case. The clock is read only when there is something to wait for:
// a send runs through here for every character.
template <typename Blocked>
void Fossil::WaitWhile(Port& p, Blocked blocked) {
  if (!blocked()) return;
  const int64_t until = machine.clock.NowMicros() + kOutputWaitLimitMicros;
  while (blocked() && CarrierUp(p) && machine.clock.NowMicros() < until) machine.Idle();
}

void Fossil::Peek(Port& p, Registers& r) {
  TransferPort(p);
  if (p.receive.empty()) {
    r.ax = fossil::kNothingReceived;
    machine.NoteEmptyPoll();
    return;
  }
  r.ax = p.receive.front();
}

void Fossil::ReadBlock(Port& p, Registers& r) {
  TransferPort(p);
  const uint32_t to = Linear(r.es, r.di);
  uint16_t count = 0;
  while (count < r.cx && !p.receive.empty()) {
    machine.memory.Write8(to + count, p.receive.front());
    p.receive.pop_front();
    ++count;
  }
  if (count > 0) machine.NoteActivity();
  TransferPort(p);
  r.ax = count;
}

void Fossil::WriteBlock(Port& p, Registers& r) {
  TransferPort(p);
  const uint32_t from = Linear(r.es, r.di);
  uint16_t count = 0;
  while (count < r.cx && Queue(p, machine.memory.Read8(from + count))) ++count;
  TransferPort(p);
  r.ax = count;
}

void Fossil::DriverInfo(Port& p, Registers& r) {
  TransferPort(p);
  const auto inFree = static_cast<uint16_t>(fossil::kReceiveBufferSize - p.receive.size());
  const auto outFree = static_cast<uint16_t>(fossil::kTransmitBufferSize - p.transmit.size());
  std::array<uint8_t, fossil::kInfoSize> info{};
  auto put16 = [&info](size_t at, uint16_t v) {
    info[at] = v & 0xFF;
    info[at + 1] = v >> 8;
  };
  put16(0, fossil::kInfoSize);
  info[2] = fossil::kRevision;
  info[3] = kInfoMinorRevision;
  put16(4, 0);  // the identity text: offset, then segment
  put16(6, fossil::kResidentSegment);
  put16(fossil::kInfoInputSize, fossil::kReceiveBufferSize);
  put16(fossil::kInfoInputFree, inFree);
  put16(fossil::kInfoOutputSize, fossil::kTransmitBufferSize);
  put16(fossil::kInfoOutputFree, outFree);
  info[16] = kScreenWidth;
  info[17] = kScreenHeight;
  info[fossil::kInfoBaud] = p.parameters;
  // Never more than the caller asked for.
  const uint16_t count = std::min<uint16_t>(r.cx, fossil::kInfoSize);
  const uint32_t to = Linear(r.es, r.di);
  for (uint16_t i = 0; i < count; ++i) machine.memory.Write8(to + i, info[i]);
  r.ax = count;
}

}  // namespace korva::pc
