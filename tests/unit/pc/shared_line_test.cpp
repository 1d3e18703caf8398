// A port's line under its UART and the resident FOSSIL driver, as the host wires them: the
// caller's bytes wait until the program reaches the port one way or the other.
#include <gtest/gtest.h>

#include "pc/fossil.h"
#include "pc/scripted_line.h"
#include "pc/uart.h"
#include "test_machine.h"

namespace korva::pc {
namespace {

constexpr uint16_t kBase = 0x3F8;

struct PortFixture {
  test::TestMachine pc;
  pc::ScriptedLine line;
  pc::Uart& uart;
  pc::Fossil fossil{pc.machine};

  PortFixture() : uart(pc.machine.AddUart(kBase, 4, pc::UartModel::k16550A, line)) {
    uart.Preset(38400);
    fossil.ServePort(0, line, 38400, [this](bool taken) { uart.SetLineDetached(taken); });
    fossil.Install();
  }

  uint16_t Fossil(uint8_t ah, uint8_t al = 0) {
    pc::Registers r;
    r.SetAh(ah);
    r.SetAl(al);
    r.dx = 0;
    pc.machine.cpu.Interrupt(0x14, r);
    return r.ax;
  }
};

TEST(SharedLine, WhatTheCallerTypedBeforeTheProgramOpensThePortWaitsForIt) {
  {
    PortFixture f;
    EXPECT_TRUE(f.line.dtr);  // as the board left it
    f.line.Type("ab");
    for (int i = 0; i < 5; ++i) f.pc.machine.Pump();
    EXPECT_EQ(f.line.Pending(), 2u);  // not taken, not overrun
    // The program opens the UART: from its first register access the UART receives.
    f.pc.machine.bus.Out(kBase + pc::uart::kFcr, 0x07);
    f.pc.machine.bus.Out(kBase + pc::uart::kFcr, 0x01);
    f.pc.machine.Pump();
    EXPECT_EQ(f.pc.machine.bus.In(kBase + pc::uart::kRbr), 'a');
    EXPECT_EQ(f.pc.machine.bus.In(kBase + pc::uart::kRbr), 'b');
  }
  {
    PortFixture f;
    f.line.Type("k");
    for (int i = 0; i < 5; ++i) f.pc.machine.Pump();
    EXPECT_EQ(f.Fossil(0x04), 0x1954);
    f.pc.machine.Pump();
    EXPECT_EQ(f.Fossil(0x02), 'k');  // through the FOSSIL driver, typed before it was opened
  }
}

}  // namespace
}  // namespace korva::pc
