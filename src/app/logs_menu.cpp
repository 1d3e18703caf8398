/*
 * Draws the statistics menu, reads a key and shows the matching screen file, then draws the menu
 * afresh until R, in either case, ends the loop.
 */
#include "app/logs_menu.h"

#include "door/door_kit.h"

namespace korva::app {

void LogsMenu::Run() {
  door::Output& output = kit.output;
  do {
    output.ClearScreen();
    output.PutLine("`41 `0View `2the `0Top `2Ten `0IGMs `2used `0with `2this `#KORVA`%!");
    output.PutLine("`42 `2View `0the `2Usage `0Of `2The `0IGMs `2used `0with `2this `#KORVA`%!");
    output.PutLine("`4R `0Return to Main menu");
    output.PutLine("");
    output.PutString("`2What would you like to do, " + kit.state.dropFile.playerName + "`2?");
    key = kit.input.GetKey();
    if (key >= 'a' && key <= 'z') key = static_cast<uint8_t>(key - 'a' + 'A');
    // Any digit clears the screen and waits for a key, but 3, for example, shows no file in
    // between.
    const bool digit = key >= '0' && key <= '9';
    if (digit) output.ClearScreen();
    if (key == '1') kit.textFiles.ShowTextFile(kTopTenScreen);
    if (key == '2') kit.textFiles.ShowTextFile(kUsageScreen);
    if (digit) kit.input.PressAnyKey();
  } while (key != 'R');
}

}  // namespace korva::app
