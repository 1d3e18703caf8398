// src/host/lines/tty_line.cpp: raw mode, the UART's settings as the device's, and the modem lines
// through TIOCMGET and TIOCMSET.
#include "host/lines/tty_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace korva::host {

namespace {

int OpenDevice(const std::string& device) {
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(device + ": " + std::strerror(errno));
  if (!isatty(fd)) {
    close(fd);
    throw std::runtime_error(device + ": not a terminal device");
  }
  return fd;
}

}  // namespace

speed_t SpeedFor(uint32_t baud) {
  switch (baud) {
    case 110: return B110;
    case 150: return B150;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B0;
  }
}

TtyLine::TtyLine(const std::string& device, uint32_t baud)
    : TtyLine(OpenDevice(device), device, baud) {}

TtyLine::TtyLine(int fd, const std::string& device, uint32_t baud) : HostLine(fd, -1, true) {
  writeFd = readFd;
  if (!isatty(readFd) || tcgetattr(readFd, &found) != 0) {
    const int error = errno;
    close(readFd);
    readFd = writeFd = -1;
    throw std::runtime_error(device + ": " + std::strerror(error));
  }
  current = found;
  cfmakeraw(&current);
  // The modem's lines are read here, not by the driver: no hang-up signal, no end of file at
  // carrier loss, and closing the device between two programs does not hang up the caller.
  current.c_cflag |= CLOCAL | CREAD;
  current.c_cflag &= ~(HUPCL | CRTSCTS);
  // With VMIN 0 a read that finds nothing answers 0, which reads as end of file; with 1 it
  // answers EAGAIN on the non-blocking descriptor, and end of file means what it says.
  current.c_cc[VMIN] = 1;
  current.c_cc[VTIME] = 0;
  if (const speed_t speed = SpeedFor(baud); speed != B0) {
    cfsetispeed(&current, speed);
    cfsetospeed(&current, speed);
  }
  tcsetattr(readFd, TCSANOW, &current);
  ReadModemLines();
}

TtyLine::~TtyLine() {
  Drain(kLineDrainMillis);
  if (readFd >= 0) tcsetattr(readFd, TCSANOW, &found);
}

void TtyLine::ReadModemLines() {
  ModemMayChange();
  if (!modemLines) return;
  int bits = 0;
  if (ioctl(readFd, TIOCMGET, &bits) == 0) {
    modemBits = bits;
  } else {
    modemLines = false;  // a pseudo-terminal
  }
}

void TtyLine::Pump() {
  HostLine::Pump();
  if (Connected()) ReadModemLines();
}

pc::ModemLines TtyLine::Status() {
  if (!modemLines) return HostLine::Status();
  pc::ModemLines lines;
  lines.dcd = Connected() && (modemBits & TIOCM_CAR) != 0;
  lines.dsr = (modemBits & TIOCM_DSR) != 0;
  lines.cts = (modemBits & TIOCM_CTS) != 0;
  lines.ri = (modemBits & TIOCM_RI) != 0;
  return lines;
}

void TtyLine::SetControl(bool newDtr, bool rts) {
  // The last screen goes out before the modem is told to hang up.
  if (dtr && !newDtr && Connected()) Drain(kLineDrainMillis);
  if (modemLines && readFd >= 0) {
    int bits = modemBits;
    bits = newDtr ? (bits | TIOCM_DTR) : (bits & ~TIOCM_DTR);
    bits = rts ? (bits | TIOCM_RTS) : (bits & ~TIOCM_RTS);
    if (bits != modemBits && ioctl(readFd, TIOCMSET, &bits) == 0) modemBits = bits;
  }
  HostLine::SetControl(newDtr, rts);
}

void TtyLine::HangUp() {
  // A modem hangs up on DTR by itself and its carrier falls; a pseudo-terminal has no one to
  // do it, so this side gives the line up.
  if (!modemLines) Lost();
}

void TtyLine::SetSettings(const pc::LineSettings& settings) {
  ModemMayChange();
  if (!Connected()) return;
  termios wanted = current;
  if (const speed_t speed = SpeedFor(settings.baud); speed != B0) {
    cfsetispeed(&wanted, speed);
    cfsetospeed(&wanted, speed);
  }
  wanted.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  switch (settings.dataBits) {
    case 5: wanted.c_cflag |= CS5; break;
    case 6: wanted.c_cflag |= CS6; break;
    case 7: wanted.c_cflag |= CS7; break;
    default: wanted.c_cflag |= CS8; break;
  }
  switch (settings.parity) {
    case 'O': wanted.c_cflag |= PARENB | PARODD; break;
    case 'E': wanted.c_cflag |= PARENB; break;
    case 'M': wanted.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 'S': wanted.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  if (settings.stopBits == 2) wanted.c_cflag |= CSTOPB;
  if (std::memcmp(&wanted, &current, sizeof wanted) == 0) return;
  // Bytes already gathered leave at the speed they were sent at.
  Flush();
  if (tcsetattr(readFd, TCSADRAIN, &wanted) == 0) current = wanted;
}

}  // namespace korva::host
