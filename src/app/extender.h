// src/app/extender.h: the extender of one run, owned by the composition root: the settings, the
// file names, the extender's modules and the main flow, whose steps it carries out on them.
#pragma once

#include <cstdint>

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

namespace korva::door {
struct DoorKit;
}

namespace korva::app {

class Extender final : public ExtenderSteps {
 public:
  explicit Extender(door::DoorKit& kit) : kit(kit) {}
  Extender(const Extender&) = delete;
  Extender& operator=(const Extender&) = delete;

  door::DoorKit& kit;
  Settings settings;
  FileNames names;

  IgmList igmList{kit, settings, names};
  MenuScreens menuScreens{kit, igmList};
  LaunchLog launchLog{kit, settings, names};
  Launch launch{kit, settings, names, launchLog};
  Reports reports{kit, settings, names, launchLog};
  LogsMenu logsMenu{kit};
  CounterEditor counterEditor{kit, launchLog};
  Installer installer{kit, settings, names, launch};
  MainFlow mainFlow{kit, settings, *this};

 private:
  void RunCounterEditor() override;
  void RunLogsMode() override;
  void Install() override;
  void Uninstall() override;
  void BuildFileNames() override;
  void RemoveStaleLaunchFile() override;
  void SendRipMenu() override;
  void UpdateIgmList() override;
  void ShowMenuPage() override;
  void ShowPrompt() override;
  void RunLogsMenu() override;
  uint8_t PageCount() override;
  void LaunchPageEntry(uint8_t digit) override;
  void WriteRunReports() override;
};

}  // namespace korva::app
