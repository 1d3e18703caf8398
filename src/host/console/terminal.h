// src/host/console/terminal.h: the sysop's console: the controlling terminal drawing the video memory
// and typing into the BIOS keyboard buffer, or nothing at all in a run without a terminal.
// Either way it is how the machine idles: poll() on the terminal and the lines.
#pragma once

#include <poll.h>
#include <termios.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/lines/host_line.h"
#include "host/console/key_decoder.h"
#include "host/console/screen_renderer.h"
#include "pc/machine.h"

namespace korva::host {

class ConsoleBackend : public pc::IdleWaiter {
 public:
  // Keys in, screen out; run by the machine on every pump.
  virtual void Pump() = 0;
  // Draws what changed now, not waiting for the next moment to redraw.
  virtual void Flush() = 0;
  // Leaves the terminal as it was found, the last screen still showing; runs once.
  virtual void Restore() = 0;

  // Serial lines the idle step writes out before it waits, and wakes up for besides the
  // keyboard: input from the caller, or room for output the host did not take before.
  void AddLine(HostLine& line);
  void RemoveLine(HostLine& line);

 protected:
  // Flushes the lines, then waits in poll() on ownFd (when not negative) and the lines'
  // descriptors; answers false when ownFd has hung up.
  bool PollFor(int64_t maxMicros, int ownFd);
  // The same with several descriptors of the backend's own, each waited on for input; what
  // poll() found for each is left in its revents (none after a time-out or a signal).
  void PollFor(int64_t maxMicros, std::vector<pollfd>& own);

  std::vector<HostLine*> lines;
};

// No screen and no keys: only the waiting.
class HeadlessConsole : public ConsoleBackend {
 public:
  void Pump() override {}
  void Flush() override {}
  void Restore() override {}
  void WaitForInput(int64_t maxMicros) override { PollFor(maxMicros, -1); }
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

  void Pump() override;
  void Flush() override;
  void Restore() override;
  void WaitForInput(int64_t maxMicros) override;

 private:
  void ReadKeys();
  void PushKeys();
  void UpdateSize();
  void Draw();
  void ArmRestore();
  void Write(const std::string& bytes);

  pc::Machine& machine;
  int fd;
  termios saved{};
  termios raw{};  // the modes the program runs in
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
