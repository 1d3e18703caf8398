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
#include "comm/uart_rig.h"
#include "pc/bios.h"

namespace korva::comm {
namespace {

// Runs the UART driver on the rig's machine. Most tests go through serial.driver, the table a
// program would use; Uart() reaches the driver object itself for what the table has no slot for,
// such as comTable, comSelectMode, DetectUart and SetUartFifo.
class UartDriverTest : public test::UartRig {
 protected:
  UartDriver& Uart() { return Driver(); }
};

// Converting a slot to bool tells whether it is filled, without calling it and without needing a
// port.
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

// com counts from 0, so 8 stands for COM9. memory is the heap limit in bytes, and an empty value
// means no limit.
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
  // The memory rows follow the order of allocation: record, input ring, output ring. Each limit is
  // one byte short of the next step: record + 2047 cannot hold an input ring of 2048, and record +
  // 2048 + 2077 cannot hold an output ring of 2078 after it.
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
    // The start value is not none, so the check below proves that a failed open clears the
    // caller's reference.
    PortRef ref = reinterpret_cast<PortRef>(&serial);  // anything but none
    serial.driver.OpenPort(ref, c.com, c.inSize, c.outSize);
    EXPECT_EQ(serial.asyncStatus, c.status);
    EXPECT_EQ(ref, nullptr);
    // Checked after each case because the cases share one unit, and something kept by one failure
    // would disturb the next.
    ExpectNothingTaken();
  }
}

// A base of 0 leaves the table's base in place. When one of irq and vector is 0 it is worked out
// from the other, and when both are 0 the table's own pair stays.
struct ConfigureCase {
  uint8_t com;
  uint16_t base;
  uint8_t irq, vector;
  uint16_t status;
  ComResources after;
};

TEST_F(UartDriverTest, ConfigureComPortFillsInTheIrqOrTheVector) {
  // IRQ 0 to 7 map to vector IRQ + 8, so 5 gives 0x0D; IRQ 8 to 15 map to 0x70 + IRQ - 8, so 10
  // gives 0x72. The same rule is used backwards, from 0x0F to 7. A refused call leaves the row as
  // it was.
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
    // A call writes into the table, so each case starts again from the initial rows.
    Uart().comTable = kInitialComTable;
    // A status other than 0 beforehand shows that a successful call sets it to 0 itself.
    serial.asyncStatus = 1;
    serial.driver.ConfigureComPort(c.com, c.base, c.irq, c.vector);
    EXPECT_EQ(serial.asyncStatus, c.status);
    // COM index 8 has no row in the table, so there is nothing to compare for it.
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
    // Configuring COM2 leaves the choice for COM3 and COM4 to the machine check.
    EXPECT_EQ(Uart().comSelectMode, com_select::kByMachine);
  }
  // COM3 and COM4 configured by hand stay as configured at the next open.
  serial.driver.ConfigureComPort(3, 0x2E0, 0, 0);
  EXPECT_EQ(Uart().comSelectMode, com_select::kKeep);
}

// modelByte is the byte at kModelByteAddr, while the two table bytes are what the configuration
// call points to. They can disagree, which the XT row uses.
struct MachineCase {
  const char* what;
  uint8_t modelByte;
  uint8_t tableModel, tableSubmodel;
  bool configCallFails;
  bool ps2;
};

