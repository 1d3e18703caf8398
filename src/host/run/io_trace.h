// src/host/run/io_trace.h: KORVA_TRACE=io: the machine's port accesses, interrupts and ends of
// interrupt as lines of text, one each, so that a driver's register sequence can be read as it
// runs. Each line is one write, so the lines of several nodes appending to one file stay whole.
#pragma once

#include <cstdint>
#include <string>

#include "pc/machine_observer.h"

namespace korva::host {

class IoTrace : public pc::MachineObserver {
 public:
  // Lines go to fd, each begun with prefix (the program and its process). ownsFd: closed at
  // the end.
  IoTrace(std::string prefix, int fd, bool ownsFd);
  ~IoTrace() override;
  IoTrace(const IoTrace&) = delete;
  IoTrace& operator=(const IoTrace&) = delete;

  // The file named, opened to append; throws std::runtime_error when it cannot be.
  static int OpenFile(const std::string& path);

  void PortRead(uint16_t port, uint8_t value) override;
  void PortWritten(uint16_t port, uint8_t value) override;
  void IrqAcknowledged(uint8_t irq, uint8_t vector) override;
  void EndOfInterrupt(int irq) override;
  void SoftwareInterrupt(uint8_t vector, const pc::Registers& regs) override;

 private:
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));

  std::string prefix;
  int fd;
  bool ownsFd;
};

}  // namespace korva::host
