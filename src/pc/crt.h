// src/pc/crt.h: the text console on the video memory, in the manner of the classic Crt unit:
// a window, a text attribute, a cursor relative to the window, writing with scrolling, and the
// keyboard with extended keys as 0 followed by the scan code.
#pragma once

#include <cstdint>
#include <string_view>

namespace korva::pc {

class Machine;

class Crt {
 public:
  explicit Crt(Machine& machine);

  // Video mode: 2 black-and-white 80 x 25, 3 colour 80 x 25, 7 monochrome. Resets the window to
  // the whole screen, the attribute to 07h, and clears.
  void TextMode(uint8_t mode);
  uint8_t LastMode() const;

  // The window, in absolute screen coordinates from 1; an invalid window is ignored, a valid one
  // homes the cursor.
  void Window(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom);
  uint8_t WindowLeft() const { return left; }
  uint8_t WindowTop() const { return top; }
  uint8_t WindowRight() const { return right; }
  uint8_t WindowBottom() const { return bottom; }

  // The attribute of everything written: bits 0-3 foreground, 4-6 background, 7 blink.
  uint8_t textAttr = 0x07;
  void TextColor(uint8_t colour);       // foreground 0-15; +128 sets blink
  void TextBackground(uint8_t colour);  // background 0-7

  // Cursor, relative to the window, from 1. A position outside the window is ignored.
  void GotoXY(uint8_t x, uint8_t y);
  uint8_t WhereX() const;
  uint8_t WhereY() const;

  void ClrScr();  // the window in the text attribute, cursor home
  void ClrEol();  // from the cursor to the window's right edge

  // CR to the window's first column, LF down (scrolling the window on its last row), BS one
  // column left (not past the window's edge), BEL a beep; every other byte is shown as its
  // glyph, the cursor moving on and wrapping to the next line at the window's right edge.
  void Write(uint8_t c);
  void Write(std::string_view text);
  void WriteLine(std::string_view text);  // text, CR, LF

  void Delay(uint32_t milliseconds);
  void Sound(uint16_t hertz);
  void NoSound();

  // Keyboard. ReadKey waits (idling the machine) and gives an extended key as 0, then its scan
  // code at the next call.
  bool KeyPressed();
  uint8_t ReadKey();

 private:
  void LineFeed();
  void ScrollUp();
  void PlaceCursor();

  Machine& machine;
  uint8_t left = 1, top = 1, right = 80, bottom = 25;
  uint8_t pendingScan = 0;
  bool scanPending = false;
};

}  // namespace korva::pc
