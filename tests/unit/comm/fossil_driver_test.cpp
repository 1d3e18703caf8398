// The port operations through the resident FOSSIL driver on a scripted line, with every call
// through INT 14h watched on its way.
#include "comm/fossil_driver.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "console/ansi_emulator.h"
#include "console/tick_timer.h"
#include "dos/program.h"
#include "pc/fossil.h"
#include "pc/scripted_line.h"
#include "test_machine.h"

namespace korva::comm {
namespace {

// The registers as they stood on entry to INT 14h, in the order in which the hook fills them: AH,
// AL, BX, CX, DX.
struct SeenCall {
  uint8_t ah, al;
  uint16_t bx, cx, dx;
};

class FossilDriverTest : public ::testing::Test {
 protected:
  FossilDriverTest() {
    serial.CommStartup();
    // Ports 0 and 1 are left at different speeds, so a test can tell whose information was read.
    // Port 3 stays unserved, and the test of a refused open relies on that.
    resident.ServePort(0, line, 9600);
    resident.ServePort(1, secondLine, 2400);
    // This must come before the hook below, which captures the INT 14h vector it finds at that
    // moment and passes each call on to it.
    resident.Install();
    // Every call is seen before the driver answers it; a test may change the answer after.
    machine.cpu.SetVector(0x14, [this, driver = machine.cpu.GetVector(0x14)](pc::Registers& r) {
      calls.push_back({r.ah(), r.al(), r.bx, r.cx, r.dx});
      // Kept before the driver runs, because the driver answers in AX and overwrites AH.
      const uint8_t function = r.ah();
      driver(r);
      if (answer) answer(function, r);
    });
    serial.UseFossilDriver();
  }
  // As the end of the program would.
  ~FossilDriverTest() override { serial.CloseAllPorts(); }

  // Opens a port for tests that are not about opening. It clears the calls made on the way, so a
  // test counts just its own. The checks are EXPECT because ASSERT cannot be used in a function
  // that returns a value.
  PortRef Open(uint8_t portNumber = 0) {
    PortRef ref = nullptr;
    serial.driver.OpenPort(ref, portNumber, 2048, 2078);
    EXPECT_EQ(serial.asyncStatus, status::kOk);
    EXPECT_NE(ref, nullptr);
    calls.clear();
    return ref;
  }
  std::vector<uint8_t> Functions() const {
    std::vector<uint8_t> f;
    for (const SeenCall& c : calls) f.push_back(c.ah);
    return f;
  }
  // Makes the next answers to function 1Bh show these buffer figures.
  void InformationShows(uint16_t outSize, uint16_t outFree, uint16_t inSize = 2048,
                        uint16_t inFree = 2048) {
    // The hook runs this after the resident driver has filled the block at ES:DI, so these four
    // words replace the real figures and the rest of the block stays. The figures are captured by
    // value because the function outlives this call.
    answer = [=, this](uint8_t function, pc::Registers& r) {
      if (function != 0x1B) return;
      const uint32_t at = pc::Linear(r.es, r.di);
      machine.memory.Write16(at + 8, inSize);
      machine.memory.Write16(at + 10, inFree);
      machine.memory.Write16(at + 12, outSize);
      machine.memory.Write16(at + 14, outFree);
    };
  }

  // Each member is built from those above it. The hook writes to calls and reads answer, so ports
  // have to be closed in the destructor's body, while both still exist.
  test::TestMachine rig;
  pc::Machine& machine = rig.machine;
  dos::Program program{rig.clock, machine.crt};
  console::AnsiEmulator emulator{machine.crt};
  console::TickTimers timers;
  Serial serial{machine, program, emulator, timers};
  pc::ScriptedLine line, secondLine;
  pc::Fossil resident{machine};
  std::vector<SeenCall> calls;
  std::function<void(uint8_t function, pc::Registers&)> answer;
};

TEST_F(FossilDriverTest, OpenPortInitialisesTheDriverAndRecordsItsLine) {
  PortRef ref = nullptr;
  serial.driver.OpenPort(ref, 0, 2048, 2078);
  ASSERT_EQ(serial.asyncStatus, status::kOk);
  ASSERT_NE(ref, nullptr);
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].ah, 0x04);
  EXPECT_EQ(calls[0].bx, 0);
  EXPECT_EQ(calls[0].dx, 0);
  EXPECT_EQ(calls[1].ah, 0x1B);
  // CX tells the driver how large the block is that it may fill; 21 bytes reach past the baud byte
  // at offset 18.
  EXPECT_EQ(calls[1].cx, 21);

