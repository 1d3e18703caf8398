// The UART driver: the table it fills, the COM port resources, opening and its clean-up on
// every failure, the machine checks, and (against the UART models on a scripted line) the
// chip's classification, the hooked interrupt, the saved state, line settings and modem lines.
#include "comm/uart_driver.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "comm/port_driver.h"
#include "console/ansi_emulator.h"
#include "console/tick_timer.h"
#include "dos/program.h"
#include "pc/bios.h"
#include "test_machine.h"

namespace korva::comm {
namespace {

class UartDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    serial.CommStartup();
    serial.UseUartDriver();
  }

  UartDriver& Uart() { return *serial.uart; }

  // Nothing of a failed open stays taken.
  void ExpectNothingTaken(PortRef ref) {
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(serial.heap.InUse(), 0u);
    for (int p = 1; p <= kPortListSize; ++p) EXPECT_EQ(serial.portList[p], nullptr) << p;
    for (int k = 1; k <= 8; ++k) EXPECT_TRUE(serial.isrSlotFree[k]) << k;
  }

  test::TestMachine rig;
  pc::Machine& machine = rig.machine;
  dos::Program program{rig.clock, machine.crt};
  console::AnsiEmulator emulator{machine.crt};
  console::TickTimers timers;
  Serial serial{machine, program, emulator, timers};
};

TEST_F(UartDriverTest, FillsEverySlotAndKeepsTheReplyHook) {
  const PortDriver& d = serial.driver;
  const std::vector<std::pair<const char*, bool>> slots = {
      {"InitPort", bool(d.InitPort)},
      {"OpenPort", bool(d.OpenPort)},
      {"ClosePort", bool(d.ClosePort)},
      {"SetLine", bool(d.SetLine)},
      {"GetLine", bool(d.GetLine)},
      {"SetModem", bool(d.SetModem)},
      {"GetModem", bool(d.GetModem)},
      {"ReadChar", bool(d.ReadChar)},
      {"PeekChar", bool(d.PeekChar)},
      {"WriteChar", bool(d.WriteChar)},
      {"StartTransmit", bool(d.StartTransmit)},
      {"CharReady", bool(d.CharReady)},
      {"TransmitReady", bool(d.TransmitReady)},
      {"SendBreak", bool(d.SendBreak)},
      {"ActivatePort", bool(d.ActivatePort)},
      {"DeactivatePort", bool(d.DeactivatePort)},
      {"SaveUartState", bool(d.SaveUartState)},
      {"RestoreUartState", bool(d.RestoreUartState)},
      {"ReportError", bool(d.ReportError)},
      {"ReadLineStatus", bool(d.ReadLineStatus)},
      {"ReadModemStatus", bool(d.ReadModemStatus)},
      {"SetHardwareFlow", bool(d.SetHardwareFlow)},
      {"HardwareFlowState", bool(d.HardwareFlowState)},
      {"SetSoftwareFlow", bool(d.SetSoftwareFlow)},
      {"SoftwareFlowState", bool(d.SoftwareFlowState)},
      {"SetFlowChars", bool(d.SetFlowChars)},
      {"BufferStatus", bool(d.BufferStatus)},
      {"FlushBuffers", bool(d.FlushBuffers)},
      {"ConfigureComPort", bool(d.ConfigureComPort)},
  };
  for (const auto& [name, filled] : slots) EXPECT_TRUE(filled) << name;

  PortRecord port;
  serial.driver.ReportError(&port, status::kBufferFull);
  EXPECT_EQ(serial.asyncStatus, status::kBufferFull);

  // The reply hook is not a driver's: it stays the not-activated send.
  serial.asyncStatus = 0;
  serial.driver.replyCharHook(&port, 'x');
  EXPECT_EQ(serial.asyncStatus, status::kNotActivated);
}

struct OpenFailure {
  const char* what;
  uint8_t com;
  uint16_t inSize, outSize;
  std::optional<size_t> memory;
  uint16_t status;
};

