// src/door/startup.cpp
#include "door/startup.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "comm/heap_path.h"
#include "door/door_kit.h"
#include "dos/number.h"
#include "pc/machine.h"

namespace korva::door {

namespace {

constexpr char kFrameVertical = '\xB3';
constexpr size_t kBannerInner = 33;

std::string Edge(char left, char right) {
  return std::string(1, left) + std::string(kBannerInner, '\xC4') + std::string(1, right);
}

// Adds no padding, so the text must already be 33 characters wide or the right edge of the box
// will not line up.
std::string Row(std::string_view text) {
  return std::string(1, kFrameVertical) + std::string(text) + std::string(1, kFrameVertical);
}

static_assert(std::string_view(kBannerVersionRow).size() == kBannerInner);
static_assert(std::string_view(kBannerMakerRow).size() == kBannerInner);

}  // namespace

void Startup::InstallDoorExitHook() {
  exitHook = kit.program.exitChain.Install([this] { DoorExitHook(); });
}

// Harmless when repeated: DoorExitHook and CloseDoor both come here, and a token of 0 or one no
// longer in the chain is left alone.
void Startup::RemoveDoorExitHook() {
  if (exitHook != 0 && kit.program.exitChain.Installed(exitHook)) {
    kit.program.exitChain.Remove(exitHook);
  }
}

// The hook leaves the chain before the close begins, so a program end raised inside CloseDoor does
// not enter it a second time.
void Startup::DoorExitHook() {
  RemoveDoorExitHook();
  CloseDoor();
}

void Startup::DoorUsage() {
  pc::Crt& crt = kit.machine.crt;
  crt.ClrScr();
  crt.WriteLine("**** One or more of the required param strings are missing!!!! ****");
  crt.WriteLine("Make sure the following lines are in your 3RDPARTY.DAT file.");
  crt.WriteLine("Proper usage for this file is :");
  crt.WriteLine(kit.state.programName + " * C:\\LORDs\\Directory");
  crt.WriteLine("");
  kit.machine.Delay(1500);
  kit.program.Halt(0);
}

void Startup::LocalFailure(const char* message) {
  kit.state.endReason = "error";
  kit.machine.crt.WriteLine("");
  kit.machine.crt.WriteLine(message);
  kit.program.Report(message);
  kit.machine.Delay(1500);
  kit.program.Halt(0);
}

void Startup::ReadNodeAndDirectories() {
  DoorState& s = kit.state;
  const std::string path = kit.program.ParamStr(0);
  const size_t slash = path.rfind('\\');
  // The backslash is kept, so file names can be appended directly: C:\DOORS\X.EXE gives C:\DOORS\,
  // and a path without a backslash gives an empty directory.
  s.programDir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);

  if (kit.program.ParamCount() < 2) DoorUsage();

  s.nodeText = kit.program.ParamStr(1);
  std::optional<int32_t> node = dos::ParseWholeNumber(s.nodeText);
  // A node that is no number, or none a byte can hold, leaves no trace.
  if (!node || *node < 0 || *node > 255) kit.program.Halt(0);
  s.nodeNumber = static_cast<uint8_t>(*node);

  s.lordDir = comm::AddBackslash(kit.program.ParamStr(2));
  s.playerFileName = s.lordDir + "PLAYER.DAT";
  // Built from the parameter as typed, not from nodeNumber: node 0 reads INFO.0 although OpenDoor
  // later renumbers it to 1.
  s.dropFileName = s.lordDir + "INFO." + s.nodeText;
}

void Startup::StartTimeLimit() {
  // Only the upper end is capped here: 2000 minutes become 1440, or 86400 seconds, which fits the
  // 32-bit timer.
  const int32_t minutes = std::min(kit.state.dropFile.minutesLeft, kMaxMinutesPerRun);
  // In 64 bits: a far negative count of minutes is an expired timer, not an overflow.
  const int64_t seconds = std::max<int64_t>(int64_t{minutes} * 60,
                                            std::numeric_limits<int32_t>::min());
  kit.timers.TimerStart(kit.state.timeLimitTimer, static_cast<int32_t>(seconds));
  // Both timers start equal, but the sysop's AddTime and TakeTime move only timeLimitTimer.
  kit.timers.TimerStart(kit.state.writeBackTimer, static_cast<int32_t>(seconds));
}

// The door's graphics mode is also what the drop file gets back.
void Startup::SetGraphicsMode(uint8_t mode) {
  kit.state.graphicsMode = mode;
  kit.state.dropFile.graphicsMode = mode;
}

