// src/app/extender.h: the extender of one run, owned by the composition root: the settings, the
// file names, the targets of the main flow and the flow itself, on the door kit below.
#pragma once

#include "app/main_flow.h"
#include "app/settings.h"
#include "app/targets.h"

namespace korva::door {
struct DoorKit;
}

namespace korva::app {

struct Extender {
  explicit Extender(door::DoorKit& kit) : kit(kit) {}
  Extender(const Extender&) = delete;
  Extender& operator=(const Extender&) = delete;

  door::DoorKit& kit;
  Settings settings;
  FileNames names;
  Targets targets;  // filled by the composition root from the modules
  MainFlow mainFlow{kit, settings, targets};
};

}  // namespace korva::app
