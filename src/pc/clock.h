// src/pc/clock.h: the machine's one clock, in local wall time.
#pragma once

#include <cstdint>

namespace korva::pc {

constexpr int64_t kMicrosPerSecond = 1'000'000;
constexpr int64_t kMicrosPerDay = 86'400 * kMicrosPerSecond;

// A broken-down local date and time, as DOS reports it.
struct LocalDateTime {
  uint16_t year = 1980, month = 1, day = 1, dayOfWeek = 2;  // dayOfWeek 0 = Sunday
  uint16_t hour = 0, minute = 0, second = 0, hundredths = 0;
};

// Microseconds since 1970-01-01 00:00 local time to the calendar and back.
LocalDateTime BreakDown(int64_t localMicros);
int64_t BuildUp(const LocalDateTime& when);

// Local time of day, in microseconds since 1970-01-01 00:00 of the local zone (no zone offsets
// below this line: the host clock applies them).
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t NowMicros() = 0;
  // A cheaper reading for those who only need to know that time has not moved far: never later
  // than NowMicros, and at most RoughLagMicros behind it. By default the reading itself.
  virtual int64_t RoughMicros() { return NowMicros(); }
  virtual int64_t RoughLagMicros() const { return 0; }
  // The manual clock moves only when told; a delay or idle step on it advances it at once.
  virtual bool IsManual() const = 0;
  virtual void Advance(int64_t micros) = 0;
};

// The clock of the tests: stands still until advanced.
class ManualClock : public Clock {
 public:
  explicit ManualClock(int64_t startMicros = 0) : now(startMicros) {}
  int64_t NowMicros() override { return now; }
  bool IsManual() const override { return true; }
  void Advance(int64_t micros) override { now += micros; }
  void Set(int64_t micros) { now = micros; }
  void Set(const LocalDateTime& when) { now = BuildUp(when); }

 private:
  int64_t now;
};

}  // namespace korva::pc
