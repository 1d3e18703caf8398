/*
 * Adds and removes port ranges; detaching a device drops all of its ranges at once.
 */
#include "pc/io_bus.h"

#include <algorithm>

namespace korva::pc {

void IoBus::Attach(uint16_t first, uint16_t count, IoDevice& device) {
  ranges.push_back(Range{first, count, &device});
}

void IoBus::Detach(IoDevice& device) {
  std::erase_if(ranges, [&](const Range& r) { return r.device == &device; });
}

}  // namespace korva::pc
