// The port driver table before a driver is chosen, the error report, the common operations on
// a table filled by the test, and the serial unit's start-up and end.
#include "comm/port_driver.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "console/ansi_emulator.h"
#include "console/tick_timer.h"
#include "dos/program.h"
#include "test_machine.h"

namespace korva::comm {
namespace {

// Holds the unit and what it works on, without running CommStartup, so that a test can first leave
// stale state behind. The declaration order matters: clock and machine refer into rig, program and
// emulator are built on those two, and serial takes references to the members above it. C++ builds
// members from top to bottom and destroys them in the opposite order.
class SerialBase : public ::testing::Test {
 protected:
  test::TestMachine rig;
  pc::ManualClock& clock = rig.clock;
  pc::Machine& machine = rig.machine;
  dos::Program program{clock, machine.crt};
  console::AnsiEmulator emulator{machine.crt};
  console::TickTimers timers;
  Serial serial{machine, program, emulator, timers};
  PortRecord port;
};

class SerialTest : public SerialBase {
 protected:
  // Tests on this fixture begin with a started unit whose driver has not been chosen yet.
  void SetUp() override { serial.CommStartup(); }
};

// Every var argument an operation could write, with values no operation would leave.
struct Vars {
  PortRef ref = nullptr;
  int32_t baud = 1234;
  uint8_t parity = 9, dataBits = 9, stopBits = 9, c = 0x5A;
  bool dtr = true, rts = true;
  UartSaveArea area;
  uint16_t inFree = 1, outFree = 2, inUsed = 3, outUsed = 4;
  // Starts as true because a ready question without a driver must answer false; a start value of
  // false would hide an answer that was never given.
  bool answer = true;

