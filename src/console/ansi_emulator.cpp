// src/console/ansi_emulator.cpp
#include "console/ansi_emulator.h"

#include <algorithm>

#include "pc/crt.h"

namespace korva::console {

namespace {

constexpr uint8_t kEsc = 27;
constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kFormFeed = 12;
constexpr uint8_t kBell = 7;
constexpr uint8_t kCarriageReturn = 13;
constexpr uint8_t kBackspace = 8;
// Later characters of a long sequence are still parsed, but only the first ten can be shown if it
// is rejected.
constexpr size_t kRawBufferSize = 10;
constexpr size_t kParamDigits = 5;
// Must match the five elements of paramText, params and defaulted in EmulatorState, which are
// indexed up to this count without further checks.
constexpr uint8_t kParamCount = 5;

// ANSI colour index 0..7 to the PC colour number.
constexpr std::array<uint8_t, 8> kPcColour = {0, 4, 2, 6, 1, 5, 3, 7};

// The cast drops the bits shifted past the byte, so 0x17 becomes 0x71. Swapping twice gives the
// first value back, which the reversal code relies on.
uint8_t SwapNibbles(uint8_t attr) { return static_cast<uint8_t>((attr << 4) | (attr >> 4)); }

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// A parameter text is at most five digits; one that does not fit a signed 16-bit number is as
// unreadable as an empty one.
bool ReadParam(const std::string& text, int16_t& value) {
  if (text.empty()) return false;
  int32_t n = 0;
  for (char ch : text) n = n * 10 + (ch - '0');
  if (n > 32767) return false;
  value = static_cast<int16_t>(n);
  return true;
}

}  // namespace

AnsiEmulator::AnsiEmulator(pc::Crt& crt) : crt(crt) {}

// Clears only what belongs to one sequence. Colours, the reverse, bold and blink flags and the
// saved cursor position carry over to the next one.
void AnsiEmulator::EmulatorReset() {
  state.parseState = ParseState::kNormal;
  state.paramIndex = 1;
  for (auto& text : state.paramText) text.clear();
  state.defaulted.fill(false);
  state.rawBuffer.clear();
}

void AnsiEmulator::EmulatorFeed(uint8_t c, comm::PortRecord* port) {
  state.replyPort = port;
  if (state.rawBuffer.size() < kRawBufferSize) state.rawBuffer.push_back(static_cast<char>(c));

  switch (state.parseState) {
    case ParseState::kNormal:
      FeedNormal(c);
      // This also drops the ESC that has just started a sequence, so a rejected one is shown from
      // the character after it: ESC x shows x.
      state.rawBuffer.clear();
      break;
    case ParseState::kAfterEsc:
      if (c == '[') {
        state.parseState = ParseState::kAfterBracket;
      } else {
        WriteRawPlain();
        EmulatorReset();
      }
      break;
    case ParseState::kAfterBracket:
    case ParseState::kAfterSemicolon:
    case ParseState::kInNumber:
      FeedSequence(c);
      break;
  }
}

void AnsiEmulator::FeedNormal(uint8_t c) {
  switch (c) {
    case kEsc:
      state.parseState = ParseState::kAfterEsc;
      return;
    case kLineFeed: {
      // A line scrolled in never takes the current background.
      const uint8_t saved = crt.textAttr;
      crt.textAttr = saved & 0x0F;
      crt.Write(c);
      crt.textAttr = saved;
      return;
    }
    case kFormFeed:
      ClearScreen();
      return;
    case kBell:
      Bell();
      return;
    default:
      break;
  }
  // Carriage return and backspace do not advance the cursor, so they need no correction in the
  // last column.
  if (crt.WhereX() != WindowWidth() || c == kCarriageReturn || c == kBackspace) {
    crt.Write(c);
    return;
  }
  // In the rightmost column the console would wrap; keep the cursor on the cell just written
  // so that an over-long line piles up there instead of running onto the next line.
  crt.Write(c);
  // After the wrap the written cell is one row above the cursor, also when the window scrolled and
  // the cursor stayed on the bottom row. The lower limit of 1 keeps the row valid in a one-row
  // window.
  const uint8_t row = crt.WhereY() > 1 ? crt.WhereY() - 1 : 1;
  crt.GotoXY(WindowWidth(), row);
}

void AnsiEmulator::FeedSequence(uint8_t c) {
  if (IsDigit(c)) {
    std::string& text = state.paramText[state.paramIndex - 1];
    // Digits past the fifth are dropped, so 1234567 is read as 12345.
    if (text.size() < kParamDigits) text.push_back(static_cast<char>(c));
    state.parseState = ParseState::kInNumber;
    return;
  }
  // Skipped without a change of state, so ESC[?25h is handled as ESC[25h.
  if (c == '=' || c == '?') return;
  if (c == ';') {
    // A run of semicolons counts as one: in 1;;5 the 5 is the second parameter. A leading
    // semicolon does leave the first parameter empty.
    if (state.parseState == ParseState::kAfterSemicolon) return;
    state.parseState = ParseState::kAfterSemicolon;
    ++state.paramIndex;
    // Must come before the next digit, which would otherwise index past paramText. The rest of the
    // sequence then arrives as plain text.
    if (state.paramIndex > kParamCount) {
      WriteRawPlain();
      EmulatorReset();
    }
    return;
  }
  Execute(c);
  // The reset has to follow Execute, which still reads the parameter texts, their count and the
  // raw buffer.
  EmulatorReset();
}

void AnsiEmulator::WorkOutParams(uint8_t final) {
  for (size_t i = 0; i < kParamCount; ++i) {
    if (!ReadParam(state.paramText[i], state.params[i])) {
      state.params[i] = 1;
      state.defaulted[i] = true;
    }
  }
  // These tests look at defaulted rather than at the value, because an explicit 1 must stay 1:
  // ESC[J acts as ESC[2J, while ESC[1J erases up to the cursor.
  if ((final == 'J' || final == 'K') && state.defaulted[0]) state.params[0] = 2;
  if (final >= 'A' && final <= 'D' && state.params[0] == 0) state.params[0] = 1;
  if (final == 'm' && state.defaulted[0]) state.params[0] = 0;
}

void AnsiEmulator::Execute(uint8_t final) {
  WorkOutParams(final);
  const int p1 = state.params[0];
  const int p2 = state.params[1];
  const int x = crt.WhereX();
  const int y = crt.WhereY();
  switch (final) {
    case 'H':
    case 'f':
      // The sequence gives the row first, so ESC[5;10H moves to column 10, row 5.
      ClampedMove(p2, p1);
      break;
    case 'A':
      ClampedMove(x, y - p1);
      break;
    case 'B':
      ClampedMove(x, y + p1);
      break;
    case 'C':
      ClampedMove(x + p1, y);
      break;
    case 'D':
      ClampedMove(x - p1, y);
      break;
    case 'J':
      if (p1 == 0) {
        EraseUnreversed([&] { ClearRegion(x, y, state.screenWidth, state.screenHeight); });
      } else if (p1 == 1) {
        EraseUnreversed([&] { ClearRegion(1, 1, x, y); });
      } else if (p1 == 2) {
        ClearScreen();
      }
      break;
    case 'K':
      if (p1 == 0) {
        EraseUnreversed([&] { crt.ClrEol(); });
      } else if (p1 == 1) {
        EraseUnreversed([&] { ClearRegion(1, y, x, y); });
      } else if (p1 == 2) {
        EraseUnreversed([&] { ClearRegion(1, y, state.screenWidth, y); });
      }
      break;
    case 'h':
    case 'l':
      break;
    case 'm':
      SetAttributes();
      break;
    case 'n':
      if (p1 == 6) PositionReport();
      break;
    case 's':
      state.savedColumn = static_cast<uint8_t>(x);
      state.savedRow = static_cast<uint8_t>(y);
      break;
    case 'u':
      crt.GotoXY(state.savedColumn, state.savedRow);
      break;
    default:
      ShowRaw();
      break;
  }
}

void AnsiEmulator::ClampedMove(int x, int y) {
  x = std::max(x, 1);
  y = std::max(y, 1);
  // A move too far right or down is dropped, not shortened: from column 70 of an 80-column window,
  // 20 to the right leaves the cursor at 70.
  if (x > WindowWidth() || y > WindowHeight()) return;
  crt.GotoXY(static_cast<uint8_t>(x), static_cast<uint8_t>(y));
}

void AnsiEmulator::EraseUnreversed(const std::function<void()>& erase) {
  // While reversal is on, textAttr holds the swapped colours. With 0x70 in force the erase runs
  // with 0x07, so the blanks get the black background, and the second swap restores 0x70.
  if (state.reverseOn) crt.textAttr = SwapNibbles(crt.textAttr);
  erase();
  if (state.reverseOn) crt.textAttr = SwapNibbles(crt.textAttr);
}

void AnsiEmulator::ClearRegion(int x1, int y1, int x2, int y2) {
  const uint8_t savedX = crt.WhereX();
  const uint8_t savedY = crt.WhereY();
  if (y1 == y2) {
    BlankRowPart(y1, x1, x2);
  } else {
    // A region over several rows is the tail of the first, whole rows between, and the head of the
    // last. From column 10, row 5 to the end of an 80 by 25 screen, that is row 5 from column 10,
    // rows 6 to 24, then row 25.
    BlankRowPart(y1, x1, state.screenWidth);
    for (int row = y1 + 1; row < y2; ++row) BlankRowPart(row, 1, state.screenWidth);
    BlankRowPart(y2, 1, x2);
  }
  crt.GotoXY(savedX, savedY);
}

void AnsiEmulator::BlankRowPart(int row, int x1, int x2) {
  // Rows and columns outside the window stay as they are.
  if (row < 1 || row > WindowHeight() || x1 < 1 || x1 > WindowWidth() || x2 < x1) return;
  crt.GotoXY(static_cast<uint8_t>(x1), static_cast<uint8_t>(row));
  // Writing a blank into the last column would wrap the cursor and could scroll the window, so a
  // part reaching the edge is cleared with ClrEol.
  if (x2 >= state.screenWidth || x2 >= WindowWidth()) {
    crt.ClrEol();
    return;
  }
  for (int col = x1; col <= x2; ++col) crt.Write(static_cast<uint8_t>(' '));
}

void AnsiEmulator::SetAttributes() {
  for (uint8_t i = 0; i < state.paramIndex; ++i) {
    uint8_t attr = crt.textAttr;
    // Colours are changed in their unreversed form and swapped again below. With 0x70 reversed,
    // parameter 31 works on 0x07, makes 0x04 and stores 0x40; a later 27 brings back 0x04.
    if (state.reverseOn) attr = SwapNibbles(attr);
    const uint8_t fore = attr & 0x0F;
    const uint8_t back = attr & 0xF0;
    const int value = state.params[i];
    if (value == 0) {
      attr = 0x07;
      state.reverseOn = state.boldOn = state.blinkOn = false;
    } else if (value == 1 || value == 4) {
      state.boldOn = true;
    } else if (value == 5 || value == 6) {
      state.blinkOn = true;
    } else if (value == 7) {
      state.reverseOn = true;
    } else if (value == 8) {
      attr = 0x00;
    } else if (value == 27) {
      state.reverseOn = false;
    } else if (value >= 30 && value <= 37) {
      attr = back | kPcColour[value - 30];
    } else if (value >= 40 && value <= 47) {
      attr = static_cast<uint8_t>(fore | (kPcColour[value - 40] << 4));
    }
    // The mask keeps a bright foreground from turning into blink when it moves to the background:
    // 0x0F becomes 0x70, not 0xF0.
    if (state.reverseOn) attr = SwapNibbles(attr) & 0x7F;
    // Bold and blink come from their flags after the swap, because choosing a colour replaces the
    // whole nibble: with bold on, 31 gives 0x04 and then 0x0C.
    if (state.boldOn) attr |= 0x08;
    if (state.blinkOn) attr |= 0x80;
    crt.textAttr = attr;
  }
}

void AnsiEmulator::PositionReport() {
  if (state.replyPort == nullptr || !replyChar) return;
  const std::string reply = "\x1b[" + std::to_string(crt.WhereY()) + ";" +
                            std::to_string(crt.WhereX()) + "R";
  for (char ch : reply) {
    // A refused character ends the reply, and those already handed over are not taken back.
    if (!replyChar(state.replyPort, static_cast<uint8_t>(ch))) break;
  }
}

void AnsiEmulator::ShowRaw() {
  // A control character inside a sequence ends it and lands here: ESC [ followed by a bell writes
  // the bracket and sounds the bell.
  for (char ch : state.rawBuffer) {
    const auto c = static_cast<uint8_t>(ch);
    if (c == kFormFeed) {
      ClearScreen();
    } else if (c == kBell) {
      Bell();
    } else {
      crt.Write(c);
    }
  }
}

void AnsiEmulator::WriteRawPlain() {
  for (char ch : state.rawBuffer) crt.Write(static_cast<uint8_t>(ch));
}

void AnsiEmulator::ClearScreen() {
  if (clearScreenAction) clearScreenAction();
}

void AnsiEmulator::Bell() {
  if (bellAction) bellAction();
}

// Both edges belong to the window, so columns 1 to 80 give 80.
int AnsiEmulator::WindowWidth() const { return crt.WindowRight() - crt.WindowLeft() + 1; }

int AnsiEmulator::WindowHeight() const { return crt.WindowBottom() - crt.WindowTop() + 1; }

}  // namespace korva::console
