// src/pc/uart.h: the 8250-family UART models (8250B, 16450, 16550, 16550A) on a serial line.
// One state struct, one function deriving the interrupt identification and the IRQ line from
// it, one Read and one Write with a switch on the register offset.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "pc/io_bus.h"
#include "pc/serial_line.h"

namespace korva::pc {

enum class UartModel : uint8_t { k8250B, k16450, k16550, k16550A };

// "8250B", "16450", "16550", "16550A" (any case).
std::optional<UartModel> UartModelFromName(std::string_view name);
std::string_view UartModelName(UartModel model);

// The usual address and IRQ of COM1 .. COM8.
struct ComPort {
  uint16_t base;
  uint8_t irq;
};
inline constexpr std::array<ComPort, 8> kComPorts{{
    {0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3},
    {0x4220, 3}, {0x4228, 3}, {0x5220, 3}, {0x5228, 3},
}};

namespace uart {

// Register offsets from the base address.
constexpr uint8_t kRbr = 0;  // receiver buffer (read), DLL while DLAB
constexpr uint8_t kThr = 0;  // transmitter holding (write), DLL while DLAB
constexpr uint8_t kIer = 1;  // interrupt enable, DLM while DLAB
constexpr uint8_t kIir = 2;  // interrupt identification (read)
constexpr uint8_t kFcr = 2;  // FIFO control (write)
constexpr uint8_t kLcr = 3;  // line control
constexpr uint8_t kMcr = 4;  // modem control
constexpr uint8_t kLsr = 5;  // line status
constexpr uint8_t kMsr = 6;  // modem status
constexpr uint8_t kScr = 7;  // scratch
constexpr uint16_t kRegisterCount = 8;

// IER
constexpr uint8_t kIerRxData = 0x01;      // ERBFI: received data available (and time-out)
constexpr uint8_t kIerThrEmpty = 0x02;    // ETBEI: transmitter holding register empty
constexpr uint8_t kIerLineStatus = 0x04;  // ELSI: receiver line status
constexpr uint8_t kIerModem = 0x08;       // EDSSI: modem status
constexpr uint8_t kIerMask = 0x0F;

// IIR
constexpr uint8_t kIirNone = 0x01;        // no interrupt pending
constexpr uint8_t kIirModem = 0x00;       // modem status
constexpr uint8_t kIirThrEmpty = 0x02;    // transmitter holding register empty
constexpr uint8_t kIirRxData = 0x04;      // received data available
constexpr uint8_t kIirLineStatus = 0x06;  // receiver line status
constexpr uint8_t kIirTimeout = 0x0C;     // character time-out (FIFO mode)
constexpr uint8_t kIirFifoOn = 0xC0;      // FIFOs enabled (16550A)
constexpr uint8_t kIirFifoOld = 0x80;     // FIFOs enabled, as the 16550 shows it

// FCR
constexpr uint8_t kFcrEnable = 0x01;      // FIFO enable
constexpr uint8_t kFcrClearRx = 0x02;     // receiver FIFO reset
constexpr uint8_t kFcrClearTx = 0x04;     // transmitter FIFO reset
constexpr uint8_t kFcrDmaMode = 0x08;     // DMA mode select (no DMA here: ignored)
constexpr uint8_t kFcrTrigger = 0xC0;     // receiver trigger: 1, 4, 8, 14 bytes

// LCR
constexpr uint8_t kLcrWordLength = 0x03;  // WLS: 5 + n data bits
constexpr uint8_t kLcrStopBits = 0x04;    // STB: 2 stop bits (1.5 with 5 data bits)
constexpr uint8_t kLcrParity = 0x08;      // PEN: parity enable
constexpr uint8_t kLcrEvenParity = 0x10;  // EPS: even parity select
constexpr uint8_t kLcrStickParity = 0x20; // stick parity
constexpr uint8_t kLcrBreak = 0x40;       // set break
constexpr uint8_t kLcrDlab = 0x80;        // divisor latch access

// MCR
constexpr uint8_t kMcrDtr = 0x01;       // data terminal ready
constexpr uint8_t kMcrRts = 0x02;       // request to send
constexpr uint8_t kMcrOut1 = 0x04;      // OUT1
constexpr uint8_t kMcrOut2 = 0x08;      // OUT2: on the PC board, enables the IRQ line
constexpr uint8_t kMcrLoopback = 0x10;  // LOOP: local loopback
constexpr uint8_t kMcrMask = 0x1F;

// LSR
constexpr uint8_t kLsrDataReady = 0x01;   // DR
constexpr uint8_t kLsrOverrun = 0x02;     // OE
constexpr uint8_t kLsrParity = 0x04;      // PE
constexpr uint8_t kLsrFraming = 0x08;     // FE
constexpr uint8_t kLsrBreak = 0x10;       // BI
constexpr uint8_t kLsrThrEmpty = 0x20;    // THRE
constexpr uint8_t kLsrTxEmpty = 0x40;     // TEMT
constexpr uint8_t kLsrFifoError = 0x80;   // error in receiver FIFO (FIFO mode)
constexpr uint8_t kLsrErrors = kLsrOverrun | kLsrParity | kLsrFraming | kLsrBreak;

// MSR
constexpr uint8_t kMsrDeltaCts = 0x01;    // DCTS
constexpr uint8_t kMsrDeltaDsr = 0x02;    // DDSR
constexpr uint8_t kMsrRingEnded = 0x04;   // TERI: trailing edge of ring indicator
constexpr uint8_t kMsrDeltaDcd = 0x08;    // DDCD
constexpr uint8_t kMsrCts = 0x10;         // CTS
constexpr uint8_t kMsrDsr = 0x20;         // DSR
constexpr uint8_t kMsrRi = 0x40;          // RI
constexpr uint8_t kMsrDcd = 0x80;         // DCD
constexpr uint8_t kMsrChanges = 0x0F;

constexpr uint32_t kClockBaud = 115200;  // 1.8432 MHz / 16: the baud of divisor 1
constexpr int kFifoSize = 16;

}  // namespace uart

// What a UART reaches of its machine: its interrupt request line and the idle bookkeeping.
struct UartWiring {
  std::function<void()> irqChanged;  // IrqLine() changed; the machine drives the 8259 input
  std::function<void()> emptyPoll;   // a status read found nothing new
  std::function<void()> activity;    // a byte moved, was read, a modem line changed, or a
                                     // register was written
  std::function<void()> delivered;   // the program read a received byte
};

class Uart : public IoDevice {
 public:
  // Starts as after a reset: everything 0, the transmitter empty, the modem lines as the line
  // shows them.
  Uart(UartModel model, uint16_t base, uint8_t irq, SerialLine& line, UartWiring wiring);

