// src/pc/scripted_line.h: a serial line for the tests: the caller's bytes are scripted, what
// the port sends is kept, and the modem lines are set by hand. Errors, a full line (a caller
// who stops reading) and carrier loss can be injected at any moment.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "pc/serial_line.h"

namespace korva::pc {

class ScriptedLine : public SerialLine {
 public:
  ScriptedLine() { modem.dcd = modem.cts = modem.dsr = true; }

  // The caller types these bytes (or one byte with errors).
  void Type(std::string_view bytes) {
    for (char c : bytes) incoming.push_back(LineByte{static_cast<uint8_t>(c), line_error::kNone});
  }
  void TypeWithErrors(uint8_t c, uint8_t errors) { incoming.push_back(LineByte{c, errors}); }

  // What the port has sent to the caller so far; Take empties it.
  std::string sent;
  std::string Take() {
    std::string out;
    out.swap(sent);
    return out;
  }

  // Modem lines as the port reads them (CTS also down while the line takes nothing); a test
  // sets them.
  ModemLines modem;
  // DTR and RTS as the port last set them.
  bool dtr = false, rts = false;
  int hangUps = 0;  // how often DTR was dropped while carrier was up
  int breaks = 0;
  LineSettings settings;
  int flushes = 0;

  // A caller who stops reading: Send takes nothing more while this is false.
  bool accepting = true;
  // How many more bytes Send takes before it stops accepting; negative: no limit.
  int acceptLimit = -1;

  size_t Pending() const { return incoming.size(); }

  void Pump() override {}
  void Flush() override { ++flushes; }

  std::optional<LineByte> Receive() override {
    if (incoming.empty()) return std::nullopt;
    LineByte b = incoming.front();
    incoming.pop_front();
    return b;
  }
  void PutBack(std::string_view bytes) override {
    for (auto c = bytes.rbegin(); c != bytes.rend(); ++c) {
      incoming.push_front(LineByte{static_cast<uint8_t>(*c), line_error::kNone});
    }
  }
  bool InputHeld() const override { return !incoming.empty(); }
  bool CanSend() override { return accepting && acceptLimit != 0; }
  bool Send(uint8_t c) override {
    if (!CanSend()) return false;
    if (acceptLimit > 0) --acceptLimit;
    sent.push_back(static_cast<char>(c));
    return true;
  }
  void SendBreak() override { ++breaks; }
  // A line that takes nothing more holds CTS down, as a modem with a full buffer would.
  ModemLines Modem() override {
    ModemLines shown = modem;
    shown.cts = shown.cts && CanSend();
    return shown;
  }
  void SetControl(bool newDtr, bool newRts) override {
    if (dtr && !newDtr && modem.dcd) ++hangUps;
    dtr = newDtr;
    rts = newRts;
  }
  void SetSettings(const LineSettings& s) override { settings = s; }

 private:
  std::deque<LineByte> incoming;
};

}  // namespace korva::pc
