// src/dos/dos_services.cpp
#include "dos/dos_services.h"

#include "pc/machine.h"

namespace korva::dos {

namespace {

constexpr uint16_t kDesqviewCx = 0x4445;  // "DE"
constexpr uint16_t kDesqviewDx = 0x5351;  // "SQ"
constexpr uint16_t kDesqviewVersion = 0x022A;  // BH major, BL minor
constexpr uint16_t kNtTrueVersion = 0x3205;  // 5.50: BL major, BH minor
constexpr uint8_t kWindowsMajor = 3;
constexpr uint8_t kWindowsMinor = 10;
constexpr uint8_t kMicrosoftOem = 0xFF;
// In the order of DosKind.
constexpr std::string_view kDosKindNames[] = {"dos6", "dos3", "os2", "desqview", "windows", "nt"};

}  // namespace

std::optional<DosKind> ParseDosKind(std::string_view text) {
  for (uint8_t i = 0; i <= static_cast<uint8_t>(DosKind::kNt); ++i) {
    if (text == kDosKindNames[i]) return static_cast<DosKind>(i);
  }
  return std::nullopt;
}

std::string_view DosKindName(DosKind kind) { return kDosKindNames[static_cast<uint8_t>(kind)]; }

DosServices::DosServices(pc::Machine& machine, DosKind kind) : machine(machine), kind(kind) {}

uint8_t DosServices::Major() const {
  switch (kind) {
    case DosKind::kDos3: return 3;
    case DosKind::kOs2: return 20;  // the DOS box of OS/2 2.x
    case DosKind::kNt: return 5;
    default: return 6;
  }
}

uint8_t DosServices::Minor() const {
  switch (kind) {
    case DosKind::kDos3: return 30;
    case DosKind::kOs2: return 0;
    case DosKind::kNt: return 0;
    default: return 22;
  }
}

// DOS 5 and later answer the true-version call; the OS/2 box and DOS 3 do not know it.
bool DosServices::AnswersTrueVersion() const {
  return kind != DosKind::kDos3 && kind != DosKind::kOs2;
}

void DosServices::Install() {
  pc::Cpu& cpu = machine.cpu;
  previousDos = cpu.GetVector(0x21);
  previousMultiplex = cpu.GetVector(0x2F);
  previousIdle = cpu.GetVector(0x28);
  cpu.SetVector(0x21, [this](pc::Registers& r) { Dos(r); });
  cpu.SetVector(0x2F, [this](pc::Registers& r) { Multiplex(r); });
  cpu.SetVector(0x28, [this](pc::Registers& r) { DosIdle(r); });
  if (kind == DosKind::kDesqview) {
    previousSystem = cpu.GetVector(0x15);
    cpu.SetVector(0x15, [this](pc::Registers& r) { System(r); });
  }
}

void DosServices::PassOn(const pc::InterruptHandler& previous, pc::Registers& r) {
  if (previous) previous(r);
}

void DosServices::Dos(pc::Registers& r) {
  switch (r.ah()) {
    case 0x30:  // get DOS version
      r.SetAl(Major());
      r.SetAh(Minor());
      r.SetBh(kMicrosoftOem);
      r.SetBl(0);
      r.cx = 0;
      return;
    case 0x2B:  // set date; DESQview answers its version call on the same function
      if (kind == DosKind::kDesqview && r.al() == 0x01 && r.cx == kDesqviewCx &&
          r.dx == kDesqviewDx) {
        r.SetAl(0x00);
        r.bx = kDesqviewVersion;
        return;
      }
      // Programs do not set the virtual clock; DOS refuses such a date as it refuses an
      // invalid one.
      r.SetAl(0xFF);
      return;
    case 0x33:
      if (r.al() == 0x06) {  // true DOS version
        if (!AnswersTrueVersion()) {
          r.SetAl(0xFF);
          return;
        }
        r.bx = kind == DosKind::kNt ? kNtTrueVersion : uint16_t(Major() | (Minor() << 8));
        r.dx = 0;  // revision 0, DOS not in ROM or the HMA
        return;
      }
      PassOn(previousDos, r);
      return;
    default:
      PassOn(previousDos, r);
      return;
  }
}

void DosServices::Multiplex(pc::Registers& r) {
  if (r.ax == 0x1600) {  // Windows enhanced-mode installation check
    if (kind == DosKind::kWindows) {
      r.SetAl(kWindowsMajor);
      r.SetAh(kWindowsMinor);
    }
    return;  // no enhanced-mode Windows: AL stays 00h
  }
  if (r.ax == 0x1680) {  // release the current time slice
    machine.Idle();
    r.SetAl(0x00);
    return;
  }
  PassOn(previousMultiplex, r);
}

void DosServices::DosIdle(pc::Registers& r) {
  machine.Idle();
  PassOn(previousIdle, r);
}

void DosServices::System(pc::Registers& r) {
  switch (r.ax) {
    case 0x101A:  // switch to DESQview's stack
    case 0x1025:  // and back
      return;
    case 0x1000:  // pause: the rest of this slice goes to the others
      machine.Idle();
      return;
    default:
      PassOn(previousSystem, r);
      return;
  }
}

}  // namespace korva::dos
