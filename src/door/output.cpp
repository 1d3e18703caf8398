#include "door/output.h"

#include <cctype>
#include <optional>

#include "comm/port_driver.h"
#include "console/ansi_emulator.h"
#include "door/door_kit.h"
#include "dos/program.h"
#include "pc/machine.h"

namespace korva::door {

namespace {

constexpr uint8_t kEsc = 27;
constexpr uint8_t kFormFeed = 12;
constexpr uint8_t kCodeLead = '`';
constexpr uint32_t kFailedSendWaitMs = 1500;

// The foreground colour a backquote code selects; none when the character is no colour code.
std::optional<uint8_t> CodeColour(uint8_t code) {
  if (code >= '1' && code <= '9') return static_cast<uint8_t>(code - '0');
  switch (code) {
    case '0': return 10;
    case '!': return 11;
    case '@': return 12;
    case '#': return 13;
    case '$': return 14;
    case '%': return 15;
    default: return std::nullopt;
  }
}

uint8_t CodeAt(std::string_view text, size_t i) {
  return static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(text[i])));
}

// The two characters after the asterisk code (fewer at the end of the text) as a decimal
// column; none when they are not all digits.
std::optional<uint8_t> CodeColumn(std::string_view text, size_t at) {
  std::string_view digits = text.substr(at, 2);
  if (digits.empty()) return std::nullopt;
  uint8_t value = 0;
  for (char d : digits) {
    if (d < '0' || d > '9') return std::nullopt;
    value = static_cast<uint8_t>(value * 10 + (d - '0'));
  }
  return value;
}

std::string Esc(std::string_view body) {
  std::string text(1, static_cast<char>(kEsc));
  text += body;
  return text;
}

}  // namespace

// A port without room makes the character wait, never vanish: dropping it would corrupt the
// caller's screen whenever output outruns the line. The watchdog pass keeps running, so a
// caller who is gone still ends the run.
void Output::SendToCaller(uint8_t c) {
  comm::Serial& serial = kit.serial;
  comm::PortRecord* port = kit.state.port;
  while (!serial.driver.TransmitReady(port)) {
    kit.multitasker.GiveUpSlice();
    kit.watchdogs.SendPass();
  }
  serial.driver.WriteChar(port, c);
  if (serial.asyncStatus != comm::status::kOk) {
    pc::Crt& crt = kit.machine.crt;
    crt.WriteLine("");
    crt.WriteLine("Failed TO PutChar!");
    crt.Delay(kFailedSendWaitMs);
    kit.program.Halt(0);
  }
}

void Output::ShowLocally(uint8_t c) {
  if (kit.state.graphicsMode == 3) {
    kit.emulator.EmulatorFeed(c, kit.state.port);
  } else {
    kit.machine.crt.Write(c);
  }
}

void Output::PutChar(uint8_t c) {
  kit.watchdogs.SendPass();
  if (!kit.state.localMode) SendToCaller(c);
  ShowLocally(c);
}

void Output::PutString(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c != kCodeLead || i + 1 >= text.size()) {
      PutChar(c);
      ++i;
      continue;
    }
    const uint8_t code = CodeAt(text, i + 1);
    if (std::optional<uint8_t> colour = CodeColour(code)) {
      SetFore(*colour);
      i += 2;
    } else if (code == '*') {
      if (std::optional<uint8_t> column = CodeColumn(text, i + 2)) {
        GotoXy(*column, kit.machine.crt.WhereY());
      }
      i += 4;
    } else if (code == 'B') {
      i += 2;
    } else {
      PutChar(c);
      ++i;
    }
  }
}

// The line and its end go out as one text, as a code at the very end of the line would see
// them; the 255-character cut of built texts does not apply, so no line loses its end.
void Output::PutLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  PutString(line);
  DoorState& s = kit.state;
  if (++s.lineCount >= kMoreLines) {
    s.lineCount = 1;
    if (s.moreEnabled) MorePrompt();
  }
}

void Output::MorePrompt() {
  PutString("<More>");
  uint8_t key = 0;
  kit.input.WaitKey(key);
  PutString("\b\b\b\b\b\b      \b\b\b\b\b\b");
  ClearScreen();
}

void Output::ClearScreen() {
  DoorState& s = kit.state;
  if (!s.localMode) PutChar(kFormFeed);
  kit.machine.crt.ClrScr();
  s.lineCount = 1;
  s.lastFore = 99;
}

void Output::ClearToEol() {
  if (!kit.state.localMode) PutString(Esc("[K"));
  kit.machine.crt.ClrEol();
}

void Output::GotoXy(uint8_t x, uint8_t y) {
  kit.machine.crt.GotoXY(x, y);
  kit.state.lineCount = y;
  if (!kit.state.localMode) {
    PutString(Esc("[" + std::to_string(y) + ";" + std::to_string(x) + "f"));
  }
}

// ESC [0; v (plain, which also resets the background) or ESC [1; v (bold), then the tail.
void Output::SendForeSequence(uint8_t colour, const std::string& tail) {
  const uint8_t value = kForeAnsiTable[colour & 0x0F];
  const bool bold = value > 100;
  PutString(Esc(std::string(bold ? "[1;" : "[0;") + std::to_string(bold ? value - 100 : value) +
                tail));
}

void Output::SetFore(uint8_t colour) {
  DoorState& s = kit.state;
  if (!s.colourEnabled || colour == s.lastFore) return;
  s.lastFore = colour;
  SetLocalFore(colour);
  if (!s.localMode) SendForeSequence(colour, "m");
}

void Output::SetBack(uint8_t colour) {
  DoorState& s = kit.state;
  if (!s.colourEnabled) return;
  if (colour >= 8) colour = static_cast<uint8_t>(colour - 8);
  SetLocalBack(colour);
  if (!s.localMode) {
    PutString(Esc("[" + std::to_string(kBackAnsiTable[colour & 0x07]) + "m"));
  }
}

void Output::SetColours(uint8_t fore, uint8_t back) {
  DoorState& s = kit.state;
  if (!s.colourEnabled) return;
  SetLocalFore(fore);
  s.lastFore = fore;
  if (back >= 8) back = static_cast<uint8_t>(back - 8);
  SetLocalBack(back);
  if (!s.localMode) {
    SendForeSequence(fore, ";" + std::to_string(kBackAnsiTable[back & 0x07]) + "m");
  }
}

void Output::SetLocalFore(uint8_t colour) {
  kit.machine.crt.TextColor(colour & 0x0F);
  kit.state.curFore = colour;
}

void Output::SetLocalBack(uint8_t colour) {
  kit.machine.crt.TextBackground(colour % 8);
  kit.state.curBack = colour;
}

MorePaused::MorePaused(DoorState& state) : state(state), saved(state.moreEnabled) {
  state.moreEnabled = false;
}

MorePaused::~MorePaused() { state.moreEnabled = saved; }

std::string StripCodes(std::string_view text) {
  std::string result;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != kCodeLead || i + 1 >= text.size()) {
      result += c;
      ++i;
      continue;
    }
    const uint8_t code = CodeAt(text, i + 1);
    if (CodeColour(code) || code == 'B') {
      i += 2;
    } else if (code == '*') {
      i += 4;
    } else {
      result += c;
      ++i;
    }
  }
  return result;
}

std::string IntToText(int16_t value) { return std::to_string(value); }

std::string LongToText(int32_t value) { return std::to_string(value); }

}  // namespace korva::door
