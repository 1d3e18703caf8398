// src/pc/fossil.h: the resident FOSSIL driver behind INT 14h (revision 5 calling convention:
// function in AH, port in DX with 0 = COM1). It keeps a receive and a transmit buffer for each
// port it serves and sits directly on that port's serial line; bytes move between the buffers
// and the line at every call and every machine pump, never by host I/O of its own.
#pragma once

#include <array>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "pc/cpu.h"
#include "pc/memory.h"
#include "pc/serial_line.h"

namespace korva::pc {

class Machine;

namespace fossil {
constexpr uint8_t kSetLine = 0x00;
constexpr uint8_t kSendWait = 0x01;
constexpr uint8_t kReceiveWait = 0x02;
constexpr uint8_t kStatus = 0x03;
constexpr uint8_t kInit = 0x04;
constexpr uint8_t kDeinit = 0x05;
constexpr uint8_t kDtr = 0x06;
constexpr uint8_t kDrainOutput = 0x08;
constexpr uint8_t kPurgeOutput = 0x09;
constexpr uint8_t kPurgeInput = 0x0A;
constexpr uint8_t kSendNoWait = 0x0B;
constexpr uint8_t kPeek = 0x0C;
constexpr uint8_t kFlowControl = 0x0F;
constexpr uint8_t kReadBlock = 0x18;
constexpr uint8_t kWriteBlock = 0x19;
constexpr uint8_t kBreak = 0x1A;
constexpr uint8_t kDriverInfo = 0x1B;
constexpr uint8_t kHighestFunction = kDriverInfo;

constexpr uint16_t kSignature = 0x1954;  // AX after a successful init
constexpr uint8_t kRevision = 5;

// Line status (AH).
constexpr uint8_t kDataWaiting = 0x01;
constexpr uint8_t kOverrun = 0x02;
constexpr uint8_t kParity = 0x04;
constexpr uint8_t kFraming = 0x08;
constexpr uint8_t kBreakSeen = 0x10;
constexpr uint8_t kRoomToSend = 0x20;
constexpr uint8_t kOutputEmpty = 0x40;
// Modem status (AL).
constexpr uint8_t kAlwaysSet = 0x08;
constexpr uint8_t kCts = 0x10;
constexpr uint8_t kDsr = 0x20;
constexpr uint8_t kRing = 0x40;
constexpr uint8_t kCarrier = 0x80;

// Flow control bits of function 0Fh.
constexpr uint8_t kObeyXoff = 0x01;    // stop sending on the remote's XOFF, go on at XON
constexpr uint8_t kCtsRts = 0x02;      // send only while CTS is up; lower RTS to hold the remote
constexpr uint8_t kSendXoff = 0x08;    // send XOFF and XON to hold the remote

// The information structure of function 1Bh.
constexpr uint16_t kInfoSize = 19;
constexpr uint8_t kInfoInputSize = 8;
constexpr uint8_t kInfoInputFree = 10;
constexpr uint8_t kInfoOutputSize = 12;
constexpr uint8_t kInfoOutputFree = 14;
constexpr uint8_t kInfoBaud = 18;

// What receive answers when nothing came (its AH has the three low bits set).
constexpr uint16_t kNothingReceived = 0xFFFF;

constexpr uint16_t kReceiveBufferSize = 2048;
constexpr uint16_t kTransmitBufferSize = 2048;

// Where the driver's resident part (its identity text) lies in conventional memory.
constexpr uint16_t kResidentSegment = 0x0C00;
}  // namespace fossil

// The line parameter byte of function 00h and of the information structure: baud code in bits
// 7..5, parity in 4..3 (00 and 10 none, 01 odd, 11 even), two stop bits at 2, data bits - 5 in
// 1..0.
uint32_t FossilBaud(uint8_t parameters);
LineSettings FossilLineSettings(uint8_t parameters);
// The code of the speed in the byte's table: the nearest listed speed not above it (19200
// counts as above 9600), 38400 for anything faster, 300 for anything slower.
uint8_t FossilBaudCodeFor(uint32_t baud);

// A byte buffer of fixed size, as the resident driver's buffers are: nothing grows or is
// allocated while bytes pass.
template <size_t N>
class ByteRing {
  static_assert((N & (N - 1)) == 0, "a power of two, so the index wraps by a mask");

