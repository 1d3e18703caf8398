// The data path of a UART port against the UART models on a scripted line: the interrupt
// handler filling the input ring and draining the output ring, the error and overflow
// reports, and XON/XOFF and modem-line flow control.
#include "comm/uart_service.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "comm/uart_rig.h"

namespace korva::comm {
namespace {

using pc::UartModel;
namespace reg = pc::uart;

constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;

class UartServiceTest : public test::UartRig {
 protected:
  void SetUp() override {
    UartRig::SetUp();
    AddChip(UartModel::k16550A);
  }
  uint16_t ReadOne(uint8_t& c) {
    serial.driver.ReadChar(port, c);
    return serial.asyncStatus;
  }
};

struct PathCase {
  UartModel model;
  uint8_t fcr;  // how the BBS left the FIFO; 0: off
};

// Every chip, with and without its FIFO: what the caller types waits in the ring in order,
// and what the door writes reaches the caller, however much of it there is.
TEST_F(UartServiceTest, BytesPassBothWaysOnEveryChip) {
  const PathCase cases[] = {
      {UartModel::k8250B, 0},    {UartModel::k16450, 0},     {UartModel::k16550, 0xC1},
      {UartModel::k16550A, 0},   {UartModel::k16550A, 0xC1}, {UartModel::k16550A, 0x81},
      {UartModel::k16550A, 0x01},
  };
  std::string text;
  for (int i = 0; i < 300; ++i) text.push_back(static_cast<char>('!' + i % 90));
  for (const PathCase& c : cases) {
    SCOPED_TRACE(testing::Message() << pc::UartModelName(c.model) << " fcr " << int(c.fcr));
    if (port != nullptr) serial.driver.ClosePort(port);
    machine.RemoveUart(*chip);
    AddChip(c.model);
    if (c.fcr != 0) SetReg(reg::kFcr, c.fcr);
    Open(0);

    Arrive("hello, world");  // fewer than a trigger level: the character time-out takes them
    EXPECT_TRUE(serial.driver.CharReady(port));
    // The handler took every byte, so the chip shows none waiting; the ring does.
    EXPECT_EQ(serial.driver.ReadLineStatus(port) & 0x01, 0);
    EXPECT_TRUE(serial.DataWaiting(port));
    EXPECT_EQ(ReadAll(), "hello, world");
    EXPECT_FALSE(serial.DataWaiting(port));

    Arrive(text);
    EXPECT_EQ(ReadAll(), text);

    Write(text);
    EXPECT_EQ(line.Take(), text);
    EXPECT_EQ(port->outCount, 0);
    EXPECT_TRUE(port->txIdle);
    EXPECT_FALSE(port->threArmed);
    EXPECT_EQ(Reg(reg::kIer), 0x0D);  // the transmit interrupt is off again
    EXPECT_EQ(machine.pics.InServiceRegister(0), 0);
  }
}

// A door takes its keys from the ring, polling the keyboard between them; the keys already in
// the ring are worked off without an idle step, and only then does the machine sleep.
TEST_F(UartServiceTest, TypedAheadKeysInTheRingNeverWaitForTheClock) {
  Open(0);
  Arrive(std::string(300, 'x') + "q");
  const int64_t start = rig.clock.NowMicros();
  std::string got;
  int polls = 0;
  while (got.empty() || got.back() != 'q') {
    uint8_t c = 0;
    if (serial.driver.CharReady(port)) {
      serial.driver.ReadChar(port, c);
      got.push_back(static_cast<char>(c));
    }
    for (int i = 0; i < 3; ++i) machine.crt.KeyPressed();  // the status checks of a pass
    ASSERT_LT(++polls, 10'000);
  }
  EXPECT_EQ(got.size(), 301u);
  EXPECT_EQ(machine.idleSteps, 0u);
  EXPECT_EQ(rig.clock.NowMicros(), start);
  // Nothing more to do: the empty polls idle again, soon.
  while (machine.idleSteps == 0 && polls < 20'000) {
    machine.crt.KeyPressed();
    ++polls;
  }
  EXPECT_EQ(machine.idleSteps, 1u);
}

TEST_F(UartServiceTest, TheInputRingDropsThe2049thCharacter) {
  Open(0);
  std::string text;
  for (int i = 0; i < 2049; ++i) text.push_back(static_cast<char>('a' + i % 26));
  Arrive(text);
  EXPECT_EQ(port->inCount, 2048);
  EXPECT_EQ(port->overflowCount, 1);
  uint16_t inFree = 1, outFree = 0, inUsed = 0, outUsed = 1;
  serial.driver.BufferStatus(port, inFree, outFree, inUsed, outUsed);
  EXPECT_EQ(std::tie(inFree, outFree, inUsed, outUsed),
            std::make_tuple(uint16_t{0}, uint16_t{2078}, uint16_t{2048}, uint16_t{0}));

  uint8_t c = 0;
  EXPECT_EQ(ReadOne(c), status::kBufferFull);
  EXPECT_EQ(c, 'a');  // the oldest, delivered with the report
  EXPECT_EQ(ReadOne(c), status::kOk);
  EXPECT_EQ(c, 'b');
  std::string rest = ReadAll();
  EXPECT_EQ(rest, text.substr(2, 2046));
  // Room again: the ring takes the next characters in order.
  Arrive("xyz");
  EXPECT_EQ(ReadAll(), "xyz");
}

TEST_F(UartServiceTest, ReadCharOnAnEmptyRing) {
  Open(0);
  uint8_t c = 0;
  EXPECT_EQ(ReadOne(c), status::kNoCharWaitingUart);
  EXPECT_EQ(c, 0xFF);
  EXPECT_FALSE(serial.driver.CharReady(port));
}

struct ErrorCase {
  uint8_t errors;
  uint16_t status;
};

// The handler gathers the line status; the next read reports the worst error once.
TEST_F(UartServiceTest, LineErrorsAreReportedOnceInOrderOfPrecedence) {
  const ErrorCase cases[] = {
      {pc::line_error::kOverrun | pc::line_error::kParity | pc::line_error::kFraming,
       status::kOverrun},
      {pc::line_error::kParity | pc::line_error::kFraming, status::kParityError},
      {pc::line_error::kFraming, status::kFramingError},
      {pc::line_error::kParity, status::kParityError},
      {pc::line_error::kOverrun, status::kOverrun},
  };
  for (bool fifo : {false, true}) {
    if (port != nullptr) serial.driver.ClosePort(port);
    SetReg(reg::kFcr, fifo ? 0xC1 : 0x00);
    Open(0);
    for (const ErrorCase& c : cases) {
      SCOPED_TRACE(testing::Message() << "fifo " << fifo << " errors " << int(c.errors));
      line.TypeWithErrors('e', c.errors);
      Arrive("ok");
      uint8_t got = 0;
      EXPECT_EQ(ReadOne(got), c.status);
      EXPECT_EQ(got, 'e');  // still delivered
      EXPECT_EQ(port->lineStatus & 0x0E, 0);
      EXPECT_EQ(ReadAll(), "ok");
    }
  }
}

// The line status image is what ReadChar reports from: a fresh reading replaces it.
TEST_F(UartServiceTest, AFreshLineStatusReadingReplacesGatheredErrors) {
  Open(0);
  line.TypeWithErrors('p', pc::line_error::kParity);
  Arrive("");
  ASSERT_NE(port->lineStatus & 0x04, 0);
  serial.driver.ReadLineStatus(port);
  EXPECT_EQ(ReadAll(), "p");
}

TEST_F(UartServiceTest, AFullOutputRingRefusesTheCharacterAndLosesNothingElse) {
  Open(0, 2048, 100);
  line.accepting = false;  // a caller who stops reading
  std::string text;
  for (int i = 0; i < 100; ++i) text.push_back(static_cast<char>('A' + i % 26));
  for (size_t i = 0; i < text.size(); ++i) {
    ASSERT_TRUE(serial.driver.TransmitReady(port)) << i;
    serial.driver.WriteChar(port, static_cast<uint8_t>(text[i]));
    ASSERT_EQ(serial.asyncStatus, status::kOk);
    machine.Pump();  // time passes; CTS drops, nothing is sent, nothing hangs
  }
  // One byte is in the chip; the ring has room for one more.
  EXPECT_EQ(port->outCount, 99);
  serial.driver.WriteChar(port, '!');
  EXPECT_EQ(port->outCount, 100);
  EXPECT_FALSE(serial.driver.TransmitReady(port));
  serial.driver.WriteChar(port, '?');
  EXPECT_EQ(serial.asyncStatus, status::kBufferFull);
  EXPECT_EQ(port->outCount, 100);

  line.accepting = true;
  machine.Pump();
  EXPECT_EQ(line.Take(), text + "!");
  EXPECT_TRUE(serial.driver.TransmitReady(port));
  EXPECT_TRUE(port->txIdle);
}

TEST_F(UartServiceTest, FlushOutputDropsWhatWaitsButNotTheByteInTheChip) {
  Open(0);
  line.accepting = false;
  Write("abcdef");
  serial.driver.FlushBuffers(port, false, true);
  EXPECT_EQ(port->outCount, 0);
  line.accepting = true;
  machine.Pump();
  EXPECT_EQ(line.Take(), "a");
  Write("gh");
  EXPECT_EQ(line.Take(), "gh");
}

TEST_F(UartServiceTest, TheRemotesXoffHoldsSendingAfterTheByteInProgress) {
  Open(0);
  serial.driver.SetSoftwareFlow(port, true, 0, 0, 0x02);
  ASSERT_EQ(serial.asyncStatus, 0);
  line.accepting = false;
  Write("abc");  // 'a' is in the chip
  Arrive(std::string(1, kXoff));
  EXPECT_EQ(port->inCount, 0);  // not stored
  EXPECT_EQ(serial.driver.SoftwareFlowState(port), 2);
  line.accepting = true;
  machine.Pump();
  EXPECT_EQ(line.Take(), "a");
  EXPECT_EQ(port->txFlowState, 2);
  Write("d");
  machine.Pump();
  EXPECT_EQ(line.Take(), "");

  Arrive(std::string("x") + kXon + "y");
  EXPECT_EQ(line.Take(), "bcd");
  EXPECT_EQ(ReadAll(), "xy");
  EXPECT_EQ(serial.driver.SoftwareFlowState(port), 1);
}

// The remote's XON comes while an XOFF of ours is still in the chip, with the transmitter held
// and its interrupt still armed (the 8250B keeps it so): the THR-empty interrupt after our
// XOFF carries on sending.
TEST_F(UartServiceTest, AnXonWhileOurXoffIsInTheChipResumesSending) {
  machine.RemoveUart(*chip);
  AddChip(UartModel::k8250B);
  Open(0);
  serial.driver.SetSoftwareFlow(port, true, 10, 10, 0x03);
  line.accepting = false;
  Write("abc");  // 'a' is in the chip
  Arrive(std::string(1, kXoff));
  line.accepting = true;
  machine.Pump();
  ASSERT_EQ(line.Take(), "a");
  ASSERT_EQ(port->txFlowState, 2);
  ASSERT_TRUE(port->threArmed);

  Arrive(std::string(11, 'x') + kXon);
  EXPECT_TRUE(port->xoffSent);
  EXPECT_EQ(line.Take(), std::string(1, kXoff) + "bc");
  EXPECT_EQ(port->outCount, 0);
}

TEST_F(UartServiceTest, HoldingTheRemoteWithXoffAt1501AndXonBelow500) {
  Open(0);
  serial.driver.SetSoftwareFlow(port, true, 1500, 500, 0x01);
  Arrive(std::string(1500, 'x'));
  EXPECT_EQ(line.Take(), "");
  Arrive("y");
  EXPECT_EQ(line.Take(), std::string(1, kXoff));
  EXPECT_EQ(serial.driver.SoftwareFlowState(port), 3);
  Arrive(std::string(20, 'z'));  // once only, and the characters are still stored
  EXPECT_EQ(line.Take(), "");
  EXPECT_EQ(port->inCount, 1521);

  uint8_t c = 0;
  while (port->inCount > 500) ASSERT_EQ(ReadOne(c), 0);
  EXPECT_EQ(line.Take(), "");
  ASSERT_EQ(ReadOne(c), 0);
  EXPECT_EQ(line.Take(), std::string(1, kXon));
  while (port->inCount > 0) ASSERT_EQ(ReadOne(c), 0);
  EXPECT_EQ(line.Take(), "");
  EXPECT_EQ(serial.driver.SoftwareFlowState(port), 1);
}

// Our XOFF waits behind a byte that the line does not take yet: the machine idles meanwhile,
// and the XOFF follows as soon as the host drains the line.
TEST_F(UartServiceTest, AFlowCharacterWaitsIdlingForTheByteAhead) {
  Open(0);
  serial.driver.SetSoftwareFlow(port, true, 10, 10, 0x01);
  line.accepting = false;
  Write("a");
  const uint64_t idleAtStart = machine.idleSteps;
  machine.AddPump([&] {
    if (machine.idleSteps - idleAtStart == 5) line.accepting = true;
  });
  Arrive(std::string(11, 'x'));
  EXPECT_EQ(machine.idleSteps - idleAtStart, 5u);
  EXPECT_EQ(line.Take(), std::string("a") + kXoff);
  EXPECT_EQ(port->inCount, 11);
}

// The XON owed after a read goes straight to the chip. DSR coming back between its THRE test and
// its write starts the held byte from the handler: the XON must not overwrite it.
TEST_F(UartServiceTest, AnXonAfterAReadNeverOverwritesADataByte) {
  machine.RemoveUart(*chip);
  AddChip(UartModel::k16450);
  Open(0);
  serial.driver.SetHardwareFlow(port, true, 0, 0, 0x04);
  serial.driver.SetSoftwareFlow(port, true, 10, 10, 0x01);
  line.modem.dsr = false;
  machine.Pump();
  Write("D");
  ASSERT_EQ(port->txFlowState, 1);
  Arrive(std::string(11, 'x'));
  ASSERT_EQ(line.Take(), std::string(1, kXoff));
  uint8_t c = 0;
  ASSERT_EQ(ReadOne(c), 0);
  line.modem.dsr = true;  // seen at the next instruction boundary
  line.accepting = false;  // what reaches the chip stays there for a few pumps
  int pumps = 0;
  machine.AddPump([&] {
    if (++pumps == 3) line.accepting = true;
  });
  ASSERT_EQ(ReadOne(c), 0);
  for (int i = 0; i < 4; ++i) machine.Pump();
  EXPECT_EQ(line.Take(), std::string(1, kXon) + "D");
  EXPECT_EQ(port->outCount, 0);
}

// A wait for THRE with interrupts off reads the LSR: a receive error it finds is reported all
// the same, by the next read.
TEST_F(UartServiceTest, ALineErrorSeenWhileWaitingToSendIsKept) {
  machine.RemoveUart(*chip);
  AddChip(UartModel::k16450);
  Open(0);
  serial.driver.SetSoftwareFlow(port, true, 10, 10, 0x01);
  line.accepting = false;
  Write("a");  // stays in the chip: our XOFF has to wait behind it
  const uint64_t idleAtStart = machine.idleSteps;
  machine.AddPump([&] {
    if (machine.idleSteps - idleAtStart == 2) line.TypeWithErrors('p', pc::line_error::kParity);
    if (machine.idleSteps - idleAtStart == 4) line.accepting = true;
  });
  Arrive(std::string(11, 'x'));
  ASSERT_EQ(line.Take(), std::string("a") + kXoff);
  std::vector<uint16_t> codes;
  std::string got;
  while (serial.driver.CharReady(port)) {
    uint8_t c = 0;
    codes.push_back(ReadOne(c));
    got += static_cast<char>(c);
  }
  EXPECT_EQ(got, std::string(11, 'x') + "p");
  EXPECT_EQ(std::count(codes.begin(), codes.end(), status::kParityError), 1);
}

// Our XOFF still in an 8250B, the remote's XOFF holding the rest: a release through
// SetFlowChars sends what waits once the chip is free, without another WriteChar. (A line that
// keeps CTS up while it takes nothing: no modem interrupt comes to start it instead.)
TEST_F(UartServiceTest, AReleaseWhileOurXoffIsInTheChipRestartsSending) {
  struct SteadyCtsLine : pc::ScriptedLine {
    pc::ModemLines Modem() override { return modem; }
  } steady;
  machine.RemoveUart(*chip);
  chip = &machine.AddUart(0x3F8, 4, UartModel::k8250B, steady);
  chip->Preset(38400);
  Open(0);
  serial.driver.SetSoftwareFlow(port, true, 10, 10, 0x03);
  steady.accepting = false;
  Write("abc");
  steady.Type(std::string(1, kXoff));
  machine.Pump();
  steady.accepting = true;
  machine.Pump();
  ASSERT_EQ(steady.Take(), "a");
  steady.accepting = false;
  steady.Type(std::string(11, 'x'));  // our XOFF goes to the chip and stays there
  machine.Pump();
  ASSERT_TRUE(port->xoffSent);
  ASSERT_FALSE(port->txIdle);
  serial.driver.SetFlowChars(port, kXon, kXoff, true);
  steady.accepting = true;
  machine.Pump();
  machine.Pump();
  EXPECT_EQ(steady.Take(), std::string(1, kXoff) + "bc");
  EXPECT_EQ(port->outCount, 0);
  serial.driver.ClosePort(port);
  machine.RemoveUart(*chip);
  chip = nullptr;
}

TEST_F(UartServiceTest, FlushingTheInputWhileAnXonIsOwedSendsItThroughTheRing) {
  Open(0);
  serial.driver.SetSoftwareFlow(port, true, 100, 50, 0x01);
  Arrive(std::string(101, 'x'));
  ASSERT_EQ(line.Take(), std::string(1, kXoff));
  serial.FlushInput(port);
  EXPECT_EQ(port->inCount, 0);
  EXPECT_FALSE(port->xoffSent);
  EXPECT_EQ(line.Take(), std::string(1, kXon));
  Arrive("after");
  EXPECT_EQ(ReadAll(), "after");
  EXPECT_EQ(line.Take(), "");
}

struct ThresholdCase {
  uint16_t stopAt, resumeAt, options;
  uint16_t status;
};

TEST_F(UartServiceTest, FlowThresholdsAreChecked) {
  Open(0, 1000, 100);
  const ThresholdCase software[] = {
      {10, 10, 0x01, 0},     {1000, 999, 0x01, 0},        {9, 9, 0x01, status::kFlowThresholds},
      {1001, 10, 0x01, status::kFlowThresholds},          {100, 101, 0x01, status::kFlowThresholds},
      {100, 9, 0x01, status::kFlowThresholds},            {0, 0, 0x02, 0},
  };
  for (const ThresholdCase& c : software) {
    SCOPED_TRACE(testing::Message() << "software " << c.stopAt << " " << c.resumeAt);
    serial.driver.SetSoftwareFlow(port, true, c.stopAt, c.resumeAt, c.options);
    EXPECT_EQ(serial.asyncStatus, c.status);
    EXPECT_EQ(port->swFlowOpts, c.status == 0 ? c.options : 0);
    serial.driver.SetSoftwareFlow(port, false, 0, 0, 0);
  }
  const ThresholdCase hardware[] = {
      {10, 10, 0x02, 0},      {0, 0, 0x08, 0},                    {0, 0, 0, status::kBadPeekOrFlow},
      {9, 9, 0x01, status::kFlowThresholds},                      {1001, 10, 0x02, status::kFlowThresholds},
      {100, 101, 0x03, status::kFlowThresholds},
  };
  for (const ThresholdCase& c : hardware) {
    SCOPED_TRACE(testing::Message() << "hardware " << c.stopAt << " " << c.resumeAt << " "
                                    << c.options);
    serial.driver.SetHardwareFlow(port, true, c.stopAt, c.resumeAt, c.options);
    EXPECT_EQ(serial.asyncStatus, c.status);
    EXPECT_EQ(serial.driver.HardwareFlowState(port), c.status == 0 ? 1 : 0);
    serial.driver.SetHardwareFlow(port, false, 0, 0, 0);
  }
}

TEST_F(UartServiceTest, CtsHoldsSendingUntilItComesBack) {
  Open(0);
  serial.driver.SetHardwareFlow(port, true, 0, 0, 0x08);
  line.modem.cts = false;
  machine.Pump();
  Write("abc");
  machine.Pump();
  EXPECT_EQ(line.Take(), "");
  EXPECT_EQ(serial.driver.HardwareFlowState(port), 2);
  line.modem.cts = true;
  machine.Pump();
  EXPECT_EQ(line.Take(), "abc");
  EXPECT_EQ(serial.driver.HardwareFlowState(port), 1);

  // Sending on CTS low instead, and on DSR as well.
  serial.driver.SetHardwareFlow(port, true, 0, 0, 0x08 | 0x80 | 0x04);
  Write("d");
  EXPECT_EQ(line.Take(), "");
  line.modem.cts = false;
  machine.Pump();
  EXPECT_EQ(line.Take(), "d");
}

// A caller who stops reading drops CTS; with CTS watched, the door's output waits in the ring
// and goes out whole when the caller reads again.
TEST_F(UartServiceTest, ACallerWhoStopsReadingHoldsTheOutputWithoutLoss) {
  Open(0);
  serial.driver.SetHardwareFlow(port, true, 0, 0, 0x08);
  line.acceptLimit = 5;
  std::string text;
  for (int i = 0; i < 500; ++i) text.push_back(static_cast<char>('a' + i % 26));
  Write(text);
  for (int i = 0; i < 10; ++i) machine.Pump();
  EXPECT_EQ(line.sent, text.substr(0, 5));
  EXPECT_EQ(port->txFlowState, 1);
  line.acceptLimit = -1;
  machine.Pump();
  EXPECT_EQ(line.Take(), text);
}

struct HoldCase {
  const char* what;
  uint16_t options;
  bool heldDtr, heldRts;  // the levels while the remote is held
};

TEST_F(UartServiceTest, HoldingTheRemoteWithTheModemLines) {
  const HoldCase cases[] = {
      {"RTS", 0x02, true, false},
      {"DTR", 0x01, false, true},
      {"both", 0x03, false, false},
      {"RTS released low", 0x02 | 0x20, true, true},
  };
  for (bool flush : {false, true}) {
    for (const HoldCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << (flush ? ", flushed" : ", read"));
      if (port != nullptr) serial.driver.ClosePort(port);
      SetReg(reg::kMcr, (c.options & 0x20) != 0 ? 0x09 : 0x0B);
      Open(0);
      const bool releasedDtr = line.dtr, releasedRts = line.rts;
      serial.driver.SetHardwareFlow(port, true, 100, 50, c.options);
      Arrive(std::string(100, 'x'));
      EXPECT_FALSE(port->rxHeld);
      Arrive("y");
      EXPECT_TRUE(port->rxHeld);
      EXPECT_EQ(std::tie(line.dtr, line.rts), std::tie(c.heldDtr, c.heldRts));
      EXPECT_EQ(serial.driver.HardwareFlowState(port), 3);
      if (flush) {
        serial.FlushInput(port);
      } else {
        uint8_t ch = 0;
        while (port->inCount >= 50) ASSERT_EQ(ReadOne(ch), 0);
      }
      EXPECT_FALSE(port->rxHeld);
      EXPECT_EQ(std::tie(line.dtr, line.rts), std::tie(releasedDtr, releasedRts));
      EXPECT_EQ(Reg(reg::kMcr) & 0x08, 0x08);
    }
  }
}

TEST_F(UartServiceTest, PeekChar) {
  Open(0, 10, 10);
  Arrive("abcdefgh");
  uint8_t c = 0;
  for (int i = 0; i < 6; ++i) ASSERT_EQ(ReadOne(c), 0);
  Arrive("ijklmn");  // the ring wraps: "ghijklmn" wait
  struct Case {
    uint16_t n;
    uint16_t status;
    uint8_t c;
  };
  const Case cases[] = {
      {1, 0, 'g'},   {2, 0, 'h'}, {5, 0, 'k'}, {8, 0, 'n'},  // the newest
      {9, status::kNoCharWaitingUart, 0xFF},
      {10, status::kNoCharWaitingUart, 0xFF},
      {11, status::kBadPeekOrFlow, 0x5A},  // beyond the ring
      {0, status::kBadPeekOrFlow, 0x5A},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.n);
    c = 0x5A;
    serial.driver.PeekChar(port, c, k.n);
    EXPECT_EQ(serial.asyncStatus, k.status);
    EXPECT_EQ(c, k.c);
  }
  EXPECT_EQ(port->inCount, 8);
  EXPECT_EQ(ReadAll(), "ghijklmn");
}

TEST_F(UartServiceTest, FlowCharacters) {
  Open(0);
  serial.driver.SetSoftwareFlow(port, true, 0, 0, 0x02);
  serial.driver.SetFlowChars(port, 'A', 'A', false);  // equal: nothing changes
  EXPECT_EQ(std::tie(port->xonChar, port->xoffChar), std::make_tuple(uint8_t{0x11}, uint8_t{0x13}));
  serial.driver.SetFlowChars(port, 'Q', 'S', false);
  Arrive("S");
  Write("held");
  EXPECT_EQ(line.Take(), "");
  Arrive(std::string(1, kXon) + std::string(1, kXoff));  // now ordinary characters
  EXPECT_EQ(ReadAll(), std::string(1, kXon) + std::string(1, kXoff));
  EXPECT_EQ(line.Take(), "");
  serial.asyncStatus = 77;
  serial.driver.SetFlowChars(port, 'Q', 'S', true);  // release
  EXPECT_EQ(serial.asyncStatus, 77);
  EXPECT_EQ(line.Take(), "held");
}

// Without an IER rewrite a condition still pending at the EOI would raise no new edge; the
// 8250B is left without it, as it would lose the THR-empty interrupt.
TEST_F(UartServiceTest, The8250BHandlerEndsWithoutTheIerRewrite) {
  struct Spy : pc::IoDevice {
    pc::Uart* chip = nullptr;
    std::vector<uint8_t> ierWrites;
    uint8_t In(uint16_t p) override { return chip->In(p); }
    void Out(uint16_t p, uint8_t v) override {
      ierWrites.push_back(v);
      chip->Out(p, v);
    }
  };
  for (UartModel model : {UartModel::k8250B, UartModel::k16450, UartModel::k16550A}) {
    SCOPED_TRACE(pc::UartModelName(model));
    if (port != nullptr) serial.driver.ClosePort(port);
    machine.RemoveUart(*chip);
    AddChip(model);
    Open(0);
    Spy spy;
    spy.chip = chip;
    machine.bus.Attach(0x3F9, 1, spy);
    Arrive("r");
    const std::vector<uint8_t> rewrite = {0x00, 0x0D};
    EXPECT_EQ(spy.ierWrites, model == UartModel::k8250B ? std::vector<uint8_t>{} : rewrite);
    spy.ierWrites.clear();
    Write("w");
    EXPECT_EQ(line.Take(), "w");
    EXPECT_EQ(ReadAll(), "r");
    machine.bus.Detach(spy);
  }
}

TEST_F(UartServiceTest, StartTransmitWithNothingQueuedSendsNothing) {
  Open(0);
  serial.driver.StartTransmit(port);
  EXPECT_EQ(line.Take(), "");
  EXPECT_EQ(port->outCount, 0);
  EXPECT_TRUE(port->txIdle);
}

}  // namespace
}  // namespace korva::comm