  // FOSSIL ports take the first free position from 9 upwards, so the second port opened below gets
  // 10.
  EXPECT_EQ(ref->listIndex, 9);
  EXPECT_EQ(serial.portList[9], ref);
  EXPECT_EQ(ref->options, 0xA077);
  // The sizes asked for, 2048 and 2078, do not reach the record; both fields hold 65535.
  EXPECT_EQ(ref->inSize, 65535);
  EXPECT_EQ(ref->outSize, 65535);
  // The record carries its own closing routine, so the port can still be closed after the
  // operations table has changed.
  EXPECT_EQ(ref->closeProc != nullptr, true);
  // The resident driver was left at 9600: information baud byte 0xE3.
  EXPECT_EQ(ref->baud, 9600);
  EXPECT_EQ(ref->parity, 0);
  EXPECT_EQ(ref->dataBits, 8);
  EXPECT_EQ(ref->stopBits, 1);
  EXPECT_TRUE(line.dtr);

  PortRef second = nullptr;
  serial.driver.OpenPort(second, 1, 2048, 2078);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->listIndex, 10);
  EXPECT_EQ(second->baud, 2400);

  calls.clear();
  serial.driver.ClosePort(ref);
  EXPECT_EQ(serial.asyncStatus, status::kOk);
  EXPECT_EQ(ref, nullptr);
  EXPECT_EQ(serial.portList[9], nullptr);
  EXPECT_EQ(Functions(), std::vector<uint8_t>{0x05});
  EXPECT_TRUE(line.dtr) << "closing does not hang up";

  // Closing a reference that is none does nothing.
  calls.clear();
  // A value other than kOk, so the check below proves that ClosePort sets the result word even
  // when it has nothing to close.
  serial.asyncStatus = 1;
  serial.driver.ClosePort(ref);
  EXPECT_EQ(serial.asyncStatus, status::kOk);
  EXPECT_TRUE(calls.empty());

  // The end of the program closes what is still open.
  serial.CloseAllPorts();
  EXPECT_EQ(serial.portList[10], nullptr);
  EXPECT_EQ(Functions(), std::vector<uint8_t>{0x05});
  // CloseAllPorts is given no reference. It finds the second port through the list, and DX carries
  // that port's number, 1.
  EXPECT_EQ(calls[0].dx, 1);
  EXPECT_EQ(serial.heap.InUse(), 0u);
}

// The table is reset and then filled with the UART operations, yet the close still goes out as
// function 05h through INT 14h. It comes from the port's record and not from the table in force.
TEST_F(FossilDriverTest, APortOutlivesTheTableItWasOpenedWith) {
  Open();
  serial.ResetPortDriver();
  serial.UseUartDriver();
  serial.CloseAllPorts();
  EXPECT_EQ(Functions(), std::vector<uint8_t>{0x05});
  EXPECT_EQ(serial.portList[9], nullptr);
  EXPECT_EQ(serial.heap.InUse(), 0u);
}

