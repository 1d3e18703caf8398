// src/app/extender.h: the extender of one run, owned by the composition root: the settings, the
// file names, the extender's modules and the main flow that calls them, on the door kit below.
#pragma once

#include "app/counter_editor.h"
#include "app/igm_list.h"
#include "app/installer.h"
#include "app/launch.h"
#include "app/launch_log.h"
#include "app/logs_menu.h"
#include "app/main_flow.h"
#include "app/menu_screens.h"
#include "app/reports.h"
#include "app/settings.h"
#include "app/targets.h"

namespace korva::door {
struct DoorKit;
}

namespace korva::app {

struct Extender {
  explicit Extender(door::DoorKit& kit);
  Extender(const Extender&) = delete;
  Extender& operator=(const Extender&) = delete;

  door::DoorKit& kit;
  Settings settings;
  FileNames names;
  Targets targets;  // what the main flow calls; filled from the modules below

  IgmList igmList{kit, settings, names};
  MenuScreens menuScreens{kit, igmList};
  LaunchLog launchLog{kit, settings, names};
  Launch launch{kit, settings, names, launchLog};
  Reports reports{kit, settings, names, launchLog};
  LogsMenu logsMenu{kit};
  CounterEditor counterEditor{kit, launchLog};
  MainFlow mainFlow{kit, settings, targets};
  Installer installer{kit, settings, names, launch, [this] { mainFlow.InstallerUsage(); }};
};

}  // namespace korva::app
