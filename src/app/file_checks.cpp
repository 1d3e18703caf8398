// src/app/file_checks.cpp
#include "app/file_checks.h"

#include "door/door_kit.h"
#include "dos/errors.h"
#include "dos/file_system.h"
#include "dos/program.h"

namespace korva::app {

void CheckOrEnd(door::DoorKit& kit, uint16_t code) {
  if (code != dos::error::kNone) kit.program.FatalIoError(code);
}

bool PresentOrEnd(door::DoorKit& kit, const std::string& path) {
  bool present = false;
  // The code is checked before the answer is used, so false means the file is absent and never
  // that the look failed.
  CheckOrEnd(kit, kit.files.Look(path, present));
  return present;
}

}  // namespace korva::app
