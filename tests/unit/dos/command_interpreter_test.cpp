// The command interpreter on temporary drives, with a runner that records each program started
// and answers scripted exit codes.
#include "dos/command_interpreter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "temp_drives.h"

namespace korva::dos {
namespace {

// Feeds single command lines and batch files to the interpreter and checks the text it prints, the
// exit code it returns and the programs it starts. A test lays out files in the host directories
// behind the drives; a command line is looked up there, and a program found goes to a fake runner,
// which starts nothing but keeps the path, arguments and working directory it was handed. The
// drives' current directories, the output and the recorded calls last for a whole test, so they
// pile up from one command to the next until a test clears them.
struct Call {
  std::string hostPath;
  std::vector<std::string> args;
  std::string hostCwd;
};

// Picks the exit code in a fixed order: the script if one is set, else the next queued code, else
// 0. With a script set the queue is left untouched.
class FakeRunner : public ProgramRunner {
 public:
  int Run(const std::string& hostPath, const std::vector<std::string>& args,
          const std::string& hostCwd) override {
    // The call is recorded before the script is asked, so a script that looks at calls.size()
    // already counts the program being started.
    calls.push_back({hostPath, args, hostCwd});
    if (script) return script(calls.back());
    if (codes.empty()) return 0;
    const int code = codes.front();
    codes.pop_front();
    return code;
  }
  std::vector<Call> calls;
  std::deque<int> codes;
  std::function<int(const Call&)> script;
};

class CommandInterpreterTest : public test::TempDrives {
 protected:
  void SetUp() override {
    TempDrives::SetUp();
    // E: lies inside the directory of C:, so its files can also be reached as C:\EDRIVE.
    eRoot = cRoot + "/edrive";
    std::filesystem::create_directories(eRoot);
    drives.Map('E', eRoot);
  }

  // A batch file from its lines, ended by CR LF.
  void PutBatch(const std::string& hostPath, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    Put(hostPath, text);
  }

