// Countdown timers on a tick count that the test sets by hand.
#include "console/tick_timer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace korva::console {
namespace {

// Checks conversions and timers against a tick count set by hand. Seconds become ticks as seconds
// times 1675 over 92, about 18.2 a second, cut toward zero. A timer holds its start and expiry as
// counts, while TickTimers reads the present from its source, so a test moves time by assigning
// `now`. The count falls back to 0 at midnight, and a count below the start is therefore taken as
// the next day.
TEST(TickConversion, SecondsToTicksTruncates) {
  const struct { int32_t seconds, ticks; } cases[] = {
      {0, 0}, {1, 18}, {60, 1092}, {120, 2184}, {180, 3277}, {86400, 1573043}, {-60, -1092}};
  for (const auto& c : cases) EXPECT_EQ(SecondsToTicks(c.seconds), c.ticks) << c.seconds;
}

// 9 ticks are 0.49 seconds and give 0; 10 are 0.55 and give 1.
TEST(TickConversion, TicksToSecondsRoundsToNearest) {
  const struct { int32_t ticks, seconds; } cases[] = {
      {0, 0}, {9, 0}, {10, 1}, {28, 2}, {1092, 60}, {kTicksPerDay, 86400}};
  for (const auto& c : cases) EXPECT_EQ(TicksToSeconds(c.ticks), c.seconds) << c.ticks;
}

// The first product wraps to -944967296, so a very long time comes out as -10271383 ticks.
TEST(TickConversion, LargeValuesWrapAsIn32Bits) {
  // 2000000 x 1675 does not fit in 32 bits; the result is the wrapped product over 92.
  const int64_t wrapped = static_cast<int32_t>(static_cast<uint32_t>(int64_t{2'000'000} * 1675));
  EXPECT_EQ(SecondsToTicks(2'000'000), wrapped / 92);
  EXPECT_EQ(SecondsToTicks(std::numeric_limits<int32_t>::max()),
            static_cast<int32_t>(static_cast<uint32_t>(int64_t{INT32_MAX} * 1675)) / 92);
}

class TickTimerTest : public ::testing::Test {
 protected:
  TickTimerTest() { timers.SetSource([this] { return now; }); }
  int32_t now = 1000;
  TickTimers timers;
  TickTimer timer;
};

TEST_F(TickTimerTest, RunsDownAndExpiresAfterItsLength) {
  timers.TimerStart(timer, 60);
  EXPECT_EQ(timer.start, 1000);
  EXPECT_EQ(timer.expiry, 1000 + 1092);
  EXPECT_EQ(timers.TimerSecondsLeft(timer), 60);
  now += 1092;
  EXPECT_FALSE(timers.TimerExpired(timer));  // expired only once past the expiry
  EXPECT_EQ(timers.TimerTicksLeft(timer), 0);
  now += 1;
  EXPECT_TRUE(timers.TimerExpired(timer));
  EXPECT_EQ(timers.TimerTicksLeft(timer), 0);
}

TEST_F(TickTimerTest, LengthIsCutToOneDay) {
  timers.TimerStart(timer, 86400);
  EXPECT_EQ(timer.expiry - timer.start, kTicksPerDay);
  // Uncut, 1000 plus this length would overflow 32 bits.
  timers.TimerStartTicks(timer, std::numeric_limits<int32_t>::max());
  EXPECT_EQ(timer.expiry - timer.start, kTicksPerDay);
}

// The expiry lies 100 ticks past midnight, so count 50 leaves 50 and 101 is the first expired
// count.
TEST_F(TickTimerTest, AcrossMidnight) {
  now = kTicksPerDay - 100;
  timers.TimerStartTicks(timer, 200);
  now = 50;
  EXPECT_FALSE(timers.TimerExpired(timer));
  EXPECT_EQ(timers.TimerTicksLeft(timer), 50);
  now = 100;
  EXPECT_FALSE(timers.TimerExpired(timer));
  now = 101;
  EXPECT_TRUE(timers.TimerExpired(timer));
  EXPECT_EQ(timers.TimerTicksLeft(timer), 0);
}

// The expiry lies 50 ticks before midnight; compared with 10 alone, it would seem almost a day
// away.
TEST_F(TickTimerTest, TimerWithinADayExpiresAfterMidnight) {
  now = kTicksPerDay - 100;
  timers.TimerStartTicks(timer, 50);
  now = 10;  // midnight passed, and the expiry with it
  EXPECT_TRUE(timers.TimerExpired(timer));
  EXPECT_EQ(timers.TimerTicksLeft(timer), 0);
}

TEST_F(TickTimerTest, NegativeLengthIsExpiredAtOnce) {
  // The last length is the most negative one whose product with 1675 still fits in 32 bits.
  for (int32_t seconds : {-1, -600, std::numeric_limits<int32_t>::min() / 1675}) {
    timers.TimerStart(timer, seconds);
    EXPECT_TRUE(timers.TimerExpired(timer)) << seconds;
    EXPECT_EQ(timers.TimerTicksLeft(timer), 0) << seconds;
    EXPECT_EQ(timers.TimerSecondsLeft(timer), 0) << seconds;
    now += 5000;  // still none left later on, however far the expiry lies behind
    EXPECT_EQ(timers.TimerTicksLeft(timer), 0) << seconds;
  }
}

TEST_F(TickTimerTest, FarNegativeExpiryNeverTurnsIntoTimeLeft) {
  timers.TimerStartTicks(timer, std::numeric_limits<int32_t>::min());
  // With an expiry near the 32-bit minimum, expiry minus now could wrap to a large positive number
  // from 2000 on; 0 tries the same past midnight.
  for (int32_t t : {1000, 2000, kTicksPerDay - 1, 0}) {
    now = t;
    EXPECT_TRUE(timers.TimerExpired(timer)) << t;
    EXPECT_EQ(timers.TimerTicksLeft(timer), 0) << t;
  }
}

TEST_F(TickTimerTest, StartingAgainReplacesBothFields) {
  timers.TimerStart(timer, 10);
  now = 5000;
  timers.TimerStartTicks(timer, 30);
  EXPECT_EQ(timer.start, 5000);
  EXPECT_EQ(timer.expiry, 5030);
  EXPECT_EQ(timers.TimerTicksLeft(timer), 30);
}

TEST(TickTimers, WithoutSourceTheCountIsZero) {
  TickTimers timers;
  EXPECT_EQ(timers.Now(), 0);
}

}  // namespace
}  // namespace korva::console
