// fuzz/ansi_emulator.cpp: the local ANSI emulator fed whatever the door or an IGM sends: the
// cursor never leaves the window, the parser's buffers stay within their sizes, and a
// position report only ever answers digits, a semicolon and its frame.
#include "console/ansi_emulator.h"

#include <cstdint>
#include <string>

#include "comm/port_driver.h"
#include "console/tick_timer.h"
#include "dos/program.h"
#include "fuzz_rig.h"

using namespace korva;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  test::TestMachine& rig = fuzz::SharedMachine::Fresh();
  pc::Crt& crt = rig.machine.crt;
  dos::Program program{rig.clock, crt};
  console::TickTimers timers;
  console::AnsiEmulator emulator{crt};
  comm::Serial serial{rig.machine, program, emulator, timers};
  serial.CommStartup();

  std::string replies;
  comm::PortRecord port;
  serial.driver.replyCharHook = [&replies](comm::PortRef, uint8_t c) {
    replies += static_cast<char>(c);
  };

  // The first byte picks the window: the door's 24 rows, the whole screen, or a small one as a
  // screen of the sysop's would set; the second whether replies have a port to go to.
  const uint8_t shape = data[0] % 3;
  if (shape == 0) crt.Window(1, 1, 80, 24);
  if (shape == 2) crt.Window(11, 5, 40, 12);
  crt.ClrScr();
  comm::PortRecord* replyPort = (data[1] & 1) ? &port : nullptr;

  const int width = crt.WindowRight() - crt.WindowLeft() + 1;
  const int height = crt.WindowBottom() - crt.WindowTop() + 1;
  for (size_t i = 2; i < size; ++i) {
    emulator.EmulatorFeed(data[i], replyPort);
    fuzz::Require(crt.WhereX() >= 1 && crt.WhereX() <= width, "cursor column inside the window");
    fuzz::Require(crt.WhereY() >= 1 && crt.WhereY() <= height, "cursor row inside the window");
    fuzz::Require(emulator.state.rawBuffer.size() <= 10, "raw buffer within 10");
    fuzz::Require(emulator.state.paramIndex >= 1 && emulator.state.paramIndex <= 5,
                  "parameter index within 1..5");
    for (const std::string& text : emulator.state.paramText) {
      fuzz::Require(text.size() <= 5, "parameter within five digits");
    }
  }
  for (char c : replies) {
    fuzz::Require(c == '\x1b' || c == '[' || c == ';' || c == 'R' || (c >= '0' && c <= '9'),
                  "position report made of its frame and digits");
  }
  return 0;
}
