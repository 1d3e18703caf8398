// src/host/lines/tty_line.h: a host serial device (a modem on a real port, or a pseudo-terminal) as
// the far end of a COM port.
#pragma once

#include <termios.h>

#include <string>

#include "host/lines/host_line.h"

namespace korva::host {

class TtyLine : public HostLine {
 public:
  // Opens the device in raw mode, at baud when it is not 0 (else at the speed it has). Throws
  // std::runtime_error when it cannot be opened or is no terminal.
  TtyLine(const std::string& device, uint32_t baud);
  // The same on the device already open as fd (inherited; named device in messages).
  TtyLine(int fd, const std::string& device, uint32_t baud);
  ~TtyLine() override;

  void Pump() override;
  void SetSettings(const pc::LineSettings& settings) override;
  void SetControl(bool dtr, bool rts) override;
  int Descriptor() const { return readFd; }

 protected:
  pc::ModemLines Status() override;
  void HangUp() override;

 private:
  void ReadModemLines();

  termios found{};  // as the device was: put back at the end
  termios current{};
  // A pseudo-terminal has no modem lines: its carrier is the other side being open, and DTR
  // dropped hangs up only this side.
  bool modemLines = true;
  int modemBits = 0;  // TIOCM_* as last read
};

// The termios speed for a rate in bits per second; B0 when there is none.
speed_t SpeedFor(uint32_t baud);

}  // namespace korva::host
