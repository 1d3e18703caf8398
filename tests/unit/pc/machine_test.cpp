// The machine's pumps, idle step and delay on the manual clock.
#include "pc/machine.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "pc/scripted_line.h"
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

// At rest an idle step sleeps through the ticks, a second at most; right after activity, or
// while a UART has bytes to move at the next boundary, it only looks.
TEST(Machine, IdleWithAWaiterSleepsUpToASecondUnlessSomethingIsAtHand) {
  test::TestMachine t;
  RecordingWaiter waiter;
  t.machine.SetIdleWaiter(&waiter);
  ScriptedLine line;
  Uart& uart = t.machine.AddUart(0x3F8, 4, UartModel::k16550A, line);
  t.machine.Idle();
  t.machine.NoteActivity();  // a key came, a byte left
  t.machine.Idle();
  t.machine.Idle();
  const int64_t before = t.clock.NowMicros();
  uart.Write(uart::kFcr, uart::kFcrEnable);  // the program reaches the port: it moves bytes now
  t.machine.Idle();                         // (the write is activity too)
  line.Type("k");                           // held by the line for a receiver with room
  t.machine.Idle();  // its pump takes the byte in, which is activity
  t.machine.Idle();
  t.machine.Idle();
  EXPECT_EQ(waiter.waits, (std::vector<int64_t>{kIdleSleepMicros, 0, kIdleSleepMicros, 0, 0, 0,
                                                kIdleSleepMicros}));
  EXPECT_EQ(t.clock.NowMicros(), before);  // the waiter decides how time passes
  t.machine.RemoveUart(uart);
}

TEST(Machine, NextTickIsDueWithinOneTick) {
  struct TickCase {
    int64_t sinceMidnight;
    int64_t wait;
  };
  const TickCase cases[] = {
      {0, 54'926}, {1000, 53'926}, {54'925, 1}, {54'926, 54'925}, {43'200'000'000, 53'853},
  };
  for (const TickCase& c : cases) {
    SCOPED_TRACE(c.sinceMidnight);
    EXPECT_EQ(MicrosToNextTick(3 * kMicrosPerDay + c.sinceMidnight), c.wait);
    EXPECT_EQ(TicksAtTimeOfDay(c.sinceMidnight + c.wait - 1), TicksAtTimeOfDay(c.sinceMidnight));
    EXPECT_EQ(TicksAtTimeOfDay(c.sinceMidnight + c.wait), TicksAtTimeOfDay(c.sinceMidnight) + 1);
  }
  EXPECT_LE(MicrosToNextTick(kMicrosPerDay - 1), kMicrosPerTick);  // the count's restart
}

// A program that only spins on a keyboard check: the BIOS status call, or the console's.
struct SpinCase {
  const char* name;
  bool bios;
};

bool KeyWaiting(test::TestMachine& t, bool bios) {
  if (!bios) return t.machine.crt.KeyPressed();
  Registers r;
  r.ax = 0x0100;
  t.machine.cpu.Interrupt(0x16, r);
  return !r.zero;
}

TEST(Machine, SpinningOnAnEmptyKeyboardSleepsAndStillGetsTheKeyAtOnce) {
  for (const SpinCase& c : {SpinCase{"INT 16h AH=01h", true}, SpinCase{"console", false}}) {
    SCOPED_TRACE(c.name);
    test::TestMachine t;
    const int64_t start = t.clock.NowMicros();
    t.KeysAt(kMicrosPerSecond, KeyWord('k', 0x25));
    uint64_t polls = 0;
    while (!KeyWaiting(t, c.bios)) ++polls;
    // The key is seen in the tick it arrives in, after about 18 idle steps of one tick.
    EXPECT_GE(t.clock.NowMicros() - start, kMicrosPerSecond);
    EXPECT_LT(t.clock.NowMicros() - start, kMicrosPerSecond + kMicrosPerTick);
    EXPECT_EQ(t.machine.idleSteps, 19u);
    EXPECT_EQ(t.machine.emptyPollIdles, 19u);
    EXPECT_LE(polls, 19u * kEmptyPollsBeforeIdle);
    EXPECT_EQ(t.machine.keyboard.Pop(), KeyWord('k', 0x25));  // the check leaves it there
  }
}

TEST(Machine, OutputOrAKeyBetweenThePollsIsNoIdling) {
  test::TestMachine t;
  for (int pass = 0; pass < 100; ++pass) {
    t.machine.crt.Write('x');
    EXPECT_FALSE(t.machine.crt.KeyPressed());
  }
  EXPECT_EQ(t.machine.idleSteps, 0u);
  // A key found also starts the count again.
  for (int pass = 0; pass < 100; ++pass) {
    EXPECT_FALSE(t.machine.crt.KeyPressed());
    t.TypeKeys("a");
    EXPECT_TRUE(t.machine.crt.KeyPressed());
    t.machine.crt.ReadKey();
  }
  EXPECT_EQ(t.machine.idleSteps, 0u);
  // The slice release also starts it again: the polls after it sleep no sooner.
  for (int i = 1; i < kEmptyPollsBeforeIdle; ++i) t.machine.NoteEmptyPoll();
  t.machine.Idle();
  for (int i = 1; i < kEmptyPollsBeforeIdle; ++i) t.machine.NoteEmptyPoll();
  EXPECT_EQ(t.machine.idleSteps, 1u);
  t.machine.NoteEmptyPoll();
  EXPECT_EQ(t.machine.idleSteps, 2u);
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