  // The tuple holds references to the members, so it follows later changes and must not outlive
  // its Vars. Comparing two such tuples compares the current values, with the save area
  // represented by ier and saved.
  auto Tie() const {
    return std::tie(ref, baud, parity, dataBits, stopBits, c, dtr, rts, area.ier, area.saved,
                    inFree, outFree, inUsed, outUsed, answer);
  }
};

// One row for each operation. The lambda hides the differing argument lists: Vars supplies what
// the operation may write, and the PortRef is the port for operations that take it by value.
// flagResult marks the operations that return a bool.
struct SlotCall {
  const char* name;
  bool flagResult;
  std::function<void(PortDriver&, Vars&, PortRef)> call;
};

// Calls the table before a driver is chosen. An operation must then set the not-activated status
// and leave its var arguments as they were.
TEST_F(SerialTest, NotActivatedOperationsAnswer8905AndWriteNothing) {
  PortRecord other;
  const std::vector<SlotCall> calls = {
      {"InitPort", false,
       [](PortDriver& d, Vars& v, PortRef) { d.InitPort(v.ref, 1, 2400, 0, 8, 1, 2048, 2078, 0x77); }},
      {"OpenPort", false, [](PortDriver& d, Vars& v, PortRef) { d.OpenPort(v.ref, 1, 2048, 2078); }},
      {"ClosePort", false, [](PortDriver& d, Vars& v, PortRef) { d.ClosePort(v.ref); }},
      {"SetLine", false, [](PortDriver& d, Vars&, PortRef p) { d.SetLine(p, 2400, 0, 8, 1); }},
      {"GetLine", false,
       [](PortDriver& d, Vars& v, PortRef p) {
         d.GetLine(p, v.baud, v.parity, v.dataBits, v.stopBits, true);
       }},
      {"SetModem", false, [](PortDriver& d, Vars&, PortRef p) { d.SetModem(p, true, true); }},
      {"GetModem", false, [](PortDriver& d, Vars& v, PortRef p) { d.GetModem(p, v.dtr, v.rts); }},
      {"ReadChar", false, [](PortDriver& d, Vars& v, PortRef p) { d.ReadChar(p, v.c); }},
      {"PeekChar", false, [](PortDriver& d, Vars& v, PortRef p) { d.PeekChar(p, v.c, 1); }},
      {"WriteChar", false, [](PortDriver& d, Vars&, PortRef p) { d.WriteChar(p, 'A'); }},
      {"StartTransmit", false, [](PortDriver& d, Vars&, PortRef p) { d.StartTransmit(p); }},
      {"CharReady", true, [](PortDriver& d, Vars& v, PortRef p) { v.answer = d.CharReady(p); }},
      {"TransmitReady", true,
       [](PortDriver& d, Vars& v, PortRef p) { v.answer = d.TransmitReady(p); }},
      {"SendBreak", false, [](PortDriver& d, Vars&, PortRef p) { d.SendBreak(p); }},
      {"ActivatePort", false, [](PortDriver& d, Vars&, PortRef p) { d.ActivatePort(p, true); }},
      {"DeactivatePort", false, [](PortDriver& d, Vars&, PortRef p) { d.DeactivatePort(p, true); }},
      {"SaveUartState", false, [](PortDriver& d, Vars& v, PortRef p) { d.SaveUartState(p, v.area); }},
      {"RestoreUartState", false,
       [](PortDriver& d, Vars& v, PortRef p) { d.RestoreUartState(p, v.area); }},
      {"ReadLineStatus", false, [](PortDriver& d, Vars&, PortRef p) { d.ReadLineStatus(p); }},
      {"ReadModemStatus", false, [](PortDriver& d, Vars&, PortRef p) { d.ReadModemStatus(p); }},
      {"SetHardwareFlow", false,
       [](PortDriver& d, Vars&, PortRef p) { d.SetHardwareFlow(p, true, 100, 50, 0x11); }},
      {"HardwareFlowState", false, [](PortDriver& d, Vars&, PortRef p) { d.HardwareFlowState(p); }},
      {"SetSoftwareFlow", false,
       [](PortDriver& d, Vars&, PortRef p) { d.SetSoftwareFlow(p, true, 100, 50, 0x01); }},
      {"SoftwareFlowState", false, [](PortDriver& d, Vars&, PortRef p) { d.SoftwareFlowState(p); }},
      {"SetFlowChars", false,
       [](PortDriver& d, Vars&, PortRef p) { d.SetFlowChars(p, 0x11, 0x13, true); }},
      {"BufferStatus", false,
       [](PortDriver& d, Vars& v, PortRef p) {
         d.BufferStatus(p, v.inFree, v.outFree, v.inUsed, v.outUsed);
       }},
      {"FlushBuffers", false, [](PortDriver& d, Vars&, PortRef p) { d.FlushBuffers(p, true, true); }},
      {"ConfigureComPort", false,
       [](PortDriver& d, Vars&, PortRef) { d.ConfigureComPort(1, 0x3F8, 4, 0x0C); }},
      {"replyCharHook", false, [](PortDriver& d, Vars&, PortRef p) { d.replyCharHook(p, 'A'); }},
  };
  EXPECT_FALSE(serial.driver.ReportError) << "slot 18 is empty until a driver is chosen";
  for (const SlotCall& slot : calls) {
    SCOPED_TRACE(slot.name);
    // Two start values are needed for the reference: with none, a stray write of a record shows,
    // and with a real record, a stray write of none shows.
    for (PortRef ref : {PortRef{nullptr}, &other}) {
      Vars vars;
      vars.ref = ref;
      // The copy is taken after ref is set and before the call, so the one permitted difference is
      // the answer of a bool operation.
      Vars expected = vars;
      if (slot.flagResult) expected.answer = false;
      // Cleared before each call, so the status found afterwards comes from this operation and not
      // from the one before.
      serial.asyncStatus = 0;
      slot.call(serial.driver, vars, &port);
      EXPECT_EQ(serial.asyncStatus, status::kNotActivated);
      EXPECT_EQ(vars.Tie(), expected.Tie());
    }
  }
}

TEST_F(SerialTest, ChoosingADriverFillsTheErrorReportButNotTheReplyHook) {
  for (auto choose : {&Serial::UseUartDriver, &Serial::UseFossilDriver}) {
    // Empties the table between rounds; otherwise the second round could find the ReportError of
    // the first driver and pass without the second one filling it.
    serial.ResetPortDriver();
    (serial.*choose)();
    ASSERT_TRUE(serial.driver.ReportError);
    serial.driver.ReportError(&port, status::kBufferFull);
    EXPECT_EQ(serial.asyncStatus, status::kBufferFull);

    // On a machine with neither a UART nor a FOSSIL driver the door fails to open its port,
    // with the reference still none.
    PortRef ref = nullptr;
    serial.driver.OpenPort(ref, 1, 2048, 2078);
    // The two drivers may fail with different codes, so the test rules out just two: success, and
    // the status of a table in which no driver was chosen.
    EXPECT_NE(serial.asyncStatus, status::kOk);
    EXPECT_NE(serial.asyncStatus, status::kNotActivated);
    EXPECT_EQ(ref, nullptr);

    // The reply hook is not a driver's: it stays the not-activated send.
    serial.asyncStatus = 0;
    serial.driver.replyCharHook(&port, 'x');
    EXPECT_EQ(serial.asyncStatus, status::kNotActivated);
  }
  serial.ResetPortDriver();
  // A reset takes the error report out again, which brings the table back to its state before the
  // choice.
  EXPECT_FALSE(serial.driver.ReportError);
}

// With stripClass the ten thousands are taken off the stored code: 12921 becomes 2921 and 18911
// becomes 8911. A code below 10000, such as 8905, is unchanged.
struct ReportCase {
  bool stripClass;
  uint16_t code;
  uint16_t status;
};

TEST_F(SerialTest, ReportErrorStoresTheCodeCallsTheErrorProcAndStripsTheClass) {
  const ReportCase cases[] = {
      {false, 12921, 12921},
      {true, 12921, 2921},
      {true, 18911, 8911},
      {true, 8905, 8905},
      {false, 0, 0},
  };
  int data = 0;
  // Each code is reported twice, first with an errorProc and then without one, and the final
  // status must be the same both times.
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.code);
    // A fresh list for each case, so the count of one below means one call for this report. Code 0
    // is reported to the errorProc like the others.
    std::vector<std::pair<void*, uint16_t>> calls;
    port.stripClass = c.stripClass;
    port.errorData = &data;
    port.errorProc = [&](void* errorData, uint16_t& code) {
      calls.emplace_back(errorData, code);
      EXPECT_EQ(serial.asyncStatus, c.code);  // stored before the call, stripped after it
    };
    serial.ReportError(&port, c.code);
    EXPECT_EQ(serial.asyncStatus, c.status);
    ASSERT_EQ(calls.size(), 1u);
    // The errorProc receives the full code together with the record's own errorData pointer, even
    // when the status is stripped afterwards.
    EXPECT_EQ(calls[0], std::make_pair(static_cast<void*>(&data), c.code));

