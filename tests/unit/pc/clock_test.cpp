// The calendar of the clock and the BIOS tick count derived from the time of day.
#include "pc/clock.h"

#include <gtest/gtest.h>

#include "pc/bios.h"
#include "test_machine.h"

namespace korva::pc {
namespace {

TEST(Calendar, BreakDownAndBuildUp) {
  const struct {
    int64_t days;  // since 1970-01-01
    LocalDateTime when;
  } cases[] = {
      {0, {1970, 1, 1, 4, 0, 0, 0, 0}},
      {-1, {1969, 12, 31, 3, 0, 0, 0, 0}},
      {3652, {1980, 1, 1, 2, 0, 0, 0, 0}},
      {11004, {2000, 2, 17, 4, 0, 0, 0, 0}},
      {11016, {2000, 2, 29, 2, 0, 0, 0, 0}},  // 2000 is a leap year, a 400-year one
      {11017, {2000, 3, 1, 3, 0, 0, 0, 0}},
      {9681, {1996, 7, 4, 4, 0, 0, 0, 0}},
      {47541, {2100, 3, 1, 1, 0, 0, 0, 0}},  // 2100 is no leap year
  };
  for (const auto& c : cases) {
    const int64_t micros = c.days * kMicrosPerDay;
    const LocalDateTime got = BreakDown(micros);
    EXPECT_EQ(got.year, c.when.year) << c.days;
    EXPECT_EQ(got.month, c.when.month) << c.days;
    EXPECT_EQ(got.day, c.when.day) << c.days;
    EXPECT_EQ(got.dayOfWeek, c.when.dayOfWeek) << c.days;
    EXPECT_EQ(BuildUp(c.when), micros) << c.days;
  }
}

TEST(Calendar, TimeOfDayWithHundredths) {
  const LocalDateTime when{1996, 7, 4, 4, 23, 59, 59, 99};
  const int64_t micros = BuildUp(when) + 9'999;  // below a hundredth is dropped
  const LocalDateTime got = BreakDown(micros);
  EXPECT_EQ(got.hour, 23);
  EXPECT_EQ(got.minute, 59);
  EXPECT_EQ(got.second, 59);
  EXPECT_EQ(got.hundredths, 99);
  EXPECT_EQ(BreakDown(micros + 1).day, 5);
}

TEST(BiosTicks, TimeOfDayAtTheTimerRate) {
  const struct { int64_t micros; int32_t ticks; } cases[] = {
      {0, 0},
      {54'925, 0},  // a tick lasts 54925.4 microseconds
      {54'926, 1},
      {kMicrosPerSecond, 18},
      {3600 * kMicrosPerSecond, 65543},
      {12 * 3600 * kMicrosPerSecond, 786520},
      {86'399'990'000, 1573039},  // 23:59:59.99
      {86'399'997'000, 1573039},
      {86'399'998'000, 0},  // a day is 1573040.04 ticks: the count starts again just before
      {kMicrosPerDay - 1, 0},
      {kMicrosPerDay, 0},
      {kMicrosPerDay + kMicrosPerSecond, 18},
      {-kMicrosPerSecond, 1573021},  // the day before
  };
  for (const auto& c : cases) EXPECT_EQ(TicksAtTimeOfDay(c.micros), c.ticks) << c.micros;
}

TEST(BiosTicks, CountInTheDataAreaWrapsAtMidnight) {
  test::TestMachine t;
  t.SetTime(23, 59, 59, 99);
  EXPECT_EQ(t.machine.bios.TickCount(), 1573039);
  EXPECT_EQ(t.machine.memory.Read32(kTickCountAddr), 1573039u);
  EXPECT_EQ(t.machine.memory.Read8(kMidnightFlagAddr), 0);
  t.clock.Advance(10'000);
  EXPECT_EQ(t.machine.bios.TickCount(), 0);
  EXPECT_EQ(t.machine.memory.Read32(kTickCountAddr), 0u);
  EXPECT_EQ(t.machine.memory.Read8(kMidnightFlagAddr), 1);
}

}  // namespace
}  // namespace korva::pc