TEST_F(FossilDriverTest, NoDriverAnsweringRefusesTheOpenWithNothingTaken) {
  // A port the resident driver does not serve, and a machine with no driver at all.
  PortRef ref = nullptr;
  // The driver is resident but does not serve port 3, which gives the same status as a machine
  // without a driver.
  serial.driver.OpenPort(ref, 3, 2048, 2078);
  EXPECT_EQ(serial.asyncStatus, status::kNoFossil);
  EXPECT_EQ(ref, nullptr);

  test::TestMachine bare;
  dos::Program bareProgram{bare.clock, bare.machine.crt};
  console::AnsiEmulator bareEmulator{bare.machine.crt};
  Serial bareSerial{bare.machine, bareProgram, bareEmulator, timers};
  bareSerial.CommStartup();
  bareSerial.UseFossilDriver();
  bareSerial.driver.OpenPort(ref, 0, 2048, 2078);
  EXPECT_EQ(bareSerial.asyncStatus, status::kNoFossil);
  EXPECT_EQ(ref, nullptr);
  // An empty heap and an empty list show that a refused open leaves neither a record nor a
  // position behind.
  EXPECT_EQ(bareSerial.heap.InUse(), 0u);
  for (int position = 1; position <= kPortListSize; ++position) {
    EXPECT_EQ(bareSerial.portList[position], nullptr);
  }
}

TEST_F(FossilDriverTest, OpenPortWithoutMemoryOrAFreePosition) {
  PortRef ref = nullptr;
  // With no room for the record the open fails with kNoMemory, before the question of a free
  // position arises.
  serial.heap.limit = 0;
  serial.driver.OpenPort(ref, 0, 2048, 2078);
  EXPECT_EQ(serial.asyncStatus, status::kNoMemory);
  EXPECT_EQ(ref, nullptr);

  serial.heap.limit.reset();
  PortRecord taken;
  // Positions 1 to 8 stay empty on purpose: the open has to fail rather than fall back on one of
  // them.
  for (int position = 9; position <= kPortListSize; ++position) serial.portList[position] = &taken;
  serial.driver.OpenPort(ref, 0, 2048, 2078);
  EXPECT_EQ(serial.asyncStatus, status::kNoFreePosition);
  EXPECT_EQ(ref, nullptr);
  EXPECT_EQ(serial.heap.InUse(), 0u) << "the record is released again";
  // Positions 1 to 8 belong to UART ports.
  for (int position = 1; position <= 8; ++position) EXPECT_EQ(serial.portList[position], nullptr);
  // The list points at a local record that dies with this test body. Without this line
  // CloseAllPorts in the fixture's destructor would follow dangling pointers.
  serial.portList.fill(nullptr);
}

struct LineCase {
  int32_t baud;
  uint8_t parity, dataBits, stopBits;
  uint16_t status;
  uint8_t al;  // the parameter byte sent, when a call is made
};

// The byte holds the speed code in bits 7 to 5, parity in 4 and 3, the second stop bit in 2 and
// data bits less 5 in 1 and 0. 2400 Even 7 1 is 101 11 0 10, or 0xBA; 300 Odd 5 2 is 010 01 1 00,
// or 0x4C.
TEST_F(FossilDriverTest, SetLineBuildsTheParameterByte) {
  const LineCase cases[] = {
      {2400, 2, 7, 1, status::kOk, 0xBA},
      {38400, 0, 8, 1, status::kOk, 0x23},
      {2405, 0, 8, 1, status::kOk, 0xA3},  // taken as 2400
      {300, 1, 5, 2, status::kOk, 0x4C},
      {19200, 0, 8, 1, status::kOk, 0x03},
      {57600, 0, 8, 1, status::kFossilBadBaud, 0},
      {115200, 0, 8, 1, status::kFossilBadBaud, 0},
      {14400, 0, 8, 1, status::kFossilBadBaud, 0},
      {2400, 3, 8, 1, status::kFossilBadParity, 0},  // Mark
      {2400, 4, 8, 1, status::kFossilBadParity, 0},  // Space
  };
  PortRef port = Open();
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.baud);
    // Each case starts from 1200 8N1, a speed that no case asks for, so a refused case must leave
    // 1200 standing.
    port->baud = 1200;
    port->parity = 0;
    port->dataBits = 8;
    port->stopBits = 1;
    calls.clear();
    serial.driver.SetLine(port, c.baud, c.parity, c.dataBits, c.stopBits);
    EXPECT_EQ(serial.asyncStatus, c.status);
    if (c.status != status::kOk) {
      // The values are checked before INT 14h is called, so a refusal leaves the line itself
      // unchanged too.
      EXPECT_TRUE(calls.empty());
      EXPECT_EQ(port->baud, 1200);
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].ah, 0x00);
    EXPECT_EQ(calls[0].al, c.al);
    // The record keeps the speed as it was asked: 2405 stays 2405, although the byte sent carries
    // the code for 2400.
    EXPECT_EQ(port->baud, c.baud);
    EXPECT_EQ(port->parity, c.parity);
    EXPECT_EQ(port->dataBits, c.dataBits);
    EXPECT_EQ(port->stopBits, c.stopBits);
  }
  // The resident driver set the line as it was asked last.
  EXPECT_EQ(line.settings.baud, 19200u);
}

