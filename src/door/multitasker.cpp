// src/door/multitasker.cpp
#include "door/multitasker.h"

#include "door/door_kit.h"
#include "pc/machine.h"

namespace korva::door {

namespace {

pc::Registers Call(pc::Cpu& cpu, uint8_t vector, uint16_t ax) {
  pc::Registers r;
  r.ax = ax;
  cpu.Interrupt(vector, r);
  return r;
}

}  // namespace

// Asks DOS to set a date whose CX and DX hold the letters DESQ. Plain DOS refuses it as invalid
// with AL = FFh; any other answer is taken as DESQview's.
bool Multitasker::DesqviewAnswers() {
  pc::Registers r;
  r.ax = 0x2B01;
  r.cx = 0x4445;
  r.dx = 0x5351;
  kit.machine.cpu.Interrupt(0x21, r);
  return r.al() != 0xFF;
}

// Each probe runs only when the earlier ones found nothing, so at most one of the four flags ends
// up true.
void Multitasker::DetectMultitasker() {
  DoorState& s = kit.state;
  pc::Cpu& cpu = kit.machine.cpu;
  s.underOs2 = s.underDesqview = s.underWindows = s.underWindowsNt = false;
  s.multitaskerKind = multitasker::kNone;

  pc::Registers version = Call(cpu, 0x21, 0x3000);
  s.dosMajor = version.al();
  s.dosMinor = version.ah();
  s.underOs2 = s.dosMajor == 10 || s.dosMajor == 20;

  if (!s.underOs2) s.underDesqview = DesqviewAnswers();

  if (!s.underOs2 && !s.underDesqview) {
    uint8_t al = Call(cpu, 0x2F, 0x1600).al();
    s.underWindows = al != 0x00 && al != 0x01 && al != 0x80 && al != 0xFF;
  }

  bool trueVersionAsked = false;
  uint8_t trueMajor = 0;
  if (!s.underOs2 && !s.underDesqview && !s.underWindows && s.dosMajor >= 5 &&
      s.dosMajor <= 9) {
    pc::Registers r = Call(cpu, 0x21, 0x3306);
    trueVersionAsked = true;
    // BX = 3205h is major 5 in BL and minor 32h, or 50, in BH: version 5.50. As its major is 5
    // too, the kind for Windows NT has to be chosen before the one for DOS 5.
    s.underWindowsNt = r.bx == 0x3205;
    trueMajor = r.bl();
  }

  if (s.underDesqview) {
    s.multitaskerKind = multitasker::kDesqview;
  } else if (s.underWindows) {
    s.multitaskerKind = multitasker::kWindows;
  } else if (s.underOs2) {
    s.multitaskerKind = multitasker::kOs2;
  } else if (s.underWindowsNt) {
    s.multitaskerKind = multitasker::kWindowsNt;
  } else if (trueVersionAsked && trueMajor >= 5) {
    s.multitaskerKind = multitasker::kDos5;
  }
}

void Multitasker::ArmDesqview() {
  // Until this has succeeded, GiveUpSlice makes no call at all under DESQview.
  if (DesqviewAnswers()) kit.state.desqviewArmed = true;
}

void Multitasker::DesqviewCall(uint16_t function) {
  pc::Cpu& cpu = kit.machine.cpu;
  // Switches to DESQview's own stack for the function; the last of the three calls switches back,
  // so their order must hold.
  Call(cpu, 0x15, 0x101A);
  Call(cpu, 0x15, function);
  Call(cpu, 0x15, 0x1025);
}

void Multitasker::GiveUpSlice() {
  pc::Cpu& cpu = kit.machine.cpu;
  switch (kit.state.multitaskerKind) {
    case multitasker::kDesqview:
      if (kit.state.desqviewArmed) DesqviewCall(0x1000);
      break;
    case multitasker::kWindows:
    case multitasker::kWindowsNt:
    case multitasker::kDos5:
      Call(cpu, 0x2F, 0x1680);
      break;
    case multitasker::kOs2:
      Call(cpu, 0x2F, 0x1680);
      Call(cpu, 0x28, 0x0000);
      break;
    default:
      Call(cpu, 0x28, 0x0000);
      break;
  }
}

uint8_t Multitasker::AdapterType() {
  pc::Registers r;
  r.ax = 0x1200;
  r.bx = 0x0010;
  kit.machine.cpu.Interrupt(0x10, r);
  // BX still at 10h means the BIOS does not know the call. The equipment byte then decides: 30h
  // gives 3, monochrome, and 20h gives 2, taken as CGA.
  if (r.bx != 0x0010) return r.bh() == 0 ? adapter::kColourEga : adapter::kMonoEga;
  pc::Registers equipment = Call(kit.machine.cpu, 0x11, 0x0000);
  return ((equipment.al() >> 4) & 0x03) == 0x03 ? adapter::kMda : adapter::kCga;
}

uint8_t Multitasker::CharHeight() {
  uint8_t type = AdapterType();
  if (type == adapter::kMda) return 14;
  if (type == adapter::kCga) return 8;
  pc::Registers r;
  r.ax = 0x1130;
  r.bx = 0x0000;
  kit.machine.cpu.Interrupt(0x10, r);
  return static_cast<uint8_t>(r.cx);
}

void Multitasker::RestoreCursor() {
  uint8_t height = CharHeight();
  pc::Registers r;
  r.ax = 0x0100;
  // The cursor takes the bottom two scan lines, counted from 0: height 16 gives 14 and 15, height
  // 8 gives 6 and 7.
  r.SetCh(static_cast<uint8_t>(height - 2));
  r.SetCl(static_cast<uint8_t>(height - 1));
  kit.machine.cpu.Interrupt(0x10, r);
}

}  // namespace korva::door
