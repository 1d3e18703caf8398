// The program as DOS sees it: command line, date and time, the end-of-program chain, Halt and
// the fatal file-error path.
#include "dos/program.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_machine.h"

namespace korva::dos {
namespace {

class ProgramTest : public ::testing::Test {
 protected:
  test::TestMachine pc;
  Program program{pc.clock, pc.machine.crt};
  std::vector<std::string> ran;

  ExitChain::Token Action(const std::string& name, int haltCode = -1) {
    return program.exitChain.Install([this, name, haltCode] {
      ran.push_back(name);
      if (haltCode >= 0) program.Halt(haltCode);
    });
  }
};

TEST_F(ProgramTest, CommandLineSplitsAtBlanks) {
  program.SetCommandLine("C:\\DOORS\\KORVA\\KORVA.EXE", "  1   D:\\Lord\\ \t/K45\t ");
  EXPECT_EQ(program.ParamCount(), 3);
  EXPECT_EQ(program.ParamStr(0), "C:\\DOORS\\KORVA\\KORVA.EXE");
  EXPECT_EQ(program.ParamStr(1), "1");
  EXPECT_EQ(program.ParamStr(2), "D:\\Lord\\");
  EXPECT_EQ(program.ParamStr(3), "/K45");
  EXPECT_EQ(program.ParamStr(4), "");
  EXPECT_EQ(program.ParamStr(-1), "");

  program.SetCommandLine("C:\\KORVA.EXE", "   ");
  EXPECT_EQ(program.ParamCount(), 0);
}

TEST_F(ProgramTest, DateAndTimeFromTheClock) {
  pc.SetTime(21, 5, 3, 47);
  DosDate date = program.GetDate();
  DosTime time = program.GetTime();
  EXPECT_EQ(date.year, 1996);
  EXPECT_EQ(date.month, 7);
  EXPECT_EQ(date.day, 4);
  EXPECT_EQ(date.dayOfWeek, 4);  // a Thursday
  EXPECT_EQ(time.hour, 21);
  EXPECT_EQ(time.minute, 5);
  EXPECT_EQ(time.second, 3);
  EXPECT_EQ(time.hundredths, 47);
}

TEST_F(ProgramTest, TheChainRunsNewestFirstEachActionOnce) {
  struct Case {
    const char* what;
    std::function<void(Program&)> body;
    int code;
  };
  const Case cases[] = {
      {"body returns", [](Program&) {}, 0},
      {"body halts", [](Program& p) { p.Halt(1); }, 1},
  };
  for (const Case& c : cases) {
    ran.clear();
    Action("first");
    Action("second");
    Action("third");
    EXPECT_EQ(program.Run([&] { c.body(program); }), c.code) << c.what;
    EXPECT_EQ(ran, (std::vector<std::string>{"third", "second", "first"})) << c.what;
  }
  int code = 7;
  program.exitChain.RunAll(code, [](const std::exception&) {});  // nothing left to run
  EXPECT_EQ(ran.size(), 3u);
  EXPECT_EQ(code, 7);
}

TEST_F(ProgramTest, AnActionThatEndsTheProgramSetsTheCodeAndTheChainGoesOn) {
  Action("ports");
  Action("door", 0);
  Action("reports", 5);
  EXPECT_EQ(program.Run([this] { program.Halt(1); }), 0);
  EXPECT_EQ(ran, (std::vector<std::string>{"reports", "door", "ports"}));
}

TEST_F(ProgramTest, RemoveTakesAnActionOutWhereverItIs) {
  ExitChain::Token ports = Action("ports");
  ExitChain::Token door = Action("door");
  ExitChain::Token reports = Action("reports");
  program.exitChain.Remove(door);
  program.exitChain.Remove(12345);  // an unknown token is no harm
  EXPECT_FALSE(program.exitChain.Installed(door));
  EXPECT_TRUE(program.exitChain.Installed(ports));
  // A hook that takes itself out while it runs, as the extender's does.
  ExitChain::Token self = 0;
  self = program.exitChain.Install([&] {
    program.exitChain.Remove(self);
    program.exitChain.Remove(reports);
    ran.push_back("hook");
  });
  EXPECT_EQ(program.Run([] {}), 0);
  EXPECT_EQ(ran, (std::vector<std::string>{"hook", "ports"}));
}

// A fault of the program, in its body or in an end-of-program action, is one line on the local
// screen and in the error report; the chain still runs, and the exit code is 0, which the
// batch loop takes for the end of the door.
TEST_F(ProgramTest, AnInternalErrorIsOneLineTheChainAndExitCodeZero) {
  std::vector<std::string> reported;
  program.reportError = [&](const std::string& line) { reported.push_back(line); };
  Action("door");
  program.exitChain.Install([] { throw std::bad_alloc(); });
  Action("reports");
  EXPECT_EQ(program.Run([] { throw std::runtime_error("no such page"); }), 0);
  EXPECT_EQ(ran, (std::vector<std::string>{"reports", "door"}));
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[0], "Internal error: no such page");
  EXPECT_EQ(reported[1], "Internal error: std::bad_alloc");
  EXPECT_EQ(pc.ScreenRow(1).substr(0, 28), "Internal error: no such page");
}

// Where the batch loop reads the exit code, a failure ends with 0 after its line; one while the
// program is ending keeps the code it was ending with (a launch stays a launch).
TEST_F(ProgramTest, FailuresEndInOrderWhereTheCallerAsks) {
  std::vector<std::string> reported;
  program.reportError = [&](const std::string& line) { reported.push_back(line); };
  const struct {
    bool inOrder;
    int bodyCode;   // -1: the body fails
    bool chainFails;
    int exitCode;
  } cases[] = {
      {false, -1, false, 100}, {true, -1, false, 0}, {true, 1, true, 1},
      {true, 0, true, 0},      {false, 1, true, 101},
  };
  for (const auto& c : cases) {
    program.errorsEndInOrder = c.inOrder;
    reported.clear();
    if (c.chainFails) program.exitChain.Install([&] { program.FatalIoError(101); });
    const int code = program.Run([&] {
      if (c.bodyCode < 0) program.FatalIoError(100);
      program.Halt(c.bodyCode);
    });
    EXPECT_EQ(code, c.exitCode) << c.inOrder << " " << c.bodyCode;
    EXPECT_EQ(reported.size(), 1u);
  }
}

TEST_F(ProgramTest, AFatalFileErrorShowsOneLineAndEndsWithItsCode) {
  struct Case {
    const char* before;
    uint16_t code;
    int row;
  };
  const Case cases[] = {
      {"", 2, 1},
      {"Renaming 3RDPARTY.DAT to 3RDPARTY.KRV!", 5, 2},
      {"line\r\n", 100, 2},
  };
  for (const Case& c : cases) {
    pc.machine.crt.ClrScr();
    ran.clear();
    Action("door");
    int exitCode = program.Run([&] {
      pc.machine.crt.Write(c.before);
      program.FatalIoError(c.code);
    });
    EXPECT_EQ(exitCode, c.code) << c.before;
    EXPECT_EQ(ran, std::vector<std::string>{"door"}) << c.before;
    std::string expected = "I/O error " + std::to_string(c.code);
    EXPECT_EQ(pc.ScreenRow(c.row), expected + std::string(80 - expected.size(), ' '))
        << c.before;
    EXPECT_EQ(pc.machine.crt.WhereX(), 1);
    EXPECT_EQ(pc.machine.crt.WhereY(), c.row + 1);
  }
}

}  // namespace
}  // namespace korva::dos