// Zero leaves the speed alone while the format still changes: the recorded 4800 with Even 7 1
// gives 110 11 0 10, or 0xDA.
TEST_F(FossilDriverTest, SetLineWithBaudZeroKeepsTheRecordedSpeed) {
  PortRef port = Open();
  port->baud = 4800;
  serial.driver.SetLine(port, 0, 2, 7, 1);
  EXPECT_EQ(serial.asyncStatus, status::kOk);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].al, 0xDA);  // code 6
  EXPECT_EQ(port->baud, 4800);

  // A recorded speed outside the list goes out as code 0.
  port->baud = 57600;
  calls.clear();
  serial.driver.SetLine(port, 0, 0, 8, 1);
  ASSERT_EQ(calls.size(), 1u);
  // A call still goes out here, whereas 57600 asked for outright is refused without one. Code 0 is
  // also the code of 19200, so the byte is the same 0x03.
  EXPECT_EQ(calls[0].al, 0x03);
  EXPECT_EQ(port->baud, 57600);
}

TEST_F(FossilDriverTest, SetLineTheDriverDidNotTakeLeavesTheRecordAsItWas) {
  PortRef port = Open();
  // 8 AND 7 is 0, so the calls still arrive at the port that the resident driver serves.
  port->portNumber = 0x08;  // DX carries the port number AND 7
  // A driver that takes no call hands every register back as it was.
  answer = [](uint8_t function, pc::Registers& r) {
    // An unchanged AX after 00h is not proof enough, so the status call 03h decides. Here that too
    // comes back as sent, AH 03 and AL 00, and the line counts as refused. The resident driver has
    // already run by then and just its answer is replaced, so the test looks at the record and not
    // at the line.
    if (function == 0x00) r.ax = 0x00BA;  // the very AX it was sent
    if (function == 0x03) r.ax = 0x0300;
  };
  serial.driver.SetLine(port, 2400, 2, 7, 1);
  EXPECT_EQ(serial.asyncStatus, status::kFossilLineRefused);
  ASSERT_GE(calls.size(), 1u);
  EXPECT_EQ(calls[0].dx, 0);
  EXPECT_EQ(port->baud, 9600);
  EXPECT_EQ(port->dataBits, 8);
}

// The status that a driver answers 00h with may happen to equal the AX sent: nothing received,
// its output buffer full and the modem byte the same as the parameter byte. The settings took
// effect, and the record follows them.
TEST_F(FossilDriverTest, SetLineAnsweredWithAStatusEqualToTheAxSentSucceeds) {
  PortRef port = Open();
  answer = [](uint8_t function, pc::Registers& r) {
    if (function == 0x00) r.ax = 0x00B8;  // 2400 baud, Even, 5 data bits; CTS, DSR, DCD
  };
  // The parameter byte is 101 11 0 00, or 0xB8, so the 00h answer again looks untouched. This time
  // 03h gets the driver's real answer, which shows that somebody is there.
  serial.driver.SetLine(port, 2400, 2, 5, 1);
  EXPECT_EQ(serial.asyncStatus, status::kOk);
  EXPECT_EQ(line.settings.baud, 2400u);
  EXPECT_EQ(port->baud, 2400);
  EXPECT_EQ(port->parity, 2);
  EXPECT_EQ(port->dataBits, 5);
}