TEST_F(UartDriverTest, IsPs2MachineReadsTheModelBytes) {
  // Model 0xFC needs a submodel of 4 or more here, so 3 is an AT and 4 a PS/2. The XT row answers
  // false although its table holds 0xF8, which shows that the model byte also counts. A submodel
  // of 0x80 turns down even model 0xF8.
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
    // Installs the services anew before the bytes are written, so a case does not depend on the
    // interrupt 15h handler or the table bytes of another.
    machine.bios.InstallServices();
    machine.memory.Write8(pc::kModelByteAddr, c.modelByte);
    machine.memory.Write8(pc::kConfigTableAddr + 2, c.tableModel);
    machine.memory.Write8(pc::kConfigTableAddr + 3, c.tableSubmodel);
    if (c.configCallFails) {
      // A set carry flag is how the BIOS says that the call is not supported, and the table must
      // then be ignored.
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

// Writes the table bytes of the "PS/2 30" case above. The byte at kModelByteAddr stays as the
// machine has it.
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
  // kPs2 and kStandard decide by themselves, even against the machine found. kByMachine follows
  // the check, and kKeep leaves the rows that the test put in.
  const SelectCase cases[] = {
      {com_select::kPs2, false, {0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}},
      {com_select::kStandard, true, {0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}},
      {com_select::kByMachine, true, {0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}},
      {com_select::kByMachine, false, {0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}},
      {com_select::kKeep, true, {0x1111, 5, 0x0D}, {0x2222, 7, 0x0F}},
  };
  for (const SelectCase& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.mode) << " " << c.ps2);
    // Brings back the table bytes that an earlier case may have changed through MakePs2; without
    // it the last kByMachine case would still see a PS/2.
    machine.bios.InstallServices();
    if (c.ps2) MakePs2(machine);
    Uart().comTable = kInitialComTable;
    // Addresses and IRQs that belong to neither layout, so a row left alone can be told from one
    // that was chosen.
    Uart().comTable[2] = {0x1111, 5, 0x0D};
    Uart().comTable[3] = {0x2222, 7, 0x0F};
    Uart().comSelectMode = c.mode;
    for (uint8_t com : {2, 3}) {
      PortRef ref = nullptr;
      serial.driver.OpenPort(ref, com, 2048, 2078);
      // The open fails for want of a chip, but the rows chosen on the way there remain and can be
      // compared below.
      EXPECT_EQ(serial.asyncStatus, status::kNoUart);
      EXPECT_EQ(ref, nullptr);
      ExpectNothingTaken();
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

// ---------------------------------------------------------------------------------------------
// Against the UART models

using pc::UartModel;
namespace reg = pc::uart;

struct ChipCase {
  UartModel model;
  bool fifoOn;  // as the BBS left it
  uint8_t type;
};

// The 16550A appears twice because a FIFO that was already on must be kept on, while one that was
// off must be turned off again after the probe.
const ChipCase kChips[] = {
    {UartModel::k8250B, false, uart_type::k8250B},
    {UartModel::k16450, false, uart_type::k16450},
    {UartModel::k16550, false, uart_type::k16550},
    {UartModel::k16550A, false, uart_type::k16550A},
    {UartModel::k16550A, true, uart_type::k16550A},
};

// A vector that was there before the port: counts its calls.
struct OldVector {
  int calls = 0;
  // The handler holds a pointer to this object, so the OldVector must stay alive as long as the
  // vector may be called.
  pc::InterruptHandler Handler() {
    return [this](pc::Registers&) { ++calls; };
  }
};

TEST_F(UartDriverTest, DetectUartClassifiesEachChipAndKeepsItsFifoState) {
  // With no chip at the address the answer is kNone, not a guess at a type.
  EXPECT_EQ(Uart().DetectUart(0x3F8, true), uart_type::kNone);
  for (const ChipCase& c : kChips) {
    SCOPED_TRACE(testing::Message() << pc::UartModelName(c.model) << " fifo " << c.fifoOn);
    if (chip != nullptr) machine.RemoveUart(*chip);
    AddChip(c.model);
    if (c.fifoOn) SetReg(reg::kFcr, 0x81);  // on at trigger level 8
    EXPECT_EQ(Uart().DetectUart(0x3F8, true), c.type);
    // The second argument must not change the type found, so both values are tried on the same
    // chip.
    EXPECT_EQ(Uart().DetectUart(0x3F8, false), c.type);
    // The two top bits of the interrupt identification register read 0xC0 while a 16550A has its
    // FIFO on.
    const uint8_t fifoBits = Reg(reg::kIir) & 0xC0;
    EXPECT_EQ(fifoBits, c.fifoOn ? 0xC0 : 0x00);  // a FIFO that was off is off again
  }
}

// The FIFO that was on is left on, now at trigger level 14: thirteen bytes raise only the
// character time-out, the fourteenth the received-data interrupt.
TEST_F(UartDriverTest, DetectUartLeavesAFifoThatWasOnAtLevel14) {
  AddChip(UartModel::k16550A);
  SetReg(reg::kFcr, 0x41);  // on at level 4
  Uart().DetectUart(0x3F8, false);
  SetReg(reg::kIer, reg::kIerRxData);
  line.Type(std::string(13, 'x'));
  machine.Pump();  // the receiver takes what the line has
  // 0xC0 reports the FIFO and the low part gives the cause: 0x0C is the character time-out and
  // 0x04, seen after the next byte, is received data at the trigger level.
  EXPECT_EQ(Reg(reg::kIir), 0xCC);
  line.Type("y");
  machine.Pump();
  EXPECT_EQ(Reg(reg::kIir), 0xC4);
}

TEST_F(UartDriverTest, OpenOnEachChip) {
  for (const ChipCase& c : kChips) {
    SCOPED_TRACE(testing::Message() << pc::UartModelName(c.model) << " fifo " << c.fifoOn);
    if (chip != nullptr) machine.RemoveUart(*chip);
    // This is COM2: index 1, IRQ 3, vector 0x0B. At 19200 baud the divisor is 115200 / 19200 = 6,
    // which the open must read back and not change.
    AddChip(c.model, 0x2F8, 3, 19200);
    if (c.fifoOn) SetReg(reg::kFcr, 0xC1);
    OldVector old;
    machine.cpu.SetVector(0x0B, old.Handler());
    // Taken before the open, so that a short drop of DTR during detection or set-up would show as
    // one more hang-up.
    const int hangUps = line.hangUps;

    Open(1);
    EXPECT_EQ(port->listIndex, 1);
    EXPECT_EQ(port->isrSlot, 1);
    EXPECT_EQ(serial.portList[1], port);
    EXPECT_FALSE(serial.isrSlotFree[1]);
    EXPECT_EQ(port->baseAddr, 0x2F8);
    EXPECT_EQ(port->irq, 3);
    EXPECT_EQ(port->vector, 0x0B);
    EXPECT_EQ(port->is8250B, c.model == UartModel::k8250B);
    EXPECT_EQ(port->options, defaultPortOptions);
    EXPECT_EQ(port->baud, 19200);
    EXPECT_EQ(std::tie(port->parity, port->dataBits, port->stopBits),
              std::make_tuple(uint8_t{0}, uint8_t{8}, uint8_t{1}));
    // The record's format was read from the chip. The shadow of the line control register remains
    // 0 until SetLine writes a format.
    EXPECT_EQ(port->lcrShadow, 0);
    // The line is left as the BBS had it, with the interrupts on and the IRQ open.
    EXPECT_EQ(Reg(reg::kMcr), 0x0B);
    EXPECT_EQ(port->mcrShadow, 0x0B);
    EXPECT_EQ(Divisor(), 6);
    EXPECT_EQ(Reg(reg::kLcr), 0x03);
    // 0x0D enables received data, line status and modem status. The transmit interrupt, 0x02, is
    // off because there is nothing to send yet.
    EXPECT_EQ(Reg(reg::kIer), 0x0D);
    // A clear bit in the controller's mask means that the IRQ is open, and bit 3 is IRQ 3.
    EXPECT_EQ(machine.pics.MaskRegister(0) & 0x08, 0);
    EXPECT_EQ(Reg(reg::kIir) & 0xC0, c.fifoOn ? 0xC0 : 0x00);
    EXPECT_EQ(line.hangUps, hangUps);

    // The vector now leads to the port's interrupt entry.
    Arrive("hi");
    EXPECT_EQ(ReadAll(), "hi");
    EXPECT_EQ(old.calls, 0);
    // No bit may stay in service after the handler; otherwise the controller would hold back
    // further interrupts of this and lower priority.
    EXPECT_EQ(machine.pics.InServiceRegister(0), 0);

    serial.driver.ClosePort(port);
    EXPECT_EQ(serial.asyncStatus, status::kOk);
    EXPECT_EQ(port, nullptr);
    ExpectNothingTaken();
    pc::Registers r;
    // Raised by hand after the close: the count of 1 proves that the old handler is back in the
    // vector.
    machine.cpu.Interrupt(0x0B, r);
    EXPECT_EQ(old.calls, 1);
  }
}

// Positions 1..8 and the interrupt entries are taken and given back together.
TEST_F(UartDriverTest, EachOpenPortHasTheEntryOfItsPosition) {
  AddChip(UartModel::k16550A);
  PortRef a = nullptr, b = nullptr, c = nullptr;
  // All three opens use the same COM port. The first takes position 1 and the second takes 2;
  // closing the first frees 1, and the third open gets it again as the lowest free one.
  serial.driver.OpenPort(a, 0, 100, 100);
  serial.driver.OpenPort(b, 0, 100, 100);
  serial.driver.ClosePort(a);
  serial.driver.OpenPort(c, 0, 100, 100);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::tie(b->listIndex, b->isrSlot), std::make_tuple(uint8_t{2}, uint8_t{2}));
  EXPECT_EQ(std::tie(c->listIndex, c->isrSlot), std::make_tuple(uint8_t{1}, uint8_t{1}));
  // The last one opened took the vector: its entry serves position 1.
  Arrive("x");
  EXPECT_EQ(c->inCount, 1);
  EXPECT_EQ(b->inCount, 0);
  serial.driver.ClosePort(c);
  serial.driver.ClosePort(b);
  ExpectNothingTaken();
}

TEST_F(UartDriverTest, NoFreePositionOrEntryGivesBackEverything) {
  AddChip(UartModel::k16550A);
  OldVector old;
  machine.cpu.SetVector(0x0C, old.Handler());
  const uint8_t ierBefore = Reg(reg::kIer);
  PortRecord other;
  for (bool fullList : {true, false}) {
    SCOPED_TRACE(fullList ? "every position taken" : "every entry taken");
    // Each round uses up one resource and leaves the other free: first the list is full with the
    // entries free, then the reverse. Both must end in the same status.
    serial.portList.fill(fullList ? &other : nullptr);
    // Position 0 is empty in both rounds and the open must still fail, so it is not counted as a
    // free position.
    serial.portList[0] = nullptr;
    for (int k = 1; k <= 8; ++k) serial.isrSlotFree[k] = fullList;
    PortRef ref = nullptr;
    serial.driver.OpenPort(ref, 0, 2048, 2078);
    EXPECT_EQ(serial.asyncStatus, status::kNoFreePosition);
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(serial.heap.InUse(), 0u);
    EXPECT_EQ(Reg(reg::kIer), ierBefore);
    EXPECT_EQ(Reg(reg::kMcr), 0x0B);
    // Bit 4 stands for IRQ 4 and must still be masked, since the open may not leave an IRQ open
    // that no port serves.
    EXPECT_EQ(machine.pics.MaskRegister(0) & 0x10, 0x10);
    pc::Registers r;
    machine.cpu.Interrupt(0x0C, r);
  }
  // One call in each of the two rounds: neither failed open left its own handler in vector 0x0C.
  EXPECT_EQ(old.calls, 2);
  // The list still points at a record on this function's stack, or the entries are still marked as
  // taken, so both are put back before the test ends.
  serial.portList.fill(nullptr);
  for (int k = 1; k <= 8; ++k) serial.isrSlotFree[k] = true;
}

// IRQ 10 is input 2 of the second controller, whose requests reach the processor through input 2
// of the first. Both masks must therefore have bit 0x04 clear, or nothing arrives.
TEST_F(UartDriverTest, Irq10OpensBothControllers) {
  serial.driver.ConfigureComPort(0, 0, 10, 0);
  AddChip(UartModel::k16550A, 0x3F8, 10);
  // 0xBC has bit 2 set, so the open has to clear the cascade bit itself and cannot rely on finding
  // it clear.
  machine.bus.Out(0x21, 0xBC);  // the cascade masked too
  Open(0);
  EXPECT_EQ(port->irq, 10);
  EXPECT_EQ(port->vector, 0x72);
  EXPECT_TRUE(serial.PortOptionsOn(port, option::kSecondController));
  EXPECT_EQ(machine.pics.MaskRegister(1) & 0x04, 0);
  EXPECT_EQ(machine.pics.MaskRegister(0) & 0x04, 0);

  Arrive("ab");
  EXPECT_EQ(ReadAll(), "ab");
  EXPECT_EQ(machine.pics.InServiceRegister(0), 0);  // both controllers were acknowledged
  EXPECT_EQ(machine.pics.InServiceRegister(1), 0);
  // A second arrival gets through only because the first was acknowledged at both controllers.
  Arrive("c");
  EXPECT_EQ(ReadAll(), "c");

  // The protected bit survives what the door clears.
  serial.ClearPortOption(port, 0x1020);
  EXPECT_TRUE(serial.PortOptionsOn(port, option::kSecondController));
  serial.driver.ClosePort(port);
  // The close masks IRQ 10 at the second controller again.
  EXPECT_EQ(machine.pics.MaskRegister(1) & 0x04, 0x04);
}

TEST_F(UartDriverTest, Com3OnAPs2IsAtItsOwnAddress) {
  MakePs2(machine);
  AddChip(UartModel::k16550A, 0x3220, 3);
  // Index 2 is COM3. The rig's chip sits at the PS/2 address, so the open succeeds only if the
  // machine check chose that row first.
  Open(2);
  EXPECT_EQ(port->baseAddr, 0x3220);
  EXPECT_EQ(port->irq, 3);
  EXPECT_EQ(port->vector, 0x0B);
  Arrive("ps2");
  EXPECT_EQ(ReadAll(), "ps2");
  serial.driver.ClosePort(port);
  // The choice made by the open stays in the table after the port is closed.
  EXPECT_EQ(Uart().comTable[2].base, 0x3220);
  EXPECT_EQ(Uart().comTable[2].irq, 3);
  EXPECT_EQ(Uart().comTable[2].vector, 0x0B);
}

// What the door does at start and end: the port as found comes back whole, with the line kept
// up when the door cleared the drop-lines option.
TEST_F(UartDriverTest, ClosePortPutsTheUartBackAsFound) {
  for (bool keepLines : {false, true}) {
    SCOPED_TRACE(keepLines ? "lines kept" : "default options");
    if (chip != nullptr) machine.RemoveUart(*chip);
    AddChip(UartModel::k16550A);
    // FIFO, interrupt enable and scratch register get recognisable values, so that the checks
    // after the close tell a true restore from a reset to defaults.
    SetReg(reg::kFcr, 0x81);
    SetReg(reg::kIer, 0x01);
    SetReg(reg::kScr, 0x5A);
    OldVector old;
    machine.cpu.SetVector(0x0C, old.Handler());
    const int hangUpsBefore = line.hangUps;

    Open(0);
    if (keepLines) serial.ClearPortOption(port, option::kDropLinesOnClose);
    // Changes speed, format, modem lines and FIFO while the port is open, so the close has
    // something to put back in each of them.
    serial.driver.SetLine(port, 2400, 2, 7, 2);
    serial.driver.SetModem(port, true, false);
    Uart().SetUartFifo(0x3F8, false, 0);
    serial.driver.ClosePort(port);

    EXPECT_EQ(port, nullptr);
    ExpectNothingTaken();
    EXPECT_EQ(Divisor(), 3);
    EXPECT_EQ(Reg(reg::kLcr), 0x03);
    EXPECT_EQ(Reg(reg::kIer), 0x01);
    EXPECT_EQ(Reg(reg::kIir) & 0xC0, 0xC0);
    EXPECT_EQ(Reg(reg::kScr), 0x5A);
    // With the drop-lines option the modem control register ends at 0, which counts as one
    // hang-up. Without it the 0x0B that was found comes back and the connection stays up.
    EXPECT_EQ(Reg(reg::kMcr), keepLines ? 0x0B : 0x00);
    EXPECT_EQ(line.hangUps - hangUpsBefore, keepLines ? 0 : 1);
    pc::Registers r;
    machine.cpu.Interrupt(0x0C, r);
    EXPECT_EQ(old.calls, 1);
  }
}

// Without the whole-state option only the vector and OUT2 go back.
TEST_F(UartDriverTest, ClosePortWithoutTheRestoreOptionPutsBackOnlyTheVector) {
  AddChip(UartModel::k16550A);
  OldVector old;
  machine.cpu.SetVector(0x0C, old.Handler());
  Open(0);
  // Both options are cleared because dropping the lines would also change the modem control
  // register and hide the effect of leaving out the restore.
  serial.ClearPortOption(port, option::kRestoreWholeUart | option::kDropLinesOnClose);
  serial.driver.SetLine(port, 2400, 0, 8, 1);
  serial.driver.ClosePort(port);
  // 2400 baud, divisor 115200 / 2400 = 48, remains from SetLine. The modem control register is
  // 0x0B less OUT2, 0x08, which gives 0x03, and the port's interrupts are off and masked.
  EXPECT_EQ(Divisor(), 48);
  EXPECT_EQ(Reg(reg::kMcr), 0x03);
  EXPECT_EQ(Reg(reg::kIer), 0x00);
  EXPECT_EQ(machine.pics.MaskRegister(0) & 0x10, 0x10);
  pc::Registers r;
  machine.cpu.Interrupt(0x0C, r);
  EXPECT_EQ(old.calls, 1);
}

TEST_F(UartDriverTest, SaveAndRestoreUartStateRoundTrip) {
  AddChip(UartModel::k16550A);
  SetReg(reg::kFcr, 0xC1);
  Open(0);
  // Read after the open, so these are the values of a working port, with its interrupts enabled
  // and OUT2 on.
  const uint8_t ier = Reg(reg::kIer), mcr = Reg(reg::kMcr), lcr = Reg(reg::kLcr);
  UartSaveArea area;
  serial.driver.SaveUartState(port, area);

  serial.driver.SetLine(port, 1200, 1, 7, 2);
  serial.driver.SetModem(port, false, false);
  Uart().SetUartFifo(0x3F8, false, 0);
  SetReg(reg::kIer, 0x00);
  line.modem.dcd = false;  // the restore takes fresh status images
  // 1200 baud gives divisor 96. If the change had not reached the chip, finding 3 after the
  // restore would prove nothing.
  ASSERT_NE(Divisor(), 3);

  serial.driver.RestoreUartState(port, area);
  EXPECT_EQ(Divisor(), 3);
  EXPECT_EQ(Reg(reg::kIer), ier);
  EXPECT_EQ(Reg(reg::kMcr), mcr);
  EXPECT_EQ(Reg(reg::kLcr), lcr);
  EXPECT_EQ(Reg(reg::kIir) & 0xC0, 0xC0);
  // Carrier was dropped after the save, so a clear bit 7 can come only from a fresh read during
  // the restore and not from the saved state.
  EXPECT_EQ(port->modemStatus & 0x80, 0);
  EXPECT_EQ(port->lineStatus & 0x60, 0x60);
  // The restored vector is the port's entry again: the interrupts still arrive.
  line.modem.dcd = true;
  Arrive("z");
  EXPECT_EQ(ReadAll(), "z");
}

struct GetLineCase {
  uint16_t divisor;
  uint8_t lcr;
  int32_t baud;
  uint8_t parity, dataBits, stopBits;
};

// A driver working its own device is not idle: the open, reading the line settings back after
// it, and the close never sleep to the next tick, however many empty polls came before them.
TEST_F(UartDriverTest, OpenGetLineAndCloseNeverIdle) {
  for (pc::UartModel model : {pc::UartModel::k8250B, pc::UartModel::k16450,
                              pc::UartModel::k16550, pc::UartModel::k16550A}) {
    SCOPED_TRACE(static_cast<int>(model));
    pc::Uart& uart = AddChip(model);
    // Makes one empty poll fewer than the machine needs before it idles, so that a single further
    // one counted during the driver's work would cause an idle step.
    auto nearlyIdle = [&] {
      for (int i = 1; i < pc::kEmptyPollsBeforeIdle; ++i) Reg(pc::uart::kMsr);
    };
    // Starts the count of empty polls at zero, so that the first round of nearlyIdle does not
    // reach the limit by itself.
    machine.NoteActivity();  // from a fresh start
    const uint64_t idleBefore = machine.idleSteps;
    nearlyIdle();
    Open();
    int32_t baud = 0;
    uint8_t parity = 0, dataBits = 0, stopBits = 0;
    serial.driver.GetLine(port, baud, parity, dataBits, stopBits, true);
    EXPECT_EQ(baud, 38400);
    // Brings the count close to the limit again, this time to test the close.
    nearlyIdle();
    serial.driver.ClosePort(port);
    EXPECT_EQ(machine.idleSteps, idleBefore);
    // A program that only polls still idles.
    for (int i = 0; i < pc::kEmptyPollsBeforeIdle; ++i) Reg(pc::uart::kMsr);
    // The full number of polls gives exactly one idle step, which also shows that the close left
    // no empty polls in the count.
    EXPECT_EQ(machine.idleSteps, idleBefore + 1);
    machine.RemoveUart(uart);
    chip = nullptr;
  }
}

TEST_F(UartDriverTest, GetLineReadsTheDevice) {
  AddChip(UartModel::k16450);
  Open(0);
  // The low two bits of the format plus 5 give the data bits, bit 2 gives two stop bits, and
  // parity counts only when bit 3 is set. 0x1B is thus 8 bits, 1 stop bit and parity 2, while 0x13
  // has no parity. Divisor 1047 reads as 110 baud, and divisor 0 as 115200 instead of a division
  // by zero.
  const GetLineCase cases[] = {
      {0, 0x03, 115200, 0, 8, 1},  {3, 0x1B, 38400, 2, 8, 1}, {384, 0x0A, 300, 1, 7, 1},
      {1, 0x2F, 115200, 3, 8, 2},  {12, 0x3C, 9600, 4, 5, 2}, {1047, 0x11, 110, 0, 6, 1},
      {2, 0x13, 57600, 0, 8, 1},
  };
  for (const GetLineCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.divisor << " " << int(c.lcr));
    // Bit 7 turns registers 0 and 1 into the two halves of the divisor. Writing the format
    // afterwards clears the bit and brings the normal registers back.
    SetReg(reg::kLcr, 0x80);
    SetReg(0, static_cast<uint8_t>(c.divisor & 0xFF));
    SetReg(1, static_cast<uint8_t>(c.divisor >> 8));
    SetReg(reg::kLcr, c.lcr);
    int32_t baud = 0;
    uint8_t parity = 9, dataBits = 0, stopBits = 0;
    serial.asyncStatus = 1;
    serial.driver.GetLine(port, baud, parity, dataBits, stopBits, true);
    EXPECT_EQ(serial.asyncStatus, 0);
    EXPECT_EQ(std::tie(baud, parity, dataBits, stopBits),
              std::tie(c.baud, c.parity, c.dataBits, c.stopBits));
    // GetLine has to set bit 7 to read the divisor, and must leave the register without it.
    EXPECT_EQ(Reg(reg::kLcr), c.lcr);
    // Without the flag: what was recorded.
    baud = 0;
    parity = dataBits = stopBits = 0;
    // The call with the flag stored what it read in the record, so this one gives the same values
    // without it.
    serial.driver.GetLine(port, baud, parity, dataBits, stopBits, false);
    EXPECT_EQ(std::tie(baud, parity, dataBits, stopBits),
              std::tie(c.baud, c.parity, c.dataBits, c.stopBits));
  }
}

