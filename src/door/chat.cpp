#include "door/chat.h"

#include "door/door_kit.h"
#include "pc/machine.h"

namespace korva::door {

namespace {

constexpr uint8_t kBackspace = 8;
constexpr uint8_t kDelete = 127;
constexpr uint8_t kEnter = 13;
constexpr uint8_t kEscape = 27;
constexpr uint8_t kHeaderFore = 0;
constexpr uint8_t kHeaderBack = 11;  // taken as cyan
constexpr uint8_t kPlainFore = 7;
constexpr uint8_t kPlainBack = 0;
constexpr uint8_t kRowsPerHalf = 3;

}  // namespace

void Chat::PutMark() { kit.output.PutString(std::string(1, static_cast<char>(kChatMark))); }

void Chat::ClearLines(uint8_t column, uint8_t firstRow, uint8_t lastRow) {
  for (uint8_t row = firstRow; row <= lastRow; ++row) {
    kit.output.GotoXy(column, row);
    kit.output.ClearToEol();
  }
}

// The chat fills rows 19 to 21 and 22 to 24 in turn, so nothing ever scrolls the door's screen
// above it.
void Chat::ChatNewLine(bool newLine) {
  Output& output = kit.output;
  pc::Crt& crt = kit.machine.crt;
  if (crt.WhereY() == kChatBottom) {
    ClearLines(1, kChatTop, kChatTop + kRowsPerHalf - 1);
    output.GotoXy(1, kChatTop);
    PutMark();
  } else if (newLine) {
    output.PutLine("");
  }
  if (crt.WhereY() == kChatSecondHalf) {
    ClearLines(1, kChatSecondHalf, kChatBottom);
    output.GotoXy(1, kChatSecondHalf);
  }
}

void Chat::SysopChat() {
  DoorState& s = kit.state;
  Output& output = kit.output;
  pc::Crt& crt = kit.machine.crt;

  // What the interrupted screen had, given back at the end.
  const uint8_t windowBottom = crt.WindowBottom();
  const uint8_t x = crt.WhereX();
  const uint8_t y = crt.WhereY();
  const auto fore = static_cast<uint8_t>(s.curFore);
  const auto back = static_cast<uint8_t>(s.curBack);
  // A wrapped line must never bring up the More prompt, which would clear the whole screen.
  MorePaused more(s);
  // The chat's lowest row lies below the window that the status line leaves the door; the
  // status check keeps it while the chat runs.
  crt.Window(1, 1, pc::kScreenColumns, kChatBottom);

  output.GotoXy(1, kChatTop);
  output.SetColours(kHeaderFore, kHeaderBack);
  // The row is cleared before the header is written: the local emulator reads the clear as one
  // of the whole row, which afterwards would take the header and the sysop's hint with it.
  output.ClearToEol();
  output.PutString(kChatHeader);
  crt.Write(kChatLocalHint);
  output.SetColours(kPlainFore, kPlainBack);
  ClearLines(1, kChatTop + 1, kChatBottom);
  output.GotoXy(1, kChatTop + 1);
  PutMark();
  output.SetFore(kSysopColour);

  fromCaller = false;
  wrapColumn = 0;
  word.clear();
  uint8_t key = 0;
  do {
    kit.input.WaitKey(key);
    TakeKey(key);
  } while (key != kEscape);

  output.SetColours(kPlainFore, kPlainBack);
  ClearLines(1, kChatTop, kChatBottom);
  crt.Window(1, 1, pc::kScreenColumns, windowBottom);
  output.GotoXy(x, y);
  output.SetColours(fore, back);
}

void Chat::TakeKey(uint8_t key) {
  Output& output = kit.output;
  pc::Crt& crt = kit.machine.crt;
  const bool remote = kit.state.keyFromRemote;
  // Most terminals send DEL for their Backspace key.
  if (remote && key == kDelete) key = kBackspace;
  if (remote != fromCaller) {
    output.SetFore(remote ? kCallerColour : kSysopColour);
    fromCaller = remote;
  }
  // One character at a time, so a backquote shows as itself.
  output.PutString(std::string(1, static_cast<char>(key)));

  if (key == kBackspace) {
    output.PutString(" \b");
    if (!word.empty()) word.pop_back();
  } else if (key == kEnter) {
    Enter();
  } else if (key == ' ') {
    wrapColumn = crt.WhereX();
    word.clear();
  } else if (word.size() < kChatWordMax) {
    word += static_cast<char>(key);
  }
  if (crt.WhereX() > kChatRightMargin) Wrap();
}

void Chat::Enter() {
  Output& output = kit.output;
  pc::Crt& crt = kit.machine.crt;
  if (crt.WhereY() >= kChatBottom) {
    ChatNewLine(false);
  } else {
    output.PutString("\n");
    if (crt.WhereY() == kChatSecondHalf) ChatNewLine(false);
    PutMark();
  }
  wrapColumn = 0;
  word.clear();
}

// A line without a space breaks where it stands; otherwise the unfinished word is taken back
// and written again on the next line.
void Chat::Wrap() {
  Output& output = kit.output;
  pc::Crt& crt = kit.machine.crt;
  if (wrapColumn == 0) {
    ChatNewLine(true);
    return;
  }
  while (crt.WhereX() > wrapColumn) output.PutString("\b \b");
  ChatNewLine(true);
  for (char c : word) output.PutChar(static_cast<uint8_t>(c));
  // The moved word now starts the line: the space it followed is on the line above.
  wrapColumn = 0;
}

}  // namespace korva::door