TEST_F(FossilDriverTest, GetLineReadsTheInformationBaudByte) {
  PortRef port = Open();
  int32_t baud = 0;
  // 9 is not a possible result for any of the three, so the checks below prove that each was
  // written.
  uint8_t parity = 9, dataBits = 9, stopBits = 9;
  serial.asyncStatus = 77;
  serial.driver.GetLine(port, baud, parity, dataBits, stopBits, true);
  EXPECT_EQ(baud, 9600);  // 0xE3
  EXPECT_EQ(parity, 0);
  EXPECT_EQ(dataBits, 8);
  EXPECT_EQ(stopBits, 1);
  EXPECT_EQ(serial.asyncStatus, 77) << "GetLine leaves the result word alone";

  // Whatever the byte says of the format, the port is read as 8 data bits, no parity.
  answer = [this](uint8_t function, pc::Registers& r) {
    // Offset 18 is the baud byte. 0x3F is 001 11 1 11: code 1 for 38400, with the bits for Even
    // parity and two stop bits set, which the answer ignores.
    if (function == 0x1B) machine.memory.Write8(pc::Linear(r.es, r.di) + 18, 0x3F);
  };
  // Differs from the driver's speed, to show that asking the driver does not update the record.
  port->baud = 1200;
  serial.driver.GetLine(port, baud, parity, dataBits, stopBits, true);
  EXPECT_EQ(baud, 38400);
  EXPECT_EQ(parity, 0);
  EXPECT_EQ(stopBits, 1);
  EXPECT_EQ(port->baud, 1200) << "the recorded speed stays";

  port->parity = 2;
  port->dataBits = 7;
  calls.clear();
  // With false as the last argument the answer comes from the record alone, with no call to the
  // driver.
  serial.driver.GetLine(port, baud, parity, dataBits, stopBits, false);
  EXPECT_EQ(baud, 1200);
  EXPECT_EQ(parity, 2);
  EXPECT_EQ(dataBits, 7);
  EXPECT_TRUE(calls.empty());
}

TEST_F(FossilDriverTest, InitPortOpensSetsTheLineAndTakesTheOptions) {
  PortRef ref = nullptr;
  serial.driver.InitPort(ref, 0, 2400, 2, 7, 1, 2048, 2078, 0x2000);
  ASSERT_EQ(serial.asyncStatus, status::kOk);
  ASSERT_NE(ref, nullptr);
  // The caller's options replace the 0xA077 that a plain open sets.
  EXPECT_EQ(ref->options, 0x2000);
  EXPECT_EQ(ref->baud, 2400);
  EXPECT_EQ(line.settings.parity, 'E');
  serial.driver.ClosePort(ref);

  // A line the driver does not offer: nothing stays open, the driver stays initialised.
  calls.clear();
  // The open succeeds first and SetLine then refuses 57600. The record and its list position are
  // given back, but function 05h is not sent.
  serial.driver.InitPort(ref, 0, 57600, 0, 8, 1, 2048, 2078, 0xA077);
  EXPECT_EQ(serial.asyncStatus, status::kFossilBadBaud);
  EXPECT_EQ(ref, nullptr);
  EXPECT_EQ(serial.portList[9], nullptr);
  EXPECT_EQ(serial.heap.InUse(), 0u);
  for (const SeenCall& c : calls) EXPECT_NE(c.ah, 0x05);
}

TEST_F(FossilDriverTest, CharactersBothWays) {
  PortRef port = Open();
  EXPECT_FALSE(serial.driver.CharReady(port));
  // A marker: with nothing waiting, ReadChar reports the status and leaves the caller's variable
  // as it was.
  uint8_t c = 'q';
  serial.driver.ReadChar(port, c);
  EXPECT_EQ(serial.asyncStatus, status::kNoCharWaitingFossil);
  EXPECT_EQ(c, 'q');

  line.Type("hi");
  EXPECT_TRUE(serial.driver.CharReady(port));
  EXPECT_TRUE(serial.DataWaiting(port));
  serial.driver.ReadChar(port, c);
  EXPECT_EQ(serial.asyncStatus, status::kOk);
  EXPECT_EQ(c, 'h');
  serial.driver.ReadChar(port, c);
  EXPECT_EQ(c, 'i');
  EXPECT_FALSE(serial.driver.CharReady(port));

  EXPECT_TRUE(serial.driver.TransmitReady(port));
  calls.clear();
  serial.driver.WriteChar(port, 'A');
  EXPECT_EQ(serial.asyncStatus, status::kOk);
  EXPECT_EQ(Functions(), std::vector<uint8_t>{0x01});  // opened with 0x2000: send, waiting
  EXPECT_EQ(line.Take(), "A");
  // WriteChar stores the driver's answer in the record: carrier in bit 0x80 of the modem status,
  // room to send in bit 0x20 of the line status.
  EXPECT_EQ(port->modemStatus & 0x80, 0x80);
  EXPECT_EQ(port->lineStatus & 0x20, 0x20);
}