struct SetLineCase {
  int32_t baud;
  uint8_t parity, dataBits, stopBits;
  uint16_t status;
  uint16_t divisor;
  uint8_t lcr;
};

TEST_F(UartDriverTest, SetLineProgramsTheDivisorAndFormat) {
  AddChip(UartModel::k16550A);
  Open(0);
  // The rows build on each other: a refused speed and baud 0 both expect the divisor of the row
  // above. 2400 baud gives 115200 / 2400 = 48, and 110 gives 1047 with the fraction dropped.
  // Format 0x1A is 7 data bits (2) plus parity 2 (0x18).
  const SetLineCase cases[] = {
      {2400, 2, 7, 1, 0, 48, 0x1A},
      {0, 1, 8, 2, 0, 48, 0x0F},  // baud 0 changes only the format
      {115200, 0, 8, 1, 0, 1, 0x03},
      {110, 3, 5, 1, 0, 1047, 0x28},
      {109, 0, 8, 1, status::kBadBaud, 1047, 0x28},  // refused: nothing changes
      {115201, 4, 6, 2, status::kBadBaud, 1047, 0x28},
      {300, 4, 6, 2, 0, 384, 0x3D},
  };
  for (const SetLineCase& c : cases) {
    SCOPED_TRACE(c.baud);
    serial.driver.SetLine(port, c.baud, c.parity, c.dataBits, c.stopBits);
    EXPECT_EQ(serial.asyncStatus, c.status);
    EXPECT_EQ(Divisor(), c.divisor);
    EXPECT_EQ(Reg(reg::kLcr), c.lcr);
    EXPECT_EQ(line.settings.baud, 115200u / c.divisor);
    // After a refusal the record still describes the last accepted setting, so it is not compared
    // with the row.
    if (c.status == 0) {
      EXPECT_EQ(port->lcrShadow, c.lcr);
      EXPECT_EQ(std::tie(port->parity, port->dataBits, port->stopBits),
                std::tie(c.parity, c.dataBits, c.stopBits));
    }
  }
  // The last row was accepted after two refusals, so the record holds its 300 baud.
  EXPECT_EQ(port->baud, 300);
}

