// tests/unit/door/remote_fixture.h: a door with a caller on COM1, a scripted line with a 16550A
// UART at 3F8h, IRQ 4 and the machine's resident FOSSIL driver on it. The door's table holds
// the FOSSIL driver or the UART driver, and the door's port is open, as start-up leaves it for
// a drop file that names port 1.
// What the caller types goes in through the line; what the caller receives is kept there.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "door/door_fixture.h"
#include "door/startup.h"
#include "pc/fossil.h"
#include "pc/scripted_line.h"
#include "pc/uart.h"

namespace korva::test {

// The caller's end of the line. It can hang up by itself once it has received so many bytes,
// which puts the carrier loss at an exact place in the output.
class CallerLine : public pc::ScriptedLine {
 public:
  size_t hangUpAfter = std::numeric_limits<size_t>::max();

  bool Send(uint8_t c) override {
    ModemMayChange();
    if (!ScriptedLine::Send(c)) return false;
    if (sent.size() >= hangUpAfter) modem.dcd = false;
    return true;
  }
  void HangUp() {
    ModemMayChange();
    modem.dcd = false;
  }
  // From now on the line says when its modem lines may move (every send may change them), as
  // the host's lines do; a test that sets the lines itself must not use it.
  void Track() { TrackModem(); }
};

enum class Driver { kFossil, kUart };

inline const char* DriverName(Driver driver) { return driver == Driver::kFossil ? "Fossil" : "UART"; }

struct RemoteRig : DoorRig {
  enum class Port { kOpen, kClosed };

  // kClosed leaves the port for the test to open (through OpenDoor, say).
  // Both devices are there, as on a machine with a resident FOSSIL driver: the UART leaves the
  // line alone while the FOSSIL driver is initialised for it.
  explicit RemoteRig(Driver driver = Driver::kFossil, Port port = Port::kOpen,
                     pc::UartModel chip = pc::UartModel::k16550A)
      : driver(driver) {
    uart = &machine.AddUart(0x3F8, 4, chip, line);
    // The BBS hands the port over with DTR, RTS and OUT2 up.
    machine.bus.Out(0x3F8 + 4, 0x0B);
    fossil.ServePort(0, line, 38400, [this](bool taken) { uart->SetLineDetached(taken); });
    fossil.Install();
    machine.AddPump([this] { RunDueEvents(); });
    if (port == Port::kOpen) ConnectCaller();
  }
  ~RemoteRig() {
    // As the end of the program would, for a test that never ran one.
    serial.CloseAllPorts();
    if (uart != nullptr) machine.RemoveUart(*uart);
  }

  // The door's side: the driver chosen, COM1 open, no longer local.
  void ConnectCaller() {
    state.commDriverName = DriverName(driver);
    if (driver == Driver::kFossil) {
      state.commMode = door::CommMode::kFossil;
      serial.UseFossilDriver();
    } else {
      state.commMode = door::CommMode::kUart;
      serial.UseUartDriver();
    }
    state.comIndex = 0;
    serial.driver.OpenPort(state.port, state.comIndex, door::kPortInBuffer, door::kPortOutBuffer);
    if (state.port == nullptr) throw std::runtime_error("the caller's port did not open");
    state.localMode = false;
  }

  // What the caller received since the last call.
  std::string CallerGot() { return line.Take(); }
  void CallerTypes(std::string_view keys) { line.Type(keys); }

  // Something that happens on the line once the clock has come this far from now (the clock
  // moves while the door idles or waits).
  void At(int64_t microsFromNow, std::function<void()> action) {
    const int64_t at = clock.NowMicros() + microsFromNow;
    auto later = [](int64_t t, const Event& e) { return t < e.atMicros; };
    events.insert(std::upper_bound(events.begin(), events.end(), at, later),
                  Event{at, std::move(action)});
  }
  void CallerTypesAt(int64_t microsFromNow, std::string keys) {
    At(microsFromNow, [this, keys = std::move(keys)] { line.Type(keys); });
  }
  void HangUpAt(int64_t microsFromNow) {
    At(microsFromNow, [this] { line.HangUp(); });
  }
  // When the next scripted event is due, if any.
  std::optional<int64_t> NextEventAt() const {
    if (events.empty()) return std::nullopt;
    return events.front().atMicros;
  }

  const Driver driver;
  CallerLine line;
  pc::Fossil fossil{machine};
  pc::Uart* uart = nullptr;

 private:
  struct Event {
    int64_t atMicros;
    std::function<void()> action;
  };

  void RunDueEvents() {
    const int64_t now = clock.NowMicros();
    while (!events.empty() && events.front().atMicros <= now) {
      std::function<void()> action = std::move(events.front().action);
      events.erase(events.begin());
      action();
    }
  }

  std::vector<Event> events;
};

}  // namespace korva::test
