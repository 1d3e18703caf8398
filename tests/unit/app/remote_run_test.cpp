// Whole door runs with a caller on COM1, through each driver: the caller picks an IGM from the
// menu, hangs up at the menu, or sits idle there until the keyboard time-out of /K.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/extender.h"
#include "door/drop_file.h"
#include "door/remote_fixture.h"

namespace korva::app {
namespace {

using test::Driver;

constexpr int64_t kSecond = 1'000'000;

std::string DropFile(Driver driver, const std::string& minutes) {
  return test::TesterDropFile(minutes, "1", driver == Driver::kFossil ? "FOSSIL" : "INTERNAL");
}

// LORD in C:\LORD with KORVA installed in C:\KORVA, two IGMs in the list.
struct RemoteRunRig : test::RemoteRig {
  explicit RemoteRunRig(Driver driver) : RemoteRig(driver, Port::kClosed), driver(driver) {
    state = door::DoorState{};
    MakeLordAndProgramDirs();
    Put("LORD/INFO.1", DropFile(driver, "20"));
    Put("LORD/PLAYER.DAT", std::string(2 * door::kPlayerRecordSize, '\x11'));
    Put("LORD/3RDPARTY.DAT", "CALL C:\\KORVA\\KORVA.BAT * C:\\LORD\\\r\n`2KORVA, many other places\r\n");
    Put("KORVA/3RDPARTY.KRV", "ARENA.EXE *\r\n`4Arena\r\nCAVE.EXE * /X\r\n`3The Cave\r\n");
    // The endings' messages, looked for once a tick: the shutdown clears them away.
    machine.AddPump([this] {
      const int64_t now = clock.NowMicros();
      if (now - lastLook < pc::kMicrosPerTick) return;
      lastLook = now;
      for (const char* message : {"Carrier Dropped, returning TO BBS.", "Keyboard Timeout!"}) {
        if (ScreenShows(message)) ending = message;
      }
    });
  }

  void Put(const std::string& name, const std::string& content) {
    std::ofstream(dir.path / name, std::ios::binary) << content;
  }
  std::optional<std::string> Get(const std::string& name) const {
    if (!std::filesystem::exists(dir.path / name)) return std::nullopt;
    std::ifstream in(dir.path / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  int Door(std::vector<std::string> params) {
    program.SetParameters("C:\\KORVA\\KORVA.EXE", std::move(params));
    return Run([&] { extender.mainFlow.ProgramStart(); });
  }
  // The caller is still on the line for the BBS, and the port is free for the next program.
  void ExpectLineHandedBack() {
    EXPECT_TRUE(line.dtr);
    EXPECT_EQ(line.hangUps, 0);
    for (int position = 1; position <= comm::kPortListSize; ++position) {
      EXPECT_EQ(serial.portList[position], nullptr);
    }
    EXPECT_EQ(serial.heap.InUse(), 0u);
  }

  const Driver driver;
  Extender extender{kit};
  std::string ending;
  int64_t lastLook = 0;
};

class RemoteRun : public ::testing::TestWithParam<Driver> {};

TEST_P(RemoteRun, CallerPicksAnIgmFromTheMenu) {
  RemoteRunRig rig(GetParam());
  rig.CallerTypesAt(5 * kSecond, "2");
  EXPECT_EQ(rig.Door({"1", "C:\\LORD"}), 1);
  const std::string got = rig.CallerGot();
  EXPECT_NE(got.find("Arena"), std::string::npos);
  EXPECT_NE(got.find("The Cave"), std::string::npos);
  EXPECT_NE(got.find("Getting information to fire up "), std::string::npos);
  EXPECT_EQ(rig.Get("LORD/KV1.BAT").value_or("").find("CAVE.EXE 1 /X"), 0u);
  EXPECT_EQ(rig.Get("LORD/INFO.1"), DropFile(GetParam(), "19"));
  rig.ExpectLineHandedBack();
}

TEST_P(RemoteRun, CallerWhoHangsUpAtTheMenuSendsTheDoorBack) {
  RemoteRunRig rig(GetParam());
  rig.HangUpAt(20 * kSecond);
  EXPECT_EQ(rig.Door({"1", "C:\\LORD"}), 0);
  EXPECT_EQ(rig.ending, "Carrier Dropped, returning TO BBS.");
  EXPECT_FALSE(rig.Get("LORD/KV1.BAT"));
  EXPECT_EQ(rig.Get("LORD/INFO.1"), DropFile(GetParam(), "19"));
  // The watchdog released the caller's record.
  const std::string player = rig.Get("LORD/PLAYER.DAT").value_or("");
  ASSERT_EQ(player.size(), 2 * door::kPlayerRecordSize);
  EXPECT_EQ(player[155], 0);
  EXPECT_EQ(player[170], 0);
}

TEST_P(RemoteRun, IdleCallerIsCutOffByTheKeyboardTimeOutOfK) {
  RemoteRunRig rig(GetParam());
  rig.CallerTypesAt(10 * kSecond, "m");  // the menu again; from here on /K30 applies
  const int64_t start = rig.clock.NowMicros();
  EXPECT_EQ(rig.Door({"1", "C:\\LORD", "/K30"}), 0);
  EXPECT_EQ(rig.ending, "Keyboard Timeout!");
  const int64_t elapsed = rig.clock.NowMicros() - start;
  EXPECT_GE(elapsed, 41 * kSecond);  // the key, 30 seconds, the second the message stays
  EXPECT_LT(elapsed, 42 * kSecond);
  EXPECT_EQ(rig.Get("LORD/INFO.1"), DropFile(GetParam(), "19"));
  rig.ExpectLineHandedBack();
}

INSTANTIATE_TEST_SUITE_P(Drivers, RemoteRun, ::testing::Values(Driver::kFossil, Driver::kUart),
                         [](const ::testing::TestParamInfo<Driver>& info) {
                           return std::string(test::DriverName(info.param));
                         });

}  // namespace
}  // namespace korva::app
