// tests/unit/test_machine.h: a fresh virtual PC on a manual clock, with scripted keys and
// helpers to read the screen, for the unit tests of every layer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/keyboard.h"
#include "pc/machine.h"

namespace korva::test {

// Thrown when a test waits for input that never comes. No std::exception, so that nothing in
// the program takes it for an error of its own.
struct IdledWithoutInput {};

struct TestMachine {
  // Thursday, 4 July 1996, 09:05:03.
  pc::ManualClock clock{pc::BuildUp(pc::LocalDateTime{1996, 7, 4, 4, 9, 5, 3, 0})};
  pc::Machine machine{clock};

  // A wait for a key that nobody scripted would idle for ever; this many idle steps (about a
  // day of machine time) end the test with an exception instead.
  uint64_t idleLimit = 1'600'000;

  TestMachine() {
    machine.AddPump([this] { DeliverScriptedKeys(); });
  }
  TestMachine(const TestMachine&) = delete;
  TestMachine& operator=(const TestMachine&) = delete;

  // Same day, another time of day.
  void SetTime(int hour, int minute, int second, int hundredths = 0) {
    pc::LocalDateTime when = pc::BreakDown(clock.NowMicros());
    when.hour = static_cast<uint16_t>(hour);
    when.minute = static_cast<uint16_t>(minute);
    when.second = static_cast<uint16_t>(second);
    when.hundredths = static_cast<uint16_t>(hundredths);
    clock.Set(when);
  }
  // Lets machine time pass, then pumps once.
  void Advance(int64_t milliseconds) {
    clock.Advance(milliseconds * 1000);
    machine.Pump();
  }

  void TypeKeys(const char* text) { machine.keyboard.PushText(text); }
  void PressExtended(uint8_t scanCode) { machine.keyboard.Push(pc::KeyWord(0, scanCode)); }
  // A key that the keyboard delivers once the clock has come this far from now.
  void KeysAt(int64_t microsFromNow, uint16_t keyWord) {
    const int64_t at = clock.NowMicros() + microsFromNow;
    auto later = [](int64_t t, const ScriptedKey& key) { return t < key.atMicros; };
    scripted.insert(std::upper_bound(scripted.begin(), scripted.end(), at, later),
                    ScriptedKey{at, keyWord});
  }

  // Screen contents, from 1 as the console counts.
  std::string ScreenRow(int row) const {
    std::string text;
    for (int column = 0; column < pc::kScreenColumns; ++column) {
      text += static_cast<char>(machine.video.GetCell(column, row - 1).character);
    }
    return text;
  }
  uint8_t AttrAt(int column, int row) const {
    return machine.video.GetCell(column - 1, row - 1).attribute;
  }
  uint8_t CharAt(int column, int row) const {
    return machine.video.GetCell(column - 1, row - 1).character;
  }

 private:
  struct ScriptedKey {
    int64_t atMicros;
    uint16_t keyWord;
  };

  void DeliverScriptedKeys() {
    if (machine.idleSteps > idleLimit) throw IdledWithoutInput{};
    const int64_t now = clock.NowMicros();
    auto due = scripted.begin();
    while (due != scripted.end() && due->atMicros <= now) machine.keyboard.Push((due++)->keyWord);
    scripted.erase(scripted.begin(), due);
  }

  std::vector<ScriptedKey> scripted;
};

}  // namespace korva::test