  // The port as the BBS left it for the door: the divisor for this baud, 8 data bits, no
  // parity, 1 stop bit, DTR, RTS and OUT2 on; handed to the line.
  void Preset(uint32_t baud);

  // The port bus: ports base .. base + 7.
  uint8_t In(uint16_t port) override { return Read(static_cast<uint8_t>(port - base)); }
  void Out(uint16_t port, uint8_t value) override { Write(static_cast<uint8_t>(port - base), value); }

  uint8_t Read(uint8_t offset);
  void Write(uint8_t offset, uint8_t value);

  // An instruction boundary: the transmitter hands its bytes to the line while it takes them,
  // the receiver takes as many from the line as were sent meanwhile (one character's time
  // each), the modem lines are sampled.
  void Step();
  // Nothing to move, nothing to arm, and a tracked line whose modem lines stand as last seen:
  // a step would change nothing.
  bool Quiet() const {
    return state.tx.Empty() && state.receiveTime == 0 && state.rx.Empty() &&
           !state.timeoutPending && !Loopback() && modemLooked && line.ModemTracked() &&
           line.ModemGeneration() == modemLookedAt;
  }
  // At a pump: the receiver takes bytes from the line while it has room, no faster, as a chip
  // receiving at line speed does in the time that passed. Answers whether it took any.
  bool Intake();
  // The machine's time moved on (a pump). A receiver that was full at the last pump and still
  // is, with nothing read from it in between, while the line has more, loses the next character
  // to an overrun: the program left its bytes unread.
  void TimePassed();

