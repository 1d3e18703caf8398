// src/host/run/idle_loop.cpp: the lines written out, then one poll() on everything.
#include "host/run/idle_loop.h"

#include <algorithm>
#include <climits>

namespace korva::host {

namespace {

int MillisFor(int64_t micros) {
  if (micros <= 0) return 0;
  return static_cast<int>(std::min<int64_t>((micros + 999) / 1000, INT_MAX));
}

}  // namespace

void IdleLoop::AddLine(HostLine& line) {
  if (std::find(lines.begin(), lines.end(), &line) == lines.end()) lines.push_back(&line);
}

void IdleLoop::RemoveLine(HostLine& line) {
  lines.erase(std::remove(lines.begin(), lines.end(), &line), lines.end());
}

void IdleLoop::WaitForInput(int64_t maxMicros) {
  own.clear();
  if (console != nullptr) console->BeforeWait(own);
  fds = own;
  for (HostLine* line : lines) {
    // What the program sent goes out before the machine sleeps.
    line->Flush();
    if (line->WaitDescriptor() >= 0) fds.push_back({line->WaitDescriptor(), POLLIN, 0});
    if (line->OutputPending()) {
      const int out = line->OutputDescriptor();
      if (!fds.empty() && fds.back().fd == out) {
        fds.back().events |= POLLOUT;
      } else {
        fds.push_back({out, POLLOUT, 0});
      }
    }
  }
  // A signal cuts the wait short (EINTR), and the pump that follows sees its flag.
  const bool woken = poll(fds.data(), fds.size(), MillisFor(maxMicros)) > 0;
  for (size_t i = 0; i < own.size(); ++i) own[i].revents = woken ? fds[i].revents : 0;
  if (console != nullptr) console->AfterWait(own);
}

}  // namespace korva::host
