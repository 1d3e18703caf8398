// src/door/chat.h: the sysop's chat with the caller in the lower rows of the screen, started by
// F2 inside any key wait and ended by Escape on either keyboard.
#pragma once

#include <cstdint>
#include <string>

#include "door/watchdogs.h"

namespace korva::door {

struct DoorKit;

constexpr uint8_t kChatTop = 19;  // the header row
constexpr uint8_t kChatSecondHalf = 22;
constexpr uint8_t kChatBottom = kChatWindowBottom;
constexpr uint8_t kChatRightMargin = 75;  // a key that takes the cursor past this column wraps
constexpr uint8_t kChatMark = 175;        // the double right-pointing angle
constexpr uint8_t kChatMarkColour = 7;
constexpr uint8_t kSysopColour = 11;
constexpr uint8_t kCallerColour = 14;
constexpr size_t kChatWordMax = 255;
constexpr const char* kChatHeader = " With a blinding FLASH! A higher power appears before you!";
constexpr const char* kChatLocalHint = "[ESC] to exit.";

class Chat {
 public:
  explicit Chat(DoorKit& kit) : kit(kit) {}

  // One chat; the interrupted screen gets its cursor and colours back afterwards.
  void SysopChat();
  void ClearLines(uint8_t column, uint8_t firstRow, uint8_t lastRow);
  void ChatNewLine(bool newLine);

 private:
  void TakeKey(uint8_t key);
  void Enter();
  void Wrap();
  void PutMark();

  DoorKit& kit;
  bool fromCaller = false;  // the side of the last key
  uint8_t wrapColumn = 0;   // the column after the last space on this line; 0: none
  std::string word;         // typed since the last space or Enter: what a wrap moves
};

}  // namespace korva::door