  std::string eRoot;
  FakeRunner runner;
  std::ostringstream out;
  // Declared last because it is built from runner and out, which must exist before it and outlast
  // it.
  CommandInterpreter interpreter{drives, fs, runner, out};
};

TEST_F(CommandInterpreterTest, GotoFindsLabelsCaseBlindByTheirFirstEightCharacters) {
  // LONGLABEL1 and LONGLABEL2 share the eight characters LONGLABE, so the first GOTO lands on a
  // label that differs in its ninth character onward. The second target is indented and in lower
  // case.
  PutBatch(cRoot + "/JUMP.BAT", {"@ECHO OFF", "goto longlabel1", "ECHO skipped", ":LONGLABEL2",
                                 "ECHO long", "GOTO End", "ECHO skipped", "  :end", "ECHO end"});
  interpreter.Run("JUMP.BAT");
  EXPECT_EQ(out.str(), "long\nend\n");

  // A missing label ends that batch; its caller goes on.
  out.str("");
  // LOST.BAT does not turn echo off itself: it inherits that from CALLER.BAT, or its GOTO line
  // would show up in the expected text.
  PutBatch(cRoot + "/LOST.BAT", {"GOTO NOWHERE", "ECHO after"});
  PutBatch(cRoot + "/CALLER.BAT", {"@ECHO OFF", "CALL LOST.BAT", "ECHO back"});
  interpreter.Run("CALLER");
  EXPECT_EQ(out.str(), "Label not found\nback\n");
}

TEST_F(CommandInterpreterTest, IfErrorLevelIsTrueFromTheLevelUp) {
  struct Case {
    int code;
    const char* line;
    const char* says;
  };
  // The test is "at least", not "equal": code 3 passes level 2 and fails level 4. A level that is
  // no number, or a missing command, is a syntax error.
  const Case cases[] = {
      {0, "IF ERRORLEVEL 0 ECHO yes", "yes\n"},
      {0, "IF ERRORLEVEL 1 ECHO yes", ""},
      {0, "IF NOT ERRORLEVEL 1 ECHO yes", "yes\n"},
      {1, "IF ERRORLEVEL 1 ECHO yes", "yes\n"},
      {1, "if errorlevel 2 echo yes", ""},
      {3, "IF ERRORLEVEL 2 ECHO yes", "yes\n"},
      {3, "IF NOT ERRORLEVEL 3 ECHO yes", ""},
      {3, "if not errorlevel 4 echo yes", "yes\n"},
      {255, "IF ERRORLEVEL 255 ECHO yes", "yes\n"},
      {1, "IF ERRORLEVEL X ECHO yes", "Syntax error\n"},
      {1, "IF ERRORLEVEL 1", "Syntax error\n"},
  };
  // An empty file is enough, since the runner never opens it, but it has to exist: a name that is
  // not found never reaches the runner.
  Put(cRoot + "/prog.exe", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::ostringstream said;
    // A new interpreter for each row, so that no level is carried over from the row before and the
    // stream holds this row's text only.
    CommandInterpreter fresh(drives, fs, runner, said);
    runner.codes = {c.code};
    EXPECT_EQ(fresh.Run("PROG"), c.code);
    // IF hands back the level it found, even after a syntax error: the row with level X still
    // returns 1.
    EXPECT_EQ(fresh.Run(c.line), c.code);
    EXPECT_EQ(said.str(), c.says);
  }

  // A program that cannot be started leaves the level as it was.
  runner.codes = {2, ProgramRunner::kNotStarted};
  interpreter.Run("PROG");
  EXPECT_EQ(interpreter.Run("PROG"), 2);
  EXPECT_EQ(out.str(), "EXEC failure\n");
}

TEST_F(CommandInterpreterTest, IfExistAndIfEqual) {
  Put(cRoot + "/LORD/KV1.BAT", "");
  std::filesystem::create_directories(cRoot + "/LORD/IGMS");
  struct Case {
    const char* line;
    const char* says;
  };
  // EXIST ignores case while == heeds it. An unmapped drive just counts as "does not exist",
  // without a message. Quotes are compared like other characters, so two empty pairs are equal,
  // but nothing at all before == is a syntax error.
  const Case cases[] = {
      {"IF EXIST \\lord\\kv1.bat ECHO yes", "yes\n"},
      {"IF EXIST C:\\LORD\\KV2.BAT ECHO yes", ""},
      {"IF NOT EXIST \\LORD\\KV2.BAT ECHO yes", "yes\n"},
      {"IF EXIST \\LORD\\IGMS ECHO yes", ""},  // a directory is no file
      {"IF EXIST Q:\\KV1.BAT ECHO yes", ""},
      {"IF EXIST", "Syntax error\n"},
      {"IF abc==abc ECHO yes", "yes\n"},
      {"IF abc==ABC ECHO yes", ""},
      {"IF NOT a==b ECHO yes", "yes\n"},
      {"IF \"\"==\"\" ECHO yes", "yes\n"},
      {"IF ==b ECHO yes", "Syntax error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    out.str("");
    interpreter.Run(c.line);
    EXPECT_EQ(out.str(), c.says);
  }
}

TEST_F(CommandInterpreterTest, IfExistTakesWildcardsAsDosDoes) {
  Put(cRoot + "/LORD/Data.txt", "");
  Put(cRoot + "/LORD/README", "");
  std::filesystem::create_directories(cRoot + "/LORD/SUB.DIR");
  // The patterns without a directory, and C:*.TXT, are searched in the current directory, so it
  // has to be \LORD before the loop.
  ASSERT_EQ(drives.ChangeDirectory("\\LORD"), 0);
  // Data.txt is the file most rows aim at. D?.TXT misses it because D and one more character
  // cannot cover the four letters of DATA, while DATA? finds it with nothing left for the question
  // mark.
  const struct {
    const char* pattern;
    bool exists;
  } cases[] = {
      {"*.TXT", true},      {"DA?A.TXT", true},      {"d*.t?t", true},   {"*.*", true},
      {"DATA?.TXT", true},  // ? also stands for no character at the end
      {"D?.TXT", false},    {"*.DAT", false},        {"*", true},        // README
      {"*.DIR", false},     // a directory is no file
      {"C:\\LORD\\*.TXT", true}, {"\\LORD\\DA?A.*", true}, {"C:*.TXT", true},
      {"\\NOWHERE\\*.TXT", false}, {"Q:\\*.*", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    out.str("");
    interpreter.Run(std::string("IF EXIST ") + c.pattern + " ECHO yes");
    EXPECT_EQ(out.str(), c.exists ? "yes\n" : "");
  }
}

// A batch that CALLs itself without end stops where COMMAND.COM's memory would, with its
// message, and every batch then goes on to its end.
TEST_F(CommandInterpreterTest, SelfCallingBatchStopsAtTheNestingLimit) {
  PutBatch(cRoot + "/SELF.BAT", {"@ECHO OFF", "CALL SELF", "ECHO back"});
  EXPECT_EQ(interpreter.Run("SELF"), 0);
  // Only the deepest CALL is refused, so the message comes once. Then each running copy prints its
  // own line on the way out: with a limit of 3 that would be the message and three times "back".
  // The refused CALL leaves the exit code at 0.
  std::string expected = "Insufficient memory\n";
  for (size_t i = 0; i < CommandInterpreter::kMaxBatchDepth; ++i) expected += "back\n";
  EXPECT_EQ(out.str(), expected);
}

// A batch line is cut at 127 characters once its parameters are put in, as COMMAND.COM's line
// buffer holds no more: a batch that starts itself with a parameter doubled each time runs
// with parameters of a bounded size (it once grew them until memory ran out).
TEST_F(CommandInterpreterTest, BatchLineIsCutAtTheLengthOfTheLineBuffer) {
  // Started without CALL, each copy takes the place of the last, so the nesting limit never ends
  // this. The third parameter goes x, xx, xxxx and so on; "START.BAT 1 " takes 12 characters, so
  // it stops growing at 115. Echo stays on so that the lines can be measured.
  PutBatch(cRoot + "/START.BAT", {"%0 %1 %2%2"});
  int lines = 0;
  // Counts how often the interpreter asks: 150 times the answer is no, and the 151st stops it. The
  // count of 151 below also shows that it does not ask again after a yes.
  interpreter.stopRequested = [&] { return ++lines > 150; };
  interpreter.Run("START.BAT 1 x");
  // Each line is shown after the prompt as it runs: the longest is the line buffer's length.
  const std::string prompt = "C:\\>";
  size_t longest = 0;
  std::istringstream echoed(out.str());
  for (std::string line; std::getline(echoed, line);) {
    // Only lines that begin with the prompt are commands; the blank lines shown between them are
    // passed over.
    if (line.rfind(prompt, 0) == 0) longest = std::max(longest, line.size() - prompt.size());
  }
  EXPECT_EQ(longest, CommandInterpreter::kMaxLineLength);
  EXPECT_EQ(lines, 151);  // it runs on, as under DOS, until told to stop
  // The counter is already past 150, so a callback left in place would stop LONG.BAT as well.
  interpreter.stopRequested = nullptr;

  PutBatch(cRoot + "/LONG.BAT", {"@ECHO OFF", "ECHO %1%1%1%1%1%1%1%1%1%1%1%1%1%1%1%1%1%1%1%1"});
  out.str("");
  interpreter.Run("LONG.BAT 0123456789");
  // "ECHO " and 122 characters of the parameters, the line buffer's 127 in all.
  std::string shown;
  while (shown.size() < 122) shown += "0123456789";
  // Twelve whole copies of the ten digits make 120 characters, and the thirteenth adds "01" before
  // the cut.
  shown.resize(122);
  EXPECT_EQ(out.str(), shown + "\n");
}

// Told to stop, the interpreter runs no further command.
TEST_F(CommandInterpreterTest, StopsWhenAskedBetweenCommands) {
  PutBatch(cRoot + "/LOOP.BAT", {"@ECHO OFF", ":AGAIN", "PROG.EXE", "GOTO AGAIN"});
  Put(cRoot + "/PROG.EXE", "");
  // The third run exits with 7, and from then on the callback asks for a stop. The batch has no
  // other way out of its loop, and Run still returns the code of the last program.
  runner.script = [&](const Call&) { return runner.calls.size() == 3 ? 7 : 0; };
  interpreter.stopRequested = [&] { return runner.calls.size() >= 3; };
  EXPECT_EQ(interpreter.Run("LOOP"), 7);
  EXPECT_EQ(runner.calls.size(), 3u);
}

TEST_F(CommandInterpreterTest, CallReturnsAndAPlainBatchTakesThePlaceOfTheRunningOne) {
  PutBatch(cRoot + "/SUB.BAT", {"ECHO in sub"});
  PutBatch(cRoot + "/MAIN.BAT",
           {"@ECHO OFF", "CALL SUB.BAT", "ECHO after call", "SUB", "ECHO never"});
  PutBatch(cRoot + "/OUTER.BAT", {"@ECHO OFF", "CALL MAIN", "ECHO outer again"});
  // CALL SUB.BAT comes back to MAIN, which prints "after call". The plain SUB then replaces MAIN,
  // so "never" is not reached, and the end of SUB leads straight back to OUTER, the caller of
  // MAIN.
  interpreter.Run("OUTER.BAT");
  EXPECT_EQ(out.str(), "in sub\nafter call\nin sub\nouter again\n");
}

TEST_F(CommandInterpreterTest, ParametersZeroToNineShiftAndPercent) {
  // A comma separates parameters as a space does, %0 is the name as typed, a parameter not given
  // becomes nothing, and %% becomes one percent sign. SHIFT moves %0 along too: it turns into
  // "one" and %1 into "two".
  PutBatch(cRoot + "/P.BAT", {"@ECHO OFF", "ECHO %0 %1 %2 [%9] 100%% [%3]", "SHIFT", "ECHO %0 %1",
                              "IF %1==two ECHO matched", "PROG.EXE %1   %3 x"});
  Put(cRoot + "/prog.exe", "");
  interpreter.Run("p.bat one two,three");
  EXPECT_EQ(out.str(), "p.bat one two [] 100% [three]\none two\nmatched\n");
  ASSERT_EQ(runner.calls.size(), 1u);
  // After the SHIFT only %0 to %2 are filled, so %3 vanishes from the line, and the run of spaces
  // left behind makes no empty argument.
  EXPECT_EQ(runner.calls[0].args, (std::vector<std::string>{"two", "x"}));
}

TEST_F(CommandInterpreterTest, DrivesDirectoriesAndTheDirectoryAProgramRunsIn) {
  std::filesystem::create_directories(dRoot + "/lord/igms");
  Put(cRoot + "/LORD/IGMS/arena.exe", "");
  struct Step {
    const char* line;
    const char* says;
  };
  // The steps build on each other. A refused CD or drive change leaves everything as it was, which
  // the CD after them shows, and "CD C:" prints the directory of C: without going there. Names are
  // shown in upper case although the host directories are in lower case.
  const Step steps[] = {
      {"d:", ""},
      {"CD", "D:\\\n"},
      {"CD\\lord", ""},
      {"CD", "D:\\LORD\n"},
      {"chdir igms", ""},
      {"CD", "D:\\LORD\\IGMS\n"},
      {"CD..", ""},
      {"CD \\NOPE", "Invalid directory\n"},
      {"CD Q:\\", "Invalid drive\n"},
      {"Q:", "Invalid drive\n"},
      {"CD", "D:\\LORD\n"},
      {"CD C:", "C:\\\n"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.line);
    out.str("");
    interpreter.Run(step.line);
    EXPECT_EQ(out.str(), step.says);
  }

  interpreter.Run("C:\\LORD\\IGMS\\ARENA.EXE 3  D:\\LORD\\");
  ASSERT_EQ(runner.calls.size(), 1u);
  EXPECT_EQ(runner.calls[0].hostPath, cRoot + "/LORD/IGMS/arena.exe");
  EXPECT_EQ(runner.calls[0].args, (std::vector<std::string>{"3", "D:\\LORD\\"}));
  // The program lies on C:, but it runs in the current directory of the current drive, which is
  // still D:\LORD.
  EXPECT_EQ(runner.calls[0].hostCwd, dRoot + "/lord");
}

TEST_F(CommandInterpreterTest, ProgramsAreFoundCaseBlindWithOrWithoutExtension) {
  struct Case {
    std::vector<std::string> hostNames;  // a trailing slash makes a directory
    const char* typed;
    const char* runs;  // the host name started, or none
    const char* says;
  };
  // The order of choice: the name as typed in any case comes first, even over a batch file; .COM
  // goes before .EXE; and a name typed with .EXE falls back to the host file without an extension.
  // A batch file is run by the interpreter itself, so the runner sees nothing.
  const Case cases[] = {
      {{"korva"}, "KORVA.EXE", "korva", ""},
      {{"korva.exe"}, "KORVA.EXE", "korva.exe", ""},
      {{"KORVA.EXE", "korva"}, "korva.exe", "KORVA.EXE", ""},
      {{"korva"}, "korva", "korva", ""},
      {{"Arena.Com"}, "ARENA", "Arena.Com", ""},
      {{"arena.exe", "arena.com"}, "ARENA", "arena.com", ""},
      {{"arena", "arena.bat"}, "ARENA", "arena", ""},
      {{"kv1.bat"}, "KV1", nullptr, "batch KV1\n"},
      {{"kv1.bat"}, "kv1.BAT 1", nullptr, "batch kv1.BAT\n"},
      {{"notes.txt"}, "NOTES.TXT", nullptr, "Bad command or file name\n"},
      {{"korva/"}, "KORVA", nullptr, "Bad command or file name\n"},
      {{}, "KORVA.EXE", nullptr, "Bad command or file name\n"},
      {{"arena.exe"}, "\\NOPE\\ARENA.EXE", nullptr, "Bad command or file name\n"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Each row gets a directory of its own, CASE1, CASE2 and so on, and makes it current, so files
    // of earlier rows cannot be picked up.
    const std::string dir = "CASE" + std::to_string(++number);
    std::filesystem::create_directories(cRoot + "/" + dir);
    for (const std::string& name : c.hostNames) {
      const std::string path = cRoot + "/" + dir + "/" + name;
      if (name.back() == '/') {
        std::filesystem::create_directories(path);
      } else {
        Put(path, name.ends_with(".bat") ? "@ECHO batch %0\r\n" : "");
      }
    }
    ASSERT_EQ(drives.ChangeDirectory("\\" + dir), 0);
    runner.calls.clear();
    out.str("");
    interpreter.Run(c.typed);
    EXPECT_EQ(out.str(), c.says);
    if (c.runs == nullptr) {
      EXPECT_TRUE(runner.calls.empty());
    } else {
      ASSERT_EQ(runner.calls.size(), 1u);
      EXPECT_EQ(runner.calls[0].hostPath, cRoot + "/" + dir + "/" + c.runs);
    }
  }
}

// The command the interpreter was given runs nothing: its caller is told why. Inside a batch the
// same failure is DOS's own message only, and the batch goes on.
TEST_F(CommandInterpreterTest, AGivenCommandThatRunsNothingSaysWhy) {
  using Why = CommandInterpreter::NothingRan::Why;
  Put(cRoot + "/GAME.EXE", "");
  PutBatch(cRoot + "/LOOP.BAT", {"@ECHO OFF", "NOSUCH", "Q:\\GAME.EXE", "GAME"});
  // GAME runs without arguments and is refused with any, which lets one file serve both the row
  // that fails and those that succeed.
  runner.script = [](const Call& call) {
    return call.args.empty() ? 0 : ProgramRunner::kNotStarted;
  };
  // The command reported is the name as typed, without its arguments and without CALL. The drive
  // is given in upper case, and is 0 when the drive was not the cause. LOOP reports nothing
  // although two of its lines fail.
  const struct {
    const char* typed;
    std::optional<Why> why;
    const char* command;
    char drive;
  } cases[] = {
      {"NOSUCH 1", Why::kNotFound, "NOSUCH", 0},
      {"CALL Q:\\KORVA\\KORVA.BAT 1 Q:\\LORD\\", Why::kDriveNotMapped, "Q:\\KORVA\\KORVA.BAT", 'Q'},
      {"q:game", Why::kDriveNotMapped, "q:game", 'Q'},
      {"GAME X", Why::kNotStarted, "GAME", 0},
      {"GAME", std::nullopt, "", 0},
      {"LOOP", std::nullopt, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    interpreter.Run(c.typed);
    // Asked after each Run on the same interpreter, so the plain GAME row also shows that the
    // failure of GAME X before it is forgotten.
    const auto& failed = interpreter.GivenCommandRanNothing();
    ASSERT_EQ(failed.has_value(), c.why.has_value());
    if (!failed) continue;
    EXPECT_EQ(failed->why, *c.why);
    EXPECT_EQ(failed->command, c.command);
    EXPECT_EQ(failed->drive, c.drive);
  }
}

TEST_F(CommandInterpreterTest, EchoShowsEachCommandWithThePromptUntilItIsTurnedOff) {
  std::filesystem::create_directories(cRoot + "/LORD");
  ASSERT_EQ(drives.ChangeDirectory("\\LORD"), 0);
  // A shown line loses its leading spaces but keeps those inside. Empty lines and labels show
  // nothing. ECHO OFF is still shown because echo is on when it is read, and ECHO ON is not, for
  // the opposite reason.
  PutBatch(cRoot + "/LORD/E.BAT",
           {"REM shown", " ECHO hello  world", "@ECHO quiet", "ECHO.", "ECHO", "", ":LABEL",
            "ECHO OFF", "echo", "ECHO text", "ECHO ON", "CD"});
  interpreter.Run("E.BAT");
  EXPECT_EQ(out.str(),
            "\nC:\\LORD>REM shown\n"
            "\nC:\\LORD>ECHO hello  world\nhello  world\n"
            "quiet\n"
            "\nC:\\LORD>ECHO.\n\n"
            "\nC:\\LORD>ECHO\nECHO is on\n"
            "\nC:\\LORD>ECHO OFF\n"
            "ECHO is off\n"
            "text\n"
            "\nC:\\LORD>CD\nC:\\LORD\n");

  // A called batch that turns echo on leaves its caller's echo off.
  out.str("");
  PutBatch(cRoot + "/LORD/INNER.BAT", {"@ECHO ON"});
  PutBatch(cRoot + "/LORD/OUTER.BAT", {"@ECHO OFF", "CALL INNER", "ECHO"});
  interpreter.Run("OUTER");
  EXPECT_EQ(out.str(), "ECHO is off\n");
}

// KORVA.BAT as the installer writes it for the program in E:\DOORS\KORVA\ and LORD in D:\LORD\.
TEST_F(CommandInterpreterTest, TheKorvaBatchLoopRunsEachLaunchInLordsDirectory) {
  const std::string korvaDir = eRoot + "/DOORS/KORVA";
  const std::string lordDir = dRoot + "/LORD";
  Put(korvaDir + "/korva", "");
  Put(lordDir + "/IGMS/ARENA.EXE", "");
  // Level 1 has to be tested before level 0, since ERRORLEVEL 0 is true for every code. KV1.BAT
  // needs its CALL: without it the launch would replace this batch and the loop would end there.
  PutBatch(korvaDir + "/KORVA.BAT",
           {"@ECHO OFF", ":KORVA", "E:", "CD\\DOORS\\KORVA", " KORVA.EXE %1 %2",
            " IF ERRORLEVEL 1 GOTO RUN", " IF ERRORLEVEL 0 GOTO END", " GOTO KORVA", ":RUN",
            "D:", "CD\\LORD", " CALL KV%1.BAT", " GOTO KORVA", ":END", "D:", "CD\\LORD"});

  // KORVA removes an old launch file, then launches twice (by a relative and a full path),
  // then once fails to write the launch file, then leaves.
  const std::vector<std::string> launches = {"IGMS\\ARENA.EXE 1", "D:\\LORD\\IGMS\\ARENA.EXE 1",
                                             ""};
  size_t korvaRuns = 0;
  runner.script = [&](const Call& call) {
    // Programs other than korva exit with 7, to show that a launched program's code does not steer
    // the loop: korva runs again and sets a new one.
    if (call.hostPath != korvaDir + "/korva") return 7;
    // Removing a file that is not there is no error, as on the first run. For the empty launch
    // nothing is written afterwards, so CALL KV1.BAT finds no file and gives the single message
    // expected below.
    std::filesystem::remove(lordDir + "/KV1.BAT");
    if (korvaRuns == launches.size()) return 0;
    const std::string& launch = launches[korvaRuns++];
    if (!launch.empty()) PutBatch(lordDir + "/KV1.BAT", {launch});
    return 1;
  };

  EXPECT_EQ(interpreter.Run("CALL E:\\DOORS\\KORVA\\KORVA.BAT 1 D:\\LORD\\"), 0);
  EXPECT_EQ(out.str(), "Bad command or file name\n");

  const std::vector<std::string> korvaArgs = {"1", "D:\\LORD\\"};
  const std::vector<std::string> igmArgs = {"1"};
  const std::vector<std::pair<std::string, std::string>> expected = {
      {korvaDir + "/korva", korvaDir}, {lordDir + "/IGMS/ARENA.EXE", lordDir},
      {korvaDir + "/korva", korvaDir}, {lordDir + "/IGMS/ARENA.EXE", lordDir},
      {korvaDir + "/korva", korvaDir}, {korvaDir + "/korva", korvaDir},
  };
  ASSERT_EQ(runner.calls.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(runner.calls[i].hostPath, expected[i].first);
    EXPECT_EQ(runner.calls[i].hostCwd, expected[i].second);
    // Runs 1 and 3 are the launched program. Run 5 is odd as well, but it is korva leaving, hence
    // the bound of 4.
    EXPECT_EQ(runner.calls[i].args, i % 2 == 1 && i < 4 ? igmArgs : korvaArgs);
  }
  // The lines after :END change drive and directory, and that outlasts the batch.
  EXPECT_EQ(drives.CurrentDrive(), 'D');
  EXPECT_EQ(drives.CurrentDirectory('D'), "\\LORD");
}

}  // namespace
}  // namespace korva::dos
