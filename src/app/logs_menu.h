// src/app/logs_menu.h: the players' menu of the statistics screens, key I of the main menu: the
// Top Ten and the usage list that the last runs wrote.
#pragma once

#include <cstdint>

namespace korva::door {
struct DoorKit;
}

namespace korva::app {

// Without a directory: the current one, where a door run started by the batch loop stands.
constexpr const char* kTopTenScreen = "Log2.KRV";
constexpr const char* kUsageScreen = "Log1.KRV";

class LogsMenu {
 public:
  explicit LogsMenu(door::DoorKit& kit) : kit(kit) {}

  // Returns when the player presses R; the caller shows the main menu again.
  void Run();

 private:
  door::DoorKit& kit;
  uint8_t key = 0;  // the last key pressed
};

}  // namespace korva::app
