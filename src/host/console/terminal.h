// src/host/console/terminal.h: the sysop's console: the controlling terminal drawing the video
// memory and typing into the BIOS keyboard buffer, or nothing at all in a run without a
// terminal. The idle step (run/idle_loop) waits on its descriptors beside the lines'.
#pragma once

#include <poll.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/console/key_decoder.h"
#include "host/console/raw_terminal.h"
#include "host/console/screen_renderer.h"
#include "pc/machine.h"

namespace korva::host {

class ConsoleBackend {
 public:
  virtual ~ConsoleBackend() = default;
  // Keys in, screen out; run by the machine on every pump.
  virtual void Pump() = 0;
  // Draws what changed now, not waiting for the next moment to redraw.
  virtual void Flush() = 0;
  // Leaves the terminal as it was found, the last screen still showing; runs once.
  virtual void Restore() = 0;

  // The idle step's two moments around its one wait (run/idle_loop). Before: what the program
  // showed goes out, and the descriptors the console wakes up for are added to own. After:
  // what the wait found for each is in its revents (none after a time-out or a signal).
  virtual void BeforeWait(std::vector<pollfd>& /*own*/) {}
  virtual void AfterWait(const std::vector<pollfd>& /*own*/) {}
};

// No screen and no keys: the idle step waits on the lines alone.
class HeadlessConsole : public ConsoleBackend {
 public:
  void Pump() override {}
  void Flush() override {}
  void Restore() override {}
};

class TtyConsole : public ConsoleBackend {
 public:
  // Takes the terminal on fd (owned from now on) into raw mode. Throws std::runtime_error
  // when fd is no terminal.
  TtyConsole(pc::Machine& machine, int fd);
  ~TtyConsole() override;
  TtyConsole(const TtyConsole&) = delete;
  TtyConsole& operator=(const TtyConsole&) = delete;

  // The controlling terminal, /dev/tty; throws std::runtime_error when there is none.
  static std::unique_ptr<TtyConsole> OpenControlling(pc::Machine& machine);
  // Throws as OpenControlling would, without taking the terminal.
  static void CheckControlling();

  void Pump() override;
  void Flush() override;
  void Restore() override;
  void BeforeWait(std::vector<pollfd>& own) override;
  void AfterWait(const std::vector<pollfd>& own) override;

 private:
  void ReadKeys();
  void PushKeys();
  void UpdateSize();
  void Draw();
  void ArmRestore();
  void Write(const std::string& bytes);

  pc::Machine& machine;
  int fd;
  RawTerminal terminal;
  bool restored = false;
  bool hungUp = false;  // the terminal went away: no more reading or drawing
  ScreenRenderer renderer;
  KeyDecoder decoder;
  std::deque<uint16_t> typedAhead;  // keys read from the terminal, waiting for room in the buffer
  uint32_t soundsHeard = 0;
  int64_t lastDraw = 0;
  bool keysWaiting = true;  // the last wait saw keys, or the terminal has not been read yet
  int64_t lastKeyLook = 0;  // when the terminal was last read or seen quiet
  std::string armedRestore;  // what a signal's way out writes, as armed last
};

}  // namespace korva::host
