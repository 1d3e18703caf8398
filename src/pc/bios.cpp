#include "pc/bios.h"

#include <algorithm>

namespace korva::pc {

namespace {

constexpr int64_t kTimerHertz = 1'193'180;
constexpr int64_t kTimerDivisor = 65'536;

// The equipment word of an AT with a colour adapter in 80 x 25: bits 4-5 = 10b, bit 1 the
// coprocessor left clear, bit 0 no diskette drives reported.
constexpr uint16_t kEquipmentWord = 0x0020;

constexpr uint16_t kConfigSegment = 0xF000;
constexpr uint16_t kConfigOffset = 0xE6F5;
constexpr uint8_t kFeatureSecondPic = 0x40;

constexpr int64_t FloorMod(int64_t a, int64_t b) {
  const int64_t r = a % b;
  return r < 0 ? r + b : r;
}

}  // namespace

int32_t TicksAtTimeOfDay(int64_t microsSinceMidnight) {
  const int64_t ofDay = FloorMod(microsSinceMidnight, kMicrosPerDay);
  // At most 86399999999 x 1193180, well inside 64 bits. A day holds 1573040.04 ticks, so in
  // its last two milliseconds the count reaches a day's worth and starts again from 0, as the
  // timer interrupt does.
  const int64_t ticks = ofDay * kTimerHertz / (kTimerDivisor * kMicrosPerSecond);
  return static_cast<int32_t>(ticks % kTicksPerDay);
}

int64_t MicrosToNextTick(int64_t localMicros) {
  const int64_t ofDay = FloorMod(localMicros, kMicrosPerDay);
  const int64_t perTick = kTimerDivisor * kMicrosPerSecond;  // in 1/1193180 microseconds
  const int64_t ticks = ofDay * kTimerHertz / perTick;
  // The first microsecond at which the count is one more (at most a tick away, also where
  // the count starts again from 0 at midnight).
  const int64_t next = ((ticks + 1) * perTick + kTimerHertz - 1) / kTimerHertz;
  return next - ofDay;
}

Bios::Bios(Clock& clock, Memory& memory, Cpu& cpu, TextVideo& video, Keyboard& keyboard)
    : clock(clock), memory(memory), cpu(cpu), video(video), keyboard(keyboard) {}

int32_t Bios::TickCount() {
  // Read for every character a program shows: the clock proper is read once a tick. A rough
  // reading that cannot have reached the next tick (nor midnight) keeps the count as it was.
  const int64_t rough = clock.RoughMicros();
  if (counted && rough >= countedRough && rough + clock.RoughLagMicros() < countChangesAt) {
    memory.Write32(kTickCountAddr, static_cast<uint32_t>(countedTicks));
    return countedTicks;
  }
  const int64_t now = clock.NowMicros();
  const int64_t ofDay = FloorMod(now, kMicrosPerDay);
  const int64_t day = (now - ofDay) / kMicrosPerDay;
  if (lastDay && day != *lastDay) memory.Write8(kMidnightFlagAddr, 1);
  lastDay = day;
  const int32_t ticks = TicksAtTimeOfDay(now);
  memory.Write32(kTickCountAddr, static_cast<uint32_t>(ticks));
  counted = true;
  countedRough = rough;
  countedTicks = ticks;
  countChangesAt = now + std::min(MicrosToNextTick(now), kMicrosPerDay - ofDay);
  return ticks;
}

void Bios::InstallServices() {
  memory.Write8(kModelByteAddr, kModelByteAt);
  // The system configuration table: length word, model, submodel, revision, features 1-5.
  const uint8_t table[] = {0x08, 0x00, kModelByteAt, 0x00, 0x00, kFeatureSecondPic, 0, 0, 0, 0};
  for (uint32_t i = 0; i < sizeof table; ++i) memory.Write8(kConfigTableAddr + i, table[i]);
  memory.Write16(kEquipmentAddr, kEquipmentWord);
  TickCount();

  cpu.SetVector(0x10, [this](Registers& r) { Video(r); });
  cpu.SetVector(0x11, [this](Registers& r) { Equipment(r); });
  cpu.SetVector(0x15, [this](Registers& r) { System(r); });
  cpu.SetVector(0x16, [this](Registers& r) { KeyboardService(r); });
  cpu.SetVector(0x1A, [this](Registers& r) { TimeOfDay(r); });
}

void Bios::Video(Registers& r) {
  switch (r.ah()) {
    case 0x00: {  // set mode; bit 7 keeps the screen
      video.mode = r.al() & 0x7F;
      if ((r.al() & 0x80) == 0) {
        for (int row = 0; row < kScreenRows; ++row) {
          for (int column = 0; column < kScreenColumns; ++column) {
            video.SetCell(column, row, Cell{});
          }
        }
      }
      video.cursorColumn = 0;
      video.cursorRow = 0;
      break;
    }
    case 0x01:  // cursor shape
      video.cursorStart = r.ch();
      video.cursorEnd = r.cl();
      break;
    case 0x02:  // set cursor position; a place off the screen is not taken
      if (r.dl() < kScreenColumns && r.dh() < kScreenRows) {
        video.cursorColumn = r.dl();
        video.cursorRow = r.dh();
      }
      break;
    case 0x03:  // get cursor position and shape
      r.SetDh(static_cast<uint8_t>(video.cursorRow));
      r.SetDl(static_cast<uint8_t>(video.cursorColumn));
      r.SetCh(video.cursorStart);
      r.SetCl(video.cursorEnd);
      break;
    case 0x0F:  // get mode
      r.SetAl(video.mode);
      r.SetAh(kScreenColumns);
      r.SetBh(0);
      break;
    case 0x12:  // alternate select; BL=10h: EGA information of a colour VGA with 256K
      if (r.bl() == 0x10) {
        r.SetBh(0);
        r.SetBl(3);
        r.SetCh(0);
        r.SetCl(9);
      }
      break;
    case 0x1A:  // display combination: VGA with colour display
      if (r.al() == 0x00) {
        r.SetAl(0x1A);
        r.SetBl(0x08);
        r.SetBh(0x00);
      }
      break;
    case 0x11:  // character generator; AL=30h: font information of the 16-line font
      if (r.al() == 0x30) {
        r.cx = 16;
        r.SetDl(kScreenRows - 1);
      }
      break;
    default:
      break;
  }
}

void Bios::Equipment(Registers& r) { r.ax = memory.Read16(kEquipmentAddr); }

void Bios::System(Registers& r) {
  if (r.ah() == 0xC0) {
    r.carry = false;
    r.SetAh(0);
    r.es = kConfigSegment;
    r.bx = kConfigOffset;
    return;
  }
  r.carry = true;  // function not supported
  r.SetAh(0x86);
}

void Bios::KeyboardService(Registers& r) {
  switch (r.ah()) {
    case 0x00:
    case 0x10:
      while (!keyboard.HasKey() && idleStep) idleStep();
      if (const std::optional<uint16_t> key = keyboard.Pop()) r.ax = *key;
      break;
    case 0x01:
    case 0x11: {
      // A program that only spins on this check sleeps in the idle step, which also brings
      // in a key that arrives meanwhile.
      if (!keyboard.HasKey() && emptyPoll) emptyPoll();
      const std::optional<uint16_t> key = keyboard.Peek();
      if (key && keyFound) keyFound();
      r.zero = !key;
      if (key) r.ax = *key;
      break;
    }
    case 0x02:  // shift flags
      r.SetAl(memory.Read8(Linear(0x0040, 0x0017)));
      break;
    default:
      break;
  }
}

void Bios::TimeOfDay(Registers& r) {
  if (r.ah() != 0x00) return;
  const uint32_t ticks = static_cast<uint32_t>(TickCount());
  r.cx = static_cast<uint16_t>(ticks >> 16);
  r.dx = static_cast<uint16_t>(ticks & 0xFFFF);
  r.SetAl(memory.Read8(kMidnightFlagAddr));
  memory.Write8(kMidnightFlagAddr, 0);  // reading the count takes the flag
}

}  // namespace korva::pc
