// A port's line under its UART and the FOSSIL driver: the side the program uses owns the
// line, and until one does the caller's bytes wait.
#include "host/port_line.h"

#include <gtest/gtest.h>

#include "pc/scripted_line.h"
#include "pc/uart.h"
#include "test_machine.h"

namespace korva::host {
namespace {

constexpr uint16_t kBase = 0x3F8;

struct PortFixture {
  test::TestMachine pc;
  pc::ScriptedLine line;
  PortLine port{line};
  pc::Uart& uart;

  PortFixture() : uart(pc.machine.AddUart(kBase, 4, pc::UartModel::k16550A, port.ForUart())) {
    port.WatchRegisters(pc.machine.bus, uart);
    uart.Preset(38400);
  }
};

TEST(PortLine, TheBoardsSettingsReachTheLineBeforeAnyProgramTouchesIt) {
  PortFixture f;
  EXPECT_TRUE(f.line.dtr);
  EXPECT_TRUE(f.line.rts);
  EXPECT_EQ(f.line.settings.baud, 38400u);
  EXPECT_EQ(f.port.owner, PortLine::Owner::kNone);
}

TEST(PortLine, TheUartOwnsTheLineFromTheProgramsFirstRegisterAccess) {
  PortFixture f;
  f.line.Type("a");
  f.pc.machine.Pump();
  EXPECT_EQ(f.line.Pending(), 1u);  // nobody reads them yet: they wait in the line
  EXPECT_EQ(f.pc.machine.bus.In(kBase + pc::uart::kLsr) & pc::uart::kLsrDataReady, 0);
  f.pc.machine.Pump();
  EXPECT_EQ(f.port.owner, PortLine::Owner::kUart);
  EXPECT_EQ(f.pc.machine.bus.In(kBase + pc::uart::kRbr), 'a');
  f.pc.machine.bus.Out(kBase + pc::uart::kThr, 'x');
  f.pc.machine.Pump();
  EXPECT_EQ(f.line.sent, "x");

  // The FOSSIL driver's side has nothing of it now: no bytes, no modem lines set.
  pc::SerialLine& fossil = f.port.ForFossil();
  EXPECT_FALSE(fossil.Receive().has_value());
  EXPECT_TRUE(fossil.Send('y'));
  fossil.SetControl(false, false);
  EXPECT_TRUE(f.line.dtr);
  EXPECT_EQ(f.line.sent, "x");
  EXPECT_EQ(f.port.owner, PortLine::Owner::kUart);
}

TEST(PortLine, TheFossilDriverOwnsTheLineFromItsFirstCallAndTheUartHearsNothing) {
  PortFixture f;
  pc::SerialLine& fossil = f.port.ForFossil();
  fossil.SetControl(true, true);  // the driver opening the port
  EXPECT_EQ(f.port.owner, PortLine::Owner::kFossil);
  f.line.Type("k");
  f.pc.machine.Pump();
  // A program that reads the UART's registers anyway finds nothing, and takes nothing away.
  EXPECT_EQ(f.pc.machine.bus.In(kBase + pc::uart::kLsr) & pc::uart::kLsrDataReady, 0);
  f.pc.machine.bus.Out(kBase + pc::uart::kMcr, 0);  // DTR down through the UART: ignored
  f.pc.machine.bus.Out(kBase + pc::uart::kThr, 'u');
  f.pc.machine.Pump();
  EXPECT_TRUE(f.line.dtr);
  EXPECT_EQ(f.line.sent, "");
  EXPECT_EQ(f.port.owner, PortLine::Owner::kFossil);
  ASSERT_TRUE(fossil.Receive().has_value());
  EXPECT_TRUE(fossil.Send('f'));
  EXPECT_EQ(f.line.sent, "f");
  // Both see the modem lines.
  f.line.modem.dcd = false;
  EXPECT_FALSE(fossil.Modem().dcd);
  EXPECT_FALSE(f.port.ForUart().Modem().dcd);
}

}  // namespace
}  // namespace korva::host