TEST_F(FossilDriverTest, AFullDriverBufferRefusesOnlyWithoutTheWaitingOption) {
  PortRef port = Open();
  // The line takes nothing more, so characters pile up in the driver's buffer. The port was opened
  // with the waiting option, so the loop asks TransmitReady before each character instead of
  // running into a full buffer.
  line.accepting = false;
  int sent = 0;
  while (serial.driver.TransmitReady(port)) {
    serial.driver.WriteChar(port, 'x');
    ASSERT_EQ(serial.asyncStatus, status::kOk);
    ++sent;
  }
  EXPECT_EQ(sent, pc::fossil::kTransmitBufferSize);

  // Without the option WriteChar uses 0Bh, which returns at once when there is no room, in place
  // of the waiting 01h.
  serial.ClearPortOption(port, option::kFossilWaitForRoom);
  calls.clear();
  serial.driver.WriteChar(port, 'y');
  EXPECT_EQ(serial.asyncStatus, status::kBufferFull);
  EXPECT_EQ(Functions(), std::vector<uint8_t>{0x0B});

  line.accepting = true;
  // Moves the buffered characters out to the line. The refused 'y' must not be among them.
  machine.Pump();
  EXPECT_EQ(line.Take(), std::string(sent, 'x'));
  serial.driver.WriteChar(port, 'z');
  EXPECT_EQ(serial.asyncStatus, status::kOk);
  EXPECT_EQ(line.Take(), "z");
}

TEST_F(FossilDriverTest, AReceiveThatTimedOutDeliversFF) {
  PortRef port = Open();
  // A character has to be waiting, or ReadChar would report kNoCharWaitingFossil as in the test
  // above.
  line.Type("a");
  answer = [](uint8_t function, pc::Registers& r) {
    // Bit 7 of AH marks the time-out. AL is 0 here, so the 0xFF delivered comes from ReadChar and
    // not from the driver's answer.
    if (function == 0x02) r.ax = 0x8700;
  };
  uint8_t c = 0;
  serial.driver.ReadChar(port, c);
  EXPECT_EQ(serial.asyncStatus, status::kFossilTimeout);
  EXPECT_EQ(c, 0xFF);
}

TEST_F(FossilDriverTest, CarrierLossIsSeenAtTheNextStatus) {
  PortRef port = Open();
  EXPECT_TRUE(serial.CarrierPresent(port));
  line.modem.dcd = false;
  EXPECT_FALSE(serial.CarrierPresent(port));
  // The mask 0xFF lets the whole modem byte through: CTS, DSR and the 0x08 bit remain, and
  // carrier, 0x80, is gone.
  EXPECT_EQ(serial.ModemStatus(port, 0xFF), 0x08 | 0x10 | 0x20);
  line.modem.dcd = true;
  EXPECT_TRUE(serial.CarrierPresent(port));
}

struct BufferCase {
  uint16_t options;
  uint16_t outSize, outFree;
  uint16_t reportedFree, reportedUsed;
};

