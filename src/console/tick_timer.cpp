#include "console/tick_timer.h"

#include <limits>

namespace korva::console {

namespace {

// The timers compute in signed 32 bits. Products are formed in 64 bits and brought back with
// the 32-bit wrap-around, which keeps large inputs free of undefined overflow.
int32_t Wrap32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

}  // namespace

int32_t SecondsToTicks(int32_t seconds) { return Wrap32(int64_t{seconds} * 1675) / 92; }

int32_t TicksToSeconds(int32_t ticks) {
  return Wrap32(int64_t{Wrap32(int64_t{ticks} + 9)} * 92) / 1675;
}

void TickTimers::TimerStartTicks(TickTimer& timer, int32_t ticks) const {
  if (ticks > kTicksPerDay) ticks = kTicksPerDay;
  timer.start = Now();
  timer.expiry = Wrap32(int64_t{timer.start} + ticks);
}

void TickTimers::TimerStart(TickTimer& timer, int32_t seconds) const {
  TimerStartTicks(timer, SecondsToTicks(seconds));
}

bool TickTimers::TimerExpiredAt(TickTimer timer, int32_t tickNow) {
  const int64_t now = tickNow;
  if (now > timer.expiry) return true;
  if (now < timer.start) return now + kTicksPerDay > timer.expiry;  // midnight has passed
  return false;
}

int32_t TickTimers::TimerTicksLeftAt(TickTimer timer, int32_t tickNow) {
  // In 64 bits: a far negative expiry must not wrap round to a large time left.
  const int64_t now = tickNow;
  const int64_t left = now >= timer.start ? int64_t{timer.expiry} - now
                                          : int64_t{timer.expiry} - kTicksPerDay - now;
  if (left < 0) return 0;
  return left > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                    : static_cast<int32_t>(left);
}

int32_t TickTimers::TimerSecondsLeftAt(TickTimer timer, int32_t now) {
  return TicksToSeconds(TimerTicksLeftAt(timer, now));
}

}  // namespace korva::console
