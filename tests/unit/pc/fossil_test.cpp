// The resident FOSSIL driver through INT 14h, on a scripted line.
#include "pc/fossil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/scripted_line.h"
#include "test_machine.h"

namespace korva::pc {
namespace {

// Calls the driver as a program would, by loading registers and raising INT 14h, while a scripted
// line plays the caller's end. The fixture serves that line on port 0 and installs the driver; a
// test normally sends Init first, since the driver takes no bytes from the line before it. Typed
// bytes pass from the line into the receive buffer, and sent ones through the transmit buffer to
// the line, whenever a call or Pump moves them. Tests steer this through the line's modem and
// accepting fields, and the waits run on the machine's manual clock.
constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;

// A line that counts every step that may move its modem lines, as the host's lines do, and
// every look at them.
class TrackedLine : public ScriptedLine {
 public:
  // Promises the driver that modem changes will be announced, so it may reuse its last look until
  // ModemMayChange is called.
  TrackedLine() { TrackModem(); }
  void SetModem(const ModemLines& lines) {
    // Without this announcement the driver would go on answering with the modem lines it saw
    // before.
    ModemMayChange();
    modem = lines;
  }
  bool Send(uint8_t c) override {
    ModemMayChange();  // CTS follows the room left
    return ScriptedLine::Send(c);
  }
  ModemLines Modem() override {
    // Counts the driver's looks, so a test can tell a reused answer from a fresh one.
    ++looks;
    return ScriptedLine::Modem();
  }
  int looks = 0;
};

class FossilTest : public ::testing::Test {
 protected:
  FossilTest() {
    fossil.ServePort(0, line, 9600);
    fossil.Install();
  }

  // DX selects the port and defaults to 0, the one the fixture serves. The registers come back as
  // the handler left them, so an unserved port shows its own input again.
  Registers Call(uint8_t function, uint8_t al = 0, uint16_t dx = 0) {
    Registers r;
    r.SetAh(function);
    r.SetAl(al);
    r.dx = dx;
    t.machine.cpu.Interrupt(0x14, r);
    return r;
  }
  Registers Init() { return Call(fossil::kInit); }
  // This and ModemStatus each make a full status call, which also moves waiting bytes and uses up
  // any line errors not yet reported. Two reads in a row can therefore differ.
  uint8_t LineStatus() { return Call(fossil::kStatus).ah(); }
  uint8_t ModemStatus() { return Call(fossil::kStatus).al(); }
  // Asks for the status before each receive, because a receive on an empty buffer would wait for
  // as long as the carrier holds.
  std::string ReadAll() {
    std::string got;
    while ((LineStatus() & fossil::kDataWaiting) != 0) {
      got.push_back(static_cast<char>(Call(fossil::kReceiveWait).al()));
    }
    return got;
  }
  // Fills the transmit buffer of a caller who does not read.
  void FillTransmitBuffer() {
    // With the line refusing bytes nothing can leave the buffer, so exactly kTransmitBufferSize
    // sends are taken and the next one finds it full.
    line.accepting = false;
    for (int i = 0; i < fossil::kTransmitBufferSize; ++i) {
      ASSERT_EQ(Call(fossil::kSendNoWait, 'x').ax, 1) << i;
    }
  }

