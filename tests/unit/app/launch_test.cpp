// File names of a door run, the launch file and the launch.
#include "app/launch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/launch_log.h"
#include "app/settings.h"
#include "door/door_fixture.h"

namespace korva::app {
namespace {

using test::Esc;

// Checks how a launch gets its DOS file names, writes the node's batch file, counts and logs the
// IGM and ends the run with kExitLaunch. SetUp gives each test the LORD and KORVA directories and
// a start time. A test then sets the node number and calls BuildFileNames, which fills the `names`
// shared with the log and the launch, before it launches or removes anything. Code that may halt
// goes through door.Run, which hands back the exit code, and Get and Put reach the resulting files
// under the rig's temporary root.
class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    door.MakeLordAndProgramDirs();
    door.state.lordDir = "C:\\LORD\\";
    door.state.programDir = "C:\\KORVA\\";
    settings.startDate = door.program.GetDate();
    settings.startTime = door.program.GetTime();
    door.state.dropFile.playerName = "Bob";
  }

  // Returns nullopt for a file that does not exist, so the tests can tell "never written" from
  // "written empty". Binary mode keeps the CR LF pairs as they are on disk.
  std::optional<std::string> Get(const std::string& name) {
    if (!std::filesystem::exists(root / name)) return std::nullopt;
    std::ifstream in(root / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Replaces the whole file. The temporary stream closes at the end of the statement, so the
  // content is on disk before the code under test looks for it.
  void Put(const std::string& name, const std::string& content) {
    std::ofstream(root / name, std::ios::binary) << content;
  }
  int RunLaunch(const std::string& commandLine, const std::string& displayName) {
    return door.Run([&] { launch.LaunchIgm(commandLine, displayName); });
  }

  // The order of these members matters: `root` refers into `door`, the log takes the kit, settings
  // and names, and the launch takes the log as well. C++ constructs them from top to bottom.
  test::DoorRig door;
  const std::filesystem::path& root = door.dir.path;
  Settings settings;
  FileNames names;
  LaunchLog log{door.kit, settings, names};
  Launch launch{door.kit, settings, names, log};
};

TEST_F(LaunchTest, BuildFileNamesPutsEachFileInItsDirectory) {
  door.state.nodeNumber = 12;
  launch.BuildFileNames();
  EXPECT_EQ(names.igmListDat, "C:\\LORD\\3RDPARTY.DAT");
  EXPECT_EQ(names.igmListTmp, "C:\\LORD\\3RDPARTY.TMP");
  EXPECT_EQ(names.launchBat, "C:\\LORD\\KV12.BAT");
  EXPECT_EQ(names.igmListKrv, "C:\\KORVA\\3RDPARTY.KRV");
  EXPECT_EQ(names.loopBat, "C:\\KORVA\\KORVA.BAT");
  EXPECT_EQ(names.logFile, "C:\\KORVA\\KORVA.LOG");
  EXPECT_EQ(names.loggerDat, "C:\\KORVA\\LOGGER.DAT");
  EXPECT_EQ(names.usageKrv, "C:\\KORVA\\LOG1.KRV");
  EXPECT_EQ(names.topTenKrv, "C:\\KORVA\\LOG2.KRV");
  // Report file names belong to the command line.
  EXPECT_EQ(settings.usageAscName, "LOG1.ASC");

  // Directories whose names would be cut are refused, the names left as they were.
  const std::string fits = "C:\\" + std::string(63, 'L') + "\\";  // 3RDPARTY.DA10: 80
  // The directory has 3 + 63 + 1 = 67 characters, and the 13 of 3RDPARTY.DA10 bring it to exactly
  // 80, so it is still accepted.
  door.state.lordDir = fits;
  launch.BuildFileNames();
  EXPECT_EQ(names.igmListDat, fits + "3RDPARTY.DAT");
  // Each directory is made too long on its own, with 3 + 70 + 1 = 74 characters: 3RDPARTY.DAT
  // would end at 86. Putting the kept value back at the end lets the second round blame the
  // program directory alone.
  for (std::string* dir : {&door.state.lordDir, &door.state.programDir}) {
    const std::string kept = *dir;
    *dir = "C:\\" + std::string(70, 'L') + "\\";
    EXPECT_EQ(door.Run([&] { launch.BuildFileNames(); }), 3);
    EXPECT_EQ(names.igmListDat, fits + "3RDPARTY.DAT");
    *dir = kept;
  }
}

// The launch file is named from the node number as start-up leaves it.
TEST_F(LaunchTest, NodeTextAndNodeZeroNameTheLaunchFile) {
  // INFO.01 and INFO.0 are found by the text as typed, but the launch file takes the number: "01"
  // becomes 1 and "0" also ends up as 1, so both give KV1.BAT.
  for (const char* nodeText : {"01", "0"}) {
    SCOPED_TRACE(nodeText);
    test::DoorRig rig;
    std::filesystem::create_directories(rig.dir.path / "LORD");
    std::ofstream(rig.dir.path / "LORD" / ("INFO." + std::string(nodeText)), std::ios::binary)
        << "0\r\n3\r\nRIP NO\r\nFAIRY NO\r\n30\r\nBob\r\nBob\r\nSmith\r\n0\r\n";
    rig.program.SetParameters("C:\\KORVA\\KORVA.EXE", {nodeText, "C:\\LORD"});
    FileNames rigNames;
    LaunchLog rigLog{rig.kit, settings, rigNames};
    Launch rigLaunch{rig.kit, settings, rigNames, rigLog};
    // Exit code 7 is reached only if OpenDoor and BuildFileNames both return; an early end in
    // either would give another code.
    EXPECT_EQ(rig.Run([&] {
      rig.kit.startup.OpenDoor();
      rigLaunch.BuildFileNames();
      rig.program.Halt(7);
    }), 7);
    EXPECT_EQ(rigNames.launchBat, "C:\\LORD\\KV1.BAT");
  }
}

struct LaunchCase {
  uint8_t node;
  const char* commandLine;
  const char* batchFile;
  const char* batchLine;
};

TEST_F(LaunchTest, LaunchWritesTheBatchLineAndEndsWithOne) {
  const std::vector<LaunchCase> cases = {
      {3, "D:\\LORD\\IGMS\\ARENA.EXE *", "LORD/KV3.BAT", "D:\\LORD\\IGMS\\ARENA.EXE 3"},
      {12, "CAVE.EXE * /N*", "LORD/KV12.BAT", "CAVE.EXE 12 /N12"},
      {1, "CALL C:\\DOORS\\TOWER.BAT", "LORD/KV1.BAT", "CALL C:\\DOORS\\TOWER.BAT"},
  };
  door.UseCaller();
  for (const LaunchCase& c : cases) {
    SCOPED_TRACE(c.commandLine);
    door.state.nodeNumber = c.node;
    launch.BuildFileNames();
    // The old content is longer than the new line, so a write that did not truncate the file would
    // leave a tail and fail the comparison.
    Put(c.batchFile, "an old launch file that is much longer than the new one\r\n");
    // Drops what was sent earlier, so the comparison below sees the output of this launch alone.
    door.TakeSent();
    EXPECT_EQ(RunLaunch(c.commandLine, "`4Arena"), kExitLaunch);
    EXPECT_EQ(Get(c.batchFile), std::string(c.batchLine) + "\r\n");
    EXPECT_EQ(door.TakeSent(), "\x0C" + Esc("[1;37m") + "Getting information to fire up " +
                                   Esc("[0;31m") + "Arena\r\n");
  }
  // Counted under the name without colours; without /L nothing is logged.
  std::string counters = Get("KORVA/LOGGER.DAT").value_or("");
  // Three launches under one name share a single record, the second in the file, hence two records
  // in all. The ASSERT also protects the indexing below.
  ASSERT_EQ(counters.size(), 2u * kUsageRecordSize);
  // One length byte and five letters make the 6 bytes. The literal is split because "\x05A" would
  // be read as one hex escape, A being a hex digit.
  EXPECT_EQ(counters.substr(kUsageRecordSize, 6), "\x05" "Arena");
  EXPECT_EQ(static_cast<uint8_t>(counters[kUsageRecordSize + 81]), 3);
  EXPECT_EQ(Get("KORVA/KORVA.LOG"), std::nullopt);
}

TEST_F(LaunchTest, LaunchLogsWithL) {
  settings.logLaunches = true;
  door.state.nodeNumber = 2;
  launch.BuildFileNames();
  EXPECT_EQ(RunLaunch("ARENA.EXE *", "`4Arena"), kExitLaunch);
  EXPECT_EQ(Get("KORVA/KORVA.LOG"), "On 07/04/1996 at 09:05:03, Bob entered Arena\r\n");
  EXPECT_TRUE(Get("KORVA/LOGGER.DAT").has_value());
  // The BBS's log line names it too, without its colour codes.
  EXPECT_EQ(door.state.endReason, "launched Arena");
}

TEST_F(LaunchTest, LaunchFileThatCannotBeWrittenStillEndsWithOne) {
  door.state.nodeNumber = 1;
  launch.BuildFileNames();
  // Replaces the name just built with one in a directory that does not exist, so that writing the
  // batch file fails while the rest of the launch goes on.
  names.launchBat = "C:\\NOWHERE\\KV1.BAT";
  EXPECT_EQ(RunLaunch("ARENA.EXE *", "Arena"), kExitLaunch);
  EXPECT_FALSE(std::filesystem::exists(root / "NOWHERE"));
}

TEST_F(LaunchTest, StaleLaunchFileIsRemoved) {
  door.state.nodeNumber = 4;
  launch.BuildFileNames();
  Put("LORD/KV4.BAT", "OLD.EXE 4\r\n");
  // A neighbour node's file must survive, as that node may be about to run it.
  Put("LORD/KV5.BAT", "OTHER NODE\r\n");
  launch.RemoveStaleLaunchFile();
  EXPECT_EQ(Get("LORD/KV4.BAT"), std::nullopt);
  EXPECT_EQ(Get("LORD/KV5.BAT"), "OTHER NODE\r\n");
  launch.RemoveStaleLaunchFile();  // none there: nothing to do
}

// A launch file that cannot be looked at ends the program (with 0 in a door run, so the loop
// ends) rather than being left for the batch loop to run again.
TEST_F(LaunchTest, StaleLaunchFileThatCannotBeLookedAtIsAFatalError) {
  door.state.nodeNumber = 4;
  launch.BuildFileNames();
  Put("LORD/KV4.BAT", "OLD.EXE 4\r\n");
  door.faulty.FailWhen(test::FaultyFiles::On(test::FaultyFiles::Op::kOpen, "KV4.BAT"), EIO);
  EXPECT_EQ(door.Run([&] {
    launch.RemoveStaleLaunchFile();
    // Reached only if the removal returns. The 101 expected below shows that the error ended the
    // run first; no door was opened here, so the error's own code comes out.
    door.program.Halt(7);
  }), 101);
  EXPECT_TRUE(door.ScreenShows("I/O error 101"));
}

}  // namespace
}  // namespace korva::app