// Needs commMode already set. It runs for local sessions too, so the second status layout has a
// driver name to show.
void Startup::ChooseDriver() {
  DoorState& s = kit.state;
  if (s.commMode == CommMode::kFossil) {
    kit.serial.UseFossilDriver();
    s.commDriverName = "Fossil";
  } else {
    kit.serial.UseUartDriver();
    s.commDriverName = "UART";
  }
}

void Startup::OpenSerialPort() {
  DoorState& s = kit.state;
  comm::PortDriver& driver = kit.serial.driver;
  driver.OpenPort(s.port, s.comIndex, kPortInBuffer, kPortOutBuffer);
  if (kit.serial.asyncStatus != comm::status::kOk) {
    LocalFailure("Async Structure was NOT initialized properly!");
  }
  // Dropping DTR and RTS at close would hang up the caller; the BBS keeps the line.
  if (kit.serial.PortOptionsOn(s.port, comm::option::kDropLinesOnClose)) {
    kit.serial.ClearPortOption(s.port, comm::option::kDropLinesOnClose);
  }
  driver.SaveUartState(s.port, portStateSave);
  // The port records the line settings the BBS left; the door never changes them.
  int32_t baud = 0;
  uint8_t parity = 0, dataBits = 0, stopBits = 0;
  driver.GetLine(s.port, baud, parity, dataBits, stopBits, true);
}

// The order matters: parameters name the drop file, the drop file supplies time limit, driver,
// colours and port, and the banner needs the multitasker flags and an open port. Ends before
// InstallDoorExitHook, such as a bad node number, skip CloseDoor; later ones run it.
void Startup::OpenDoor() {
  DoorState& s = kit.state;
  pc::Crt& crt = kit.machine.crt;

  ReadNodeAndDirectories();
  kit.multitasker.DetectMultitasker();

  const uint8_t foundMode = crt.LastMode();
  crt.TextMode(foundMode == 2 || foundMode == 7 ? 2 : 3);
  kit.timers.TimerStart(s.keyboardTimer, kKeyboardTimerStart);
  crt.ClrScr();
  crt.Window(1, 1, 80, 24);  // row 25 belongs to the status line

  InstallDoorExitHook();
  kit.output.SetLocalFore(7);
  kit.output.SetLocalBack(0);

  kit.dropFiles.ReadDropFile();
  StartTimeLimit();
  s.commMode = s.dropFile.useFossil ? CommMode::kFossil : CommMode::kUart;
  if (s.dropFile.graphicsMode == 1) {
    // Set directly because the drop file already holds 1. Any other value, 2 included, becomes 3
    // in both places below.
    s.graphicsMode = 1;
    s.colourEnabled = false;
  } else {
    SetGraphicsMode(3);
    s.colourEnabled = true;
  }
  ChooseDriver();

  const uint8_t dropPort = s.dropFile.dropPort;
  s.localMode = dropPort == 0;
  if (dropPort >= 1 && dropPort <= 8) {
    // The drop file counts ports from 1 and the driver from 0, so port 3 becomes index 2. Port 0
    // means a local run, and anything above 8 ends the program.
    s.comIndex = static_cast<uint8_t>(dropPort - 1);
  } else if (!s.localMode) {
    kit.program.Halt(0);
  }

  if (!s.localMode) OpenSerialPort();
  // Locally the emulator interprets everything, whatever the caller's terminal would do.
  if (s.localMode) SetGraphicsMode(3);

  s.curFore = 7;
  s.curBack = 0;
  // Foreground first: its plain sequence, ESC [0;37m, also resets the background, which SetBack
  // then sets with ESC [40m.
  kit.output.SetFore(7);
  kit.output.SetBack(0);
  ShowBanner();

  if (s.nodeNumber == 0) s.nodeNumber = 1;
  // Started afresh so that the time spent on opening the port and showing the banner does not
  // count against the caller's 180 seconds.
  kit.timers.TimerStart(s.keyboardTimer, kKeyboardTimerStart);
  kit.multitasker.ArmDesqview();
  // The next ten clock refreshes only count this down and draw nothing.
  s.clockSkip = kClockSkipStart;
}

// Gives 6 rows with no flag set and up to 9 with all three. The flags come from DetectMultitasker,
// which must have run before.
std::vector<std::string> Startup::BannerRows() const {
  const DoorState& s = kit.state;
  std::vector<std::string> rows = {
      Edge('\xDA', '\xBF'),
      Row("         Compiled using          "),
      Row("       FENNOdriver IGM           "),
      Row(kBannerVersionRow),
      Row(kBannerMakerRow),
  };
  if (s.underOs2) rows.push_back(Row("  Running in an OS/2 Dos Window  "));
  if (s.underDesqview) rows.push_back(Row("   Using Time Slicing Routines   "));
  if (s.underWindows) rows.push_back(Row("      Running under Windows      "));
  rows.push_back(Edge('\xC0', '\xD9'));
  return rows;
}

