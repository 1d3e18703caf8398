// src/host/run/io_trace.cpp: the trace lines, in hexadecimal as a debugger shows ports and
// registers.
#include "host/run/io_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace korva::host {

// Each machine event is formatted by its callback and passed to Line, which adds prefix and
// newline in a stack buffer and writes it at once, so nothing waits to be flushed.
IoTrace::IoTrace(std::string prefix, int fd, bool ownsFd)
    : prefix(std::move(prefix)), fd(fd), ownsFd(ownsFd) {}

IoTrace::~IoTrace() {
  // Standard error comes with ownsFd false and stays open.
  if (ownsFd) close(fd);
}

int IoTrace::OpenFile(const std::string& path) {
  int opened;
  do {
    // O_APPEND moves each write to the file's current end, so processes sharing it do not
    // overwrite one another.
    opened = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) throw std::runtime_error(std::strerror(errno));
  return opened;
}

void IoTrace::Line(const char* format, ...) {
  char text[160];
  int length = std::snprintf(text, sizeof text, "%s: ", prefix.c_str());
  if (length < 0 || static_cast<size_t>(length) >= sizeof text - 1) return;
  va_list args;
  va_start(args, format);
  const int body = std::vsnprintf(text + length, sizeof text - length - 1, format, args);
  va_end(args);
  if (body < 0) return;
  // vsnprintf answers the length the text wanted, not what fitted: with a 12-character prefix and
  // a 200-character body, 212 is cut to 158, the newline goes to index 158 and 159 bytes are
  // written.
  length = std::min<int>(length + body, sizeof text - 2);
  text[length++] = '\n';
  // A trace that cannot be written is given up line by line: the machine runs on.
  ssize_t n;
  do {
    n = write(fd, text, static_cast<size_t>(length));
  } while (n < 0 && errno == EINTR);
}

void IoTrace::PortRead(uint16_t port, uint8_t value) { Line("in  %04X %02X", port, value); }

void IoTrace::PortWritten(uint16_t port, uint8_t value) { Line("out %04X %02X", port, value); }

void IoTrace::IrqAcknowledged(uint8_t irq, uint8_t vector) {
  Line("irq %u vector %02X", irq, vector);
}

void IoTrace::EndOfInterrupt(int irq) {
  // A negative irq stands for no interrupt in service.
  if (irq < 0) {
    Line("eoi, none in service");
  } else {
    Line("eoi irq %d", irq);
  }
}

void IoTrace::SoftwareInterrupt(uint8_t vector, const pc::Registers& regs) {
  Line("int %02X ax %04X bx %04X cx %04X dx %04X", vector, regs.ax, regs.bx, regs.cx, regs.dx);
}

}  // namespace korva::host
