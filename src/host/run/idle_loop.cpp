// src/host/run/idle_loop.cpp: the lines written out, then one poll() on everything.
#include "host/run/idle_loop.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "host/run/signals.h"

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
  inputAt.assign(lines.size(), SIZE_MAX);
  for (size_t i = 0; i < lines.size(); ++i) {
    HostLine* line = lines[i];
    // What the program sent goes out before the machine sleeps.
    line->Flush();
    if (line->WaitDescriptor() >= 0) {
      inputAt[i] = fds.size();
      fds.push_back({line->WaitDescriptor(), POLLIN, 0});
    }
    if (line->OutputPending()) {
      const int out = line->OutputDescriptor();
      if (!fds.empty() && fds.back().fd == out) {
        fds.back().events |= POLLOUT;
      } else {
        fds.push_back({out, POLLOUT, 0});
      }
    }
  }
  // A signal cuts the wait short (EINTR), and the pump that follows sees its flag; one that
  // came after the pump had looked, before the wait began, has left a byte in the wake pipe.
  const int wake = SignalState::WakeDescriptor();
  if (wake >= 0) fds.push_back({wake, POLLIN, 0});
  const int ready = poll(fds.data(), fds.size(), MillisFor(maxMicros));
  if (wake >= 0 && ready > 0 && (fds.back().revents & POLLIN) != 0) SignalState::ClearWake();
  const bool woken = ready > 0;
  for (size_t i = 0; i < own.size(); ++i) own[i].revents = woken ? fds[i].revents : 0;
  // A line that poll() saw quiet is not read again until it says otherwise (or a while has
  // passed); after an error of poll itself nothing is known.
  constexpr short kInput = POLLIN | POLLHUP | POLLERR | POLLNVAL;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (inputAt[i] == SIZE_MAX) continue;
    lines[i]->PollFound(ready < 0 || (woken && (fds[inputAt[i]].revents & kInput) != 0));
  }
  if (console != nullptr) console->AfterWait(own);
}

}  // namespace korva::host