void Startup::ShowBanner() {
  Output& out = kit.output;
  std::vector<std::string> rows = BannerRows();
  const std::string bottom = rows.back();
  rows.pop_back();

  out.ClearScreen();
  uint8_t row = 1;
  // Black on red, sent to a remote caller as ESC [0;30;41m when colour is enabled.
  out.SetColours(0, 4);
  out.PutLine("");
  for (const std::string& line : rows) {
    // PutLine leaves the cursor at the left margin, so each row is positioned anew. GotoXy also
    // sets lineCount to the row, at most 9 here, which keeps the box well short of the More prompt
    // at 24.
    out.GotoXy(kBannerColumn, row);
    out.PutLine(line);
    ++row;
  }
  out.SetColours(0, 4);
  // The bottom edge closes the box right under its last row.
  out.GotoXy(kBannerColumn, row);
  out.PutLine(bottom);
  out.PutLine("");
  out.SetColours(15, 0);
  kit.machine.Delay(500);
}

std::string EndReason(const DoorState& state, const std::optional<int>& failureCode) {
  // A failure code takes precedence over the recorded reason: code 5 gives "error 5" even if
  // endReason says "time limit".
  return failureCode ? "error " + std::to_string(*failureCode) : state.endReason;
}

std::string EndOfRunLine(const DoorState& state, const std::optional<int>& failureCode) {
  return "node " + std::to_string(state.nodeNumber) + ": " + state.dropFile.playerName + ": " +
         EndReason(state, failureCode) + "; " + std::to_string(state.dropFile.minutesLeft) +
         " minutes left";
}

void Startup::ReportEnd() {
  kit.program.Report(EndOfRunLine(kit.state, kit.program.failureCode));
  if (kit.program.reportEnd) kit.program.reportEnd(EndReason(kit.state, kit.program.failureCode));
}

// Writes to the driver directly instead of through PutString, whose watchdog pass could end the
// run again and whose wait for room has no limit. Here each of the four characters waits at most
// 20 steps of 10 ms, and the drain another 200 ms, so about one second in all.
void Startup::ResetCallerColours() {
  DoorState& s = kit.state;
  if (s.port == nullptr || !s.colourEnabled) return;
  comm::PortDriver& driver = kit.serial.driver;
  for (const uint8_t c : std::string_view(kColourReset)) {
    for (int i = 0; i < kResetWaitSteps && !driver.TransmitReady(s.port); ++i) {
      kit.machine.Delay(kResetWaitStepMs);
    }
    driver.WriteChar(s.port, c);
  }
  // Out of the port's buffer before it is flushed; a caller who takes nothing is not waited for.
  for (int i = 0; i < kResetWaitSteps; ++i) {
    uint16_t inFree = 0, outFree = 0, inUsed = 0, outUsed = 0;
    driver.BufferStatus(s.port, inFree, outFree, inUsed, outUsed);
    if (outUsed == 0) break;
    kit.machine.Delay(kResetWaitStepMs);
  }
}

void Startup::CloseDoor() {
  DoorState& s = kit.state;
  // Only the untouched copy of the time limit goes back: the sysop's changes stay here.
  const int32_t secondsLeft = kit.timers.TimerSecondsLeft(s.writeBackTimer);
  // Whole minutes, rounded down: 119 seconds give 1, and an expired timer gives 0. Set before the
  // drop file is written and the end reported, as both use it.
  s.dropFile.minutesLeft = secondsLeft > 0 ? secondsLeft / 60 : 0;

  try {
    // EndRun releases the record and clears playerHeld, so a time-out or lost carrier writes no
    // player here.
    if (s.playerHeld) kit.dropFiles.WritePlayer();
    // A drop file that was never read holds nothing of the caller's; LORD's stays as it is.
    if (s.dropFileRead) kit.dropFiles.WriteDropFile();
  } catch (const dos::ProgramEnd&) {
    // Reported before the exception travels on, so the log gets its line even when one of these
    // writes ends the program.
    ReportEnd();
    throw;
  }
  ReportEnd();

  kit.machine.crt.WriteLine("De-initializing Async Handler!");
  if (s.port != nullptr) {
    ResetCallerColours();
    kit.serial.FlushOutput(s.port);
    kit.serial.driver.RestoreUartState(s.port, portStateSave);
    kit.serial.driver.ClosePort(s.port);
  }
  kit.multitasker.RestoreCursor();
  // Matters when CloseDoor is called directly: with the hook still installed, the program's end
  // would close the door again.
  RemoveDoorExitHook();
  kit.output.SetLocalFore(7);
  kit.machine.crt.ClrScr();
}

}  // namespace korva::door
