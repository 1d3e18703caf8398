// src/app/menu_screens.h: the screens of the "Many Other Places" menu: the page of IGMs, the
// prompt under it, and the fixed RIP scene for callers with RIP graphics.
#pragma once

#include <string>

namespace korva::door {
struct DoorKit;
}

namespace korva::app {

class IgmList;

class MenuScreens {
 public:
  MenuScreens(door::DoorKit& kit, IgmList& list);

  // Advances the list to its next page and draws it.
  void ShowMenuPage();
  // The question under the page; the cursor stays at its end.
  void ShowPrompt();
  // The same scene whatever the page holds; the text menu that follows names the IGMs.
  void SendRipMenu();

 private:
  door::DoorKit& kit;
  IgmList& list;
};

}  // namespace korva::app
