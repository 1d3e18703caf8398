#include "pc/io_bus.h"

#include <algorithm>

namespace korva::pc {

void IoBus::Attach(uint16_t first, uint16_t count, IoDevice& device) {
  ranges.push_back(Range{first, count, &device});
}

void IoBus::Detach(IoDevice& device) {
  std::erase_if(ranges, [&](const Range& r) { return r.device == &device; });
}

IoDevice* IoBus::Find(uint16_t port) const {
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
    if (port >= it->first && port - it->first < it->count) return it->device;
  }
  return nullptr;
}

uint8_t IoBus::In(uint16_t port) {
  IoDevice* device = Find(port);
  const uint8_t value = device != nullptr ? device->In(port) : 0xFF;
  if (observer != nullptr) observer->PortRead(port, value);
  cpu.Boundary();
  return value;
}

void IoBus::Out(uint16_t port, uint8_t value) {
  if (observer != nullptr) observer->PortWritten(port, value);
  if (IoDevice* device = Find(port)) device->Out(port, value);
  cpu.Boundary();
}

}  // namespace korva::pc
