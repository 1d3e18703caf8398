// src/host/config/host_clock.cpp: real time; the zone offset comes from localtime_r, so summer time
// and the TZ variable apply as they do for every other program on the host.
#include "host/config/host_clock.h"

#include <ctime>

namespace korva::host {

int64_t HostLocalMicros() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  const int64_t seconds = static_cast<int64_t>(now.tv_sec) + local.tm_gmtoff;
  return seconds * pc::kMicrosPerSecond + now.tv_nsec / 1000;
}

int64_t MonotonicMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * pc::kMicrosPerSecond + now.tv_nsec / 1000;
}

HostClock::HostClock(std::optional<pc::LocalDateTime> start) {
  if (start) {
    startLocalMicros = pc::BuildUp(*start);
    startMonotonicMicros = MonotonicMicros();
  }
  // Twice the coarse clock's step, for room.
  timespec step{};
  const clockid_t rough = startLocalMicros ? CLOCK_MONOTONIC_COARSE : CLOCK_REALTIME_COARSE;
  roughLagMicros = clock_getres(rough, &step) == 0
                       ? 2 * (static_cast<int64_t>(step.tv_sec) * pc::kMicrosPerSecond +
                              step.tv_nsec / 1000 + 1)
                       : pc::kMicrosPerSecond;
}

int64_t HostClock::NowMicros() {
  if (startLocalMicros) return *startLocalMicros + (MonotonicMicros() - startMonotonicMicros);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return LocalMicros(now);
}

int64_t HostClock::RoughMicros() {
  timespec now{};
  if (startLocalMicros) {
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    const int64_t monotonic =
        static_cast<int64_t>(now.tv_sec) * pc::kMicrosPerSecond + now.tv_nsec / 1000;
    return *startLocalMicros + (monotonic - startMonotonicMicros);
  }
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return LocalMicros(now);
}

int64_t HostClock::LocalMicros(const timespec& now) {
  // The zone's offset changes only on whole seconds (summer time), and looking it up costs far
  // more than reading the clock, which a program may do for every character it shows.
  if (now.tv_sec != offsetSecond) {
    tm local{};
    localtime_r(&now.tv_sec, &local);
    offsetSecond = now.tv_sec;
    offsetSeconds = local.tm_gmtoff;
  }
  return (static_cast<int64_t>(now.tv_sec) + offsetSeconds) * pc::kMicrosPerSecond +
         now.tv_nsec / 1000;
}

}  // namespace korva::host
