// The machine's pumps, idle step and delay on the manual clock.
#include "pc/machine.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "test_machine.h"

namespace korva::pc {
namespace {

// Raises one vector when told to, as a device behind the controllers would.
class OneShotController : public InterruptController {
 public:
  std::optional<uint8_t> Acknowledge() override {
    if (!raised) return std::nullopt;
    raised = false;
    return 0x0C;
  }
  bool raised = false;
};

class RecordingWaiter : public IdleWaiter {
 public:
  void WaitForInput(int64_t maxMicros) override { waits.push_back(maxMicros); }
  std::vector<int64_t> waits;
};

TEST(Machine, PumpRunsPumpsInOrderThenABoundary) {
  test::TestMachine t;
  OneShotController controller;
  t.machine.cpu.AttachController(&controller);
  std::string order;
  t.machine.cpu.SetVector(0x0C, [&](Registers&) { order += 'I'; });
  t.machine.AddPump([&] { order += 'a'; });
  t.machine.AddPump([&] {
    order += 'b';
    controller.raised = true;  // input arrived: its interrupt follows the pumps
  });
  t.machine.Pump();
  EXPECT_EQ(order, "abI");
}

TEST(Machine, IdleAdvancesTheManualClockByOneTick) {
  test::TestMachine t;
  int pumps = 0;
  t.machine.AddPump([&] { ++pumps; });
  const int64_t before = t.clock.NowMicros();
  t.machine.Idle();
  t.machine.Idle();
  EXPECT_EQ(t.clock.NowMicros() - before, 2 * kMicrosPerTick);
  EXPECT_EQ(t.machine.idleSteps, 2u);
  EXPECT_EQ(pumps, 2);
  // The pump keeps the count in the data area current for those who read it there.
  EXPECT_EQ(t.machine.memory.Read32(kTickCountAddr),
            static_cast<uint32_t>(TicksAtTimeOfDay(t.clock.NowMicros())));
}

TEST(Machine, IdleWithAWaiterWaitsOneTickForInput) {
  test::TestMachine t;
  RecordingWaiter waiter;
  t.machine.SetIdleWaiter(&waiter);
  const int64_t before = t.clock.NowMicros();
  t.machine.Idle();
  EXPECT_EQ(waiter.waits, (std::vector<int64_t>{kMicrosPerTick}));
  EXPECT_EQ(t.clock.NowMicros(), before);  // the waiter decides how time passes
}

TEST(Machine, DelayOnTheManualClockAdvancesAndPumpsAlongTheWay) {
  test::TestMachine t;
  std::vector<int64_t> seen;
  const int64_t before = t.clock.NowMicros();
  t.machine.AddPump([&] { seen.push_back(t.clock.NowMicros() - before); });
  t.machine.Delay(500);
  EXPECT_EQ(t.clock.NowMicros() - before, 500'000);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 500'000);
  EXPECT_GT(seen.size(), 1u);  // input due inside the delay is taken inside it
  EXPECT_EQ(t.machine.idleSteps, 0u);
  seen.clear();
  t.machine.Delay(0);
  EXPECT_EQ(seen.size(), 1u);
}

TEST(Machine, ScriptedKeysArriveWhenTheirTimeComes) {
  test::TestMachine t;
  t.KeysAt(300'000, KeyWord('b', 0x30));
  t.KeysAt(100'000, KeyWord('a', 0x1E));
  t.Advance(99);
  EXPECT_FALSE(t.machine.keyboard.HasKey());
  t.Advance(1);
  EXPECT_EQ(t.machine.keyboard.Pop(), 0x1E61);
  t.Advance(500);
  EXPECT_EQ(t.machine.keyboard.Pop(), 0x3062);
  EXPECT_FALSE(t.machine.keyboard.HasKey());
}

TEST(Machine, TestMachineEndsAWaitForAKeyThatNeverComes) {
  test::TestMachine t;
  t.idleLimit = 100;
  EXPECT_THROW(t.machine.crt.ReadKey(), test::IdledWithoutInput);
}

TEST(Machine, TestClockStartsOnItsFixedDate) {
  test::TestMachine t;
  const LocalDateTime now = BreakDown(t.clock.NowMicros());
  EXPECT_EQ(now.year, 1996);
  EXPECT_EQ(now.dayOfWeek, 4);
  EXPECT_EQ(now.hour, 9);
  EXPECT_EQ(now.second, 3);
  t.SetTime(23, 30, 0);
  EXPECT_EQ(BreakDown(t.clock.NowMicros()).day, 4);
  EXPECT_EQ(t.ScreenRow(1), std::string(80, ' '));
  EXPECT_EQ(t.AttrAt(1, 1), 0x07);
}

}  // namespace
}  // namespace korva::pc
