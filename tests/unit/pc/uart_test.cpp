// The UART models at register level, on a scripted line, through the port bus and the 8259s.
#include "pc/uart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/scripted_line.h"
#include "test_machine.h"

namespace korva::pc {
namespace {

using namespace uart;

struct Rig {
  explicit Rig(UartModel model, uint16_t base = 0x3F8, uint8_t irq = 4)
      : uart(t.machine.AddUart(base, irq, model, line)) {}

  uint8_t In(uint8_t offset) { return t.machine.bus.In(uart.Base() + offset); }
  void Out(uint8_t offset, uint8_t value) { t.machine.bus.Out(uart.Base() + offset, value); }
  // The IIR without its FIFO bits.
  uint8_t Id() { return In(kIir) & 0x0F; }
  // Everything waiting in the receiver and the line, read as a polling program does: time
  // passes (a pump) whenever it finds the receiver empty, until that brings nothing more.
  std::string Drain() {
    std::string got;
    for (;;) {
      if ((In(kLsr) & kLsrDataReady) == 0) t.machine.Pump();
      if ((In(kLsr) & kLsrDataReady) == 0) return got;
      got += static_cast<char>(In(kRbr));
    }
  }

  ScriptedLine line;
  test::TestMachine t;
  Uart& uart;
};

std::string ModelName(const ::testing::TestParamInfo<UartModel>& info) {
  return "Uart" + std::string(UartModelName(info.param));
}

const std::vector<UartModel> kAllModels{UartModel::k8250B, UartModel::k16450, UartModel::k16550,
                                        UartModel::k16550A};
const std::vector<UartModel> kFifoModels{UartModel::k16550, UartModel::k16550A};

class EveryUart : public ::testing::TestWithParam<UartModel> {};
class FifoUart : public ::testing::TestWithParam<UartModel> {};

// What each chip answers to the probes a driver makes: the scratch register, the FIFO enable,
// and the bits that must read 0 on any 8250-family part.
TEST(UartIdentity, EachChipAnswersTheProbesAsItsPart) {
  struct Case {
    UartModel model;
    uint8_t scratchReadBack;  // after writing 0xF0
    uint8_t fifoBits;         // IIR bits 0xC0 after FCR 0xC1
  };
  const Case cases[] = {
      {UartModel::k8250B, 0xFF, 0x00},
      {UartModel::k16450, 0xF0, 0x00},
      {UartModel::k16550, 0xF0, 0x80},
      {UartModel::k16550A, 0xF0, 0xC0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(UartModelName(c.model)));
    Rig r(c.model);
    r.Out(kScr, 0xF0);
    EXPECT_EQ(r.In(kScr), c.scratchReadBack);
    r.Out(kIer, 0xFF);
    r.Out(kMcr, 0xE3);
    EXPECT_EQ(r.In(kIer), 0x0F);
    EXPECT_EQ(r.In(kMcr), 0x03);
    EXPECT_EQ(r.In(kIir) & 0x30, 0);
    r.Out(kIer, 0);
    EXPECT_EQ(r.In(kIir), kIirNone);
    r.Out(kFcr, 0xC1);
    EXPECT_EQ(r.In(kIir) & 0xC0, c.fifoBits);
    // Off again as a probe leaves a FIFO it found off.
    r.Out(kFcr, 0x01);
    r.Out(kFcr, 0x00);
    EXPECT_EQ(r.In(kIir), kIirNone);
  }
  EXPECT_EQ(UartModelFromName("16550a"), UartModel::k16550A);
  EXPECT_EQ(UartModelFromName("8250"), std::nullopt);
}

TEST(UartIdentity, ComTableAndBiosList) {
  EXPECT_EQ(kComPorts[0].base, 0x3F8);
  EXPECT_EQ(kComPorts[7].base, 0x5228);
  EXPECT_EQ(kComPorts[2].irq, 4);
  ScriptedLine a, b;
  test::TestMachine t;
  Memory& m = t.machine.memory;
  const uint16_t equipmentBefore = m.Read16(kEquipmentAddr);
  Uart& com4 = t.machine.AddUart(0x2E8, 3, UartModel::k16550A, a);
  t.machine.AddUart(0x3F8, 4, UartModel::k16550A, b);
  // In the order the BIOS probes, packed: COM1's address first, then COM4's.
  EXPECT_EQ(m.Read16(kBiosDataArea + 0), 0x3F8);
  EXPECT_EQ(m.Read16(kBiosDataArea + 2), 0x2E8);
  EXPECT_EQ(m.Read16(kBiosDataArea + 4), 0);
  EXPECT_EQ((m.Read16(kEquipmentAddr) >> 9) & 7, 2);
  EXPECT_EQ(m.Read16(kEquipmentAddr) & 0xF1FF, equipmentBefore & 0xF1FF);
  t.machine.RemoveUart(com4);
  EXPECT_EQ(m.Read16(kBiosDataArea + 2), 0);
  EXPECT_EQ((m.Read16(kEquipmentAddr) >> 9) & 7, 1);
  EXPECT_EQ(t.machine.bus.In(0x2E8 + kLsr), 0xFF);  // nobody answers there any more
}

TEST_P(EveryUart, DivisorLatchAndFormatReachTheLine) {
  Rig r(GetParam());
  r.Out(kIer, 0x05);
  r.Out(kLcr, kLcrDlab);
  r.Out(kRbr, 0x03);  // DLL
  r.Out(kIer, 0x00);  // DLM
  EXPECT_EQ(r.In(kRbr), 0x03);
  EXPECT_EQ(r.In(kIer), 0x00);
  EXPECT_EQ(r.line.settings.baud, 0u);  // nothing handed while the latch is open
  struct Case {
    uint8_t lcr;
    uint8_t dataBits;
    char parity;
    uint8_t stopBits;
  };
  const Case cases[] = {
      {0x03, 8, 'N', 1}, {0x1B, 8, 'E', 1}, {0x0A, 7, 'O', 1},
      {0x2B, 8, 'M', 1}, {0x3B, 8, 'S', 1}, {0x07, 8, 'N', 2}, {0x00, 5, 'N', 1},
  };
  for (const Case& c : cases) {
    r.Out(kLcr, c.lcr);
    EXPECT_EQ(r.In(kLcr), c.lcr);
    EXPECT_EQ(r.line.settings.baud, 38400u);
    EXPECT_EQ(r.line.settings.dataBits, c.dataBits);
    EXPECT_EQ(r.line.settings.parity, c.parity);
    EXPECT_EQ(r.line.settings.stopBits, c.stopBits);
  }
  EXPECT_EQ(r.In(kIer), 0x05);  // DLAB closed: the IER again
  r.Out(kLcr, kLcrDlab);
  r.Out(kRbr, 0x80);
  r.Out(kIer, 0x01);  // 384: 300 baud
  r.Out(kLcr, 0x03);
  EXPECT_EQ(r.line.settings.baud, 300u);

  r.uart.Preset(19200);
  EXPECT_EQ(r.line.settings.baud, 19200u);
  EXPECT_TRUE(r.line.dtr && r.line.rts);
  EXPECT_EQ(r.In(kMcr), kMcrDtr | kMcrRts | kMcrOut2);
}

// Line status above received data above THR empty above modem status; each cleared by its own
// action, and the next one shows.
TEST_P(EveryUart, InterruptPriorityAndClearing) {
  const UartModel model = GetParam();
  for (bool fifo : {false, true}) {
    if (fifo && model != UartModel::k16550 && model != UartModel::k16550A) continue;
    SCOPED_TRACE(fifo ? "FIFO" : "no FIFO");
    Rig r(model);
    const uint8_t fifoBits = !fifo ? 0 : model == UartModel::k16550A ? 0xC0 : 0x80;
    if (fifo) r.Out(kFcr, 0x07);  // trigger level 1
    r.In(kMsr);
    r.line.TypeWithErrors('x', line_error::kParity);
    r.line.modem.cts = false;
    r.Out(kMcr, kMcrOut2);
    r.Out(kIer, kIerMask);  // THR empty: raised as it is enabled
    r.t.machine.Pump();     // the byte comes in
    EXPECT_TRUE(r.uart.IrqLine());
    EXPECT_EQ(r.In(kIir), fifoBits | kIirLineStatus);
    EXPECT_EQ(r.In(kLsr) & 0x7F, kLsrDataReady | kLsrParity | kLsrThrEmpty | kLsrTxEmpty);
    EXPECT_EQ(r.In(kIir), fifoBits | kIirRxData);
    EXPECT_EQ(r.In(kRbr), 'x');
    EXPECT_EQ(r.In(kIir), fifoBits | kIirThrEmpty);  // this read clears it
    EXPECT_EQ(r.In(kIir), fifoBits | kIirModem);
    EXPECT_EQ(r.In(kMsr), kMsrDeltaCts | kMsrDsr | kMsrDcd);
    EXPECT_EQ(r.In(kIir), fifoBits | kIirNone);
    EXPECT_FALSE(r.uart.IrqLine());
  }
}

TEST_P(EveryUart, LineStatusAndModemChangesClearOnRead) {
  Rig r(GetParam());
  r.In(kLsr);  // the program takes the port
  struct Case {
    uint8_t value;
    uint8_t errors;
    uint8_t lsrBits;
  };
  const Case cases[] = {
      {'o', line_error::kOverrun, kLsrOverrun},
      {'p', line_error::kParity, kLsrParity},
      {'f', line_error::kFraming, kLsrFraming},
      {0, line_error::kBreak, kLsrBreak},
      {'q', line_error::kParity | line_error::kFraming, kLsrParity | kLsrFraming},
  };
  for (const Case& c : cases) {
    r.line.TypeWithErrors(c.value, c.errors);
    r.t.machine.Pump();
    EXPECT_EQ(r.In(kLsr) & 0x1F, kLsrDataReady | c.lsrBits);
    EXPECT_EQ(r.In(kLsr) & 0x1F, kLsrDataReady);
    EXPECT_EQ(r.In(kRbr), c.value);
  }
  EXPECT_EQ(r.In(kRbr), 'q');  // an empty holding register still shows the last byte

  r.In(kMsr);
  struct ModemCase {
    bool ModemLines::*field;
    uint8_t delta;
  };
  const ModemCase modem[] = {
      {&ModemLines::cts, kMsrDeltaCts},
      {&ModemLines::dsr, kMsrDeltaDsr},
      {&ModemLines::dcd, kMsrDeltaDcd},
  };
  for (const ModemCase& c : modem) {
    r.line.modem.*c.field = !(r.line.modem.*c.field);
    r.t.machine.Pump();
    EXPECT_EQ(r.In(kMsr) & kMsrChanges, c.delta);
    EXPECT_EQ(r.In(kMsr) & kMsrChanges, 0);
  }
  EXPECT_EQ(r.In(kMsr), 0);  // all three now down
  r.line.modem.ri = true;
  r.t.machine.Pump();
  EXPECT_EQ(r.In(kMsr), kMsrRi);  // rising ring: no change bit
  r.line.modem.ri = false;
  r.t.machine.Pump();
  EXPECT_EQ(r.In(kMsr), kMsrRingEnded);
}

// A byte left unread from one pump to the next is overrun by the next one, which the holding
// register then shows; a reader that takes one byte each pump loses nothing.
TEST_P(EveryUart, OverrunWhenTheProgramLeavesBytesUnread) {
  {
    Rig r(GetParam());
    r.Out(kMcr, kMcrOut2);
    r.Out(kIer, kIerLineStatus);
    r.line.Type("abcd");
    r.t.machine.Pump();
    r.t.machine.Pump();
    EXPECT_FALSE(r.uart.IrqLine());  // one pump to the next: still in time
    r.t.machine.Pump();
    EXPECT_EQ(r.Id(), kIirLineStatus);
    EXPECT_EQ(r.In(kLsr) & (kLsrOverrun | kLsrDataReady), kLsrOverrun | kLsrDataReady);
    EXPECT_EQ(r.In(kLsr) & kLsrOverrun, 0);
    EXPECT_EQ(r.Drain(), "bcd");
  }
  {
    Rig r(GetParam());
    r.line.Type("abcd");
    std::string got;
    uint8_t seen = 0;
    for (int i = 0; i < 6; ++i) {
      r.t.machine.Pump();
      const uint8_t lsr = r.In(kLsr);
      seen |= lsr;
      if ((lsr & kLsrDataReady) != 0) got += static_cast<char>(r.In(kRbr));
    }
    EXPECT_EQ(got, "abcd");
    EXPECT_EQ(seen & kLsrOverrun, 0);
  }
}

// Until a program touches the UART, the caller's bytes wait in the line.
TEST_P(EveryUart, UntouchedItLeavesTheLineAlone) {
  Rig r(GetParam());
  r.line.Type("typed ahead");
  for (int i = 0; i < 4; ++i) r.t.machine.Pump();
  EXPECT_EQ(r.line.Pending(), 11u);
  EXPECT_EQ(r.In(kLsr) & (kLsrDataReady | kLsrOverrun), 0);
  EXPECT_EQ(r.Drain(), "typed ahead");
}

// Between pumps the receiver takes from the line only as the transmitter sends: no faster than
// characters move on the line. The accesses of a probe of the chip take nothing.
TEST_P(EveryUart, BetweenPumpsTheLineIsHeardOnlyWhileSending) {
  Rig r(GetParam());
  r.In(kLsr);
  r.line.Type("ab");
  for (int i = 0; i < 3; ++i) {
    r.Out(kScr, 0xF0);
    r.In(kIir);
    r.Out(kFcr, 0x01);
    r.Out(kFcr, 0x00);
  }
  EXPECT_EQ(r.In(kLsr) & kLsrDataReady, 0);
  EXPECT_EQ(r.line.Pending(), 2u);
  r.Out(kThr, 'x');  // leaves at the boundary: one character's time
  EXPECT_EQ(r.In(kLsr) & kLsrDataReady, kLsrDataReady);
  EXPECT_EQ(r.line.Pending(), 1u);
  EXPECT_EQ(r.In(kRbr), 'a');
  EXPECT_EQ(r.line.sent, "x");
}

// A detached UART leaves the line to whoever serves it: nothing taken, sent or overrun.
TEST_P(EveryUart, DetachedFromTheLineItTakesAndSendsNothing) {
  Rig r(GetParam());
  r.uart.SetLineDetached(true);
  r.line.Type("abc");
  r.Out(kThr, 'x');
  for (int i = 0; i < 4; ++i) r.t.machine.Pump();
  EXPECT_EQ(r.line.Pending(), 3u);
  EXPECT_EQ(r.line.sent, "");
  EXPECT_EQ(r.In(kLsr) & (kLsrDataReady | kLsrOverrun | kLsrThrEmpty), 0);
  r.line.modem.dcd = false;
  r.t.machine.Pump();
  EXPECT_EQ(r.In(kMsr) & (kMsrDcd | kMsrDeltaDcd), kMsrDeltaDcd);
  r.uart.SetLineDetached(false);
  r.t.machine.Pump();
  EXPECT_EQ(r.line.sent, "x");
  EXPECT_EQ(r.Drain(), "abc");
}

TEST_P(EveryUart, Out2GatesTheIrqLine) {
  Rig r(GetParam());
  r.Out(kIer, kIerRxData);
  r.line.Type("a");
  r.t.machine.Pump();
  EXPECT_EQ(r.Id(), kIirRxData);
  EXPECT_FALSE(r.uart.IrqLine());
  EXPECT_EQ(r.t.machine.pics.RequestRegister(0) & 0x10, 0);
  r.Out(kMcr, kMcrOut2 | kMcrDtr);
  EXPECT_TRUE(r.uart.IrqLine());
  EXPECT_EQ(r.t.machine.pics.RequestRegister(0) & 0x10, 0x10);
  r.Out(kMcr, kMcrDtr);
  EXPECT_FALSE(r.uart.IrqLine());
  EXPECT_EQ(r.t.machine.pics.RequestRegister(0) & 0x10, 0);
}

TEST_P(EveryUart, LoopbackFeedsTheOutputBack) {
  Rig r(GetParam());
  r.Out(kMcr, kMcrDtr | kMcrRts);
  EXPECT_TRUE(r.line.dtr);
  r.In(kMsr);
  r.Out(kMcr, kMcrLoopback | kMcrOut2 | kMcrOut1 | kMcrDtr);
  EXPECT_FALSE(r.line.dtr);  // the outputs are held inactive
  EXPECT_EQ(r.In(kMsr) & 0xF0, kMsrDsr | kMsrRi | kMsrDcd);
  r.Out(kIer, kIerRxData);
  r.Out(kThr, 'L');
  r.line.Type("z");  // the line is not heard in loopback
  EXPECT_EQ(r.Id(), kIirRxData);
  EXPECT_FALSE(r.uart.IrqLine());  // OUT2 does not reach the board in loopback
  EXPECT_EQ(r.Drain(), "L");
  EXPECT_EQ(r.line.sent, "");
  r.Out(kLcr, kLcrBreak);
  EXPECT_EQ(r.In(kLsr) & (kLsrBreak | kLsrDataReady), kLsrBreak | kLsrDataReady);
  EXPECT_EQ(r.line.breaks, 0);
  r.Out(kLcr, 0);
  r.In(kRbr);
  r.Out(kMcr, kMcrDtr);
  EXPECT_TRUE(r.line.dtr);
  EXPECT_EQ(r.Drain(), "z");
}

TEST_P(EveryUart, BreakAndControlLinesReachTheLine) {
  Rig r(GetParam());
  r.Out(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
  EXPECT_TRUE(r.line.dtr && r.line.rts);
  r.Out(kLcr, 0x03 | kLcrBreak);
  r.Out(kLcr, 0x03 | kLcrBreak);
  EXPECT_EQ(r.line.breaks, 1);
  r.Out(kLcr, 0x03);
  r.Out(kMcr, kMcrRts | kMcrOut2);
  EXPECT_EQ(r.line.hangUps, 1);
}

// THR empty: raised by enabling it while empty and by the transmitter emptying; cleared by
// the IIR read that reports it and by writing THR; held back while the line takes nothing.
TEST_P(EveryUart, ThrEmptyFollowsTheTransmitter) {
  Rig r(GetParam());
  r.Out(kMcr, kMcrOut2);
  r.Out(kIer, kIerThrEmpty);
  EXPECT_EQ(r.Id(), kIirThrEmpty);
  EXPECT_EQ(r.Id(), kIirNone);
  // Re-enabling while empty raises it again: what a handler's IER rewrite relies on.
  r.Out(kIer, 0);
  r.Out(kIer, kIerThrEmpty);
  EXPECT_TRUE(r.uart.IrqLine());

  r.In(kMsr);
  r.line.accepting = false;
  r.Out(kThr, 'a');  // clears it; the line takes nothing
  EXPECT_FALSE(r.uart.IrqLine());
  for (int i = 0; i < 5; ++i) r.t.machine.Pump();
  EXPECT_EQ(r.In(kLsr) & (kLsrThrEmpty | kLsrTxEmpty), 0);
  EXPECT_EQ(r.Id(), kIirNone);
  EXPECT_EQ(r.line.sent, "");
  EXPECT_EQ(r.In(kMsr) & (kMsrCts | kMsrDeltaCts), kMsrDeltaCts);  // the full line drops CTS
  r.line.accepting = true;
  r.t.machine.Pump();
  EXPECT_EQ(r.line.sent, "a");
  EXPECT_EQ(r.In(kLsr) & (kLsrThrEmpty | kLsrTxEmpty), kLsrThrEmpty | kLsrTxEmpty);
  EXPECT_EQ(r.Id(), kIirThrEmpty);
  EXPECT_EQ(r.In(kMsr) & (kMsrCts | kMsrDeltaCts), kMsrCts | kMsrDeltaCts);

  // A byte written leaves at the next boundary.
  r.Out(kThr, 'b');
  EXPECT_EQ(r.line.sent, "ab");
  EXPECT_EQ(r.Id(), kIirThrEmpty);
  r.Out(kIer, 0);
  EXPECT_EQ(r.Id(), kIirNone);
}

TEST_P(FifoUart, TransmitFifoHoldsSixteenWhileTheLineIsFull) {
  Rig r(GetParam());
  r.Out(kFcr, 0x07);
  r.Out(kMcr, kMcrOut2);
  r.line.acceptLimit = 3;
  for (char c : std::string("0123456789ABCDEFGHIJ")) r.Out(kThr, static_cast<uint8_t>(c));
  EXPECT_EQ(r.line.sent, "012");
  r.Out(kIer, kIerThrEmpty);
  EXPECT_EQ(r.Id(), kIirNone);
  EXPECT_EQ(r.In(kLsr) & kLsrThrEmpty, 0);
  r.line.acceptLimit = -1;
  r.t.machine.Pump();
  // Three went while it took them, sixteen more waited; the rest found the FIFO full.
  EXPECT_EQ(r.line.sent, "0123456789ABCDEFGHI");
  EXPECT_EQ(r.Id(), kIirThrEmpty);
}

TEST_P(FifoUart, TriggerLevelsAndCharacterTimeout) {
  const uint8_t fifoBits = GetParam() == UartModel::k16550A ? 0xC0 : 0x80;
  struct Case {
    uint8_t fcr;
    int level;
  };
  const Case cases[] = {{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    Rig r(GetParam());
    r.Out(kFcr, c.fcr);
    r.Out(kIer, kIerRxData);
    if (c.level > 1) {
      r.line.Type(std::string(c.level - 1, 'a'));
      r.t.machine.Pump();
      // Below the level and nothing more coming: the time-out, until the FIFO is empty.
      EXPECT_EQ(r.In(kIir), fifoBits | kIirTimeout);
      EXPECT_EQ(r.In(kRbr), 'a');
      EXPECT_EQ(r.In(kIir), fifoBits | kIirNone);  // a read clears it; it comes again in time
      r.t.machine.Pump();
      EXPECT_EQ(r.In(kIir), fifoBits | kIirTimeout);
      EXPECT_EQ(r.Drain(), std::string(c.level - 2, 'a'));
      EXPECT_EQ(r.In(kIir), fifoBits | kIirNone);
    }
    r.line.Type(std::string(c.level, 'b'));
    r.t.machine.Pump();
    EXPECT_EQ(r.In(kIir), fifoBits | kIirRxData);
  }
}

TEST_P(FifoUart, ReceiveFifoTakesOnlyWhatFits) {
  Rig r(GetParam());
  r.Out(kFcr, 0xC7);
  std::string text;
  for (int i = 0; i < 40; ++i) text += static_cast<char>('A' + i % 26);
  r.line.Type(text);
  r.t.machine.Pump();
  EXPECT_EQ(r.line.Pending(), 24u);
  EXPECT_EQ(r.In(kLsr) & kLsrOverrun, 0);
  EXPECT_EQ(r.Drain(), text);  // refilled from the line as it is read, nothing lost
  // Clearing the receiver FIFO drops what waits there.
  r.line.Type("xyz");
  r.t.machine.Pump();
  r.Out(kFcr, 0xC3);
  EXPECT_EQ(r.In(kLsr) & kLsrDataReady, 0);
}

// A full FIFO left unread over a pump keeps its sixteen and loses the character after them.
TEST_P(FifoUart, FullFifoLeftUnreadLosesTheNextCharacter) {
  Rig r(GetParam());
  r.Out(kFcr, 0xC1);
  r.Out(kMcr, kMcrOut2);
  r.Out(kIer, kIerLineStatus);
  r.line.Type("ABCDEFGHIJKLMNOPQRST");
  r.t.machine.Pump();
  r.t.machine.Pump();
  EXPECT_FALSE(r.uart.IrqLine());
  r.t.machine.Pump();
  EXPECT_EQ(r.Id(), kIirLineStatus);
  EXPECT_EQ(r.In(kLsr) & kLsrOverrun, kLsrOverrun);
  EXPECT_EQ(r.Drain(), "ABCDEFGHIJKLMNOPRST");
}

// In FIFO mode a byte's parity, framing or break shows in the LSR when it is the next to read;
// bit 7 tells at once that one waits in the FIFO.
TEST_P(FifoUart, ErrorsShowWithTheirByte) {
  Rig r(GetParam());
  r.Out(kFcr, 0xC1);
  r.line.Type("a");
  r.line.TypeWithErrors('b', line_error::kFraming);
  r.line.Type("c");
  r.t.machine.Pump();
  EXPECT_EQ(r.In(kLsr) & (kLsrFifoError | kLsrErrors), kLsrFifoError);
  EXPECT_EQ(r.In(kRbr), 'a');
  EXPECT_EQ(r.In(kLsr) & (kLsrFifoError | kLsrErrors), kLsrFifoError | kLsrFraming);
  EXPECT_EQ(r.In(kRbr), 'b');
  EXPECT_EQ(r.In(kLsr) & (kLsrFifoError | kLsrErrors), 0);
}

INSTANTIATE_TEST_SUITE_P(Chips, EveryUart, ::testing::ValuesIn(kAllModels), ModelName);
INSTANTIATE_TEST_SUITE_P(Chips, FifoUart, ::testing::ValuesIn(kFifoModels), ModelName);

// A program's handler on the vector, the 8259 unmasked: a byte from the line reaches it at the
// next boundary, on the first controller and through the cascade on the second.
TEST(UartInterrupts, ReceivedByteReachesTheHandler) {
  struct Case {
    uint8_t irq;
    uint8_t vector;
  };
  for (const Case& c : {Case{4, 0x0C}, Case{10, 0x72}}) {
    SCOPED_TRACE(c.irq);
    Rig r(UartModel::k16550A, 0x3F8, c.irq);
    IoBus& bus = r.t.machine.bus;
    std::string got;
    int calls = 0;
    r.t.machine.cpu.SetVector(c.vector, [&](Registers&) {
      ++calls;
      EXPECT_FALSE(r.t.machine.cpu.InterruptsEnabled());
      while ((r.In(kIir) & kIirNone) == 0) {
        while ((r.In(kLsr) & kLsrDataReady) != 0) got += static_cast<char>(r.In(kRbr));
      }
      if (c.irq >= 8) bus.Out(0xA0, 0x20);
      bus.Out(0x20, 0x20);
    });
    r.Out(kFcr, 0xC1);
    r.Out(kIer, kIerRxData | kIerLineStatus);
    r.Out(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
    if (c.irq >= 8) {
      bus.Out(0xA1, bus.In(0xA1) & ~(1 << (c.irq - 8)));
      bus.Out(0x21, bus.In(0x21) & ~0x04);
    } else {
      bus.Out(0x21, bus.In(0x21) & ~(1 << c.irq));
    }
    r.line.Type("hello");
    {
      InterruptGuard cli(r.t.machine.cpu);
      r.t.machine.Pump();
      EXPECT_EQ(calls, 0);  // nothing is delivered with interrupts off
    }
    EXPECT_EQ(got, "hello");
    EXPECT_EQ(calls, 1);
    r.line.Type("!");
    r.t.machine.Pump();
    EXPECT_EQ(got, "hello!");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(r.t.machine.pics.InServiceRegister(0), 0);
    EXPECT_EQ(r.t.machine.pics.InServiceRegister(1), 0);
  }
}

// What the machine hears for its idle bookkeeping: status reads that find nothing new, and
// bytes or modem lines that move.
TEST(UartPolls, EmptyPollsAndActivity) {
  ScriptedLine line;
  int empty = 0, active = 0;
  UartWiring wiring;
  wiring.emptyPoll = [&] { ++empty; };
  wiring.activity = [&] { ++active; };
  Uart u(UartModel::k16550A, 0x3F8, 4, line, wiring);
  u.Read(kLsr);  // the first look is news
  EXPECT_EQ(empty, 0);
  u.Read(kLsr);
  u.Read(kIir);  // read by handlers and probes, once each: no wait
  u.Read(kMsr);
  EXPECT_EQ(empty, 2);
  u.Step();
  EXPECT_EQ(active, 0);

  line.Type("k");
  u.Step();
  EXPECT_EQ(active, 0);  // the line's bytes come in at a pump only
  u.Intake();
  EXPECT_EQ(active, 1);
  EXPECT_EQ(u.Read(kLsr) & kLsrDataReady, kLsrDataReady);
  EXPECT_EQ(empty, 2);
  u.Read(kRbr);
  EXPECT_EQ(active, 2);

  // A write is the driver working its device: busy, not waiting.
  u.Write(kScr, 1);
  EXPECT_EQ(active, 3);
  // A byte that the line takes at the next boundary is not waited for, however often THRE is
  // looked at before it goes.
  u.Write(kThr, 'w');
  u.Read(kLsr);
  u.Read(kLsr);
  EXPECT_EQ(empty, 2);
  u.Step();
  EXPECT_EQ(line.sent, "w");

  // Waiting for THRE while a byte stands in the receiver and the line takes nothing: the same
  // status again finds nothing.
  line.accepting = false;
  u.Write(kThr, 'x');
  line.Type("m");
  u.Step();    // CTS drops
  u.Intake();  // 'm' comes in
  const int activeNow = active;
  EXPECT_EQ(u.Read(kLsr) & (kLsrDataReady | kLsrThrEmpty), kLsrDataReady);
  EXPECT_EQ(empty, 2);
  u.Read(kLsr);
  u.Read(kLsr);
  EXPECT_EQ(empty, 4);
  EXPECT_EQ(active, activeNow);
  // An error is news every time.
  line.accepting = true;
  u.Step();
  EXPECT_EQ(line.sent, "wx");
  u.Read(kRbr);
  line.TypeWithErrors('e', line_error::kParity);
  u.Step();
  u.Read(kLsr);
  EXPECT_EQ(empty, 4);
}

// A program's transmit path as interrupt-driven drivers have it: a queue emptied by THR-empty
// interrupts, as many bytes a time as the chip holds. A caller who stops reading holds it;
// nothing is lost or reordered, and it goes on by itself when the caller reads again.
TEST(UartInterrupts, TransmitQueueWaitsForACallerWhoStopsReading) {
  for (UartModel model : kAllModels) {
    SCOPED_TRACE(std::string(UartModelName(model)));
    Rig r(model);
    IoBus& bus = r.t.machine.bus;
    const bool fifo = model == UartModel::k16550 || model == UartModel::k16550A;
    std::string queue;
    for (int i = 0; i < 300; ++i) queue += static_cast<char>('!' + i % 90);
    size_t next = 0;
    auto sendSome = [&] {
      for (int n = 0; n < (fifo ? 16 : 1) && next < queue.size(); ++n) {
        r.Out(kThr, static_cast<uint8_t>(queue[next++]));
      }
      if (next == queue.size()) r.Out(kIer, kIerRxData);  // nothing more: THR empty off
    };
    r.t.machine.cpu.SetVector(0x0C, [&](Registers&) {
      for (uint8_t iir = r.In(kIir); (iir & kIirNone) == 0; iir = r.In(kIir)) {
        if ((iir & 0x0F) == kIirThrEmpty) sendSome();
      }
      bus.Out(0x20, 0x20);
    });
    if (fifo) r.Out(kFcr, 0x07);
    r.Out(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
    bus.Out(0x21, bus.In(0x21) & ~0x10);
    r.line.acceptLimit = 40;
    {
      InterruptGuard cli(r.t.machine.cpu);
      r.Out(kIer, kIerRxData | kIerThrEmpty);
    }
    for (int i = 0; i < 10; ++i) r.t.machine.Pump();
    EXPECT_EQ(r.line.sent, queue.substr(0, 40));
    EXPECT_LT(next, queue.size());
    r.line.acceptLimit = -1;
    r.t.machine.Pump();
    EXPECT_EQ(r.line.sent, queue);
    EXPECT_EQ(r.t.machine.pics.InServiceRegister(0), 0);
  }
}

// Two UARTs on one IRQ drive it as a wired OR; only the one with OUT2 on counts.
TEST(UartInterrupts, SharedIrqIsWiredOr) {
  ScriptedLine a, b;
  test::TestMachine t;
  IoBus& bus = t.machine.bus;
  Uart& com1 = t.machine.AddUart(0x3F8, 4, UartModel::k16550A, a);
  Uart& com3 = t.machine.AddUart(0x3E8, 4, UartModel::k16550A, b);
  bus.Out(0x3F8 + kMcr, kMcrOut2);
  bus.Out(0x3E8 + kMcr, kMcrOut2);
  bus.Out(0x3F8 + kIer, kIerRxData);
  bus.Out(0x3E8 + kIer, kIerRxData);
  a.Type("1");
  b.Type("3");
  t.machine.Pump();
  EXPECT_TRUE(com1.IrqLine() && com3.IrqLine());
  bus.In(0x3F8 + kRbr);
  EXPECT_EQ(t.machine.pics.RequestRegister(0) & 0x10, 0x10);  // COM3 still holds it up
  bus.In(0x3E8 + kRbr);
  EXPECT_EQ(t.machine.pics.RequestRegister(0) & 0x10, 0);
}

}  // namespace
}  // namespace korva::pc
