// tests/unit/comm/uart_rig.h: the serial unit with the UART driver chosen, on a fresh machine,
// and a UART model on a scripted line for the tests of the driver and its data path.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "comm/port_driver.h"
#include "comm/uart_driver.h"
#include "console/ansi_emulator.h"
#include "console/tick_timer.h"
#include "dos/program.h"
#include "pc/scripted_line.h"
#include "pc/uart.h"
#include "test_machine.h"

namespace korva::comm::test {

class UartRig : public ::testing::Test {
 protected:
  void SetUp() override {
    serial.CommStartup();
    serial.UseUartDriver();
  }
  void TearDown() override {
    if (port != nullptr) serial.driver.ClosePort(port);
  }

  UartDriver& Driver() { return *serial.uart; }

  // A chip as the BBS left it: 38400 baud, 8N1, DTR, RTS and OUT2 on.
  pc::Uart& AddChip(pc::UartModel model, uint16_t base = 0x3F8, uint8_t irq = 4,
                    uint32_t baud = 38400) {
    chip = &machine.AddUart(base, irq, model, line);
    chip->Preset(baud);
    return *chip;
  }
  // Opens COM (0 = COM1) as the door does; the test fails when it does not open.
  void Open(uint8_t com = 0, uint16_t inSize = 2048, uint16_t outSize = 2078) {
    serial.driver.OpenPort(port, com, inSize, outSize);
    ASSERT_EQ(serial.asyncStatus, status::kOk);
    ASSERT_NE(port, nullptr);
  }

  uint8_t Reg(uint8_t offset) { return machine.bus.In(static_cast<uint16_t>(chip->Base() + offset)); }
  void SetReg(uint8_t offset, uint8_t value) {
    machine.bus.Out(static_cast<uint16_t>(chip->Base() + offset), value);
  }
  // The divisor latch, read with DLAB as a program would.
  uint16_t Divisor() {
    const uint8_t lcr = Reg(pc::uart::kLcr);
    SetReg(pc::uart::kLcr, lcr | pc::uart::kLcrDlab);
    const uint16_t divisor = static_cast<uint16_t>(Reg(0) | Reg(1) << 8);
    SetReg(pc::uart::kLcr, lcr);
    return divisor;
  }

  // The caller types; the machine pumps, so the interrupt handler takes the bytes.
  void Arrive(const std::string& bytes) {
    line.Type(bytes);
    machine.Pump();
  }
  // Everything waiting in the input ring, in order; each read's result word is checked.
  std::string ReadAll() {
    std::string got;
    while (serial.driver.CharReady(port)) {
      uint8_t c = 0;
      serial.driver.ReadChar(port, c);
      EXPECT_EQ(serial.asyncStatus, status::kOk);
      got.push_back(static_cast<char>(c));
    }
    return got;
  }
  void Write(const std::string& bytes) {
    for (char c : bytes) {
      serial.driver.WriteChar(port, static_cast<uint8_t>(c));
      ASSERT_EQ(serial.asyncStatus, status::kOk);
    }
  }

  // Nothing of a failed open or of a close stays taken.
  void ExpectNothingTaken() {
    EXPECT_EQ(serial.heap.InUse(), 0u);
    for (int p = 1; p <= kPortListSize; ++p) EXPECT_EQ(serial.portList[p], nullptr) << p;
    for (int k = 1; k <= 8; ++k) EXPECT_TRUE(serial.isrSlotFree[k]) << k;
  }

  pc::ScriptedLine line;  // first: the machine's UARTs sit on it until the end
  korva::test::TestMachine rig;
  pc::Machine& machine = rig.machine;
  dos::Program program{rig.clock, machine.crt};
  console::AnsiEmulator emulator{machine.crt};
  console::TickTimers timers;
  Serial serial{machine, program, emulator, timers};
  pc::Uart* chip = nullptr;
  PortRef port = nullptr;
};

}  // namespace korva::comm::test
