// What dosrun tells the BBS when the command ran nothing or the door ended on an error.
#include "host/run/run_outcome.h"

#include <gtest/gtest.h>

namespace korva::host {
namespace {

using NothingRan = dos::CommandInterpreter::NothingRan;
using Why = NothingRan::Why;

// Runs each row of the table through OutcomeOfRun. An expected nullopt means there is nothing to
// tell: the door ended in an ordinary way, whatever word its report carries.
TEST(RunOutcome, NamesTheCauseTheFixAndAnExitCode) {
  MachineConfig config;
  // The one drive mapped here is quoted back as "C=/" in the expected lines, so a change to it
  // changes those texts too.
  config.drives = {{'C', "/"}};
  const struct {
    std::optional<NothingRan> nothingRan;
    std::string endReport;
    // The exit code follows the report: "error 5" gives 5, while a bare "error" has no number to
    // pass on and gives kDoorFailedExit.
    std::optional<RunOutcome> outcome;
  } cases[] = {
      {std::nullopt, "", std::nullopt},
      {std::nullopt, "quit", std::nullopt},
      {std::nullopt, "launched The Arena", std::nullopt},
      {std::nullopt, "signal", std::nullopt},
      {NothingRan{Why::kDriveNotMapped, "D:\\KORVA\\KORVA.BAT", 'D'}, "",
       RunOutcome{"D:\\KORVA\\KORVA.BAT: drive D: is not mapped (KORVA_DRIVES is \"C=/\"): set "
                  "KORVA_DRIVES to map D: to its host directory, as at the install, e.g. "
                  "KORVA_DRIVES='C=/;D=/srv/bbs'",
                  kNothingRanExit}},
      {NothingRan{Why::kNotFound, "NOSUCH"}, "",
       RunOutcome{"NOSUCH: no program or batch file of that name on the drives (KORVA_DRIVES is "
                  "\"C=/\"): check the name, the current directory and the drives",
                  kNothingRanExit}},
      {NothingRan{Why::kNotStarted, "GAME"}, "",
       RunOutcome{"GAME: could not be started (the line before says why)", kNotStartedExit}},
      {std::nullopt, "error 5",
       RunOutcome{"the door ended on an error (error 5): access denied: give this user write "
                  "access to LORD's and KORVA's directories and files",
                  5}},
      {std::nullopt, "error",
       RunOutcome{"the door ended on an error (error): the drop file names a COM port that has "
                  "no line: set KORVA_COMn for the port it names (korva-door puts the caller on "
                  "COM1)",
                  kDoorFailedExit}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endReport);
    const auto outcome = OutcomeOfRun(c.nothingRan, c.endReport, config);
    // Both sides must agree on whether there is an outcome before either is dereferenced below. A
    // mismatch ends the whole test, so the rows after it are not tried.
    ASSERT_EQ(outcome.has_value(), c.outcome.has_value());
    if (!outcome) continue;
    EXPECT_EQ(outcome->line, c.outcome->line);
    EXPECT_EQ(outcome->exitCode, c.outcome->exitCode);
  }
}

}  // namespace
}  // namespace korva::host
