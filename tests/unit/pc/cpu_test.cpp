// Interrupt delivery at instruction boundaries, the interrupt-disabled sections and the port bus.
#include "pc/cpu.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "pc/io_bus.h"

namespace korva::pc {
namespace {

// A controller that hands out the vectors raised on it, one acknowledge each.
class FakeController : public InterruptController {
 public:
  void Raise(uint8_t vector) { pending.push_back(vector); }
  std::optional<uint8_t> Acknowledge() override {
    if (pending.empty()) return std::nullopt;
    const uint8_t v = pending.front();
    pending.pop_front();
    return v;
  }
  std::deque<uint8_t> pending;
};

class CpuTest : public ::testing::Test {
 protected:
  CpuTest() {
    cpu.AttachController(&controller);
    for (uint8_t v : {0x0B, 0x0C}) {
      cpu.SetVector(v, [this, v](Registers&) {
        delivered.push_back(v);
        flagInHandler.push_back(cpu.InterruptsEnabled());
      });
    }
  }
  Cpu cpu;
  FakeController controller;
  std::vector<uint8_t> delivered;
  std::vector<bool> flagInHandler;
};

TEST_F(CpuTest, SoftwareInterruptRunsTheVector) {
  cpu.SetVector(0x21, [](Registers& r) {
    r.SetAl(0x42);
    r.carry = true;
  });
  Registers r;
  r.ax = 0x3000;
  cpu.Interrupt(0x21, r);
  EXPECT_EQ(r.ax, 0x3042);
  EXPECT_TRUE(r.carry);
  Registers unchanged;
  unchanged.ax = 0x1234;
  cpu.Interrupt(0x99, unchanged);  // empty vector
  EXPECT_EQ(unchanged.ax, 0x1234);
  EXPECT_FALSE(unchanged.carry);
}

// The handler goes on running as it was, its own state intact, after it has replaced itself.
TEST_F(CpuTest, HandlerMayReplaceItsOwnVector) {
  int calls = 0;
  std::string trail(64, '.');  // held by the handler, so a freed handler shows
  cpu.SetVector(0x60, [&, trail](Registers& r) {
    ++calls;
    cpu.SetVector(0x60, nullptr);
    r.ax = static_cast<uint16_t>(trail.size());
  });
  Registers r;
  cpu.Interrupt(0x60, r);
  cpu.Interrupt(0x60, r);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(r.ax, 64);
}

TEST_F(CpuTest, PendingIrqWaitsForABoundary) {
  controller.Raise(0x0C);
  EXPECT_TRUE(delivered.empty());
  cpu.Boundary();
  EXPECT_EQ(delivered, (std::vector<uint8_t>{0x0C}));
  EXPECT_EQ(flagInHandler, (std::vector<bool>{false}));
  EXPECT_TRUE(cpu.InterruptsEnabled());
  EXPECT_EQ(cpu.interruptsDelivered, 1u);
}

TEST_F(CpuTest, EveryDueIrqIsDeliveredAtOneBoundary) {
  controller.Raise(0x0B);
  controller.Raise(0x0C);
  cpu.Boundary();
  EXPECT_EQ(delivered, (std::vector<uint8_t>{0x0B, 0x0C}));
}

TEST_F(CpuTest, NothingIsDeliveredWhileTheFlagIsClear) {
  cpu.DisableInterrupts();
  controller.Raise(0x0C);
  cpu.Boundary();
  EXPECT_TRUE(delivered.empty());
  cpu.EnableInterrupts();  // STI is a boundary of its own
  EXPECT_EQ(delivered, (std::vector<uint8_t>{0x0C}));
}

TEST_F(CpuTest, GuardedSectionsHoldTheIrqUntilTheOuterOneEnds) {
  {
    InterruptGuard outer(cpu);
    controller.Raise(0x0C);
    cpu.Boundary();
    {
      InterruptGuard inner(cpu);
      cpu.Boundary();
    }
    EXPECT_FALSE(cpu.InterruptsEnabled());  // the inner guard puts back "off"
    cpu.Boundary();
    EXPECT_TRUE(delivered.empty());
  }
  EXPECT_EQ(delivered, (std::vector<uint8_t>{0x0C}));
  EXPECT_TRUE(cpu.InterruptsEnabled());
}

TEST_F(CpuTest, GuardInsideAHandlerDoesNotEnableInterrupts) {
  cpu.SetVector(0x0B, [this](Registers&) {
    {
      InterruptGuard guard(cpu);
      controller.Raise(0x0C);  // raised while the first is in service
    }
    flagInHandler.push_back(cpu.InterruptsEnabled());
    delivered.push_back(0x0B);
  });
  controller.Raise(0x0B);
  cpu.Boundary();
  EXPECT_EQ(delivered, (std::vector<uint8_t>{0x0B, 0x0C}));  // the second after the first's IRET
  EXPECT_EQ(flagInHandler, (std::vector<bool>{false, false}));
}

TEST_F(CpuTest, HandlerLeftByAnExceptionStillReturnsAsIret) {
  cpu.SetVector(0x0B, [](Registers&) { throw 42; });
  controller.Raise(0x0B);
  EXPECT_THROW(cpu.Boundary(), int);
  EXPECT_TRUE(cpu.InterruptsEnabled());
  controller.Raise(0x0C);
  cpu.Boundary();
  EXPECT_EQ(delivered, (std::vector<uint8_t>{0x0C}));
}

TEST_F(CpuTest, WithoutControllerABoundaryDoesNothing) {
  Cpu bare;
  bare.Boundary();
  bare.EnableInterrupts();
  EXPECT_EQ(bare.interruptsDelivered, 0u);
}

// A device that records its accesses and raises an IRQ when written.
class RecordingDevice : public IoDevice {
 public:
  explicit RecordingDevice(FakeController& controller, uint8_t value)
      : controller(controller), value(value) {}
  uint8_t In(uint16_t port) override {
    reads.push_back(port);
    return value;
  }
  void Out(uint16_t port, uint8_t v) override {
    writes.push_back({port, v});
    controller.Raise(0x0C);
  }
  FakeController& controller;
  uint8_t value;
  std::vector<uint16_t> reads;
  std::vector<std::pair<uint16_t, uint8_t>> writes;
};

TEST_F(CpuTest, PortBusRoutesByRangeAndUnmappedPortsReadFF) {
  IoBus bus(cpu);
  RecordingDevice com1(controller, 0x11), overlay(controller, 0x22);
  bus.Attach(0x3F8, 8, com1);
  EXPECT_EQ(bus.In(0x3F8), 0x11);
  EXPECT_EQ(bus.In(0x3FF), 0x11);
  EXPECT_EQ(bus.In(0x3F7), 0xFF);
  EXPECT_EQ(bus.In(0x400), 0xFF);
  bus.Attach(0x3FC, 1, overlay);  // the last attached wins
  EXPECT_EQ(bus.In(0x3FC), 0x22);
  bus.Detach(overlay);
  EXPECT_EQ(bus.In(0x3FC), 0x11);
  bus.Detach(com1);
  EXPECT_EQ(bus.In(0x3F8), 0xFF);
  bus.Out(0x3F8, 0x55);  // ignored
  EXPECT_TRUE(com1.writes.empty());
  EXPECT_EQ(com1.reads, (std::vector<uint16_t>{0x3F8, 0x3FF, 0x3FC}));
}

TEST_F(CpuTest, PortAccessIsABoundary) {
  IoBus bus(cpu);
  RecordingDevice device(controller, 0);
  bus.Attach(0x2F8, 8, device);
  bus.Out(0x2F9, 0x0F);  // the device raises its IRQ; delivered right after the OUT
  EXPECT_EQ(delivered, (std::vector<uint8_t>{0x0C}));
  {
    InterruptGuard guard(cpu);
    bus.Out(0x2F9, 0x0F);
    bus.In(0x2F8);
    EXPECT_EQ(delivered.size(), 1u);
  }
  EXPECT_EQ(delivered.size(), 2u);
  controller.Raise(0x0B);
  bus.In(0x3F8);  // an unmapped port is a boundary too
  EXPECT_EQ(delivered.back(), 0x0B);
}

}  // namespace
}  // namespace korva::pc