  // The UART moves the line's bytes only once a program has touched one of its registers:
  // until then the caller's bytes wait in the line, so none is lost to a port that nobody
  // reads yet, and a FOSSIL driver serving the same line gets them all. While detached (such a
  // driver has the port), the UART leaves the line's bytes alone whatever was touched: it takes
  // none, sends none and loses none to an overrun. Its registers still answer, and the modem
  // lines are still seen.
  void SetLineDetached(bool detached) { lineDetached = detached; }
  bool LineDetached() const { return lineDetached; }
  bool MovesLineBytes() const { return touched && !lineDetached; }
  // Whether bytes move as soon as the machine goes on: the transmitter's to a line that takes
  // them (at the next boundary), or bytes the line holds into a receiver with room (at the
  // next pump).
  bool HasWork();

  // The chip's interrupt output as the 8259 sees it: a pending interrupt, gated by OUT2.
  bool IrqLine() const { return state.irqLine; }

  UartModel Model() const { return model; }
  uint16_t Base() const { return base; }
  uint8_t Irq() const { return irq; }
  SerialLine& Line() const { return line; }

 private:
  // A FIFO of up to 16 entries; without the FIFO enabled it is the one-byte holding register.
  template <typename T>
  struct Fifo {
    std::array<T, uart::kFifoSize> slots{};
    uint8_t head = 0;
    uint8_t count = 0;

    bool Empty() const { return count == 0; }
    const T& Front() const { return slots[head]; }
    T& Back() { return slots[(head + count - 1) % uart::kFifoSize]; }
    void Push(const T& v) { slots[(head + count++) % uart::kFifoSize] = v; }
    T Pop() {
      const T v = slots[head];
      head = static_cast<uint8_t>((head + 1) % uart::kFifoSize);
      --count;
      return v;
    }
    void Clear() { head = count = 0; }
  };

  struct State {
    uint8_t ier = 0;
    uint8_t lcr = 0;
    uint8_t mcr = 0;
    uint8_t scr = 0;
    uint8_t dll = 0;
    uint8_t dlm = 0;
    bool fifoEnabled = false;
    uint8_t trigger = 1;       // receiver FIFO trigger level
    uint8_t lsrErrors = 0;     // OE, PE, FE, BI as latched until the LSR is read
    uint8_t msr = 0;           // the modem inputs (bits 4-7) and their changes (bits 0-3)
    Fifo<LineByte> rx;         // RBR, or the receiver FIFO
    Fifo<uint8_t> tx;          // THR, or the transmitter FIFO
    uint8_t lastReceived = 0;  // what an empty RBR reads
    bool threPending = false;  // THR-empty interrupt raised and not yet cleared
    bool timeoutPending = false;  // character time-out raised and not yet cleared
    bool readSincePump = false;   // the RBR gave a byte since the last pump
    bool fullAtPump = false;      // the receiver was full at the last pump
    int receiveTime = 0;          // characters the line could have brought since the last take
    uint8_t lastLsr = 0xFF;       // the LSR as last read, to tell a poll that finds nothing new
    uint8_t iir = uart::kIirNone;  // derived: the pending interrupt's identification
    bool irqLine = false;          // derived: the interrupt output after the OUT2 gate
  };

  // The one place that decides priority: recomputes the identification and the IRQ line.
  void UpdateInterrupt();

  bool HasFifo() const { return model == UartModel::k16550 || model == UartModel::k16550A; }
  bool Loopback() const { return (state.mcr & uart::kMcrLoopback) != 0; }
  int Capacity() const { return state.fifoEnabled ? uart::kFifoSize : 1; }
  bool RxDataInterrupt() const;
  // Bytes in the transmitter that leave at the next instruction boundary.
  bool TransmitterMoves();

  void Receive(const LineByte& b);
  void ArmTimeout();  // the FIFO's character time-out, once the line has nothing more
  bool TakeFromLine(int most);  // at most so many, as far as the receiver holds them
  void RevealFront();
  void SampleModem();
  void WriteFifoControl(uint8_t value);
  void WriteModemControl(uint8_t value);
  void HandSettings();
  void HandControl();

  UartModel model;
  uint16_t base;
  uint8_t irq;
  SerialLine& line;
  UartWiring wiring;
  State state;
  bool lineDetached = false;
  bool touched = false;  // a program has read or written a register
  std::optional<LineSettings> handedSettings;  // what the line was last told
  std::optional<uint8_t> handedControl;       // DTR and RTS as the line last saw them
  bool modemLooked = false;    // the line's modem lines were read at modemLookedAt
  uint64_t modemLookedAt = 0;  // the line's modem generation then
};

}  // namespace korva::pc