    port.errorProc = nullptr;
    serial.ReportError(&port, c.code);
    EXPECT_EQ(serial.asyncStatus, c.status);
  }
}

// PortOptionsOn wants the whole mask: 0x0077 has the 0x0020 of mask 0x1020 but lacks 0x1000, so
// the answer is false. An empty mask is therefore true. Clearing removes the mask's bits except
// 0x1000, so 0x1077 with mask 0xFFFF leaves 0x1000.
struct OptionCase {
  uint16_t options;
  uint16_t mask;
  uint16_t afterClear;
  bool on;  // PortOptionsOn before the clear
};

TEST_F(SerialTest, PortOptions) {
  const OptionCase cases[] = {
      {0x1077, 0x1020, 0x1057, true},  // the protected bit stays
      {0x0077, 0x1020, 0x0057, false},
      {0xA077, 0xA000, 0x0077, true},
      {0xA077, 0x0008, 0xA077, false},
      {0x1077, 0xFFFF, 0x1000, false},
      {0x0077, 0x0000, 0x0077, true},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.options << " " << c.mask);
    port.options = c.options;
    EXPECT_EQ(serial.PortOptionsOn(&port, c.mask), c.on);
    // The question above has to come first, because this call changes the options it looks at.
    serial.ClearPortOption(&port, c.mask);
    EXPECT_EQ(port.options, c.afterClear);
  }
}

