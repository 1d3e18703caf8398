// The BIOS services through their software interrupts.
#include "pc/bios.h"

#include <gtest/gtest.h>

#include "test_machine.h"

namespace korva::pc {
namespace {

class BiosTest : public ::testing::Test {
 protected:
  Registers Int(uint8_t n, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Registers r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    t.machine.cpu.Interrupt(n, r);
    return r;
  }
  test::TestMachine t;
};

TEST_F(BiosTest, VideoModeAndCursor) {
  t.machine.video.SetCell(5, 5, {'x', 0x1F});
  Int(0x10, 0x0003);
  EXPECT_EQ(t.machine.video.GetCell(5, 5).character, ' ');
  EXPECT_EQ(t.machine.video.GetCell(5, 5).attribute, 0x07);
  Registers mode = Int(0x10, 0x0F00);
  EXPECT_EQ(mode.al(), 3);
  EXPECT_EQ(mode.ah(), 80);

  Int(0x10, 0x0200, 0, 0, 0x1804);  // row 24, column 4
  Int(0x10, 0x0100, 0, 0x0E0F);
  Registers where = Int(0x10, 0x0300);
  EXPECT_EQ(where.dh(), 24);
  EXPECT_EQ(where.dl(), 4);
  EXPECT_EQ(where.cx, 0x0E0F);
  EXPECT_EQ(t.machine.video.cursorStart, 14);
  EXPECT_EQ(t.machine.video.cursorEnd, 15);
  Int(0x10, 0x0200, 0, 0, 0x1900);  // off the screen: not taken
  EXPECT_EQ(t.machine.video.cursorRow, 24);
}

TEST_F(BiosTest, AdapterAnswersAsColourVgaWithSixteenLineFont) {
  Registers ega = Int(0x10, 0x1200, 0x0010);
  EXPECT_EQ(ega.bh(), 0);  // colour
  EXPECT_NE(ega.bx, 0x0010);
  Registers font = Int(0x10, 0x1130);
  EXPECT_EQ(font.cx, 16);
  EXPECT_EQ(font.dl(), 24);
  Registers equipment = Int(0x11, 0);
  EXPECT_EQ((equipment.al() >> 4) & 3, 2);  // 80 x 25 colour
}

TEST_F(BiosTest, ModelByteAndConfigurationTable) {
  const Memory& memory = t.machine.memory;
  EXPECT_EQ(memory.Read8(Linear(0xF000, 0xFFFE)), 0xFC);
  Registers r = Int(0x15, 0xC000);
  EXPECT_FALSE(r.carry);
  EXPECT_EQ(r.ah(), 0);
  const uint32_t table = Linear(r.es, r.bx);
  EXPECT_NE(table, 0u);
  EXPECT_GE(memory.Read16(table), 8);
  EXPECT_EQ(memory.Read8(table + 2), 0xFC);  // model
  EXPECT_EQ(memory.Read8(table + 3), 0x00);  // submodel
  EXPECT_EQ(memory.Read8(table + 5) & 0x40, 0x40);  // second interrupt controller
  Registers other = Int(0x15, 0x8600);
  EXPECT_TRUE(other.carry);
}

TEST_F(BiosTest, KeyboardPeekAndRead) {
  Registers none = Int(0x16, 0x0100);
  EXPECT_TRUE(none.zero);
  t.PressExtended(scan::F1);
  for (uint16_t peek : {0x0100, 0x1100}) {
    Registers r = Int(0x16, peek);
    EXPECT_FALSE(r.zero);
    EXPECT_EQ(r.ax, 0x3B00);
  }
  EXPECT_EQ(Int(0x16, 0x0000).ax, 0x3B00);
  EXPECT_TRUE(Int(0x16, 0x0100).zero);
}

TEST_F(BiosTest, KeyboardReadWaitsByIdling) {
  t.KeysAt(kMicrosPerSecond, KeyWord('k', 0x25));
  EXPECT_EQ(Int(0x16, 0x1000).ax, 0x256B);
  EXPECT_EQ(t.machine.idleSteps, 19u);
}

TEST_F(BiosTest, TimeOfDayGivesTicksAndTakesTheMidnightFlag) {
  t.SetTime(12, 0, 0);
  Registers r = Int(0x1A, 0x0000);
  EXPECT_EQ((uint32_t{r.cx} << 16) | r.dx, 786520u);
  EXPECT_EQ(r.al(), 0);
  t.SetTime(23, 59, 59);
  t.clock.Advance(2 * kMicrosPerSecond);
  r = Int(0x1A, 0x0000);
  EXPECT_EQ((uint32_t{r.cx} << 16) | r.dx, 18u);
  EXPECT_NE(r.al(), 0);
  EXPECT_EQ(Int(0x1A, 0x0000).al(), 0);
}

// A clock whose rough reading lags behind, as the host's coarse clock does, by up to lag.
class LaggingClock : public ManualClock {
 public:
  using ManualClock::ManualClock;
  int64_t RoughMicros() override { return NowMicros() - behind; }
  int64_t RoughLagMicros() const override { return lag; }
  int64_t behind = 0;
  int64_t lag = 4000;
};

// The count is read from the clock proper only when the rough reading cannot rule out a new
// tick; whatever the rough reading says, the count is the clock's, and midnight and a clock
// set back are seen at once.
TEST(BiosTickCount, ARoughClockNeverChangesTheCount) {
  LaggingClock clock(BuildUp(LocalDateTime{1996, 7, 4, 4, 23, 59, 59, 0}));
  Memory memory;
  Cpu cpu;
  TextVideo video{memory};
  Keyboard keyboard{memory};
  Bios bios(clock, memory, cpu, video, keyboard);
  bool midnight = false;
  for (int step = 0; step < 3000; ++step) {
    clock.Advance(step % 7 == 0 ? 4999 : 397);  // across many ticks, and midnight
    clock.behind = (step * 1237) % (clock.lag + 1);
    if (step == 2000) clock.Advance(-3'000'000);  // the host clock set back
    ASSERT_EQ(bios.TickCount(), TicksAtTimeOfDay(clock.NowMicros())) << step;
    ASSERT_EQ(memory.Read32(kTickCountAddr),
              static_cast<uint32_t>(TicksAtTimeOfDay(clock.NowMicros())));
    midnight = midnight || memory.Read8(kMidnightFlagAddr) != 0;
  }
  EXPECT_TRUE(midnight);
}

}  // namespace
}  // namespace korva::pc