// Without option 0x4000 the free figure is all or nothing: 65535 above 90 percent, otherwise 0.
// 931 of 1024 is 90.9 percent and gives 0, so whole percents count. Option 0x8000 discounts a
// single used byte: 1023 free counts as empty, while 900 free still shows 124 used. A size of 0
// gives 0 and 0, where a percentage would divide by zero.
TEST_F(FossilDriverTest, BufferStatus) {
  const BufferCase cases[] = {
      {0xA077, 1024, 1000, 65535, 24},
      {0xA077, 1024, 900, 0, 124},
      {0xA077, 1024, 931, 0, 93},   // 90 percent free exactly: not above
      {0xA077, 1024, 1023, 65535, 0},  // the one byte kept counted
      {0xA077, 0, 0, 0, 0},
      {0x6077, 1024, 1023, 1023, 1},   // raw, nothing discounted
      {0xE077, 1024, 1023, 1024, 0},   // raw, the one byte discounted
      {0xE077, 1024, 900, 900, 124},
  };
  PortRef port = Open();
  for (const BufferCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.options << std::dec << " " << c.outFree);
    port->options = c.options;
    InformationShows(c.outSize, c.outFree, 2048, 2000);
    // Four different start values, none of them an expected result, so a figure left unwritten or
    // swapped shows up.
    uint16_t inFree = 1, outFree = 2, inUsed = 3, outUsed = 4;
    serial.driver.BufferStatus(port, inFree, outFree, inUsed, outUsed);
    EXPECT_EQ(inFree, 2000);
    // 2048 less 2000; the input side is reported as it is, whatever the options say.
    EXPECT_EQ(inUsed, 48);
    EXPECT_EQ(outFree, c.reportedFree);
    EXPECT_EQ(outUsed, c.reportedUsed);
  }

  // From the resident driver itself: three characters waiting, an empty output buffer.
  answer = nullptr;
  port->options = 0xA077;
  line.Type("abc");
  uint16_t inFree = 0, outFree = 0, inUsed = 0, outUsed = 0;
  serial.driver.BufferStatus(port, inFree, outFree, inUsed, outUsed);
  EXPECT_EQ(inUsed, 3);
  EXPECT_EQ(inFree, pc::fossil::kReceiveBufferSize - 3);
  EXPECT_EQ(outFree, 65535);
  EXPECT_EQ(outUsed, 0);
}

// al is an int and not a byte, so that -1 can stand for a step that makes no call.
struct FlowCase {
  const char* what;
  std::function<void(PortDriver&, PortRef)> call;
  uint16_t status;
  int al;  // the flow bits sent; -1: no call
  uint8_t hardwareState, softwareState;
};

// Each call sends the complete set of flow bits, so a change to one kind must carry the other
// along. Software flow both ways is 0x09 and hardware flow 0x02, hence 0x0B once both are on;
// switching software off leaves 0x02. Hardware flow needs both 0x02 and 0x08 in its argument, and
// with one missing the step is refused.
TEST_F(FossilDriverTest, FlowControlCombinesBothKinds) {
  // In order: each step starts where the one before left the port.
  const FlowCase steps[] = {
      {"software on, both ways",
       [](PortDriver& d, PortRef p) { d.SetSoftwareFlow(p, true, 0, 0, 0x03); }, status::kOk,
       0x09, 0, 1},
      {"hardware without CTS",
       [](PortDriver& d, PortRef p) { d.SetHardwareFlow(p, true, 0, 0, 0x02); },
       status::kFossilFlowLines, -1, 0, 1},
      {"hardware without RTS",
       [](PortDriver& d, PortRef p) { d.SetHardwareFlow(p, true, 0, 0, 0x08); },
       status::kFossilFlowLines, -1, 0, 1},
      {"hardware on", [](PortDriver& d, PortRef p) { d.SetHardwareFlow(p, true, 0, 0, 0x0A); },
       status::kOk, 0x0B, 1, 1},
      {"software: obey only",
       [](PortDriver& d, PortRef p) { d.SetSoftwareFlow(p, true, 0, 0, 0x02); }, status::kOk,
       0x03, 1, 1},
      {"software off", [](PortDriver& d, PortRef p) { d.SetSoftwareFlow(p, false, 0, 0, 0); },
       status::kOk, 0x02, 1, 0},
      {"hardware off", [](PortDriver& d, PortRef p) { d.SetHardwareFlow(p, false, 0, 0, 0); },
       status::kOk, 0x00, 0, 0},
  };
  PortRef port = Open();
  for (const FlowCase& step : steps) {
    SCOPED_TRACE(step.what);
    calls.clear();
    serial.asyncStatus = 1;
    step.call(serial.driver, port);
    EXPECT_EQ(serial.asyncStatus, step.status);
    if (step.al < 0) {
      EXPECT_TRUE(calls.empty());
    } else {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].ah, 0x0F);
      EXPECT_EQ(calls[0].al, step.al);
    }
    // Checked after refused steps too: these must leave both states as the step before set them.
    EXPECT_EQ(serial.driver.HardwareFlowState(port), step.hardwareState);
    EXPECT_EQ(serial.driver.SoftwareFlowState(port), step.softwareState);
  }
}

