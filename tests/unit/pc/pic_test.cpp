// The two interrupt controllers on the port bus, delivering through the CPU.
#include "pc/pic.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_machine.h"

namespace korva::pc {
namespace {

class PicTest : public ::testing::Test {
 protected:
  PicTest() {
    for (int v = 0; v < 256; ++v) {
      t.machine.cpu.SetVector(static_cast<uint8_t>(v), [this, v](Registers&) {
        delivered.push_back(v);
        if (sendEoi) {
          if (v >= 0x70) bus.Out(0xA0, 0x20);
          bus.Out(0x20, 0x20);
        }
      });
    }
  }
  void Unmask(uint16_t port, uint8_t bits) { bus.Out(port, bus.In(port) & ~bits); }

  test::TestMachine t;
  IoBus& bus = t.machine.bus;
  InterruptControllerPair& pics = t.machine.pics;
  std::vector<int> delivered;
  bool sendEoi = true;
};

TEST_F(PicTest, MaskedLineWaitsUntilUnmasked) {
  EXPECT_EQ(bus.In(0x21), 0xB8);  // serial lines masked as the BIOS leaves them
  pics.SetLine(4, true);
  t.machine.Pump();
  EXPECT_TRUE(delivered.empty());
  Unmask(0x21, 0x10);  // the OUT is the boundary that takes it
  EXPECT_EQ(delivered, (std::vector<int>{0x0C}));
  EXPECT_EQ(pics.InServiceRegister(0), 0);
}

TEST_F(PicTest, PriorityAndInServiceBlocking) {
  Unmask(0x21, 0x18);
  sendEoi = false;
  {
    InterruptGuard guard(t.machine.cpu);
    pics.SetLine(4, true);
    pics.SetLine(3, true);
  }
  // IRQ 3 first; without its EOI, IRQ 4 (lower) stays pending.
  EXPECT_EQ(delivered, (std::vector<int>{0x0B}));
  EXPECT_EQ(pics.InServiceRegister(0), 0x08);
  EXPECT_EQ(pics.RequestRegister(0), 0x10);
  bus.Out(0x20, 0x20);
  EXPECT_EQ(delivered, (std::vector<int>{0x0B, 0x0C}));
  // A line still high raises no second request: only a new edge does.
  bus.Out(0x20, 0x20);
  t.machine.Pump();
  EXPECT_EQ(delivered.size(), 2u);
  pics.SetLine(3, false);
  pics.SetLine(3, true);
  t.machine.Pump();
  EXPECT_EQ(delivered.back(), 0x0B);
}

TEST_F(PicTest, RequestWithdrawnBeforeAcknowledgeIsLost) {
  Unmask(0x21, 0x10);
  {
    InterruptGuard guard(t.machine.cpu);
    pics.SetLine(4, true);
    pics.SetLine(4, false);
  }
  EXPECT_TRUE(delivered.empty());
}

TEST_F(PicTest, SecondControllerCascadesThroughIrq2) {
  Unmask(0xA1, 0x04);  // IRQ 10
  Unmask(0x21, 0x08);
  sendEoi = false;
  pics.SetLine(10, true);
  t.machine.Pump();
  EXPECT_EQ(delivered, (std::vector<int>{0x72}));
  EXPECT_EQ(pics.InServiceRegister(0), 0x04);
  EXPECT_EQ(pics.InServiceRegister(1), 0x04);
  pics.SetLine(3, true);  // lower than the cascade line: waits for the first controller's EOI
  bus.Out(0xA0, 0x20);
  t.machine.Pump();
  EXPECT_EQ(delivered.size(), 1u);
  bus.Out(0x20, 0x20);
  EXPECT_EQ(delivered, (std::vector<int>{0x72, 0x0B}));
}

TEST_F(PicTest, ReadRegistersAndReprogram) {
  pics.SetLine(5, true);  // masked: requested, not delivered
  EXPECT_EQ(bus.In(0x20), 0x20);  // the request register by default
  bus.Out(0x20, 0x0B);            // read the in-service register next
  EXPECT_EQ(bus.In(0x20), 0x00);
  bus.Out(0x20, 0x0A);
  EXPECT_EQ(bus.In(0x20), 0x20);
  // Initialisation words 1-4 move the vectors; the mask starts open.
  bus.Out(0x20, 0x11);
  bus.Out(0x21, 0x50);
  bus.Out(0x21, 0x04);
  bus.Out(0x21, 0x01);
  bus.Out(0x21, 0xFD);
  pics.SetLine(1, true);
  t.machine.Pump();
  EXPECT_EQ(delivered, (std::vector<int>{0x51}));
}

}  // namespace
}  // namespace korva::pc