TEST_F(UartDriverTest, ModemLinesAndBreak) {
  AddChip(UartModel::k16550A);
  Open(0);
  const std::pair<bool, bool> cases[] = {{true, false}, {false, true}, {false, false}, {true, true}};
  for (auto [dtr, rts] : cases) {
    serial.asyncStatus = 1;
    serial.driver.SetModem(port, dtr, rts);
    EXPECT_EQ(serial.asyncStatus, 0);
    EXPECT_EQ(Reg(reg::kMcr), 0x08 | (dtr ? 1 : 0) | (rts ? 2 : 0));  // OUT2 stays on
    EXPECT_EQ(std::tie(line.dtr, line.rts), std::tie(dtr, rts));
    // Starting from the opposite values proves that GetModem writes both arguments.
    bool gotDtr = !dtr, gotRts = !rts;
    serial.driver.GetModem(port, gotDtr, gotRts);
    EXPECT_EQ(std::tie(gotDtr, gotRts), std::tie(dtr, rts));
    EXPECT_EQ(port->mcrShadow, Reg(reg::kMcr));
  }

  serial.driver.SendBreak(port);
  EXPECT_EQ(serial.asyncStatus, 0);
  // A break reaches the other side as a single zero character, and the line counts it separately
  // as a break.
  EXPECT_EQ(line.Take(), std::string(1, '\0'));
  EXPECT_EQ(line.breaks, 1);
  // The break bit, 0x40, must be off again; with it set the line would stay in the break state and
  // nothing could be sent.
  EXPECT_EQ(Reg(reg::kLcr), 0x03);
  EXPECT_TRUE(machine.cpu.InterruptsEnabled());
}