  test::TestMachine t;
  ScriptedLine line;
  // Declared last, so it is destroyed before the line and the machine it works on.
  Fossil fossil{t.machine};
};

TEST_F(FossilTest, InitAnswersTheSignatureAndRaisesTheLines) {
  const Registers r = Init();
  EXPECT_EQ(r.ax, 0x1954);
  EXPECT_EQ(r.bh(), 5);  // revision
  EXPECT_EQ(r.bl(), fossil::kDriverInfo);  // highest function
  EXPECT_TRUE(line.dtr);
  EXPECT_TRUE(line.rts);
}

TEST_F(FossilTest, PortsItDoesNotServeGoOnToThePreviousHandler) {
  // Installed over a handler that was there before (the BIOS serial services).
  test::TestMachine other;
  int previousCalls = 0;
  other.machine.cpu.SetVector(0x14, [&](Registers& r) {
    ++previousCalls;
    r.ax = 0x1234;
  });
  // Must be installed after the vector above is set, as the handler it finds there is the one it
  // passes unserved ports to.
  Fossil chained{other.machine};
  chained.ServePort(0, line);
  chained.Install();
  Registers r;
  r.SetAh(fossil::kInit);
  r.dx = 1;  // COM2: not served
  other.machine.cpu.Interrupt(0x14, r);
  EXPECT_EQ(r.ax, 0x1234);
  // Clears DX back to port 0, which this driver serves; the count of previous calls then has to
  // stay at 1.
  r = Registers{};
  r.SetAh(fossil::kInit);
  other.machine.cpu.Interrupt(0x14, r);
  EXPECT_EQ(r.ax, 0x1954);
  EXPECT_EQ(previousCalls, 1);

  // With nothing before it, an unserved port hands the registers back as they were.
  const Registers unchanged = Call(fossil::kInit, 0, 3);
  // AH still holds the function number 4 and AL the 0 passed in, which together read 0x0400.
  EXPECT_EQ(unchanged.ax, 0x0400);
}

TEST_F(FossilTest, StatusShowsDataRoomEmptyCarrierAndTheAlwaysSetBit) {
  Init();
  EXPECT_EQ(LineStatus(), fossil::kRoomToSend | fossil::kOutputEmpty);
  EXPECT_EQ(ModemStatus(), 0x80 | 0x20 | 0x10 | 0x08);  // DCD, DSR, CTS, always set

  line.Type("a");
  EXPECT_EQ(LineStatus(), fossil::kDataWaiting | fossil::kRoomToSend | fossil::kOutputEmpty);

  line.modem = ModemLines{};
  EXPECT_EQ(ModemStatus(), 0x08);
  line.modem.ri = true;
  // Ring adds 0x40 to the bit that is always set, 0x08.
  EXPECT_EQ(ModemStatus(), 0x48);

  line.accepting = false;
  Call(fossil::kSendNoWait, 'z');
  // One held byte clears the output-empty bit but leaves room in the buffer, so the two bits are
  // independent.
  EXPECT_EQ(LineStatus() & (fossil::kRoomToSend | fossil::kOutputEmpty), fossil::kRoomToSend);
}

TEST_F(FossilTest, LineErrorsAreReportedOnceByTheStatus) {
  Init();
  line.TypeWithErrors('p', line_error::kParity | line_error::kOverrun);
  // The mask 0x1E picks bits 1 to 4, which hold the error flags, and leaves out the data and room
  // bits.
  EXPECT_EQ(LineStatus() & 0x1E, fossil::kParity | fossil::kOverrun);
  EXPECT_EQ(LineStatus() & 0x1E, 0);
  EXPECT_EQ(ReadAll(), "p");  // the character itself still arrives
}

TEST_F(FossilTest, TheCallerIsHeardOnlyAfterInitAndUntilDeinit) {
  line.Type("ab");
  EXPECT_EQ(LineStatus() & fossil::kDataWaiting, 0);
  EXPECT_EQ(line.Pending(), 2u);  // left in the line, nothing lost
  Init();
  EXPECT_EQ(ReadAll(), "ab");

  Call(fossil::kDeinit);
  EXPECT_TRUE(line.dtr) << "the caller stays on the line for the next program";
  EXPECT_EQ(line.hangUps, 0);
  line.Type("c");
  // Even a pump leaves the byte in the line once the driver is deinitialised.
  t.machine.Pump();
  EXPECT_EQ(line.Pending(), 1u);
}

// What the program leaves in the buffer at its end is the caller's: back to the line, ahead of
// what came after it, for the next program.
TEST_F(FossilTest, DeinitGivesTheUnreadBytesBackToTheLine) {
  Init();
  line.Type("1xy");
  // Brings all three bytes into the driver's buffer, so that "xy" is unread there, and no longer
  // in the line, when Deinit comes.
  t.machine.Pump();
  EXPECT_EQ(Call(fossil::kReceiveWait).al(), '1');
  line.Type("z");
  Call(fossil::kDeinit);
  EXPECT_EQ(line.Pending(), 3u);
  Init();
  EXPECT_EQ(ReadAll(), "xyz");
}

TEST_F(FossilTest, TheLineIsTakenFromInitialisationToDeinitialisation) {
  std::vector<bool> taken;
  // Serving port 0 again replaces the fixture's entry with one that has a callback. It hears true
  // when the line is taken and false when it is released, and repeated calls to either function
  // add nothing.
  fossil.ServePort(0, line, 9600, [&taken](bool t) { taken.push_back(t); });
  Init();
  Init();  // already initialised: nothing new
  EXPECT_EQ(taken, std::vector<bool>{true});
  Call(fossil::kDeinit);
  Call(fossil::kDeinit);
  EXPECT_EQ(taken, (std::vector<bool>{true, false}));
}

TEST_F(FossilTest, ReceiveWaitsForACharacterAndGivesUpWhenTheCarrierGoes) {
  Init();
  line.Type("k");
  Registers r = Call(fossil::kReceiveWait);
  // Comparing the whole of AX also checks that AH is 0 on success.
  EXPECT_EQ(r.ax, 'k');

  // Nothing is buffered now, so the lost carrier is what lets the next call return instead of
  // waiting.
  line.modem.dcd = false;
  r = Call(fossil::kReceiveWait);
  EXPECT_EQ(r.ah() & 0x07, 0x07);
}

TEST_F(FossilTest, PeekLeavesTheCharacterAndBlockReadTakesSeveral) {
  Init();
  EXPECT_EQ(Call(fossil::kPeek).ax, 0xFFFF);
  line.Type("xyz");
  EXPECT_EQ(Call(fossil::kPeek).ax, 'x');
  EXPECT_EQ(Call(fossil::kPeek).ax, 'x');

  Registers r;
  r.SetAh(fossil::kReadBlock);
  r.cx = 2;
  // The block goes to ES:DI, here 0x2000 * 16 + 0x10 = 0x20010. CX asks for two of the three
  // bytes, and 'z' has to stay buffered.
  r.es = 0x2000;
  r.di = 0x0010;
  t.machine.cpu.Interrupt(0x14, r);
  EXPECT_EQ(r.ax, 2);
  EXPECT_EQ(t.machine.memory.Read8(Linear(0x2000, 0x10)), 'x');
  EXPECT_EQ(t.machine.memory.Read8(Linear(0x2000, 0x11)), 'y');
  EXPECT_EQ(ReadAll(), "z");
}

TEST_F(FossilTest, SendsGoOutAtOnceWhileTheCallerReads) {
  Init();
  Registers r = Call(fossil::kSendWait, 'H');
  EXPECT_EQ(r.ah() & 0x80, 0);
  EXPECT_EQ(r.ah() & fossil::kOutputEmpty, fossil::kOutputEmpty);
  EXPECT_EQ(Call(fossil::kSendNoWait, 'i').ax, 1);

  const std::string block = "block";
  for (size_t i = 0; i < block.size(); ++i) {
    t.machine.memory.Write8(Linear(0x2000, static_cast<uint16_t>(i)), static_cast<uint8_t>(block[i]));
  }
  // Starts from fresh registers so that DX is port 0 and DI is 0, where the block was written.
  r = Registers{};
  r.SetAh(fossil::kWriteBlock);
  r.cx = static_cast<uint16_t>(block.size());
  r.es = 0x2000;
  t.machine.cpu.Interrupt(0x14, r);
  EXPECT_EQ(r.ax, block.size());
  EXPECT_EQ(line.Take(), "Hiblock");
}

TEST_F(FossilTest, ACallerWhoStopsReadingFillsTheBufferAndLosesNothing) {
  Init();
  FillTransmitBuffer();
  // AX tells the program whether its byte was taken: 1 for queued, 0 for refused. On 0 the byte is
  // still the program's to send again.
  EXPECT_EQ(Call(fossil::kSendNoWait, 'y').ax, 0);  // refused, not dropped
  EXPECT_EQ(LineStatus() & fossil::kRoomToSend, 0);
  EXPECT_TRUE(line.sent.empty());

  line.accepting = true;
  t.machine.Pump();
  EXPECT_EQ(line.Take(), std::string(fossil::kTransmitBufferSize, 'x'));
  EXPECT_EQ(LineStatus() & fossil::kOutputEmpty, fossil::kOutputEmpty);
}

TEST_F(FossilTest, SendWaitingGivesUpWithTheTimeOutBitWhenTheCarrierGoes) {
  Init();
  FillTransmitBuffer();
  line.modem.dcd = false;
  const Registers r = Call(fossil::kSendWait, 'y');
  EXPECT_EQ(r.ah() & 0x80, 0x80);
  // Bit 7 means different things in the two halves: time-out in AH, carrier in AL.
  EXPECT_EQ(r.al() & 0x80, 0);
}

TEST_F(FossilTest, ACallerWhoNeverReadsEndsTheWaitForRoomAfterAMinute) {
  Init();
  FillTransmitBuffer();
  const int64_t start = t.clock.NowMicros();
  Registers r = Call(fossil::kSendWait, 'y');
  // The carrier is still up, so the minute's limit alone ends this wait.
  EXPECT_EQ(r.ah() & 0x80, 0x80);
  EXPECT_GE(t.clock.NowMicros() - start, 60'000'000);
  EXPECT_LT(t.clock.NowMicros() - start, 61'000'000);

  // Draining waits as long at most; a caller who reads again ends it at once.
  const int64_t drainStart = t.clock.NowMicros();
  Call(fossil::kDrainOutput);
  EXPECT_LT(t.clock.NowMicros() - drainStart, 61'000'000);
  line.accepting = true;
  Call(fossil::kDrainOutput);
  // Exactly one buffer's worth comes out, so the 'y' whose wait timed out was not queued behind
  // it.
  EXPECT_EQ(line.Take().size(), fossil::kTransmitBufferSize);
}

TEST_F(FossilTest, PurgesDiscardWhatIsWaiting) {
  Init();
  line.Type("abc");
  // This status call also pulls "abc" into the driver's buffer, so the purge has something to
  // discard.
  EXPECT_NE(LineStatus() & fossil::kDataWaiting, 0);
  Call(fossil::kPurgeInput);
  EXPECT_EQ(LineStatus() & fossil::kDataWaiting, 0);

  FillTransmitBuffer();
  Call(fossil::kPurgeOutput);
  line.accepting = true;
  t.machine.Pump();
  EXPECT_TRUE(line.sent.empty());
}

TEST_F(FossilTest, DtrDroppedHangsUp) {
  Init();
  Call(fossil::kDtr, 0);
  EXPECT_FALSE(line.dtr);
  // Dropping DTR ends the call, unlike Deinit, which leaves it raised.
  EXPECT_EQ(line.hangUps, 1);
  Call(fossil::kDtr, 1);
  EXPECT_TRUE(line.dtr);
}

TEST_F(FossilTest, SetLineChangesTheLineAndTheInformationBaudByte) {
  Init();
  // 0xBA is 101 11 0 10 in binary: rate code 5 for 2400, 11 for even parity, 0 for one stop bit
  // and 10 for 7 data bits.
  const Registers r = Call(fossil::kSetLine, 0xBA);  // 2400, even, 7 data bits, 1 stop bit
  EXPECT_EQ(r.ah() & fossil::kRoomToSend, fossil::kRoomToSend);
  EXPECT_EQ(r.al() & 0x88, 0x88);  // carrier and the always-set bit
  EXPECT_EQ(line.settings.baud, 2400u);
  EXPECT_EQ(line.settings.parity, 'E');
  EXPECT_EQ(line.settings.dataBits, 7);
  EXPECT_EQ(line.settings.stopBits, 1);

  Call(fossil::kSetLine, 0x2F);  // 38400, odd, 8 data bits, 2 stop bits
  EXPECT_EQ(line.settings.baud, 38400u);
  EXPECT_EQ(line.settings.parity, 'O');
  EXPECT_EQ(line.settings.stopBits, 2);
}

TEST_F(FossilTest, DriverInformationFillsNoMoreThanAskedFor) {
  Init();
  line.Type("abc");
  line.accepting = false;
  Call(fossil::kSendNoWait, '1');
  Call(fossil::kSendNoWait, '2');

  const uint32_t at = Linear(0x2000, 0x0100);
  // Fills the area with 0xFF so that a byte the driver did not write can be told apart. The block
  // is 19 bytes long, so the last two must keep the mark even though 21 were asked for.
  for (uint32_t i = 0; i < 21; ++i) t.machine.memory.Write8(at + i, 0xFF);
  Registers r;
  r.SetAh(fossil::kDriverInfo);
  r.cx = 21;
  r.es = 0x2000;
  r.di = 0x0100;
  t.machine.cpu.Interrupt(0x14, r);
  const Memory& m = t.machine.memory;
  EXPECT_EQ(r.ax, 19);
  EXPECT_EQ(m.Read16(at + 0), 19);
  EXPECT_EQ(m.Read8(at + 2), 5);
  // The identity string is given as a far pointer, offset at 4 and segment at 6.
  const uint32_t identity = Linear(m.Read16(at + 6), m.Read16(at + 4));
  EXPECT_NE(m.Read8(identity), 0);
  EXPECT_EQ(m.Read16(at + 8), fossil::kReceiveBufferSize);
  // Free room, not the count waiting: three typed bytes are held here, and two unsent ones take
  // their share of the transmit buffer below.
  EXPECT_EQ(m.Read16(at + 10), fossil::kReceiveBufferSize - 3);
  EXPECT_EQ(m.Read16(at + 12), fossil::kTransmitBufferSize);
  EXPECT_EQ(m.Read16(at + 14), fossil::kTransmitBufferSize - 2);
  EXPECT_EQ(m.Read8(at + 18), 0xE3);  // 9600, no parity, 8 data bits, 1 stop bit
  EXPECT_EQ(m.Read8(at + 19), 0xFF);
  EXPECT_EQ(m.Read8(at + 20), 0xFF);

  for (uint32_t i = 0; i < 21; ++i) t.machine.memory.Write8(at + i, 0xFF);
  r.SetAh(fossil::kDriverInfo);
  // Nine bytes end in the middle of the word at offset 8, so its low byte is written and its high
  // byte keeps 0xFF.
  r.cx = 9;
  t.machine.cpu.Interrupt(0x14, r);
  EXPECT_EQ(r.ax, 9);
  EXPECT_EQ(m.Read8(at + 8), fossil::kReceiveBufferSize & 0xFF);
  EXPECT_EQ(m.Read8(at + 9), 0xFF);
}

TEST_F(FossilTest, ObeysTheCallersXoffAndXon) {
  Init();
  Call(fossil::kFlowControl, fossil::kObeyXoff);
  line.Type(std::string(1, static_cast<char>(kXoff)));
  // Returns once the byte is queued, not once it is sent, so it does not hang on the caller's
  // XOFF.
  Call(fossil::kSendWait, 'a');
  EXPECT_TRUE(line.sent.empty());
  line.Type(std::string(1, static_cast<char>(kXon)));
  t.machine.Pump();
  EXPECT_EQ(line.Take(), "a");
  EXPECT_EQ(ReadAll(), "") << "flow characters are not data";

  // Without the flow bit they are plain characters.
  Call(fossil::kFlowControl, 0);
  line.Type(std::string(1, static_cast<char>(kXoff)));
  EXPECT_EQ(ReadAll(), std::string(1, static_cast<char>(kXoff)));
}

TEST_F(FossilTest, HoldsTheCallerWithXoffAndRtsWhileItsBufferFills) {
  Init();
  Call(fossil::kFlowControl, fossil::kSendXoff | fossil::kCtsRts);
  // Three quarters full is enough to hold the caller. Reading half a buffer below leaves one
  // quarter, which is enough to let it go again.
  line.Type(std::string(fossil::kReceiveBufferSize * 3 / 4, 'q'));
  t.machine.Pump();
  EXPECT_EQ(line.Take(), std::string(1, static_cast<char>(kXoff)));
  EXPECT_FALSE(line.rts);

  for (int i = 0; i < fossil::kReceiveBufferSize / 2; ++i) Call(fossil::kReceiveWait);
  EXPECT_EQ(line.Take(), std::string(1, static_cast<char>(kXon)));
  EXPECT_TRUE(line.rts);
}

// Each status call moves what can move: a byte that arrives between two calls shows at the
// second, and output the caller holds with XOFF stays counted until its XON lets it go.
TEST_F(FossilTest, StatusFollowsTheLineBetweenCallsWhileOutputIsHeld) {
  Init();
  Call(fossil::kFlowControl, fossil::kObeyXoff);
  line.Type(std::string(1, static_cast<char>(kXoff)));
  ASSERT_EQ(Call(fossil::kSendNoWait, 'a').ax, 1);
  // The held 'a' clears the output-empty bit, and the XOFF itself does not show as waiting data.
  EXPECT_EQ(LineStatus(), fossil::kRoomToSend);
  line.Type("b");
  EXPECT_EQ(LineStatus(), fossil::kDataWaiting | fossil::kRoomToSend);
  // Holding the output does not stop input: 'b' has left the line while 'a' still waits.
  EXPECT_EQ(line.Pending(), 0u);
  EXPECT_TRUE(line.sent.empty());

  line.Type(std::string(1, static_cast<char>(kXon)));
  EXPECT_EQ(LineStatus(), fossil::kDataWaiting | fossil::kRoomToSend | fossil::kOutputEmpty);
  EXPECT_EQ(line.Take(), "a");
  EXPECT_EQ(ReadAll(), "b");
}

// An XOFF the line cannot take yet goes at the next call that finds room; turning flow control
// off lets a held caller go at once.
TEST_F(FossilTest, HoldingTheCallerIsRetriedAndEndsWithFlowControl) {
  Init();
  Call(fossil::kFlowControl, fossil::kSendXoff | fossil::kCtsRts);
  line.accepting = false;
  line.Type(std::string(fossil::kReceiveBufferSize * 3 / 4, 'q'));
  LineStatus();
  EXPECT_TRUE(line.sent.empty());
  // RTS is a modem line and needs no room, so it drops at once while the XOFF has to wait.
  EXPECT_FALSE(line.rts);
  line.accepting = true;
  LineStatus();
  EXPECT_EQ(line.Take(), std::string(1, static_cast<char>(kXoff)));

  // Nothing has been read, so the buffer is still three quarters full and the release comes from
  // this call alone.
  Call(fossil::kFlowControl, 0);
  EXPECT_EQ(line.Take(), std::string(1, static_cast<char>(kXon)));
  EXPECT_TRUE(line.rts);
}

TEST_F(FossilTest, ATrackedLineIsLookedAtOnlyAfterItsModemLinesMayHaveMoved) {
  TrackedLine tracked;
  fossil.ServePort(1, tracked);
  Call(fossil::kInit, 0, 1);
  auto modemStatus = [&] { return Call(fossil::kStatus, 0, 1).al(); };
  const int looks = tracked.looks;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(modemStatus(), 0xB8);  // DCD, DSR, CTS, always set
  // Three status calls cost one look, since nothing announced a change between them.
  EXPECT_EQ(tracked.looks, looks + 1);

  tracked.acceptLimit = 1;  // the caller takes one more byte, then no more
  ASSERT_EQ(Call(fossil::kSendNoWait, 'a', 1).ax, 1);
  EXPECT_EQ(tracked.Take(), "a");
  // Sending the byte announces a possible change, and the fresh look finds CTS gone: 0xB8 less
  // 0x10 is 0xA8.
  EXPECT_EQ(modemStatus(), 0xA8) << "CTS down once the line is full";
  tracked.SetModem(ModemLines{});
  EXPECT_EQ(modemStatus(), 0x08);
}

TEST_F(FossilTest, CtsDownHoldsOutput) {
  Init();
  Call(fossil::kFlowControl, fossil::kCtsRts);
  line.modem.cts = false;
  // There is room in the buffer, so the call returns with 'a' queued until CTS comes back.
  Call(fossil::kSendWait, 'a');
  EXPECT_TRUE(line.sent.empty());
  line.modem.cts = true;
  t.machine.Pump();
  EXPECT_EQ(line.Take(), "a");
}

struct ParameterCase {
  uint8_t parameters;
  uint32_t baud;
  char parity;
  uint8_t dataBits;
  uint8_t stopBits;
};

TEST(FossilParameters, TheLineParameterByte) {
  // The rate code is the top three bits: 0 and 1 stand for 19200 and 38400, while 2 to 7 climb
  // from 300 to 9600. So 0x4C, 010 01 1 00, is 300 baud, odd parity, two stop bits and 5 data
  // bits.
  const ParameterCase cases[] = {
      {0xBA, 2400, 'E', 7, 1}, {0x23, 38400, 'N', 8, 1}, {0xE3, 9600, 'N', 8, 1},
      {0x03, 19200, 'N', 8, 1}, {0x4C, 300, 'O', 5, 2},  {0x93, 1200, 'N', 8, 1},
  };
  for (const ParameterCase& c : cases) {
    // The cast makes the trace print a number; a uint8_t would come out as a character.
    SCOPED_TRACE(static_cast<int>(c.parameters));
    const LineSettings s = FossilLineSettings(c.parameters);
    EXPECT_EQ(s.baud, c.baud);
    EXPECT_EQ(s.parity, c.parity);
    EXPECT_EQ(s.dataBits, c.dataBits);
    EXPECT_EQ(s.stopBits, c.stopBits);
  }
  EXPECT_EQ(FossilBaudCodeFor(57600), 1);   // the fastest it knows
  EXPECT_EQ(FossilBaudCodeFor(14400), 7);   // the nearest below
  EXPECT_EQ(FossilBaudCodeFor(19200), 0);
  // A rate below the slowest one known gets the code of that slowest, 300.
  EXPECT_EQ(FossilBaudCodeFor(110), 2);
}

}  // namespace
}  // namespace korva::pc
