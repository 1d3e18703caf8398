// src/host/run/idle_loop.h: where the machine sleeps: the idle step's one poll() over the
// lines, the console and the watch socket. What the program sent leaves here, before the
// wait; the wait ends at input from the caller or the sysop, at room for output the host did
// not take before, at a signal, or at the time the machine allows.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/console/terminal.h"
#include "host/lines/host_line.h"
#include "pc/machine.h"

namespace korva::host {

class IdleLoop : public pc::IdleWaiter {
 public:
  // The console whose descriptors are waited on besides the lines'; none: the lines alone.
  void SetConsole(ConsoleBackend* newConsole) { console = newConsole; }
  void AddLine(HostLine& line);
  void RemoveLine(HostLine& line);

  void WaitForInput(int64_t maxMicros) override;

 private:
  ConsoleBackend* console = nullptr;
  std::vector<HostLine*> lines;
  std::vector<pollfd> own;  // the console's, kept between waits
  std::vector<pollfd> fds;  // all of them, in one wait
  std::vector<size_t> inputAt;  // each line's input entry in fds, SIZE_MAX for none
};

}  // namespace korva::host
