// The program's command line: the mode words and switches wherever they stand, and the values
// that end the run.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "door/door_fixture.h"

namespace korva::app {
namespace {

// Differs from the codes with which the parser itself ends a run in these tests, 0 for a bad value
// and 3 for a refused directory, so the two outcomes can't be mixed up.
constexpr int kParsed = 42;

struct CommandLineRig : test::DoorRig {
  // Starts from a default DoorState, whatever the base rig put there: the case of ignored words
  // expects the default keyTimeout.
  CommandLineRig() { state = door::DoorState{}; }
  void Params(std::vector<std::string> params) {
    program.SetParameters("C:\\DOORS\\KORVA.EXE", std::move(params));
  }
  // The parser's exit code, or kParsed when it returned.
  int Parse(std::vector<std::string> params) {
    Params(std::move(params));
    return Run([&] {
      commandLine.ParseCommandLine();
      // Reached only when ParseCommandLine comes back; a halt inside it ends the run first, with
      // its own code.
      program.Halt(kParsed);
    });
  }

  // Must stand before commandLine, which is built from it; the parsed values are read back from
  // here.
  Settings settings;
  CommandLine commandLine{kit, settings};
};

struct SwitchCase {
  std::vector<std::string> params;
  std::function<void(const Settings&, const door::DoorState&)> check;
};

TEST(CommandLine, SwitchesAndModeWords) {
  // The /H results fit a value cut to one byte and then held to 1..9: 256 becomes 0 and gives 1,
  // -1 becomes 255 and gives 9. A second /P goes in front of the names the first one left, hence
  // B\A\.
  const std::vector<SwitchCase> cases = {
      {{"/H0"}, [](auto& s, auto&) { EXPECT_EQ(s.ownEntryCount, 1); }},
      {{"/H12"}, [](auto& s, auto&) { EXPECT_EQ(s.ownEntryCount, 9); }},
      {{"/H256"}, [](auto& s, auto&) { EXPECT_EQ(s.ownEntryCount, 1); }},
      {{"/H-1"}, [](auto& s, auto&) { EXPECT_EQ(s.ownEntryCount, 9); }},
      {{"/h3"}, [](auto& s, auto&) { EXPECT_EQ(s.ownEntryCount, 3); }},
      {{"/H$5"}, [](auto& s, auto&) { EXPECT_EQ(s.ownEntryCount, 5); }},
      {{"/K45"}, [](auto&, auto& d) { EXPECT_EQ(d.keyTimeout, 45); }},
      {{"/L", "/lanything"}, [](auto& s, auto&) { EXPECT_TRUE(s.logLaunches); }},
      {{"/1^^2"},
       [](auto& s, auto&) {
         EXPECT_EQ(std::string(s.usageColours.begin(), s.usageColours.end()), "%^2");
       }},
      {{"/2$"},
       [](auto& s, auto&) {
         // A short value replaces only the leading colours: $ takes the first place and 41 stays
         // behind it.
         EXPECT_EQ(std::string(s.topTenColours.begin(), s.topTenColours.end()), "$41");
         EXPECT_EQ(std::string(s.usageColours.begin(), s.usageColours.end()), "341");
       }},
      {{"/1abcdef"},
       [](auto& s, auto&) {
         // Three colours at most are taken, in upper case; def is dropped.
         EXPECT_EQ(std::string(s.usageColours.begin(), s.usageColours.end()), "ABC");
       }},
      {{"/pd:\\logs"},
       [](auto& s, auto&) {
         EXPECT_EQ(s.topTenAscName, "D:\\LOGS\\LOG2.ASC");
         EXPECT_EQ(s.topTenAnsName, "D:\\LOGS\\LOG2.ANS");
         EXPECT_EQ(s.usageAscName, "D:\\LOGS\\LOG1.ASC");
         EXPECT_EQ(s.usageAnsName, "D:\\LOGS\\LOG1.ANS");
       }},
      {{"/PA\\", "/PB"}, [](auto& s, auto&) { EXPECT_EQ(s.usageAnsName, "B\\A\\LOG1.ANS"); }},
      {{"/P" + std::string(71, 'X')},
       [](auto& s, auto&) { EXPECT_EQ(s.topTenAscName, std::string(71, 'X') + "\\LOG2.ASC"); }},
      {{"/", "/Z5", "1", "C:\\LORD", "word"},
       [](auto& s, auto& d) {
         // A lone slash, an unknown switch, a bare number, a path and an unknown word are passed
         // over without ending the run.
         Settings defaults;
         EXPECT_EQ(s.ownEntryCount, defaults.ownEntryCount);
         EXPECT_EQ(s.usageColours, defaults.usageColours);
         EXPECT_EQ(s.topTenAscName, defaults.topTenAscName);
         EXPECT_EQ(s.sysopMode, SysopMode::kNone);
         EXPECT_FALSE(s.logLaunches);
         EXPECT_EQ(d.keyTimeout, 180);
       }},
      {{"logs"}, [](auto& s, auto&) { EXPECT_EQ(s.sysopMode, SysopMode::kLogs); }},
      {{"LOGS", "EDIT"}, [](auto& s, auto&) { EXPECT_EQ(s.sysopMode, SysopMode::kEdit); }},
      {{"install", "C:\\LORD"}, [](auto& s, auto&) { EXPECT_EQ(s.sysopMode, SysopMode::kInstall); }},
      {{"C:\\LORD", "Uninstal"},
       [](auto& s, auto&) { EXPECT_EQ(s.sysopMode, SysopMode::kUninstal); }},
      {{"INSTALLS"}, [](auto& s, auto&) { EXPECT_EQ(s.sysopMode, SysopMode::kNone); }},
      {{"multi"}, [](auto& s, auto&) { EXPECT_TRUE(s.multiInstall); }},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.params.front());
    // A fresh rig for each case, since switches change settings and door state that the next case
    // expects at their defaults.
    CommandLineRig rig;
    EXPECT_EQ(rig.Parse(c.params), kParsed);
    c.check(rig.settings, rig.state);
  }
}

// A report directory whose names would be cut at 80 characters is refused: cut, the four
// reports would be one file, or land in another directory.
TEST(CommandLine, ReportDirectoryTooLongIsRefused) {
  CommandLineRig rig;
  std::vector<std::string> reported;
  rig.program.reportError = [&](const std::string& line) { reported.push_back(line); };
  // 72 characters and the nine of \LOG2.ASC make 81, one too many; the 71 among the switch cases
  // fill the 80 exactly.
  EXPECT_EQ(rig.Parse({"LOGS", "/P" + std::string(72, 'X')}), 3);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], "The directory " + std::string(72, 'X') +
                             "\\ is too long: its file names would be cut at 80 characters.");
}

TEST(CommandLine, ValueThatIsNoNumberEndsWithInvalidParameter) {
  struct Case {
    std::vector<std::string> params;
    const char* line;
  };
  // The message shows the value without its switch letter and in upper case. In the last case the
  // trailing blank alone spoils the number.
  const Case cases[] = {
      {{"/H"}, "Invalid parameter :"},
      {{"/KX"}, "Invalid parameter :X"},
      {{"/kx1", "LOGS"}, "Invalid parameter :X1"},
      {{"/H5 "}, "Invalid parameter :5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CommandLineRig rig;
    const int64_t start = rig.clock.NowMicros();
    EXPECT_EQ(rig.Parse(c.params), 0);
    // Measured on the rig's clock, so the half-second pause before the end can be compared
    // exactly.
    EXPECT_EQ(rig.clock.NowMicros() - start, 500'000);
    EXPECT_EQ(rig.RowText(1), c.line);
    // Parsing stops at the first bad value: the LOGS that follows /kx1 no longer sets a mode.
    EXPECT_EQ(rig.settings.sysopMode, SysopMode::kNone);
  }
}

}  // namespace
}  // namespace korva::app
