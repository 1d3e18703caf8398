// The trace of the machine at work: a driver's register sequence on a UART, its interrupt and
// the EOI, as the lines that KORVA_TRACE=io writes.
#include "host/run/io_trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "pc/scripted_line.h"
#include "test_machine.h"

namespace korva::host {
namespace {

// What the trace wrote into its pipe so far; never waits.
std::string Drain(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

TEST(IoTrace, AUartDriversRegisterSequenceItsInterruptAndTheEoi) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);  // the trace's lines are few
  test::TestMachine t;
  pc::Machine& m = t.machine;
  pc::ScriptedLine line;
  m.AddUart(0x3F8, 4, pc::UartModel::k16550A, line);
  // The interrupt service: what is due, then the end of interrupt.
  m.cpu.SetVector(0x0C, [&m](pc::Registers&) {
    m.bus.In(0x3FA);
    m.bus.Out(0x20, 0x20);
  });
  IoTrace trace("korva 7", ends[1], true);
  m.SetObserver(&trace);

  m.bus.Out(0x3FB, 0x83);  // the divisor latch: 9600 bits a second
  m.bus.Out(0x3F8, 0x0C);
  m.bus.Out(0x3F9, 0x00);
  m.bus.Out(0x3FB, 0x03);  // 8N1
  m.bus.Out(0x3FC, 0x0B);  // DTR, RTS, OUT2: the IRQ line reaches the controller
  m.bus.Out(0x21, static_cast<uint8_t>(m.bus.In(0x21) & ~0x10));
  m.bus.Out(0x3F9, 0x02);  // the transmitter is empty: its interrupt comes at once
  m.bus.Out(0x20, 0x20);   // an EOI with nothing in service
  pc::Registers regs;
  regs.ax = 0x0300;  // a FOSSIL call: the port's status
  m.cpu.Interrupt(0x14, regs);
  m.SetObserver(nullptr);
  m.bus.Out(0x3F9, 0x00);  // nobody watching: no line

  EXPECT_EQ(Drain(ends[0]),
            "korva 7: out 03FB 83\n"
            "korva 7: out 03F8 0C\n"
            "korva 7: out 03F9 00\n"
            "korva 7: out 03FB 03\n"
            "korva 7: out 03FC 0B\n"
            "korva 7: in  0021 B8\n"
            "korva 7: out 0021 A8\n"
            "korva 7: out 03F9 02\n"
            "korva 7: irq 4 vector 0C\n"
            "korva 7: in  03FA 02\n"
            "korva 7: out 0020 20\n"
            "korva 7: eoi irq 4\n"
            "korva 7: out 0020 20\n"
            "korva 7: eoi, none in service\n"
            "korva 7: int 14 ax 0300 bx 0000 cx 0000 dx 0000\n");
  close(ends[0]);
}

TEST(IoTrace, AnIrqOfTheSecondControllerIsNamedByItsNumber) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);  // the trace's lines are few
  test::TestMachine t;
  pc::Machine& m = t.machine;
  IoTrace trace("t", ends[1], true);
  m.bus.Out(0xA1, 0xF7);  // IRQ 11 open
  m.cpu.SetVector(0x73, [&m](pc::Registers&) {
    m.bus.Out(0xA0, 0x20);
    m.bus.Out(0x20, 0x20);
  });
  m.SetObserver(&trace);
  m.pics.SetLine(11, true);
  m.cpu.Boundary();
  m.SetObserver(nullptr);
  EXPECT_EQ(Drain(ends[0]),
            "t: irq 11 vector 73\n"
            "t: out 00A0 20\n"
            "t: eoi irq 11\n"
            "t: out 0020 20\n"
            "t: eoi irq 2\n");
  close(ends[0]);
}

}  // namespace
}  // namespace korva::host