// No UART is on the machine here: every open ends at one of its checks.
TEST_F(UartDriverTest, AFailedOpenGivesBackEverythingItTook) {
  const size_t record = sizeof(PortRecord);
  const OpenFailure cases[] = {
      {"input 9", 0, 9, 2078, {}, status::kBadComOrBufferSize},
      {"input 65522", 0, 65522, 2078, {}, status::kBadComOrBufferSize},
      {"output 9", 0, 2048, 9, {}, status::kBadComOrBufferSize},
      {"output 65522", 0, 2048, 65522, {}, status::kBadComOrBufferSize},
      {"no room for the record", 0, 2048, 2078, record - 1, status::kNoMemory},
      {"no room for the input ring", 0, 2048, 2078, record + 2047, status::kNoMemory},
      {"no room for the output ring", 0, 2048, 2078, record + 2048 + 2077, status::kNoMemory},
      {"COM9", 8, 2048, 2078, {}, status::kBadComOrBufferSize},
      {"no UART", 0, 2048, 2078, {}, status::kNoUart},
      {"smallest rings, no UART", 0, 10, 10, {}, status::kNoUart},
      {"largest rings, no UART", 0, 65521, 65521, {}, status::kNoUart},
  };
  for (const OpenFailure& c : cases) {
    SCOPED_TRACE(c.what);
    serial.heap.limit = c.memory;
    PortRef ref = reinterpret_cast<PortRef>(&serial);  // anything but none
    serial.driver.OpenPort(ref, c.com, c.inSize, c.outSize);
    EXPECT_EQ(serial.asyncStatus, c.status);
    ExpectNothingTaken(ref);
  }
}

struct ConfigureCase {
  uint8_t com;
  uint16_t base;
  uint8_t irq, vector;
  uint16_t status;
  ComResources after;
};

TEST_F(UartDriverTest, ConfigureComPortFillsInTheIrqOrTheVector) {
  const ConfigureCase cases[] = {
      {1, 0, 5, 0, 0, {0x2F8, 5, 0x0D}},
      {1, 0, 0, 0x72, 0, {0x2F8, 10, 0x72}},
      {1, 0, 10, 0, 0, {0x2F8, 10, 0x72}},
      {1, 0, 0, 0x0F, 0, {0x2F8, 7, 0x0F}},
      {1, 0x2E0, 0, 0, 0, {0x2E0, 3, 0x0B}},
      {1, 0x2E0, 5, 0x50, 0, {0x2E0, 5, 0x50}},  // both given: taken as they are
      {8, 0x2E0, 5, 0, status::kBadComOrBufferSize, {}},
      {1, 0x2E0, 16, 0, status::kBadComOrBufferSize, {0x2F8, 3, 0x0B}},
      {1, 0x2E0, 0, 0x78, status::kBadComOrBufferSize, {0x2F8, 3, 0x0B}},  // would be IRQ 16
      {1, 0x2E0, 0, 0x05, status::kBadComOrBufferSize, {0x2F8, 3, 0x0B}},  // no IRQ at all
  };
  for (const ConfigureCase& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.com) << " " << c.base << " " << int(c.irq) << " "
                                    << int(c.vector));
    Uart().comTable = kInitialComTable;
    serial.asyncStatus = 1;
    serial.driver.ConfigureComPort(c.com, c.base, c.irq, c.vector);
    EXPECT_EQ(serial.asyncStatus, c.status);
    if (c.com < 8) {
      const ComResources& r = Uart().comTable[c.com];
      EXPECT_EQ(r.base, c.after.base);
      EXPECT_EQ(r.irq, c.after.irq);
      EXPECT_EQ(r.vector, c.after.vector);
    }
    for (size_t other = 0; other < 8; ++other) {
      if (other == c.com) continue;
      EXPECT_EQ(Uart().comTable[other].base, kInitialComTable[other].base) << other;
    }
    EXPECT_EQ(Uart().comSelectMode, com_select::kByMachine);
  }
  // COM3 and COM4 configured by hand stay as configured at the next open.
  serial.driver.ConfigureComPort(3, 0x2E0, 0, 0);
  EXPECT_EQ(Uart().comSelectMode, com_select::kKeep);
}

