// src/host/run/run_outcome.cpp
#include "host/run/run_outcome.h"

#include <cstdlib>

namespace korva::host {

namespace {

using Why = dos::CommandInterpreter::NothingRan::Why;

// Turns a failed run into one line of advice and an exit code; nothing is printed here.
// OutcomeOfRun looks at nothingRan first and at the end report only when a command did run.
// NothingRanLine words the first case by its reason, and FixFor adds the advice for a door's
// numbered error.
std::string NothingRanLine(const dos::CommandInterpreter::NothingRan& failed,
                           const std::string& drives) {
  const std::string drive = std::string(1, failed.drive) + ":";
  switch (failed.why) {
    case Why::kDriveNotMapped:
      return failed.command + ": drive " + drive + " is not mapped (KORVA_DRIVES is \"" + drives +
             "\"): set KORVA_DRIVES to map " + drive +
             " to its host directory, as at the install, e.g. KORVA_DRIVES='" + drives + ";" +
             std::string(1, failed.drive) + "=/srv/bbs'";
    case Why::kNotFound:
      return failed.command + ": no program or batch file of that name on the drives (KORVA_DRIVES is \"" +
             drives + "\"): check the name, the current directory and the drives";
    // Leaves the switch for the general line below, which relies on the cause having been reported
    // already.
    case Why::kNotStarted:
      break;
  }
  return failed.command + ": could not be started (the line before says why)";
}

// The fix for the DOS code of a door's failure.
std::string FixFor(int code) {
  switch (code) {
    case 2:
    case 3: return "a file or directory of the board is missing: check LORD's and KORVA's files and KORVA_DRIVES";
    case 5: return "access denied: give this user write access to LORD's and KORVA's directories and files";
    case 100: return "a file ends early: PLAYER.DAT without the caller's record, or a damaged file of the board";
    case 101: return "disk full or a write error: make room on the board's file system";
    default: return "DOS error " + std::to_string(code) + " on a file of the board";
  }
}

}  // namespace

std::optional<RunOutcome> OutcomeOfRun(
    const std::optional<dos::CommandInterpreter::NothingRan>& nothingRan,
    const std::string& endReport, const MachineConfig& config) {
  if (nothingRan) {
    return RunOutcome{NothingRanLine(*nothingRan, DrivesSetting(config)),
                      nothingRan->why == Why::kNotStarted ? kNotStartedExit : kNothingRanExit};
  }
  // The bare word carries no code, and the prefix test below needs the blank after it, so it is
  // matched here.
  if (endReport == "error") {
    return RunOutcome{"the door ended on an error (" + endReport +
                          "): the drop file names a COM port that has no line: set KORVA_COMn for "
                          "the port it names (korva-door puts the caller on COM1)",
                      kDoorFailedExit};
  }
  // Position 0 makes this a test of the start of the text only.
  if (endReport.rfind("error ", 0) == 0) {
    const int code = std::atoi(endReport.c_str() + 6);
    // The code becomes the exit code only if it fits the 8 bits of an exit status and is not 0,
    // which would read as success: "error 5" exits with 5, "error 300" with kDoorFailedExit.
    return RunOutcome{"the door ended on an error (" + endReport + "): " + FixFor(code),
                      code > 0 && code < 256 ? code : kDoorFailedExit};
  }
  return std::nullopt;
}

}  // namespace korva::host
