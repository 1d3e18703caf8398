// src/pc/io_bus.h: the I/O port address space; every access is an instruction boundary.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/cpu.h"
#include "pc/machine_observer.h"

namespace korva::pc {

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual uint8_t In(uint16_t port) = 0;
  virtual void Out(uint16_t port, uint8_t value) = 0;
};

class IoBus {
 public:
  explicit IoBus(Cpu& cpu) : cpu(cpu) {}

  // The device answers ports first .. first + count - 1; the last one attached wins an overlap.
  void Attach(uint16_t first, uint16_t count, IoDevice& device);
  void Detach(IoDevice& device);

  // IN and OUT. A port with no device reads 0xFF and ignores writes.
  uint8_t In(uint16_t port) {
    IoDevice* device = Find(port);
    const uint8_t value = device != nullptr ? device->In(port) : 0xFF;
    if (observer != nullptr) observer->PortRead(port, value);
    cpu.Boundary();
    return value;
  }
  void Out(uint16_t port, uint8_t value) {
    if (observer != nullptr) observer->PortWritten(port, value);
    if (IoDevice* device = Find(port)) device->Out(port, value);
    cpu.Boundary();
  }

  // Told of every access, before the boundary that follows it; none: nobody.
  MachineObserver* observer = nullptr;

 private:
  struct Range {
    uint16_t first;
    uint16_t count;
    IoDevice* device;
  };
  IoDevice* Find(uint16_t port) const {
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
      if (port >= it->first && port - it->first < it->count) return it->device;
    }
    return nullptr;
  }

  Cpu& cpu;
  std::vector<Range> ranges;
};

}  // namespace korva::pc
