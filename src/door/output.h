// src/door/output.h: everything the door shows, to the caller and to the local screen at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korva::door {

struct DoorKit;
struct DoorState;

// Colour number to ANSI foreground value; above 100 means bold plus the value 100 lower.
constexpr uint8_t kForeAnsiTable[16] = {30,  34,  32,  36,  31,  35,  33,  37,
                                        130, 134, 132, 136, 131, 135, 133, 137};
constexpr uint8_t kBackAnsiTable[8] = {40, 44, 42, 46, 41, 45, 43, 47};

constexpr uint8_t kMoreLines = 24;  // lineCount at which the More prompt comes up

class Output {
 public:
  explicit Output(DoorKit& kit) : kit(kit) {}

  // The single-character operation everything else ends in: the watchdog pass, the caller's
  // copy (waiting for room; a character is never dropped), then the local copy.
  void PutChar(uint8_t c);
  void PutString(std::string_view text);  // interprets the backquote colour codes
  void PutLine(std::string_view text);    // text, CR LF, page count and More prompt
  void ClearScreen();
  void ClearToEol();
  void GotoXy(uint8_t x, uint8_t y);  // column and row from 1
  void SetFore(uint8_t colour);
  void SetBack(uint8_t colour);
  void SetColours(uint8_t fore, uint8_t back);
  // Local screen only; the status line paints and restores with these.
  void SetLocalFore(uint8_t colour);
  void SetLocalBack(uint8_t colour);
  void MorePrompt();

 private:
  void SendToCaller(uint8_t c);
  void ShowLocally(uint8_t c);
  void SendForeSequence(uint8_t colour, const std::string& tail);

  DoorKit& kit;
};

// The More prompt is off for as long as this lives, and moreEnabled back as it was on every
// way out: for screens that page themselves or must never be cleared by a prompt.
class MorePaused {
 public:
  explicit MorePaused(DoorState& state);
  ~MorePaused();
  MorePaused(const MorePaused&) = delete;
  MorePaused& operator=(const MorePaused&) = delete;

 private:
  DoorState& state;
  bool saved;
};

// The text without its backquote colour codes.
std::string StripCodes(std::string_view text);
std::string IntToText(int16_t value);
std::string LongToText(int32_t value);

}  // namespace korva::door
