// src/dos/dos_services.h: the version and multitasker services of the virtual DOS: what the
// DOS version call, the DESQview, Windows and true-version checks answer, and the idle and
// time-slice calls that reach the machine's idle step.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "pc/cpu.h"

namespace korva::pc {
class Machine;
}

namespace korva::dos {

// What the machine runs under, as the KORVA_DOS setting names it.
enum class DosKind : uint8_t { kDos6, kDos3, kOs2, kDesqview, kWindows, kNt };

// "dos6", "dos3", "os2", "desqview", "windows", "nt"; none for anything else.
std::optional<DosKind> ParseDosKind(std::string_view text);
// The name ParseDosKind takes for the kind.
std::string_view DosKindName(DosKind kind);

class DosServices {
 public:
  DosServices(pc::Machine& machine, DosKind kind);
  DosServices(const DosServices&) = delete;
  DosServices& operator=(const DosServices&) = delete;

  // Hooks INT 21h, 2Fh and 28h, and under DESQview INT 15h; calls that are not ours go on to
  // the handler that was there before (the BIOS for INT 15h), or come back unchanged.
  void Install();

  DosKind Kind() const { return kind; }

  // The version pair that the version call reports, major first.
  uint8_t Major() const;
  uint8_t Minor() const;

 private:
  void Dos(pc::Registers& r);
  void Multiplex(pc::Registers& r);
  void DosIdle(pc::Registers& r);
  void System(pc::Registers& r);
  bool AnswersTrueVersion() const;
  static void PassOn(const pc::InterruptHandler& previous, pc::Registers& r);

  pc::Machine& machine;
  DosKind kind;
  pc::InterruptHandler previousDos;
  pc::InterruptHandler previousMultiplex;
  pc::InterruptHandler previousIdle;
  pc::InterruptHandler previousSystem;
};

}  // namespace korva::dos
