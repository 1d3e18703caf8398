// src/pc/serial_line.h: the far end of a serial port: the modem and the caller behind it. The
// UART models and the resident FOSSIL driver both sit on one; the host plugs in a telnet
// connection, a byte stream or a serial device, the tests a scripted line.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korva::pc {

// The modem's status lines as the port sees them.
struct ModemLines {
  bool dcd = false;  // carrier detect: a caller is connected
  bool cts = false;  // clear to send: the line can take more
  bool dsr = false;  // data set ready
  bool ri = false;   // ring indicator
};

// What a received character arrived with. Real lines deliver clean bytes; a scripted line
// injects the rest to exercise the error paths.
namespace line_error {
constexpr uint8_t kNone = 0x00;
constexpr uint8_t kOverrun = 0x02;  // a character was lost before this one
constexpr uint8_t kParity = 0x04;
constexpr uint8_t kFraming = 0x08;
constexpr uint8_t kBreak = 0x10;  // a break condition; the byte is 0
}  // namespace line_error

struct LineByte {
  uint8_t value = 0;
  uint8_t errors = line_error::kNone;  // bits as in the UART's line status register
};

// Line settings a host serial device follows; the others ignore them.
struct LineSettings {
  uint32_t baud = 0;  // 0: not set
  uint8_t dataBits = 8;
  char parity = 'N';  // 'N', 'O', 'E', 'M', 'S'
  uint8_t stopBits = 1;
};

class SerialLine {
 public:
  virtual ~SerialLine() = default;

  // Host I/O: takes in what the host has for the line and, when Flush asks or enough has
  // gathered, writes out what the port sent. Run by the machine's pump; never blocks.
  virtual void Pump() = 0;
  // Writes what the port has sent so far to the host now, as far as the host takes it (the
  // machine is about to wait or idle).
  virtual void Flush() = 0;

  // The next character from the caller, when one is here now. Never blocks, no host I/O.
  virtual std::optional<LineByte> Receive() = 0;
  // Characters received but not read by the program that took them (a driver's buffer at its
  // end): the caller's still, so they come again, before anything newer, to whoever reads next.
  virtual void PutBack(std::string_view bytes) = 0;
  // Whether Receive has a character now (the host has no more to say about it).
  virtual bool InputHeld() const { return false; }
  // Whether Send would take a character now. False while the host does not take more (a
  // caller who stops reading): the transmitter holds its byte and CTS is down.
  virtual bool CanSend() = 0;
  // One character to the caller; gathered until the next flush. Answers false, taking
  // nothing, when CanSend is false.
  virtual bool Send(uint8_t c) = 0;
  virtual void SendBreak() {}

  virtual ModemLines Modem() = 0;
  // A line that tracks its modem lines counts every step that may change what Modem() or
  // CanSend() answer; while the count stands, a port that looked before need not look again.
  // An untracked line (the default) is looked at every time.
  bool ModemTracked() const { return modemTracked; }
  uint64_t ModemGeneration() const { return modemGeneration; }
  // DTR and RTS from the port. DTR dropped on a connected line hangs up.
  virtual void SetControl(bool dtr, bool rts) = 0;
  // The UART's divisor and format; a host serial device takes them as its speed.
  virtual void SetSettings(const LineSettings&) {}

  // The descriptor the idle step waits on for input from the caller; -1 for none.
  virtual int WaitDescriptor() const { return -1; }
  // Whether output is waiting for the host to take it (the idle step then waits for room too).
  virtual bool OutputPending() const { return false; }

 protected:
  void TrackModem() { modemTracked = true; }
  void ModemMayChange() { ++modemGeneration; }

 private:
  bool modemTracked = false;
  uint64_t modemGeneration = 0;
};

}  // namespace korva::pc
