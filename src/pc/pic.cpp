#include "pc/pic.h"

namespace korva::pc {

namespace {

constexpr uint8_t kCascadeLine = 2;

int Lowest(uint8_t bits) { return bits == 0 ? -1 : __builtin_ctz(bits); }

}  // namespace

InterruptControllerPair::InterruptControllerPair() {
  // As the BIOS leaves them: vectors 08h and 70h, on the first controller the timer, keyboard,
  // cascade and diskette lines open, the rest masked.
  chips[0].vectorBase = 0x08;
  chips[1].vectorBase = 0x70;
  chips[0].imr = 0xB8;
  chips[1].imr = 0xFF;
}

void InterruptControllerPair::SetLine(uint8_t irq, bool high) {
  if (irq > 15) return;
  Chip& chip = chips[irq / 8];
  const uint8_t bit = static_cast<uint8_t>(1u << (irq % 8));
  const bool wasHigh = (chip.lines & bit) != 0;
  if (high) {
    chip.lines |= bit;
    if (!wasHigh) chip.irr |= bit;
  } else {
    chip.lines &= static_cast<uint8_t>(~bit);
    chip.irr &= static_cast<uint8_t>(~bit);
  }
}

int InterruptControllerPair::Due(int index) const {
  const Chip& chip = chips[index];
  uint8_t requests = chip.irr;
  if (index == 0 && !chip.single && SecondRequesting()) requests |= 1u << kCascadeLine;
  const int candidate = Lowest(requests & static_cast<uint8_t>(~chip.imr));
  if (candidate < 0) return -1;
  const int inService = Lowest(chip.isr);
  if (inService >= 0 && inService <= candidate) return -1;
  return candidate;
}

std::optional<uint8_t> InterruptControllerPair::Acknowledge() {
  // Asked at every instruction boundary: with no request latched on either chip none is due.
  if ((chips[0].irr | chips[1].irr) == 0) return std::nullopt;
  const int line = Due(0);
  if (line < 0) return std::nullopt;
  Chip& first = chips[0];
  first.isr |= static_cast<uint8_t>(1u << line);
  if (line == kCascadeLine && !first.single && SecondRequesting()) {
    Chip& second = chips[1];
    const int inner = Due(1);
    second.isr |= static_cast<uint8_t>(1u << inner);
    second.irr &= static_cast<uint8_t>(~(1u << inner));
    const uint8_t vector = static_cast<uint8_t>(second.vectorBase + inner);
    if (observer != nullptr) observer->IrqAcknowledged(static_cast<uint8_t>(8 + inner), vector);
    return vector;
  }
  first.irr &= static_cast<uint8_t>(~(1u << line));
  const uint8_t vector = static_cast<uint8_t>(first.vectorBase + line);
  if (observer != nullptr) observer->IrqAcknowledged(static_cast<uint8_t>(line), vector);
  return vector;
}

uint8_t InterruptControllerPair::In(uint16_t port) {
  const Chip& chip = chips[port >= 0xA0 ? 1 : 0];
  if ((port & 1) != 0) return chip.imr;
  return chip.readIsr ? chip.isr : chip.irr;
}

void InterruptControllerPair::Out(uint16_t port, uint8_t value) {
  Chip& chip = chips[port >= 0xA0 ? 1 : 0];
  if ((port & 1) != 0) {
    WriteOdd(chip, value);
  } else {
    WriteEven(chip, value);
  }
}

void InterruptControllerPair::WriteEven(Chip& chip, uint8_t value) {
  if ((value & 0x10) != 0) {  // initialisation word 1: starts over
    chip.irr = 0;
    chip.isr = 0;
    chip.imr = 0;
    chip.readIsr = false;
    chip.single = (value & 0x02) != 0;
    chip.needIcw4 = (value & 0x01) != 0;
    chip.initStep = 2;
    return;
  }
  if ((value & 0x08) != 0) {  // operation word 3: register to read
    if ((value & 0x02) != 0) chip.readIsr = (value & 0x01) != 0;
    return;
  }
  // Operation word 2: the end-of-interrupt commands; rotation is not modelled.
  switch (value & 0xE0) {
    case 0x20:  // non-specific: the highest-priority one in service
      EndOfInterrupt(chip, Lowest(chip.isr));
      break;
    case 0x60:  // specific
      EndOfInterrupt(chip, value & 0x07);
      break;
    default:
      break;
  }
}

void InterruptControllerPair::EndOfInterrupt(Chip& chip, int line) {
  const uint8_t bit = line >= 0 ? static_cast<uint8_t>(1u << line) : 0;
  const bool inService = (chip.isr & bit) != 0;
  chip.isr &= static_cast<uint8_t>(~bit);
  if (observer == nullptr) return;
  const int first = &chip == &chips[1] ? 8 : 0;
  observer->EndOfInterrupt(inService ? first + line : -1);
}

void InterruptControllerPair::WriteOdd(Chip& chip, uint8_t value) {
  switch (chip.initStep) {
    case 2:
      chip.vectorBase = value & 0xF8;
      chip.initStep = !chip.single ? 3 : (chip.needIcw4 ? 4 : 0);
      return;
    case 3:  // the cascade wiring is fixed on this machine
      chip.initStep = chip.needIcw4 ? 4 : 0;
      return;
    case 4:  // 8086 mode, normal EOI: the only mode modelled
      chip.initStep = 0;
      return;
    default:
      chip.imr = value;
      return;
  }
}

}  // namespace korva::pc