 public:
  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  uint8_t front() const { return bytes[head]; }
  void push_back(uint8_t c) {
    bytes[(head + count) & (N - 1)] = c;
    ++count;
  }
  void pop_front() {
    head = (head + 1) & (N - 1);
    --count;
  }
  void clear() { head = count = 0; }
  std::string Contents() const {
    std::string out(count, '\0');
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<char>(bytes[(head + i) & (N - 1)]);
    return out;
  }

 private:
  std::array<uint8_t, N> bytes{};
  size_t head = 0;
  size_t count = 0;
};

class Fossil {
 public:
  explicit Fossil(Machine& machine);
  Fossil(const Fossil&) = delete;
  Fossil& operator=(const Fossil&) = delete;

  // The driver answers for this port (DX, 0 = COM1) on this line; the line was left at this
  // speed, 8 data bits, no parity, one stop bit. From initialisation to deinitialisation the
  // driver owns the line: lineTaken(true) and lineTaken(false) tell the UART on the same line
  // to leave it alone meanwhile.
  void ServePort(uint8_t port, SerialLine& line, uint32_t baud = 38400,
                 std::function<void(bool taken)> lineTaken = {});
  // Hooks INT 14h; calls for ports it does not serve go on to whatever was there before. From
  // here on every machine pump moves the bytes.
  void Install();

  // The INT 14h entry.
  void Service(Registers& r);
  // Moves what can move between every served port's buffers and its line.
  void Transfer();

 private:
  struct Port {
    SerialLine* line = nullptr;
    bool initialised = false;
    uint8_t parameters = 0x03;  // the line parameter byte
    uint8_t flow = 0;           // bits of function 0Fh
    bool dtr = false;
    bool rts = false;
    bool heldByXoff = false;  // the remote sent XOFF
    bool xoffSent = false;    // we hold the remote with XOFF
    bool rtsHeld = false;     // we hold the remote with RTS
    uint8_t errors = 0;       // line errors since the last status read
    ModemLines modem;          // the line's modem lines at the last look
    uint8_t modemStatus = 0;   // ... as the status call answers them
    bool modemLooked = false;  // ... which was at modemLookedAt on a tracked line
    uint64_t modemLookedAt = 0;
    ByteRing<fossil::kReceiveBufferSize> receive;
    ByteRing<fossil::kTransmitBufferSize> transmit;
    std::function<void(bool)> lineTaken;
  };

  Port* Served(uint16_t dx);
  void TransferPort(Port& p);
  void TakeFromLine(Port& p);
  void Take(Port& p, LineByte b);
  void SendToLine(Port& p);
  void HoldRemote(Port& p);
  void UpdateControlLines(Port& p);
  void LookAtModem(Port& p);
  ModemLines Lines(Port& p);
  uint8_t LineStatus(Port& p);
  uint8_t ModemStatus(Port& p);
  uint16_t StatusWord(Port& p) {
    return static_cast<uint16_t>(LineStatus(p) << 8 | ModemStatus(p));
  }
  bool Queue(Port& p, uint8_t c);
  bool CarrierUp(Port& p);

  void SetLine(Port& p, Registers& r);
  void SendWaiting(Port& p, Registers& r);
  void ReceiveWaiting(Port& p, Registers& r);
  void Init(Port& p, Registers& r);
  void Deinit(Port& p);
  void DrainOutput(Port& p);
  template <typename Blocked>
  void WaitWhile(Port& p, Blocked blocked);
  void Peek(Port& p, Registers& r);
  void ReadBlock(Port& p, Registers& r);
  void WriteBlock(Port& p, Registers& r);
  void DriverInfo(Port& p, Registers& r);

  Machine& machine;
  std::array<Port, 8> ports{};
  InterruptHandler previous;  // INT 14h as it was before the driver hooked it
  bool installed = false;
};

}  // namespace korva::pc