// A driver whose modem status is the line levels plus the change bits that its interrupt
// handler has gathered in the record.
class FakeDriverTest : public SerialTest {
 protected:
  // The slots are replaced after the base SetUp, so nothing that start-up does to the table can
  // undo them.
  void SetUp() override {
    SerialTest::SetUp();
    serial.driver.ReadModemStatus = [this](PortRef p) {
      // Counts the reads made while interrupts are enabled. ModemStatus reads the record and then
      // clears bits in it, and a handler running between the two steps could add a change bit that
      // is lost.
      readsWithInterruptsOn += machine.cpu.InterruptsEnabled() ? 1 : 0;
      // Levels 0xB0 and gathered change bits 0x0B together give 0xBB.
      return static_cast<uint8_t>(p->modemStatus | lineLevels);
    };
    serial.driver.ReadLineStatus = [this](PortRef) { return lineStatus; };
    serial.driver.FlushBuffers = [this](PortRef p, bool input, bool output) {
      flushes.emplace_back(p, input, output);
    };
  }

  uint8_t lineLevels = 0;
  uint8_t lineStatus = 0;
  int readsWithInterruptsOn = 0;
  std::vector<std::tuple<PortRef, bool, bool>> flushes;
};

TEST_F(FakeDriverTest, ModemStatusReportsChangeBitsOnceOutsideTheKeepMask) {
  lineLevels = 0xB0;
  port.modemStatus = 0x0B;
  // The caller gets 0xBB, and the record keeps 0xBB & 0xF0 = 0xB0. The change bits are thus handed
  // out once, and the next call returns 0xB0.
  EXPECT_EQ(serial.ModemStatus(&port, 0xF0), 0xBB);
  EXPECT_EQ(port.modemStatus, 0xB0);
  EXPECT_EQ(serial.ModemStatus(&port, 0xF0), 0xB0);
  port.modemStatus |= 0x01;  // the line changed again
  EXPECT_EQ(serial.ModemStatus(&port, 0xF0), 0xB1);

  port.modemStatus = 0x0B;
  // A mask of 0xFF keeps the change bits in the record, so a second call reports the same 0xBB.
  EXPECT_EQ(serial.ModemStatus(&port, 0xFF), 0xBB);
  EXPECT_EQ(serial.ModemStatus(&port, 0xFF), 0xBB);
  EXPECT_EQ(readsWithInterruptsOn, 0);
  // The interrupts are on again after the calls, not left disabled by the protected read.
  EXPECT_TRUE(machine.cpu.InterruptsEnabled());
}

TEST_F(FakeDriverTest, CarrierPresentFollowsBit7Only) {
  const std::pair<uint8_t, bool> cases[] = {{0x80, true}, {0xFF, true}, {0x7F, false}, {0x00, false}};
  for (auto [levels, carrier] : cases) {
    lineLevels = levels;
    // The driver function ORs the record into its answer, so a carrier bit left there by an
    // earlier round would still be seen after the level has dropped.
    port.modemStatus = 0;
    EXPECT_EQ(serial.CarrierPresent(&port), carrier) << int(levels);
  }
}

TEST_F(FakeDriverTest, DataWaitingKeepsTheLineStatusAndFlushesChooseTheirBuffer) {
  // Bit 0 is the data-ready bit: 0x61 and 0x01 have it, while 0x60 has just the two transmitter
  // bits.
  const std::pair<uint8_t, bool> cases[] = {{0x61, true}, {0x60, false}, {0x01, true}};
  for (auto [value, waiting] : cases) {
    lineStatus = value;
    EXPECT_EQ(serial.DataWaiting(&port), waiting);
    // The value read is kept in the record, because reading the line status of a UART clears its
    // error bits and they could not be read a second time.
    EXPECT_EQ(port.lineStatus, value);
  }
  serial.FlushInput(&port);
  serial.FlushOutput(&port);
  // The two flags are input and output in that order, so each flush must name its own buffer and
  // leave the other alone.
  const std::vector<std::tuple<PortRef, bool, bool>> expected = {{&port, true, false},
                                                                 {&port, false, true}};
  EXPECT_EQ(flushes, expected);
}

