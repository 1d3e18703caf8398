// src/door/door_state.h: the door's state, one instance per run, read and written by the door
// modules and the extender above them.
#pragma once

#include <cstdint>
#include <string>

#include "console/tick_timer.h"

namespace korva::comm {
struct PortRecord;
struct UartSaveArea;
}  // namespace korva::comm

namespace korva::door {

enum class CommMode : uint8_t { kUart, kFossil };

// The caller's drop file INFO.<node>, field by field in the order of its 14 lines.
struct DropFile {
  uint16_t recordNumber = 0;
  uint8_t graphicsMode = 3;
  bool usesRip = false;
  bool fairy = false;
  int32_t minutesLeft = 0;
  std::string playerName;
  std::string statusText1;
  std::string statusText2;
  uint8_t dropPort = 0;
  int32_t statusNumber = 0;
  int32_t carriedNumber = 0;
  bool useFossil = false;
  bool hostStatus = false;
  bool cleanMode = false;
};

struct DoorState {
  // Product name and version shown by the door kit; the program replaces both at start.
  std::string programName = "VIDIVaroz ERE Zevovo";
  std::string programVersion = "3.08";

  std::string programDir;  // the running program's directory, with its trailing backslash
  std::string lordDir;     // command-line parameter 2 with a trailing backslash
  std::string nodeText;    // command-line parameter 1, unchanged
  uint8_t nodeNumber = 0;
  std::string playerFileName;
  std::string dropFileName;

  CommMode commMode = CommMode::kUart;
  bool localMode = false;
  uint8_t comIndex = 0;
  comm::PortRecord* port = nullptr;  // the open port; none in local mode
  std::string commDriverName = "NONE";

  // Output (colours, paging).
  uint8_t graphicsMode = 3;  // 1 ASCII, 3 ANSI
  bool colourEnabled = true;
  uint8_t lastFore = 99;  // none yet: the next colour request is always carried out
  uint16_t curFore = 7;
  uint16_t curBack = 0;
  uint8_t lineCount = 1;
  bool moreEnabled = true;

  // Input and watchdogs.
  bool keyFromRemote = false;
  int32_t keyTimeout = 180;
  console::TickTimer keyboardTimer;
  console::TickTimer timeLimitTimer;
  console::TickTimer writeBackTimer;
  int16_t statusCycle = 0;
  uint8_t statusMode = 1;
  bool statusRedraw = true;
  int16_t clockSkip = 0;
  std::string lastClockText;
  bool chatActive = false;
  // Why the run ends, for the BBS's log line; the end that is none of the others is "quit".
  std::string endReason = "quit";

  // Multitasker detection.
  bool underOs2 = false;
  bool underDesqview = false;
  bool underWindows = false;
  bool underWindowsNt = false;
  uint8_t multitaskerKind = 0;
  bool desqviewArmed = false;
  uint16_t dosMajor = 0;
  uint16_t dosMinor = 0;

  // The caller's record.
  DropFile dropFile;
  bool dropFileRead = false;  // the drop file was read at start-up, so it may be written back
  bool playerHeld = false;
  uint8_t playerRecord[236] = {};
};

}  // namespace korva::door
