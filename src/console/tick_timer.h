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
  bool TimerExpired(TickTimer timer) const;
  int32_t TimerTicksLeft(TickTimer timer) const;
  int32_t TimerSecondsLeft(TickTimer timer) const;

 private:
  std::function<int32_t()> source;
};

}  // namespace korva::console
