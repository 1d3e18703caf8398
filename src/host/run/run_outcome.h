// src/host/run/run_outcome.h: what dosrun says when the command it was given ran nothing, or
// when the door it ran ended on an error: one line that names the cause and the fix, and an
// exit code a BBS can log (the door's own exit code is 0 then, for the batch loop's sake).
#pragma once

#include <optional>
#include <string>

#include "dos/command_interpreter.h"
#include "host/config/config.h"

namespace korva::host {

constexpr int kNothingRanExit = 127;   // no such program, or its drive is not mapped
constexpr int kNotStartedExit = 126;   // found, but the host could not start it
constexpr int kDoorFailedExit = 1;     // the door ended on an error without a DOS code

struct RunOutcome {
  std::string line;  // without "dosrun: "
  int exitCode = 0;
};

// None when the command ran and the last program did not end on an error. endReport: what the
// last program said of its end ("error 5", "quit", ...; empty when it said nothing).
std::optional<RunOutcome> OutcomeOfRun(
    const std::optional<dos::CommandInterpreter::NothingRan>& nothingRan,
    const std::string& endReport, const MachineConfig& config);

}  // namespace korva::host