struct MachineCase {
  const char* what;
  uint8_t modelByte;
  uint8_t tableModel, tableSubmodel;
  bool configCallFails;
  bool ps2;
};

TEST_F(UartDriverTest, IsPs2MachineReadsTheModelBytes) {
  const MachineCase cases[] = {
      {"AT", 0xFC, 0xFC, 0x00, false, false},
      {"AT submodel 3", 0xFC, 0xFC, 0x03, false, false},
      {"PS/2 50 or 60", 0xFC, 0xFC, 0x04, false, true},
      {"PS/2 30", 0xFA, 0xFA, 0x00, false, true},
      {"PS/2 80", 0xF8, 0xF8, 0x00, false, true},
      {"submodel with its top bit", 0xFC, 0xF8, 0x80, false, false},
      {"XT", 0xFE, 0xF8, 0x00, false, false},
      {"no configuration call", 0xFA, 0xFA, 0x00, true, false},
  };
  for (const MachineCase& c : cases) {
    SCOPED_TRACE(c.what);
    machine.bios.InstallServices();
    machine.memory.Write8(pc::kModelByteAddr, c.modelByte);
    machine.memory.Write8(pc::kConfigTableAddr + 2, c.tableModel);
    machine.memory.Write8(pc::kConfigTableAddr + 3, c.tableSubmodel);
    if (c.configCallFails) {
      machine.cpu.SetVector(0x15, [](pc::Registers& r) { r.carry = true; });
    }
    EXPECT_EQ(Uart().IsPs2Machine(), c.ps2);
  }
  // A BIOS that answers with a null table.
  machine.cpu.SetVector(0x15, [](pc::Registers& r) {
    r.carry = false;
    r.es = 0;
    r.bx = 0;
  });
  EXPECT_FALSE(Uart().IsPs2Machine());
}

void MakePs2(pc::Machine& machine) {
  machine.memory.Write8(pc::kConfigTableAddr + 2, 0xFA);
  machine.memory.Write8(pc::kConfigTableAddr + 3, 0x00);
}

struct SelectCase {
  uint8_t mode;
  bool ps2;
  ComResources com3, com4;
};

// The choice is made before the UART is looked for, and stays in the table.
TEST_F(UartDriverTest, Com3AndCom4FollowTheSelectMode) {
  const SelectCase cases[] = {
      {com_select::kPs2, false, {0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}},
      {com_select::kStandard, true, {0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}},
      {com_select::kByMachine, true, {0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}},
      {com_select::kByMachine, false, {0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}},
      {com_select::kKeep, true, {0x1111, 5, 0x0D}, {0x2222, 7, 0x0F}},
  };
  for (const SelectCase& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.mode) << " " << c.ps2);
    machine.bios.InstallServices();
    if (c.ps2) MakePs2(machine);
    Uart().comTable = kInitialComTable;
    Uart().comTable[2] = {0x1111, 5, 0x0D};
    Uart().comTable[3] = {0x2222, 7, 0x0F};
    Uart().comSelectMode = c.mode;
    for (uint8_t com : {2, 3}) {
      PortRef ref = nullptr;
      serial.driver.OpenPort(ref, com, 2048, 2078);
      EXPECT_EQ(serial.asyncStatus, status::kNoUart);
      ExpectNothingTaken(ref);
    }
    const ComResources& com3 = Uart().comTable[2];
    const ComResources& com4 = Uart().comTable[3];
    EXPECT_EQ(std::tie(com3.base, com3.irq, com3.vector),
              std::tie(c.com3.base, c.com3.irq, c.com3.vector));
    EXPECT_EQ(std::tie(com4.base, com4.irq, com4.vector),
              std::tie(c.com4.base, c.com4.irq, c.com4.vector));
    EXPECT_EQ(Uart().comTable[0].base, 0x3F8);
  }
}

}  // namespace
}  // namespace korva::comm