TEST_F(UartDriverTest, ReadLineStatusIsFreshAndModemStatusIsTheHandlersImage) {
  AddChip(UartModel::k16550A);
  Open(0);
  port->lineStatus = 0x1E;
  // The stale error bits 0x1E are replaced by the chip's own 0x60, which means that the
  // transmitter is empty.
  EXPECT_EQ(serial.driver.ReadLineStatus(port), 0x60);
  EXPECT_EQ(port->lineStatus, 0x60);

  line.modem.dcd = false;
  // The handler has to run before the driver can know of the change, because ReadModemStatus gives
  // the image that the handler keeps.
  machine.Pump();
  // 0x38 is the carrier change bit 0x08 with CTS 0x10 and DSR 0x20, and without carrier, 0x80.
  EXPECT_EQ(serial.driver.ReadModemStatus(port), 0x38);  // DCD changed, and gone
  EXPECT_FALSE(serial.CarrierPresent(port));
  // Still 0x38 after CarrierPresent, so asking for the carrier does not use up the change bit.
  // This call does, since its keep mask is 0xF0, and the next one returns 0x30.
  EXPECT_EQ(serial.ModemStatus(port, 0xF0), 0x38);
  EXPECT_EQ(serial.ModemStatus(port, 0xF0), 0x30);
}