TEST_F(SerialTest, TheProgramEndClosesEveryOpenPortInPositionOrder) {
  std::vector<std::string> log;
  PortRecord first, second;
  auto close = [&](PortRecord& record, std::string name) {
    // The name is captured by copy because it is a parameter that is gone once close returns,
    // while the log outlives the call and is captured by reference. Setting ref to none is how the
    // procedure reports that the port is closed.
    record.closeProc = [&log, name](PortRef& ref) {
      log.push_back(name);
      ref = nullptr;
    };
  };
  close(first, "close 1");
  close(second, "close 9");
  const int code = program.Run([&] {
    // Position 9 is filled before position 1, so the expected order can come only from the walk
    // through the list and not from the order of opening.
    serial.portList[9] = &second;
    serial.portList[1] = &first;
    // The exit chain runs the newest entry first. This one was installed after the unit's own
    // entry, so it is logged before the ports are closed.
    program.exitChain.Install([&] { log.push_back("installed later"); });
    program.Halt(0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"installed later", "close 1", "close 9"}));
  for (PortRef ref : serial.portList) EXPECT_EQ(ref, nullptr);
}

TEST_F(SerialTest, TheEmulatorsRepliesGoThroughTheReplyHook) {
  pc::Crt& crt = machine.crt;
  crt.Window(1, 1, 80, 23);
  crt.GotoXY(12, 3);
  // Sends the cursor position request, one byte at a time as the emulator would get it from a
  // line. The reply goes to the port given along with the bytes.
  auto ask = [&](PortRef p) {
    for (char c : std::string("\x1b[6n")) emulator.EmulatorFeed(static_cast<uint8_t>(c), p);
  };

  // The not-activated send takes nothing and stops the reply at once.
  serial.asyncStatus = 0;
  ask(&port);
  EXPECT_EQ(serial.asyncStatus, status::kNotActivated);

  std::string sent;
  serial.driver.replyCharHook = [&](PortRef p, uint8_t c) {
    EXPECT_EQ(p, &port);
    sent.push_back(static_cast<char>(c));
    // Refuses on the third character, so the reply must stop at ESC, bracket and "3" instead of
    // sending the rest into a full buffer.
    if (sent.size() == 3) serial.asyncStatus = status::kBufferFull;
  };
  serial.asyncStatus = status::kNoUart;  // cleared before the first character
  ask(&port);
  EXPECT_EQ(sent, "\x1b[3");
  EXPECT_EQ(serial.asyncStatus, status::kBufferFull);

  sent.clear();
  serial.driver.replyCharHook = [&](PortRef, uint8_t c) { sent.push_back(static_cast<char>(c)); };
  serial.asyncStatus = status::kNoUart;
  ask(&port);
  // The reply gives the row before the column, so GotoXY(12, 3) is answered with 3;12.
  EXPECT_EQ(sent, "\x1b[3;12R");
  EXPECT_EQ(serial.asyncStatus, status::kOk);

  sent.clear();
  ask(nullptr);  // local mode: nothing is built
  EXPECT_EQ(sent, "");
  serial.SetReplyPort(&port);
  EXPECT_EQ(emulator.state.replyPort, &port);
}