TEST_F(FossilDriverTest, DtrFlushesAndWhatTheDriverDoesNotOffer) {
  PortRef port = Open();
  // Just DTR goes to the driver, as AL. RTS has no part in the call and is kept in mcrShadow,
  // where 0x01 is DTR and 0x02 is RTS.
  serial.driver.SetModem(port, false, true);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].ah, 0x06);
  EXPECT_EQ(calls[0].al, 0);
  EXPECT_EQ(line.hangUps, 1);
  EXPECT_EQ(port->mcrShadow, 0x02);
  serial.driver.SetModem(port, true, false);
  EXPECT_EQ(port->mcrShadow, 0x01);
  EXPECT_TRUE(line.dtr);

  line.Type("junk");
  calls.clear();
  serial.FlushInput(port);
  serial.FlushOutput(port);
  EXPECT_EQ(Functions(), (std::vector<uint8_t>{0x0A, 0x09}));
  EXPECT_FALSE(serial.driver.CharReady(port));

  int errorCalls = 0;
  // Counts how often an operation that is not offered reaches the port's error routine: GetModem,
  // SendBreak and SetFlowChars make the 3 expected below.
  port->errorProc = [&](void*, uint16_t&) { ++errorCalls; };
  bool dtr = false, rts = false;
  serial.driver.GetModem(port, dtr, rts);
  EXPECT_EQ(serial.asyncStatus, status::kNotOffered);
  // Both started as false, so GetModem does write an answer, on for both lines, along with
  // kNotOffered.
  EXPECT_TRUE(dtr);
  EXPECT_TRUE(rts);
  serial.asyncStatus = 0;
  serial.driver.SendBreak(port);
  EXPECT_EQ(serial.asyncStatus, status::kNotOffered);
  serial.asyncStatus = 0;
  serial.driver.SetFlowChars(port, 0x11, 0x13, true);
  EXPECT_EQ(serial.asyncStatus, status::kNotOffered);
  EXPECT_EQ(errorCalls, 3);
  serial.asyncStatus = 0;
  // This takes a port number and not a record, so there is no errorProc it could run.
  serial.driver.ConfigureComPort(1, 0x2F8, 3, 0x0B);
  EXPECT_EQ(serial.asyncStatus, status::kNotOffered);
  EXPECT_EQ(errorCalls, 3) << "no port, no error routine";

  // Not offered at all: the table keeps its not-activated operations there.
  uint8_t c = 0;
  serial.driver.PeekChar(port, c, 1);
  EXPECT_EQ(serial.asyncStatus, status::kNotActivated);
  serial.asyncStatus = 0;
  serial.driver.StartTransmit(port);
  EXPECT_EQ(serial.asyncStatus, status::kNotActivated);

  // Nothing to do for the UART state: the resident driver owns it.
  calls.clear();
  serial.asyncStatus = 5;
  UartSaveArea area;
  serial.driver.SaveUartState(port, area);
  serial.driver.RestoreUartState(port, area);
  serial.driver.ActivatePort(port, true);
  serial.driver.DeactivatePort(port, true);
  // Neither the result word nor the driver is touched by these four, so they can be called for a
  // FOSSIL port without upsetting an earlier result.
  EXPECT_EQ(serial.asyncStatus, 5);
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace korva::comm
