// The program's top level: the command line, the sysop modes, the door run in its order, the
// menu keys and the exit codes.
#include "app/main_flow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/extender.h"
#include "door/door_fixture.h"
#include "door/drop_file.h"

namespace korva::app {
namespace {

constexpr int kParsed = 42;

std::string DropFile(const std::string& minutes, const std::string& rip = "RIP NO") {
  return test::TesterDropFile(minutes, "0", "INTERNAL", rip);
}

struct FlowRig : test::DoorRig {
  FlowRig() {
    state = door::DoorState{};
    // The menu's modules are not part of these tests: each target says that it ran.
    for (auto [target, name] : std::vector<std::pair<std::function<void()>*, const char*>>{
             {&extender.targets.UpdateIgmList, "UpdateIgmList"},
             {&extender.targets.ShowMenuPage, "ShowMenuPage"},
             {&extender.targets.ShowPrompt, "ShowPrompt"},
             {&extender.targets.SendRipMenu, "SendRipMenu"},
             {&extender.targets.BuildFileNames, "BuildFileNames"},
             {&extender.targets.RemoveStaleLaunchFile, "RemoveStaleLaunchFile"},
             {&extender.targets.LogsMenu, "LogsMenu"}}) {
      *target = [this, name = std::string(name)] { calls.push_back(name); };
    }
    extender.targets.WriteRunReports = [this] {
      calls.push_back("WriteRunReports");
      dropFileAtReports = GetFile("INFO.1");
    };
    extender.targets.pageCount = [] { return uint8_t{5}; };
    extender.targets.LaunchDigit = [this](uint8_t digit) {
      calls.push_back("Launch " + std::to_string(digit));
      program.Halt(1);
    };
  }
  void Params(std::vector<std::string> params) {
    program.SetParameters("C:\\DOORS\\KORVA.EXE", std::move(params));
  }
  void PutFile(const std::string& name, const std::string& content) {
    std::ofstream(dir.path / name, std::ios::binary) << content;
  }
  std::string GetFile(const std::string& name) const {
    std::ifstream in(dir.path / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Keys a second apart, as a person types them: keys typed ahead replace each other.
  void TypeSlowly(const std::string& keys) {
    int64_t at = 0;
    for (char key : keys) rig.KeysAt(at += 1'000'000, pc::KeyWord(uint8_t(key), 0));
  }
  int Parse(std::vector<std::string> params) {
    Params(std::move(params));
    return Run([&] {
      extender.mainFlow.ParseCommandLine();
      program.Halt(kParsed);
    });
  }
  // A door run of node 1 on C:\, from the program's start.
  int Door(const std::string& dropFile) {
    PutFile("INFO.1", dropFile);
    Params({"1", "C:\\"});
    return Run([&] { extender.mainFlow.ProgramStart(); });
  }
  // The targets reached once the door is open.
  std::vector<std::string> Opened() const {
    return {"BuildFileNames", "RemoveStaleLaunchFile", "UpdateIgmList", "ShowMenuPage",
            "ShowPrompt"};
  }

  app::Extender extender{kit};
  const Settings& settings = extender.settings;
  std::vector<std::string> calls;
  std::string dropFileAtReports;
};

struct SwitchCase {
  std::vector<std::string> params;
  std::function<void(const Settings&, const door::DoorState&)> check;
};

TEST(CommandLine, SwitchesAndModeWords) {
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
         EXPECT_EQ(std::string(s.topTenColours.begin(), s.topTenColours.end()), "$41");
         EXPECT_EQ(std::string(s.usageColours.begin(), s.usageColours.end()), "341");
       }},
      {{"/1abcdef"},
       [](auto& s, auto&) {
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
    FlowRig rig;
    EXPECT_EQ(rig.Parse(c.params), kParsed);
    c.check(rig.settings, rig.state);
  }
}

// A report directory whose names would be cut at 80 characters is refused: cut, the four
// reports would be one file, or land in another directory.
TEST(CommandLine, ReportDirectoryTooLongIsRefused) {
  FlowRig rig;
  std::vector<std::string> reported;
  rig.program.reportError = [&](const std::string& line) { reported.push_back(line); };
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
  const Case cases[] = {
      {{"/H"}, "Invalid parameter :"},
      {{"/KX"}, "Invalid parameter :X"},
      {{"/kx1", "LOGS"}, "Invalid parameter :X1"},
      {{"/H5 "}, "Invalid parameter :5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FlowRig rig;
    bool logsRan = false;
    rig.extender.targets.RunLogsMode = [&] { logsRan = true; };
    rig.Params(c.params);
    const int64_t start = rig.clock.NowMicros();
    EXPECT_EQ(rig.Run([&] { rig.extender.mainFlow.Main(); }), 0);
    EXPECT_EQ(rig.clock.NowMicros() - start, 500'000);
    EXPECT_EQ(rig.RowText(1), c.line);
    EXPECT_FALSE(logsRan);
    EXPECT_TRUE(rig.calls.empty());
  }
}

// A sysop mode runs before any door exists; one whose module is not there ends with 0 too.
TEST(SysopModes, EachModeRunsItsTargetAndEndsWithZero) {
  struct Case {
    const char* word;
    std::function<void()> Targets::*target;
  };
  const Case cases[] = {{"EDIT", &Targets::CounterEditor},
                        {"LOGS", &Targets::RunLogsMode},
                        {"INSTALL", &Targets::Install},
                        {"UNINSTAL", &Targets::Uninstall}};
  for (const Case& c : cases) {
    for (bool wired : {true, false}) {
      SCOPED_TRACE(std::string(c.word) + (wired ? " wired" : " missing"));
      FlowRig rig;
      bool ran = false;
      rig.extender.targets.*c.target = nullptr;
      if (wired) rig.extender.targets.*c.target = [&] { ran = true; };
      rig.PutFile("INFO.1", DropFile("20"));
      rig.Params({c.word, "C:\\"});
      EXPECT_EQ(rig.Run([&] { rig.extender.mainFlow.ProgramStart(); }), 0);
      EXPECT_EQ(ran, wired);
      EXPECT_TRUE(rig.calls.empty());
      EXPECT_FALSE(rig.state.dropFileRead);
      EXPECT_EQ(rig.state.programName, "KORVA");
    }
  }
}

TEST(SysopModes, InstallerUsageScreen) {
  FlowRig rig;
  rig.state.programName = "KORVA";
  const int64_t start = rig.clock.NowMicros();
  EXPECT_EQ(rig.Run([&] { rig.extender.mainFlow.InstallerUsage(); }), 0);
  EXPECT_EQ(rig.clock.NowMicros() - start, 1'500'000);
  const std::vector<std::string> expected = {
      "**** One or more of the required param strings are missing!!!! ****",
      "Proper usage for KORVA is :", "KORVA  C:\\LORDs\\Directory", " OR to install KORVA",
      "KORVA INSTALL C:\\LORDs\\Directory", ""};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rig.RowText(int(i) + 1), expected[i]);
}

TEST(MainFlow, NoParametersShowTheDoorsUsage) {
  FlowRig rig;
  rig.Params({});
  EXPECT_EQ(rig.Run([&] { rig.extender.mainFlow.ProgramStart(); }), 0);
  EXPECT_EQ(rig.RowText(4), "KORVA * C:\\LORDs\\Directory");
  EXPECT_TRUE(rig.calls.empty());
}

TEST(MainFlow, StepsInOrderAndTheMenuKeys) {
  for (bool rip : {false, true}) {
    SCOPED_TRACE(rip);
    FlowRig rig;
    rig.TypeSlowly("mI75");
    EXPECT_EQ(rig.Door(DropFile("20", rip ? "RIP YES" : "RIP NO")), 1);
    std::vector<std::string> expected = {"BuildFileNames", "RemoveStaleLaunchFile"};
    if (rip) expected.push_back("SendRipMenu");
    for (const char* step : {"UpdateIgmList", "ShowMenuPage", "ShowPrompt"}) {
      expected.push_back(step);
    }
    if (rip) expected.push_back("SendRipMenu");
    for (const char* step : {"ShowMenuPage", "ShowPrompt"}) expected.push_back(step);
    if (rip) expected.push_back("SendRipMenu");
    for (const char* step : {"LogsMenu", "ShowMenuPage", "ShowPrompt", "Launch 5",
                             "WriteRunReports"}) {
      expected.push_back(step);
    }
    EXPECT_EQ(rig.calls, expected);
    EXPECT_EQ(rig.state.programName, "KORVA");
    EXPECT_EQ(rig.state.programVersion, "2.02");
    EXPECT_FALSE(rig.state.playerHeld);
  }
}

// The reports are written before the door is closed, whatever ends the run.
TEST(MainFlow, ExitHookRunsBeforeTheDoorCloses) {
  FlowRig rig;
  rig.rig.TypeKeys("q");
  EXPECT_EQ(rig.Door(DropFile("20")), 0);
  EXPECT_EQ(rig.dropFileAtReports, DropFile("20"));
  EXPECT_EQ(rig.GetFile("INFO.1"), DropFile("19"));
  EXPECT_EQ(rig.calls.back(), "WriteRunReports");
}

TEST(MainFlow, LeavingTheMenu) {
  for (const char* key : {"q", "Q", "\r"}) {
    SCOPED_TRACE(int(key[0]));
    FlowRig rig;
    rig.rig.TypeKeys(key);
    EXPECT_EQ(rig.Door(DropFile("20")), 0);
    std::vector<std::string> expected = rig.Opened();
    expected.push_back("WriteRunReports");
    EXPECT_EQ(rig.calls, expected);
  }
}

TEST(MainFlow, DeadPlayerIsTurnedAway) {
  FlowRig rig;
  std::vector<uint8_t> player(2 * door::kPlayerRecordSize, 0x11);
  player[154] = 5;
  rig.WritePlayerFile(player);
  rig.rig.KeysAt(60'000'000, pc::KeyWord('5', 0x06));
  bool shown = false;
  rig.machine.AddPump([&] {
    shown = shown || rig.ScreenShows("You are dead, and cannot continue into the other places!");
  });
  EXPECT_EQ(rig.Door(DropFile("20")), 0);
  EXPECT_TRUE(shown);
  EXPECT_EQ(rig.calls, (std::vector<std::string>{"BuildFileNames", "RemoveStaleLaunchFile",
                                                 "WriteRunReports"}));
  EXPECT_EQ(rig.ReadPlayerFile(), player);
}

// A door run that fails ends with 0 after the error's line, so the batch loop returns to LORD
// instead of taking the code for a launch; the launch file of the last run is gone already.
TEST(MainFlow, AFailingDoorRunEndsWithZeroAfterItsLine) {
  const struct {
    const char* what;
    std::function<void(FlowRig&)> spoil;
    const char* line;
  } cases[] = {
      {"no PLAYER.DAT", [](FlowRig& r) { std::filesystem::remove(r.dir.path / "PLAYER.DAT"); },
       "I/O error 2"},
      // The caller's record lies beyond the end of the file.
      {"short PLAYER.DAT", [](FlowRig& r) { r.WritePlayerFile(std::vector<uint8_t>(100, 1)); },
       "I/O error 100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRig rig;
    std::vector<std::string> reported;
    rig.program.reportError = [&](const std::string& line) { reported.push_back(line); };
    c.spoil(rig);
    EXPECT_EQ(rig.Door(DropFile("20")), 0);
    EXPECT_EQ(reported, std::vector<std::string>{c.line});
    EXPECT_EQ(rig.GetFile("INFO.1"), DropFile("19"));
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"BuildFileNames", "RemoveStaleLaunchFile",
                                                   "WriteRunReports"}));
  }
}

// Without the menu's modules the run still waits for its keys and leaves in order.
TEST(MainFlow, MissingTargetsAreSkipped) {
  FlowRig rig;
  rig.extender.targets = Targets{};
  rig.TypeSlowly("MI5q");
  EXPECT_EQ(rig.Door(DropFile("20")), 0);
  EXPECT_EQ(rig.GetFile("INFO.1"), DropFile("19"));
}

// Whole local runs on the manual clock: the minutes written back are those left at the end.
TEST(DoorRun, EndsByKickOffOrTheTimeLimit) {
  struct Case {
    const char* name;
    const char* minutes;
    int64_t f10AtMicros;  // 0: nobody presses it
    const char* writtenBack;
    bool released;  // the watchdog released the caller's record
  };
  const Case cases[] = {
      {"F10", "20", 90'000'000, "18", false},
      {"time limit", "1", 0, "0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowRig rig;
    if (c.f10AtMicros != 0) rig.rig.KeysAt(c.f10AtMicros, pc::KeyWord(0, pc::scan::F10));
    const int64_t start = rig.clock.NowMicros();
    EXPECT_EQ(rig.Door(DropFile(c.minutes)), 0);
    EXPECT_EQ(rig.GetFile("INFO.1"), DropFile(c.writtenBack));
    std::vector<uint8_t> player = rig.ReadPlayerFile();
    EXPECT_EQ(player[155] == 0 && player[170] == 0, c.released);
    EXPECT_EQ(player[154], 0x11);
    if (c.f10AtMicros == 0) {
      EXPECT_GE(rig.clock.NowMicros() - start, 60'000'000);
      EXPECT_LT(rig.clock.NowMicros() - start, 65'000'000);
    }
  }
}

}  // namespace
}  // namespace korva::app