TEST_F(UartDriverTest, InitPortSetsTheLineAndTheOptions) {
  serial.driver.ConfigureComPort(0, 0, 10, 0);
  AddChip(UartModel::k16550A, 0x3F8, 10);
  serial.driver.InitPort(port, 0, 9600, 0, 8, 1, 512, 512, 0x0040);
  ASSERT_EQ(serial.asyncStatus, 0);
  // The options asked for were 0x0040. The open added 0x1000 for IRQ 10 on the second controller,
  // and setting the options must not remove it.
  EXPECT_EQ(port->options, 0x1040);
  EXPECT_EQ(Divisor(), 12);
  EXPECT_EQ(Reg(reg::kMcr), 0x0B);
  serial.driver.ClosePort(port);

  serial.driver.InitPort(port, 0, 9600, 0, 8, 1, 512, 512, 0x0010);
  ASSERT_EQ(serial.asyncStatus, 0);
  EXPECT_EQ(port->options, 0x1010);
  // With option 0x0010 the port comes up with DTR and RTS off, so the register holds just OUT2,
  // 0x08, which the interrupts need.
  EXPECT_EQ(Reg(reg::kMcr), 0x08);
  EXPECT_FALSE(line.dtr);
  serial.driver.ClosePort(port);
}

TEST_F(UartDriverTest, InitPortThatCannotSetTheLineGivesBackEverything) {
  AddChip(UartModel::k16550A);
  OldVector old;
  machine.cpu.SetVector(0x0C, old.Handler());
  // 50 baud is below the lowest accepted speed, 110. It is refused after the open has already
  // taken memory, a position and the vector, so this path must undo a complete open.
  serial.driver.InitPort(port, 0, 50, 0, 8, 1, 2048, 2078, 0x0077);
  EXPECT_EQ(serial.asyncStatus, status::kBadBaud);
  EXPECT_EQ(port, nullptr);
  ExpectNothingTaken();
  EXPECT_EQ(Reg(reg::kIer), 0);
  EXPECT_EQ(Reg(reg::kMcr) & 0x08, 0);  // OUT2 off: the chip can no longer interrupt
  EXPECT_EQ(Divisor(), 3);              // the line as it was
  EXPECT_EQ(machine.pics.MaskRegister(0) & 0x10, 0x10);
  pc::Registers r;
  machine.cpu.Interrupt(0x0C, r);
  // The old handler answers again, so the vector was given back along with the memory.
  EXPECT_EQ(old.calls, 1);
}

}  // namespace
}  // namespace korva::comm
