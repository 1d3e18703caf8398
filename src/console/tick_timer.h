// src/console/tick_timer.h: countdown timers on the BIOS tick count.
#pragma once

#include <cstdint>
#include <functional>

namespace korva::console {

constexpr int32_t kTicksPerDay = 1573040;

struct TickTimer {
  int32_t start = 0;
  int32_t expiry = 0;
};

int32_t SecondsToTicks(int32_t seconds);
int32_t TicksToSeconds(int32_t ticks);

// The timers' view of the tick count: pointed at the BIOS count at start-up.
class TickTimers {
 public:
  void SetSource(std::function<int32_t()> tickSource) { source = std::move(tickSource); }
  int32_t Now() const { return source ? source() : 0; }

  void TimerStartTicks(TickTimer& timer, int32_t ticks) const;
  void TimerStart(TickTimer& timer, int32_t seconds) const;
  bool TimerExpired(TickTimer timer) const { return TimerExpiredAt(timer, Now()); }
  // The same at a tick count read before: several timers checked at one moment.
  static bool TimerExpiredAt(TickTimer timer, int32_t now);
  int32_t TimerTicksLeft(TickTimer timer) const { return TimerTicksLeftAt(timer, Now()); }
  int32_t TimerSecondsLeft(TickTimer timer) const { return TimerSecondsLeftAt(timer, Now()); }
  static int32_t TimerTicksLeftAt(TickTimer timer, int32_t now);
  static int32_t TimerSecondsLeftAt(TickTimer timer, int32_t now);

 private:
  std::function<int32_t()> source;
};

}  // namespace korva::console
