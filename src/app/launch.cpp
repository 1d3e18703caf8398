// src/app/launch.cpp: file names of a door run, the launch file and the launch.
#include "app/launch.h"

#include "app/file_checks.h"
#include "app/launch_log.h"
#include "door/door_kit.h"
#include "dos/errors.h"
#include "dos/file_system.h"
#include "dos/program.h"

namespace korva::app {

namespace {

constexpr size_t kMaxFileName = 80;
// The longest names the program gives its files in each directory: 3RDPARTY.DA10 (which the
// installer reads) in LORD's, 3RDPARTY.KRV in its own.
constexpr size_t kLongestLordName = 13;
constexpr size_t kLongestProgramName = 12;

std::string FileName(const std::string& dir, const std::string& name) {
  std::string full = dir + name;
  if (full.size() > kMaxFileName) full.resize(kMaxFileName);
  return full;
}

}  // namespace

Launch::Launch(door::DoorKit& kit, const Settings& settings, FileNames& names, LaunchLog& log)
    : kit(kit), settings(settings), names(names), log(log) {}

void RefuseLongDirectory(door::DoorKit& kit, const std::string& dir, size_t longestName) {
  if (dir.size() + longestName <= kMaxFileName) return;
  kit.program.Fail("The directory " + dir + " is too long: its file names would be cut at " +
                       std::to_string(kMaxFileName) + " characters.",
                   dos::error::kPathNotFound);
}

void Launch::BuildFileNames() {
  const door::DoorState& state = kit.state;
  const std::string& lordDir = state.lordDir;
  const std::string& programDir = state.programDir;
  RefuseLongDirectory(kit, lordDir, kLongestLordName);
  RefuseLongDirectory(kit, programDir, kLongestProgramName);
  names.igmListDat = FileName(lordDir, "3RDPARTY.DAT");
  names.igmListTmp = FileName(lordDir, "3RDPARTY.TMP");
  names.launchBat = FileName(lordDir, "KV" + std::to_string(state.nodeNumber) + ".BAT");
  names.igmListKrv = FileName(programDir, "3RDPARTY.KRV");
  names.loopBat = FileName(programDir, "KORVA.BAT");
  names.logFile = FileName(programDir, "KORVA.LOG");
  names.loggerDat = FileName(programDir, "LOGGER.DAT");
  names.usageKrv = FileName(programDir, "LOG1.KRV");
  names.topTenKrv = FileName(programDir, "LOG2.KRV");
}

void Launch::RemoveStaleLaunchFile() {
  if (!PresentOrEnd(kit, names.launchBat)) return;
  CheckOrEnd(kit, kit.files.Erase(names.launchBat));
}

std::string Launch::BatchLine(const std::string& commandLine) const {
  const std::string node = std::to_string(kit.state.nodeNumber);
  std::string line;
  for (char c : commandLine) {
    if (c == '*') {
      line += node;
    } else {
      line += c;
    }
  }
  return line;
}

// Not reported when it fails: the batch loop then finds no launch file (the old one was
// removed before the menu) and simply starts the program again.
void Launch::WriteLaunchFile(const std::string& line) {
  // Whole or not there: the batch loop never runs a cut command line. A launch file that
  // cannot be written still ends the run as a launch; the loop then finds none to run.
  kit.files.ReplaceLinesAtomically(names.launchBat, {line});
}

void Launch::LaunchIgm(const std::string& commandLine, const std::string& displayName) {
  if (settings.logLaunches) log.LogLaunch(displayName);
  log.CountLaunch(displayName);

  door::Output& out = kit.output;
  out.ClearScreen();
  out.SetFore(15);
  out.PutString("Getting information to fire up ");
  out.PutLine(displayName);

  WriteLaunchFile(BatchLine(commandLine));
  kit.state.endReason = "launched " + door::StripCodes(displayName);
  kit.program.Halt(kExitLaunch);
}

}  // namespace korva::app
