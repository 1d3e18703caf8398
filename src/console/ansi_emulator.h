// src/console/ansi_emulator.h: shows on the local console what an ANSI terminal would show of
// the characters sent to the caller.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace korva::pc {
class Crt;
class Speaker;
}  // namespace korva::pc
namespace korva::comm {
struct PortRecord;
}

namespace korva::console {

// Where the emulator is in what it has been fed.
enum class ParseState : uint8_t {
  kNormal,          // plain characters
  kAfterEsc,        // ESC seen, a left bracket expected
  kAfterBracket,    // ESC [ seen, nothing of the parameters yet
  kAfterSemicolon,  // a parameter ended by a semicolon
  kInNumber,        // inside a parameter's digits
};

struct EmulatorState {
  ParseState parseState = ParseState::kNormal;
  std::string rawBuffer;  // at most 10 characters
  std::array<std::string, 5> paramText;
  uint8_t paramIndex = 1;
  std::array<int16_t, 5> params{};
  std::array<bool, 5> defaulted{};
  bool reverseOn = false, boldOn = false, blinkOn = false;
  uint8_t savedColumn = 1, savedRow = 1;
  comm::PortRecord* replyPort = nullptr;
  uint16_t screenWidth = 80, screenHeight = 25;
};

class AnsiEmulator {
 public:
  explicit AnsiEmulator(pc::Crt& crt);

  void EmulatorFeed(uint8_t c, comm::PortRecord* port);
  void EmulatorReset();

  // The replaceable actions, set by the serial unit's start-up.
  std::function<void()> clearScreenAction;
  std::function<void()> bellAction;
  // Hands one reply character to the port's reply hook; answers false when the result word is
  // not 0 afterwards (handing stops there). None: no reply is built.
  std::function<bool(comm::PortRecord*, uint8_t)> replyChar;

  EmulatorState state;

 private:
  void FeedNormal(uint8_t c);
  void FeedSequence(uint8_t c);
  void WorkOutParams(uint8_t final);
  void Execute(uint8_t final);
  // Column and row below 1 become 1; a position outside the window leaves the cursor alone.
  void ClampedMove(int x, int y);
  // Erasing shows the colours without the reversal in force.
  void EraseUnreversed(const std::function<void()>& erase);
  void ClearRegion(int x1, int y1, int x2, int y2);
  void BlankRowPart(int row, int x1, int x2);
  void SetAttributes();
  void PositionReport();
  void ShowRaw();        // a sequence it cannot use, form feed and bell still acting
  void WriteRawPlain();  // a broken sequence, every character as it came
  void ClearScreen();
  void Bell();
  int WindowWidth() const;
  int WindowHeight() const;

  pc::Crt& crt;
};

}  // namespace korva::console
