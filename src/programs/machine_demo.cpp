// src/programs/machine_demo.cpp: the virtual PC at work, without the door: the Crt console
// and the video memory drawn on the sysop terminal, the BIOS clock, the keyboard.
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/run/machine_host.h"

namespace {

using korva::pc::Crt;
using korva::pc::Machine;

constexpr uint8_t kBoxAttr = 0x1E;  // yellow on blue
// Columns and rows count from 1 and include the border, so the box is 62 cells wide and leaves 71
// - 10 - 1 = 60 between its sides.
constexpr int kBoxLeft = 10, kBoxRight = 71, kBoxTop = 2, kBoxBottom = 6;

// Straight into the video memory, as programs of the time did for what must not scroll.
void Poke(Machine& m, int column, int row, uint8_t attribute, const std::string& text) {
  // Callers give positions from 1, SetCell takes them from 0. Nothing wraps or clips here, so the
  // text must fit its row.
  for (char c : text) m.video.SetCell(column++ - 1, row - 1, {static_cast<uint8_t>(c), attribute});
}

void DrawTitle(Machine& m) {
  std::string across(kBoxRight - kBoxLeft - 1, '\xCD');
  std::string blank(kBoxRight - kBoxLeft - 1, ' ');
  Poke(m, kBoxLeft, kBoxTop, kBoxAttr, "\xC9" + across + "\xBB");
  for (int row = kBoxTop + 1; row < kBoxBottom; ++row) {
    Poke(m, kBoxLeft, row, kBoxAttr, "\xBA" + blank + "\xBA");
  }
  Poke(m, kBoxLeft, kBoxBottom, kBoxAttr, "\xC8" + across + "\xBC");
  Poke(m, kBoxLeft + 3, kBoxTop + 1, 0x1F, "KORVA \x10 the virtual PC at work");
  Poke(m, kBoxLeft + 3, kBoxTop + 2, 0x1B,
       "Video memory, BIOS ticks and keyboard on this terminal.");
  Poke(m, kBoxLeft + 3, kBoxTop + 3, 0x17, "The machine alone; the door runs as build/korva.");
}

void DrawColours(Crt& crt) {
  crt.GotoXY(3, 8);
  crt.TextColor(7);
  crt.Write("Colours     ");
  for (uint8_t colour = 0; colour < 16; ++colour) {
    crt.TextColor(colour);
    // Black would vanish on black, so colour 0 alone is drawn on light grey.
    crt.TextBackground(colour == 0 ? 7 : 0);
    crt.Write("\xDB\xDB\xFE");
  }
  crt.GotoXY(3, 9);
  crt.TextColor(7);
  crt.TextBackground(0);
  crt.Write("Backgrounds ");
  for (uint8_t back = 0; back < 8; ++back) {
    crt.TextBackground(back);
    // White text serves backgrounds 0 to 6; light grey gets black so that its number stays
    // readable.
    crt.TextColor(back == 7 ? 0 : 15);
    crt.Write(" " + std::to_string(back) + "    ");
  }
  crt.TextBackground(0);
  crt.TextColor(7);
  crt.GotoXY(3, 11);
  crt.Write("Type keys to see them arrive. Escape or q ends the demo.");
}

// The text has a fixed width, so each new time covers the last one whole without clearing the row.
// Row 13 lies above the key window and does not scroll with it.
void DrawClock(Machine& m, int32_t ticks) {
  // 65536 / 1193180 seconds a tick, to hundredths of a second.
  const int64_t hundredths = int64_t{ticks} * 6553600 / 1193180;
  char text[64];
  std::snprintf(text, sizeof text, "BIOS tick count %7d   time of day %02d:%02d:%02d.%02d",
                static_cast<int>(ticks), static_cast<int>(hundredths / 360000),
                static_cast<int>(hundredths / 6000 % 60), static_cast<int>(hundredths / 100 % 60),
                static_cast<int>(hundredths % 100));
  Poke(m, 3, 13, 0x0A, text);
}

std::string Describe(uint8_t character, uint8_t scan) {
  static const char* const kNames[] = {"F1",   "F2",  "F3",   "F4",   "F5",   "F6",   "F7",
                                       "F8",   "F9",  "F10",  "",     "",     "Home", "Up",
                                       "PgUp", "",    "Left", "",     "Right", "",    "End",
                                       "Down", "PgDn", "Ins", "Del"};
  if (character == 0) {
    // The table starts at scan code 59, so 72 picks entry 13, "Up". Codes outside 59 to 83, and
    // the empty entries, show the number alone.
    std::string name = scan >= 59 && scan <= 83 ? kNames[scan - 59] : "";
    const std::string named = name.empty() ? "" : " (" + name + ")";
    return "extended key, scan code " + std::to_string(scan) + named;
  }
  // Codes below 32 are not put into the line themselves; Enter reads "Key: control  (character
  // 13)".
  std::string shown = character >= 32 ? std::string("Key: ") + static_cast<char>(character) + "  "
                                      : std::string("Key: control  ");
  return shown + "(character " + std::to_string(character) + ")";
}

void Demo(Machine& m) {
  Crt& crt = m.crt;
  crt.TextMode(3);
  DrawTitle(m);
  DrawColours(crt);
  // Keys are written into a window of their own, which scrolls.
  crt.Window(3, 15, 78, 24);
  crt.TextColor(14);

  // No tick count shown yet, so the first pass draws the clock even at tick 0.
  int32_t shownTicks = -1;
  for (;;) {
    const int32_t ticks = m.bios.TickCount();
    if (ticks != shownTicks) {
      DrawClock(m, ticks);
      shownTicks = ticks;
    }
    // Without a key the loop idles and goes back to the clock, so ReadKey is called only when one
    // is waiting.
    if (!crt.KeyPressed()) {
      m.Idle();
      continue;
    }
    const uint8_t c = crt.ReadKey();
    if (c == 27 || c == 'q' || c == 'Q') return;
    // An extended key arrives as two reads, 0 and then its scan code. The second must be taken
    // here, or the next pass would show it as a key of its own.
    const uint8_t scan = c == 0 ? crt.ReadKey() : 0;
    crt.WriteLine(Describe(c, scan));
  }
}

}  // namespace

int main(int argc, char** argv) {
  using korva::host::HostMachine;
  return korva::host::RunMachineMain("machine_demo", argc, argv, [](HostMachine& host) {
    return host.Run([&] { Demo(host.machine); });
  });
}