// Built on SerialBase because the stale state has to be in place before CommStartup runs.
TEST_F(SerialBase, CommStartupResetsTheEmulatorAndTheUnit) {
  // Leaves the emulator in the middle of an escape sequence and a port in the list, which start-up
  // must clear away.
  emulator.state.parseState = console::ParseState::kAfterBracket;
  emulator.state.paramIndex = 3;
  serial.portList[5] = &port;

  serial.CommStartup();

  EXPECT_EQ(emulator.state.parseState, console::ParseState::kNormal);
  EXPECT_EQ(emulator.state.paramIndex, 1);
  for (PortRef ref : serial.portList) EXPECT_EQ(ref, nullptr);
  // The interrupt entries are numbered from 1, so the walk runs from 1 to 8.
  for (int entry = 1; entry <= 8; ++entry) EXPECT_TRUE(serial.isrSlotFree[entry]) << entry;
  EXPECT_TRUE(program.exitChain.Installed(serial.closeAllToken));

  const int32_t ticks = machine.bios.TickCount();
  EXPECT_EQ(timers.Now(), ticks);
  clock.Advance(10 * pc::kMicrosPerSecond);
  // The BIOS clock ticks about 18.2 times a second, so ten seconds make 182 ticks.
  EXPECT_EQ(timers.Now(), ticks + 182);
}

TEST_F(SerialBase, CommStartupInstallsTheScreenActions) {
  serial.CommStartup();
  pc::Crt& crt = machine.crt;
  crt.Window(1, 1, 80, 23);
  crt.textAttr = 0x1F;
  machine.video.SetCell(10, 10, {'X', 0x07});
  // SetCell counts from 0 while Window and GotoXY count from 1, so cell row 24 is screen row 25,
  // below the window's last row 23.
  machine.video.SetCell(10, 24, {'Y', 0x07});  // row 25, outside the window
  crt.GotoXY(20, 20);
  // Character 12 is the form feed: it clears the window with the current attribute 0x1F and sends
  // the cursor home, while the row below the window keeps its text.
  emulator.EmulatorFeed(12, nullptr);
  EXPECT_EQ(machine.video.GetCell(10, 10).character, ' ');
  EXPECT_EQ(machine.video.GetCell(10, 10).attribute, 0x1F);
  EXPECT_EQ(machine.video.GetCell(10, 24).character, 'Y');
  EXPECT_EQ(crt.WhereX(), 1);
  EXPECT_EQ(crt.WhereY(), 1);

  std::vector<uint16_t> heard;  // the delay pumps the machine while it waits
  // Samples the speaker each time the machine is pumped, the one chance to see the tone, since it
  // is off again when EmulatorFeed returns.
  machine.AddPump([&] { heard.push_back(machine.speaker.frequency); });
  const int64_t before = clock.NowMicros();
  emulator.EmulatorFeed(7, nullptr);
  ASSERT_FALSE(heard.empty());
  // The tone must be 220 Hz in every sample. The check that the list has entries comes first,
  // because two empty lists would also be equal.
  EXPECT_EQ(heard, std::vector<uint16_t>(heard.size(), 220));
  EXPECT_EQ(machine.speaker.soundsStarted, 1u);
  EXPECT_EQ(machine.speaker.frequency, 0);
  EXPECT_EQ(clock.NowMicros() - before, 200'000);
}

TEST_F(SerialTest, PortRecordsComeFromTheProgramsHeap) {
  // One byte too little for a record: the request must give none and leave nothing counted as in
  // use.
  serial.heap.limit = sizeof(PortRecord) - 1;
  EXPECT_EQ(serial.NewPortRecord(), nullptr);
  EXPECT_EQ(serial.heap.InUse(), 0u);

  // A limit of exactly one record shows that the record takes its own size from the heap and no
  // more.
  serial.heap.limit = sizeof(PortRecord);
  PortRef record = serial.NewPortRecord();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->options, 0);  // a fresh record, not what the heap held before
  EXPECT_EQ(serial.heap.InUse(), sizeof(PortRecord));
  serial.FreePortRecord(record);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(serial.heap.InUse(), 0u);
  serial.FreePortRecord(record);  // none stays none
  EXPECT_EQ(serial.heap.InUse(), 0u);
}

}  // namespace
}  // namespace korva::comm
