// A caller on COM1, through the FOSSIL driver and the machine's resident driver, and through
// the UART driver and a UART: the port opened and closed by start-up and shutdown, what the
// caller sees and types, and the watchdogs that end the run when the caller is gone or idle.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "door/drop_file.h"
#include "pc/machine_observer.h"
#include "door/startup.h"
#include "remote_fixture.h"

namespace korva::door {
namespace {

using test::Driver;
using test::Esc;
using test::RemoteRig;

constexpr int kOpened = 42;
constexpr int64_t kSecond = 1'000'000;

std::string DropFileText(Driver driver, const std::string& port,
                         const std::string& minutes = "20") {
  const std::vector<std::string> lines = {
      "0",    "3",    "RIP NO", "FAIRY NO", minutes, "Tester", "Top Dog", "Level 12",
      port,   "2400", "7",      driver == Driver::kFossil ? "FOSSIL" : "INTERNAL",
      kHostStatusOff, "CLEAN MODE OFF"};
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A caller whose port start-up opens from the drop file.
struct RemoteStartupRig : RemoteRig {
  explicit RemoteStartupRig(Driver driver, pc::UartModel chip = pc::UartModel::k16550A)
      : RemoteRig(driver, Port::kClosed, chip) {
    state = DoorState{};
    state.programName = "KORVA";
    program.SetParameters("C:\\DOORS\\KORVA.EXE", {"1", "C:\\"});
    machine.AddPump([this] { seenAsync = seenAsync || ScreenShows(kAsyncMessage); });
  }
  void PutDropFile(const std::string& text) {
    std::ofstream(dir.path / "INFO.1", std::ios::binary) << text;
  }
  std::string DropFileBack() const {
    std::ifstream in(dir.path / "INFO.1", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  int Open(const std::function<void()>& whileOpen = {}) {
    return Run([&] {
      kit.startup.OpenDoor();
      opened = state;
      if (whileOpen) whileOpen();
      program.Halt(kOpened);
    });
  }

  static constexpr const char* kAsyncMessage = "Async Structure was NOT initialized properly!";
  DoorState opened;
  bool seenAsync = false;
};

class RemoteStartup : public ::testing::TestWithParam<Driver> {};
class RemoteOutput : public ::testing::TestWithParam<Driver> {};
class RemoteInput : public ::testing::TestWithParam<Driver> {};
class RemoteWatchdogs : public ::testing::TestWithParam<Driver> {};

TEST_P(RemoteStartup, PortOpensShowsTheBannerAndClosesWithoutHangingUp) {
  RemoteStartupRig door(GetParam());
  door.PutDropFile(DropFileText(GetParam(), "1"));
  comm::PortRef openPort = nullptr;
  EXPECT_EQ(door.Open([&] { openPort = door.state.port; }), kOpened);

  EXPECT_FALSE(door.opened.localMode);
  EXPECT_EQ(door.opened.commDriverName, test::DriverName(GetParam()));
  ASSERT_NE(openPort, nullptr);
  EXPECT_EQ(door.opened.comIndex, 0);
  // The banner reached the caller, frame and colours included.
  const std::string got = door.CallerGot();
  EXPECT_NE(got.find(Esc("[0;30;41m")), std::string::npos);
  EXPECT_NE(got.find("\xDA" + std::string(33, '\xC4') + "\xBF"), std::string::npos);
  EXPECT_NE(got.find("         Compiled using          "), std::string::npos);
  EXPECT_FALSE(door.seenAsync);
  // The caller's terminal is handed back in its own colours, not the door's last ones.
  EXPECT_EQ(got.substr(got.size() - 4), Esc("[0m"));

  // Closed at the end: the list is empty, the record gone, the caller still on the line.
  EXPECT_EQ(door.state.port, nullptr);
  for (int position = 1; position <= comm::kPortListSize; ++position) {
    EXPECT_EQ(door.serial.portList[position], nullptr);
  }
  EXPECT_EQ(door.serial.heap.InUse(), 0u);
  EXPECT_TRUE(door.line.dtr);
  EXPECT_EQ(door.line.hangUps, 0);
  EXPECT_EQ(door.DropFileBack(), DropFileText(GetParam(), "1", "19"));
}

// A caller without colour never got a colour, so none is reset at the end either.
TEST_P(RemoteStartup, AnAsciiCallerGetsNoColourResetAtTheEnd) {
  RemoteStartupRig door(GetParam());
  std::string text = DropFileText(GetParam(), "1");
  text.replace(text.find("\r\n3\r\n"), 5, "\r\n1\r\n");
  door.PutDropFile(text);
  EXPECT_EQ(door.Open(), kOpened);
  EXPECT_EQ(door.CallerGot().find(Esc("[0m")), std::string::npos);
}

TEST(RemoteStartupFossil, OpenRecordsTheSpeedTheDriverWasLeftAt) {
  RemoteStartupRig door(Driver::kFossil);
  door.fossil.ServePort(0, door.line, 9600);
  door.PutDropFile(DropFileText(Driver::kFossil, "1"));
  int32_t baud = 0;
  EXPECT_EQ(door.Open([&] { baud = door.state.port->baud; }), kOpened);
  EXPECT_EQ(baud, 9600);
}

// The caller types ahead while the door starts: the port's open, with its probes of the chip,
// loses none of it, on every chip and through either driver.
TEST(RemoteStartupTypeAhead, FortyKeysTypedBeforeThePortOpensAllArriveInOrder) {
  const std::string keys = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  const std::pair<Driver, pc::UartModel> setups[] = {
      {Driver::kUart, pc::UartModel::k8250B},  {Driver::kUart, pc::UartModel::k16450},
      {Driver::kUart, pc::UartModel::k16550},  {Driver::kUart, pc::UartModel::k16550A},
      {Driver::kFossil, pc::UartModel::k16550A}, {Driver::kFossil, pc::UartModel::k8250B}};
  for (const auto& [driver, chip] : setups) {
    SCOPED_TRACE(std::string(test::DriverName(driver)) + " " +
                 std::string(pc::UartModelName(chip)));
    RemoteStartupRig door(driver, chip);
    door.PutDropFile(DropFileText(driver, "1"));
    door.CallerTypes(keys);
    std::string got;
    EXPECT_EQ(door.Open([&] {
      while (got.size() < keys.size()) got += static_cast<char>(door.kit.input.GetKey());
    }), kOpened);
    EXPECT_EQ(got, keys);
  }
}

// Everything the machine saw of a screen's output, in order, folded into one number: every port
// access with its value, every interrupt taken, every end of interrupt and every software
// interrupt with its registers. Equal digests: the program did the very same.
class Digest : public pc::MachineObserver {
 public:
  uint64_t value = 14695981039346656037u;
  int reads = 0, writes = 0, irqs = 0, calls = 0;

  void PortRead(uint16_t port, uint8_t v) override {
    ++reads;
    Fold({'r', port, v});
  }
  void PortWritten(uint16_t port, uint8_t v) override {
    ++writes;
    Fold({'w', port, v});
  }
  void IrqAcknowledged(uint8_t irq, uint8_t vector) override {
    ++irqs;
    Fold({'i', irq, vector});
  }
  void EndOfInterrupt(int irq) override { Fold({'e', irq}); }
  void SoftwareInterrupt(uint8_t vector, const pc::Registers& r) override {
    ++calls;
    Fold({'s', vector, r.ax, r.bx, r.cx, r.dx});
  }

 private:
  void Fold(std::initializer_list<int> items) {
    for (int item : items) {
      for (int shift = 0; shift < 32; shift += 8) {
        value = (value ^ static_cast<uint8_t>(item >> shift)) * 1099511628211u;
      }
    }
  }
};

// A screen of every kind of output, the same through both drivers and on every chip, down to
// each port access and interrupt: the sequences as they were measured before the per-character
// path was made cheaper, on a line that says when its modem lines may move and on one that
// does not.
TEST(RemoteOutputPinned, EveryScreenMakesTheSamePortAccessesAndInterrupts) {
  struct Case {
    Driver driver;
    pc::UartModel chip;
    uint64_t digest;
  };
  const Case cases[] = {
      {Driver::kUart, pc::UartModel::k8250B, 3012341497976517466u},
      {Driver::kUart, pc::UartModel::k16450, 13389422909880040916u},
      {Driver::kUart, pc::UartModel::k16550, 13389422909880040916u},
      {Driver::kUart, pc::UartModel::k16550A, 13389422909880040916u},
      {Driver::kFossil, pc::UartModel::k8250B, 12894527610842422287u},
      {Driver::kFossil, pc::UartModel::k16550A, 12894527610842422287u},
  };
  std::string expected;
  for (int row = 1; row <= 40; ++row) expected += "row " + std::to_string(row) + " ....\r\n";
  expected = Esc("[0;31m") + "Red " + Esc("[1;37m") + "White!" + Esc("[1;33;44m") +
             Esc("[10;40f") + "here" + Esc("[K") + "\x0C" + expected;
  for (bool tracked : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(test::DriverName(c.driver)) + " " +
                   std::string(pc::UartModelName(c.chip)) + (tracked ? " tracked" : ""));
      RemoteRig door(c.driver, RemoteRig::Port::kOpen, c.chip);
      if (tracked) door.line.Track();
      door.state.moreEnabled = false;
      Digest digest;
      door.machine.SetObserver(&digest);
      Output& out = door.kit.output;
      out.PutString("`4Red `%White`b!");
      out.SetColours(14, 1);
      out.GotoXy(40, 10);
      out.PutString("here");
      out.ClearToEol();
      out.ClearScreen();
      for (int row = 1; row <= 40; ++row) out.PutLine("row " + std::to_string(row) + " ....");
      door.machine.SetObserver(nullptr);
      EXPECT_EQ(door.CallerGot(), expected);
      EXPECT_EQ(digest.value, c.digest) << digest.reads << " reads, " << digest.writes
                                        << " writes, " << digest.irqs << " interrupts, "
                                        << digest.calls << " calls";
    }
  }
}

TEST_P(RemoteStartup, NothingOnTheNamedPortEndsWithTheAsyncMessage) {
  RemoteStartupRig door(GetParam());
  door.PutDropFile(DropFileText(GetParam(), "2"));  // COM2: only COM1 has a device
  EXPECT_EQ(door.Open(), 0);
  EXPECT_TRUE(door.seenAsync);
  EXPECT_EQ(door.serial.asyncStatus,
            GetParam() == Driver::kFossil ? comm::status::kNoFossil : comm::status::kNoUart);
  EXPECT_EQ(door.state.port, nullptr);
  EXPECT_EQ(door.serial.heap.InUse(), 0u);
  EXPECT_EQ(door.CallerGot(), "");
  EXPECT_EQ(door.DropFileBack(), DropFileText(GetParam(), "2", "19"));
}

TEST_P(RemoteStartup, WhatTheCallerHasNotTakenAtTheEndIsDropped) {
  RemoteStartupRig door(GetParam());
  door.PutDropFile(DropFileText(GetParam(), "1"));
  door.line.accepting = false;  // the banner waits in the driver's buffer
  EXPECT_EQ(door.Open(), kOpened);
  door.line.accepting = true;
  door.machine.Pump();
  EXPECT_EQ(door.CallerGot(), "");
}

TEST_P(RemoteOutput, CallerGetsTheTextWithItsColourAndCursorSequences) {
  RemoteRig door(GetParam());
  Output& out = door.kit.output;
  out.PutString("`4Red `%White`b!");
  EXPECT_EQ(door.CallerGot(), Esc("[0;31m") + "Red " + Esc("[1;37m") + "White!");
  out.SetColours(14, 1);
  out.GotoXy(40, 10);
  out.PutString("here");
  out.ClearToEol();
  EXPECT_EQ(door.CallerGot(), Esc("[1;33;44m") + Esc("[10;40f") + "here" + Esc("[K"));
  out.ClearScreen();
  out.PutLine("top");
  EXPECT_EQ(door.CallerGot(), "\x0Ctop\r\n");

  // The local screen shows the same through the emulator.
  EXPECT_EQ(door.RowText(1), "top");
  EXPECT_EQ(door.AttrAt(1, 1), 0x1E);  // yellow on blue
}

TEST_P(RemoteOutput, AScreenLargerThanTheDriversBufferArrivesWholeAfterTheCallerPauses) {
  RemoteRig door(GetParam());
  door.state.moreEnabled = false;
  door.line.accepting = false;
  door.At(10 * kSecond, [&door] { door.line.accepting = true; });
  std::string expected;
  for (int row = 0; row < 100; ++row) {
    const std::string text = "row " + std::to_string(row) + std::string(30, '.');
    door.kit.output.PutLine(text);
    expected += text + "\r\n";
  }
  door.line.Flush();
  door.machine.Pump();
  EXPECT_EQ(door.CallerGot(), expected);
}

TEST_P(RemoteInput, CallersKeysArriveOneByteAtATime) {
  RemoteRig door(GetParam());
  Input& in = door.kit.input;
  door.CallerTypes("y");
  door.machine.Pump();  // it arrives as time passes
  EXPECT_TRUE(in.KeyWaiting());
  EXPECT_EQ(in.GetKey(), 'y');
  EXPECT_TRUE(door.state.keyFromRemote);
  EXPECT_FALSE(in.KeyWaiting());

  // A caller's arrow key is the terminal's sequence, delivered as it came: ESC, [ and A.
  door.CallerTypes("\x1b[A");
  EXPECT_EQ(in.GetKey(), 27);
  EXPECT_EQ(in.GetKey(), '[');
  EXPECT_EQ(in.GetKey(), 'A');

  // Keys typed later wake the wait; the sysop's key meanwhile wins its pass.
  door.CallerTypesAt(3 * kSecond, "n");
  EXPECT_EQ(in.GetKey(), 'n');
  door.rig.TypeKeys("s");
  door.CallerTypes("c");
  EXPECT_EQ(in.GetKey(), 's');
  EXPECT_EQ(in.GetKey(), 'c');
  EXPECT_TRUE(door.state.keyFromRemote);
}

// The UART reports a character that came with a line error; the FOSSIL driver's receive
// does not, so there the character simply arrives.
TEST_P(RemoteInput, ACharacterWithALineError) {
  RemoteRig door(GetParam());
  const bool reported = GetParam() == Driver::kUart;
  door.line.TypeWithErrors('z', pc::line_error::kParity);
  door.CallerTypes("y");
  EXPECT_EQ(door.kit.input.GetKey(), 'z');
  EXPECT_EQ(door.ScreenShows("LineError"), reported);
  if (reported) {
    // What had come in with it was flushed.
    door.CallerTypesAt(2 * kSecond, "x");
    EXPECT_EQ(door.kit.input.GetKey(), 'x');
  } else {
    EXPECT_EQ(door.kit.input.GetKey(), 'y');
  }
}

TEST_P(RemoteWatchdogs, CarrierLossDuringAKeyWaitEndsTheRun) {
  RemoteRig door(GetParam());
  door.HangUpAt(30 * kSecond);
  const int64_t start = door.clock.NowMicros();
  EXPECT_EQ(door.Run([&door] { door.kit.input.GetKey(); }), 0);
  EXPECT_TRUE(door.ScreenShows("Carrier Dropped, returning TO BBS."));
  const int64_t elapsed = door.clock.NowMicros() - start;
  EXPECT_GE(elapsed, 31 * kSecond);  // the loss, then the second the message stays
  EXPECT_LT(elapsed, 32 * kSecond);
  EXPECT_EQ(door.CallerGot(), "") << "the caller is told nothing";
}

// Also on a line that says when its modem lines may move, which the UART then looks at only
// after each such step.
TEST_P(RemoteWatchdogs, CarrierLossDuringOutputStopsItAtOnce) {
  for (bool tracked : {false, true}) {
    SCOPED_TRACE(tracked ? "tracked" : "untracked");
    RemoteRig door(GetParam());
    if (tracked) door.line.Track();
    door.state.moreEnabled = false;
    door.line.hangUpAfter = 100;
    EXPECT_EQ(door.Run([&door] {
                for (int row = 0; row < 50; ++row) door.kit.output.PutLine(std::string(38, 'x'));
              }),
              0);
    EXPECT_TRUE(door.ScreenShows("Carrier Dropped, returning TO BBS."));
    EXPECT_EQ(door.CallerGot().size(), 100u);
  }
}

TEST_P(RemoteWatchdogs, ACallerWhoStopsReadingStillEndsTheRunByHangingUp) {
  RemoteRig door(GetParam());
  door.state.moreEnabled = false;
  door.line.accepting = false;
  door.HangUpAt(20 * kSecond);
  int rows = 0;
  EXPECT_EQ(door.Run([&] {
              for (; rows < 1000; ++rows) door.kit.output.PutLine(std::string(38, 'x'));
            }),
            0);
  EXPECT_TRUE(door.ScreenShows("Carrier Dropped, returning TO BBS."));
  EXPECT_LT(rows, 1000);
}

// The keyboard time-out of /K: the caller's first key starts it, each key restarts it.
TEST_P(RemoteWatchdogs, KeyboardTimeOutAfterTheCallersLastKey) {
  RemoteRig door(GetParam());
  door.state.keyTimeout = 30;
  door.CallerTypesAt(20 * kSecond, "a");
  door.CallerTypesAt(45 * kSecond, "b");
  const int64_t start = door.clock.NowMicros();
  std::string keys;
  EXPECT_EQ(door.Run([&] {
              for (;;) keys += static_cast<char>(door.kit.input.GetKey());
            }),
            0);
  EXPECT_EQ(keys, "ab");
  EXPECT_TRUE(door.ScreenShows("Keyboard Timeout!"));
  const int64_t elapsed = door.clock.NowMicros() - start;
  EXPECT_GE(elapsed, 76 * kSecond);  // 45 + 30, and the second the message stays
  EXPECT_LT(elapsed, 77 * kSecond);
}

TEST_P(RemoteWatchdogs, ACallerWhoKeepsTypingIsNeverTimedOut) {
  RemoteRig door(GetParam());
  door.state.keyTimeout = 30;
  for (int64_t at = 20; at <= 300; at += 20) door.CallerTypesAt(at * kSecond, "k");
  door.CallerTypesAt(301 * kSecond, "q");
  std::string keys;
  for (char key = 0; key != 'q';) {
    key = static_cast<char>(door.kit.input.GetKey());
    keys += key;
  }
  EXPECT_EQ(keys, std::string(15, 'k') + "q");
  EXPECT_FALSE(door.ScreenShows("Keyboard Timeout!"));
}

// The host's wait as an idle step sees it, on the manual clock: it sleeps as long as asked,
// unless the caller does something first, which wakes it at that very moment.
class SleepingWaiter : public pc::IdleWaiter {
 public:
  explicit SleepingWaiter(RemoteRig& rig) : rig(rig) { rig.machine.SetIdleWaiter(this); }
  ~SleepingWaiter() override { rig.machine.SetIdleWaiter(nullptr); }
  void WaitForInput(int64_t maxMicros) override {
    const int64_t now = rig.clock.NowMicros();
    int64_t until = now + maxMicros;
    if (std::optional<int64_t> next = rig.NextEventAt(); next && *next < until) {
      until = std::max(now, *next);
    }
    if (until - now >= kSecond) ++fullSleeps;
    rig.clock.Set(until);
  }
  int fullSleeps = 0;

 private:
  RemoteRig& rig;
};

// Waiting for a key, the door sleeps through whole seconds; a time-out due during a sleep fires
// at the wake-up, at most a second late.
TEST_P(RemoteWatchdogs, AKeyboardTimeOutDueDuringASleepFiresAtTheWakeUp) {
  RemoteRig door(GetParam());
  SleepingWaiter waiter(door);
  door.state.keyTimeout = 30;
  door.kit.timers.TimerStart(door.state.keyboardTimer, door.state.keyTimeout);
  const int64_t start = door.clock.NowMicros();
  EXPECT_EQ(door.Run([&] {
              for (;;) door.kit.input.GetKey();
            }),
            0);
  EXPECT_TRUE(door.ScreenShows("Keyboard Timeout!"));
  const int64_t elapsed = door.clock.NowMicros() - start;
  // Due 30 seconds on (and a tick, as the timers count), shown for a second, and at most one
  // second's sleep late.
  EXPECT_GE(elapsed, 31 * kSecond);
  EXPECT_LE(elapsed, 32 * kSecond + pc::kMicrosPerTick);
  EXPECT_GE(waiter.fullSleeps, 25);
  EXPECT_LE(waiter.fullSleeps, 31);
}

// A key that comes in the middle of a sleep is answered at once.
TEST_P(RemoteWatchdogs, AKeyDuringASleepIsAnsweredAtOnce) {
  RemoteRig door(GetParam());
  SleepingWaiter waiter(door);
  const int64_t start = door.clock.NowMicros();
  door.CallerGot();
  door.CallerTypesAt(2'300'000, "k");
  EXPECT_EQ(door.kit.input.GetKey(), 'k');
  door.kit.output.PutString("ok");
  door.machine.Delay(0);  // the output reaches the line
  EXPECT_EQ(door.CallerGot(), "ok");
  EXPECT_EQ(door.clock.NowMicros() - start, 2'300'000);
  EXPECT_GE(waiter.fullSleeps, 2);
}

std::string NameOf(const ::testing::TestParamInfo<Driver>& info) {
  return test::DriverName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Drivers, RemoteStartup, ::testing::Values(Driver::kFossil, Driver::kUart),
                         NameOf);
INSTANTIATE_TEST_SUITE_P(Drivers, RemoteOutput, ::testing::Values(Driver::kFossil, Driver::kUart),
                         NameOf);
INSTANTIATE_TEST_SUITE_P(Drivers, RemoteInput, ::testing::Values(Driver::kFossil, Driver::kUart),
                         NameOf);
INSTANTIATE_TEST_SUITE_P(Drivers, RemoteWatchdogs,
                         ::testing::Values(Driver::kFossil, Driver::kUart), NameOf);

}  // namespace
}  // namespace korva::door
