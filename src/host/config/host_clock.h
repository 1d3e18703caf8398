// src/host/config/host_clock.h: the machine's clock in real runs: the host's local time, or a
// configured local start time that runs on in real time from the moment the machine starts.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

#include "pc/clock.h"

namespace korva::host {

class HostClock : public pc::Clock {
 public:
  explicit HostClock(std::optional<pc::LocalDateTime> start = std::nullopt);

  int64_t NowMicros() override;
  // The kernel's coarse clock: the time at its last timer interrupt, a few milliseconds behind
  // at most, for a fraction of the cost.
  int64_t RoughMicros() override;
  int64_t RoughLagMicros() const override { return roughLagMicros; }
  bool IsManual() const override { return false; }
  // Real time runs by itself; the machine waits on it instead of moving it.
  void Advance(int64_t) override {}

 private:
  std::optional<int64_t> startLocalMicros;
  int64_t startMonotonicMicros = 0;
  int64_t LocalMicros(const timespec& now);
  int64_t offsetSecond = -1;  // the host second whose zone offset offsetSeconds holds
  int64_t offsetSeconds = 0;
  int64_t roughLagMicros = 0;
};

// The host's wall time as local microseconds since 1970-01-01 00:00 of the local zone.
int64_t HostLocalMicros();
// A monotonic count of microseconds, for intervals.
int64_t MonotonicMicros();

}  // namespace korva::host
