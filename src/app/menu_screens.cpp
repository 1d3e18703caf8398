// src/app/menu_screens.cpp: the menu page, the prompt and the RIP scene.
#include "app/menu_screens.h"

#include <array>
#include <string_view>

#include "app/igm_list.h"
#include "door/door_kit.h"

namespace korva::app {

namespace {

constexpr size_t kMaxText = 255;

constexpr std::string_view kRule =
    "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-";

// The size is fixed at nine, so a string added here needs the count raised, and one taken out
// without lowering it leaves an empty last element. SendRipMenu sends them in this order.
constexpr std::array<std::string_view, 9> kRipScene = {
    "\x0C",
    "!|1K|*|w0010271610|S010F|B0U0OGY1S|S0805|B141SHS2G|BGY0WHS1S|S080D",
    "!|B0000HS0O|BGY0OHS0W|B000O0U2G|B0U1S142G",
    "!|1B00000201DW0301000F080700060F07000000|Y01000200",
    "!|1U002O0K341D00<>1<>1|1U0U2W1E3C1E00<>2<>2|1U003C0K3S1F00<>3<>3",
    "!|1U0U3K1E401G00<>4<>4|1U00400K4G1H00<>5<>5|1U0U481E4O1I00<>6<>6",
    "!|1U004O0K541J00<>7<>7|1U0U4W1E5C1K00<>8<>8|1U005C0K5S1L00<>9<>9",
    "!|1U00680K6O2920<>Q<>Q|1U006W0K7C2500<>M<>M|1U007K0K802100<>I<>I|c04",
    "!|W00|Y04000500|@1O0GKORVA, Many other places...|w080C271610|#|#|#",
};

// Texts are held in at most 255 characters.
std::string Cut(std::string text) {
  // Colour codes count toward the 255 like visible characters.
  if (text.size() > kMaxText) text.resize(kMaxText);
  return text;
}

}  // namespace

MenuScreens::MenuScreens(door::DoorKit& kit, IgmList& list) : kit(kit), list(list) {}

// Call this before ShowPrompt, which prints the page count that this leaves in the list. Each call
// moves on a page, so a plain redraw of the same page is not possible through it.
void MenuScreens::ShowMenuPage() {
  door::Output& out = kit.output;
  const door::DoorState& state = kit.state;
  out.ClearScreen();
  out.PutLine("");
  out.SetFore(15);
  out.PutLine(Cut("  " + state.programName + " " + state.programVersion +
                  ", Many Other Places..."));
  out.SetFore(10);
  out.PutLine(kRule);

  // Without a list the page stays empty and offers nothing more.
  if (!list.NextMenuPage()) return;
  // The number shown is one above the index: key 1 stands for pageEntries[0].
  for (int i = 1; i <= list.pageCount; ++i) {
    out.SetFore(2);
    out.PutString("  <");
    out.SetFore(10);
    out.PutString(std::to_string(i));
    out.SetFore(2);
    out.PutString("> ");
    out.PutLine(list.pageEntries[i - 1].displayName);
  }
  // The hint appears while entry lines remain, and on every page of a list longer than 18 lines.
  // With 20 lines, all shown, the first test fails but 20 > 18 still offers M; with 12 lines, all
  // shown, there is no hint.
  if (list.entryLinesShown < list.listEntryLines || list.listEntryLines > 18) {
    out.PutString("  ");
    kit.input.ShowHotKey('M', 2, 4);
    out.PutLine(" More Places");
  }
}

// Does not move the list, so it can be repeated for the same page.
void MenuScreens::ShowPrompt() {
  door::Output& out = kit.output;
  out.PutString("  ");
  kit.input.ShowHotKey('I', 2, 6);
  out.PutLine(" IGM Information ");
  out.PutLine("");
  out.SetFore(2);
  // The code after the name turns the question mark green again.
  out.PutString(Cut("Where would you like to go, " + kit.state.dropFile.playerName + "`2?"));
  out.PutString(" <");
  out.SetFore(10);
  out.PutString("1 - ");
  out.PutString(std::to_string(list.pageCount));
  out.SetFore(2);
  out.PutString("> ");
  out.PutString("[");
  out.SetFore(10);
  out.PutString("Q");
  out.SetFore(2);
  out.PutString("]  ");
}

// Reads nothing from the list, so it may run before ShowMenuPage has chosen a page.
void MenuScreens::SendRipMenu() {
  for (std::string_view text : kRipScene) kit.output.PutString(text);
}

}  // namespace korva::app
