/*
 * Writes text into a window of the machine's screen and reads keys from its keyboard. Window edges
 * count from 1 and include both ends, while the video cursor counts from 0 on the whole screen, so
 * methods convert between the two. Output first pulls the cursor into the window, then stores
 * cells in the current attribute and wraps or scrolls at the edges. KeyPressed and ReadKey share
 * the pending half of a two-part key.
 */
#include "pc/crt.h"

#include "pc/machine.h"

namespace korva::pc {

namespace {
constexpr uint8_t kBell = 7, kBackspace = 8, kLineFeed = 10, kCarriageReturn = 13;
constexpr uint16_t kBellHertz = 800;
}  // namespace

Crt::Crt(Machine& machine) : machine(machine) {}

void Crt::TextMode(uint8_t mode) {
  machine.video.mode = mode;
  left = 1;
  top = 1;
  right = kScreenColumns;
  bottom = kScreenRows;
  // Window and attribute are reset before ClrScr, which clears just the window and in this
  // attribute.
  textAttr = 0x07;
  ClrScr();
}

uint8_t Crt::LastMode() const { return machine.video.mode; }

void Crt::Window(uint8_t newLeft, uint8_t newTop, uint8_t newRight, uint8_t newBottom) {
  // A window that does not fit is ignored whole: the old edges and the cursor stay.
  if (newLeft < 1 || newTop < 1 || newLeft > newRight || newTop > newBottom ||
      newRight > kScreenColumns || newBottom > kScreenRows) {
    return;
  }
  left = newLeft;
  top = newTop;
  right = newRight;
  bottom = newBottom;
  GotoXY(1, 1);
}

void Crt::TextColor(uint8_t colour) {
  // Bit 7 is blink, and a colour without it turns blink off: attribute 17h with colour 8Eh becomes
  // 9Eh.
  const uint8_t blink = (colour & 0x80) != 0 ? 0x80 : 0x00;
  textAttr = static_cast<uint8_t>((textAttr & 0x70) | (colour & 0x0F) | blink);
}

void Crt::TextBackground(uint8_t colour) {
  textAttr = static_cast<uint8_t>((textAttr & 0x8F) | ((colour & 0x07) << 4));
}

void Crt::GotoXY(uint8_t x, uint8_t y) {
  if (x < 1 || y < 1 || x > right - left + 1 || y > bottom - top + 1) return;
  // In a window from column 10 to 20, x = 11 gives column 19, the last one inside.
  machine.video.cursorColumn = left - 1 + x - 1;
  machine.video.cursorRow = top - 1 + y - 1;
}

uint8_t Crt::WhereX() const {
  return static_cast<uint8_t>(machine.video.cursorColumn - (left - 1) + 1);
}

uint8_t Crt::WhereY() const {
  return static_cast<uint8_t>(machine.video.cursorRow - (top - 1) + 1);
}

void Crt::ClrScr() {
  for (int row = top - 1; row < bottom; ++row) {
    for (int column = left - 1; column < right; ++column) {
      machine.video.SetCell(column, row, Cell{' ', textAttr});
    }
  }
  machine.video.cursorColumn = left - 1;
  machine.video.cursorRow = top - 1;
}

void Crt::ClrEol() {
  PlaceCursor();
  for (int column = machine.video.cursorColumn; column < right; ++column) {
    machine.video.SetCell(column, machine.video.cursorRow, Cell{' ', textAttr});
  }
}

void Crt::Write(uint8_t c) {
  machine.NoteActivity();  // output is no idling
  PlaceCursor();
  TextVideo& video = machine.video;
  switch (c) {
    case kCarriageReturn:
      video.cursorColumn = left - 1;
      return;
    case kLineFeed:
      LineFeed();
      return;
    case kBackspace:
      if (video.cursorColumn > left - 1) --video.cursorColumn;
      return;
    case kBell:
      // The tone stops at once, so a bell does not hold the program up.
      machine.speaker.Sound(kBellHertz);
      machine.speaker.NoSound();
      return;
    default:
      break;
  }
  video.SetCell(video.cursorColumn, video.cursorRow, Cell{c, textAttr});
  // The wrap comes right after the last column is filled, so a character in the window's bottom
  // right cell scrolls it.
  if (++video.cursorColumn > right - 1) {
    video.cursorColumn = left - 1;
    LineFeed();
  }
}

void Crt::Write(std::string_view text) {
  for (char c : text) Write(static_cast<uint8_t>(c));
}

void Crt::WriteLine(std::string_view text) {
  Write(text);
  Write(kCarriageReturn);
  Write(kLineFeed);
}

void Crt::Delay(uint32_t milliseconds) { machine.Delay(milliseconds); }

void Crt::Sound(uint16_t hertz) { machine.speaker.Sound(hertz); }

void Crt::NoSound() { machine.speaker.NoSound(); }

bool Crt::KeyPressed() {
  machine.Pump();
  if (scanPending) return true;
  // Spinning on this check sleeps in the idle step, which also brings in a key meanwhile.
  if (!machine.keyboard.HasKey()) machine.NoteEmptyPoll();
  // Checked again because the empty poll may have brought a key in.
  if (!machine.keyboard.HasKey()) return false;
  machine.NoteActivity();
  return true;
}

uint8_t Crt::ReadKey() {
  if (scanPending) {
    scanPending = false;
    return pendingScan;
  }
  while (!machine.keyboard.HasKey()) machine.Idle();
  // The loop above ends only once a key waits, so Pop has one to give.
  const uint16_t key = *machine.keyboard.Pop();
  const uint8_t character = key & 0xFF;
  // A key without a character takes two calls: 4800h returns 0 now and 48h next time.
  if (character == 0) {
    pendingScan = static_cast<uint8_t>(key >> 8);
    scanPending = true;
  }
  return character;
}

// The column stays as it is; going to the left edge takes a carriage return.
void Crt::LineFeed() {
  if (machine.video.cursorRow >= bottom - 1) {
    ScrollUp();
  } else {
    ++machine.video.cursorRow;
  }
}

void Crt::ScrollUp() {
  TextVideo& video = machine.video;
  // Rows are copied from the top down, so each is read before it is overwritten. A window of one
  // row copies nothing and is just blanked.
  for (int row = top - 1; row < bottom - 1; ++row) {
    video.CopyRowPart(left - 1, right - left + 1, row + 1, row);
  }
  for (int column = left - 1; column < right; ++column) {
    video.SetCell(column, bottom - 1, Cell{' ', textAttr});
  }
}

// The cursor may have been moved outside the window by a change of window or by the video
// BIOS; output always lands inside the window.
void Crt::PlaceCursor() {
  TextVideo& video = machine.video;
  if (video.cursorColumn < left - 1) video.cursorColumn = left - 1;
  if (video.cursorColumn > right - 1) video.cursorColumn = right - 1;
  if (video.cursorRow < top - 1) video.cursorRow = top - 1;
  if (video.cursorRow > bottom - 1) video.cursorRow = bottom - 1;
}

}  // namespace korva::pc
