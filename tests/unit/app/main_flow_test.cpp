// The program's top level: a bad value on the command line, the sysop modes, the door run in
// its order, the menu keys and the exit codes.
#include "app/main_flow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "door/door_fixture.h"
#include "door/drop_file.h"

namespace korva::app {
namespace {

std::string DropFile(const std::string& minutes, const std::string& rip = "RIP NO") {
  return test::TesterDropFile(minutes, "0", "INTERNAL", rip);
}

// The menu's modules are not part of these tests: each step says that it ran.
struct RecordedSteps final : ExtenderSteps {
  explicit RecordedSteps(test::DoorRig& rig) : rig(rig) {}

  void RunCounterEditor() override { calls.push_back("RunCounterEditor"); }
  void RunLogsMode() override { calls.push_back("RunLogsMode"); }
  void Install() override { calls.push_back("Install"); }
  void Uninstall() override { calls.push_back("Uninstall"); }
  void BuildFileNames() override { calls.push_back("BuildFileNames"); }
  void RemoveStaleLaunchFile() override { calls.push_back("RemoveStaleLaunchFile"); }
  void SendRipMenu() override { calls.push_back("SendRipMenu"); }
  void UpdateIgmList() override { calls.push_back("UpdateIgmList"); }
  void ShowMenuPage() override { calls.push_back("ShowMenuPage"); }
  void ShowPrompt() override { calls.push_back("ShowPrompt"); }
  void RunLogsMenu() override { calls.push_back("RunLogsMenu"); }
  uint8_t PageCount() override { return 5; }
  void LaunchPageEntry(uint8_t digit) override {
    calls.push_back("Launch " + std::to_string(digit));
    rig.program.Halt(1);
  }
  void WriteRunReports() override {
    calls.push_back("WriteRunReports");
    std::ifstream in(rig.dir.path / "INFO.1", std::ios::binary);
    dropFileAtReports = std::string(std::istreambuf_iterator<char>(in), {});
  }

  test::DoorRig& rig;
  std::vector<std::string> calls;
  std::string dropFileAtReports;
};

struct FlowRig : test::DoorRig {
  FlowRig() { state = door::DoorState{}; }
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
  // A door run of node 1 on C:\, from the program's start.
  int Door(const std::string& dropFile) {
    PutFile("INFO.1", dropFile);
    Params({"1", "C:\\"});
    return Run([&] { mainFlow.ProgramStart(); });
  }
  // The steps reached once the door is open.
  std::vector<std::string> Opened() const {
    return {"BuildFileNames", "RemoveStaleLaunchFile", "UpdateIgmList", "ShowMenuPage",
            "ShowPrompt"};
  }

  Settings settings;
  RecordedSteps steps{*this};
  std::vector<std::string>& calls = steps.calls;
  MainFlow mainFlow{kit, settings, steps};
};

// Nothing runs after the line: no mode, no door.
TEST(MainFlow, AValueThatIsNoNumberEndsTheRun) {
  for (const std::vector<std::string>& params :
       {std::vector<std::string>{"/kx1", "LOGS"}, {"/H5 ", "1", "C:\\"}}) {
    SCOPED_TRACE(params.front());
    FlowRig rig;
    rig.PutFile("INFO.1", DropFile("20"));
    rig.Params(params);
    EXPECT_EQ(rig.Run([&] { rig.mainFlow.Main(); }), 0);
    EXPECT_TRUE(rig.calls.empty());
    EXPECT_FALSE(rig.state.dropFileRead);
  }
}

// A sysop mode runs before any door exists, and ends with 0 when it returns.
TEST(SysopModes, EachModeRunsItsStepAndEndsWithZero) {
  const std::pair<const char*, const char*> cases[] = {{"EDIT", "RunCounterEditor"},
                                                       {"LOGS", "RunLogsMode"},
                                                       {"INSTALL", "Install"},
                                                       {"UNINSTAL", "Uninstall"}};
  for (const auto& [word, step] : cases) {
    SCOPED_TRACE(word);
    FlowRig rig;
    rig.PutFile("INFO.1", DropFile("20"));
    rig.Params({word, "C:\\"});
    EXPECT_EQ(rig.Run([&] { rig.mainFlow.ProgramStart(); }), 0);
    EXPECT_EQ(rig.calls, std::vector<std::string>{step});
    EXPECT_FALSE(rig.state.dropFileRead);
    EXPECT_EQ(rig.state.programName, "KORVA");
  }
}

TEST(MainFlow, NoParametersShowTheDoorsUsage) {
  FlowRig rig;
  rig.Params({});
  EXPECT_EQ(rig.Run([&] { rig.mainFlow.ProgramStart(); }), 0);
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
    for (const char* step : {"RunLogsMenu", "ShowMenuPage", "ShowPrompt", "Launch 5",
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
  EXPECT_EQ(rig.steps.dropFileAtReports, DropFile("20"));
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
    const char* logLine;  // the BBS's line at the end, with the DOS code
  } cases[] = {
      {"no PLAYER.DAT", [](FlowRig& r) { std::filesystem::remove(r.dir.path / "PLAYER.DAT"); },
       "I/O error 2", "node 1: Tester: error 2; 19 minutes left"},
      // The caller's record lies beyond the end of the file.
      {"short PLAYER.DAT", [](FlowRig& r) { r.WritePlayerFile(std::vector<uint8_t>(100, 1)); },
       "I/O error 100", "node 1: Tester: error 100; 19 minutes left"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FlowRig rig;
    std::vector<std::string> reported;
    rig.program.reportError = [&](const std::string& line) { reported.push_back(line); };
    c.spoil(rig);
    EXPECT_EQ(rig.Door(DropFile("20")), 0);
    EXPECT_EQ(reported, (std::vector<std::string>{c.line, c.logLine}));
    EXPECT_EQ(rig.GetFile("INFO.1"), DropFile("19"));
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"BuildFileNames", "RemoveStaleLaunchFile",
                                                   "WriteRunReports"}));
  }
}

// Whole local runs on the manual clock: the minutes written back are those left at the end.
TEST(DoorRun, EndsByKickOffOrTheTimeLimit) {
  struct Case {
    const char* name;
    const char* minutes;
    int64_t f10AtMicros;  // 0: nobody presses it
    const char* writtenBack;
    bool released;  // the watchdog released the caller's record
    const char* logLine;
  };
  const Case cases[] = {
      {"F10", "20", 90'000'000, "18", false,
       "node 1: Tester: kicked by the sysop; 18 minutes left"},
      {"time limit", "1", 0, "0", true, "node 1: Tester: time limit; 0 minutes left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowRig rig;
    std::vector<std::string> reported;
    rig.program.reportError = [&](const std::string& line) { reported.push_back(line); };
    if (c.f10AtMicros != 0) rig.rig.KeysAt(c.f10AtMicros, pc::KeyWord(0, pc::scan::F10));
    const int64_t start = rig.clock.NowMicros();
    EXPECT_EQ(rig.Door(DropFile(c.minutes)), 0);
    EXPECT_EQ(rig.GetFile("INFO.1"), DropFile(c.writtenBack));
    std::vector<uint8_t> player = rig.ReadPlayerFile();
    EXPECT_EQ(player[155] == 0 && player[170] == 0, c.released);
    EXPECT_EQ(player[154], 0x11);
    EXPECT_EQ(reported, std::vector<std::string>{c.logLine});
    if (c.f10AtMicros == 0) {
      EXPECT_GE(rig.clock.NowMicros() - start, 60'000'000);
      EXPECT_LT(rig.clock.NowMicros() - start, 65'000'000);
    }
  }
}

}  // namespace
}  // namespace korva::app
