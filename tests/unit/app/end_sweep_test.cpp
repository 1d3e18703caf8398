// Whole door runs ended at any moment: the caller hangs up after any number of bytes of the
// run's output, or a TERM arrives at any file call or at any pump of the machine. Every run
// ends through the end-of-program chain: the drop file is whole, the caller's record is not
// left held, no launch file is left unless the run ended as a launch, no temporary is left,
// and the port and its memory are given back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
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

// LORD in C:\LORD with KORVA installed in C:\KORVA; the caller turns to the second page of the
// menu and picks its second IGM.
struct EndRig : test::RemoteRig {
  explicit EndRig(Driver driver) : RemoteRig(driver, Port::kClosed), driver(driver) {
    state = door::DoorState{};
    drives.Map('C', root.path.string());
    std::filesystem::create_directories(root.path / "LORD");
    std::filesystem::create_directories(root.path / "KORVA");
    Put("LORD/INFO.1", DropFile(driver, "20"));
    Put("LORD/PLAYER.DAT", std::string(2 * door::kPlayerRecordSize, '\x11'));
    Put("LORD/3RDPARTY.DAT", "CALL C:\\KORVA\\KORVA.BAT * C:\\LORD\\\r\n`2KORVA 2.02\r\n");
    std::string igms;
    for (int i = 1; i <= 11; ++i) {
      igms += "IGM" + std::to_string(i) + ".EXE *\r\n`" + std::to_string(i % 9 + 1) + "IGM number " +
              std::to_string(i) + "\r\n";
    }
    Put("KORVA/3RDPARTY.KRV", igms);
    CallerTypesAt(kSecond, "m");
    CallerTypesAt(2 * kSecond, "2");
  }

  void Put(const std::string& name, const std::string& content) {
    std::ofstream(root.path / name, std::ios::binary) << content;
  }
  std::optional<std::string> Get(const std::string& name) const {
    if (!std::filesystem::exists(root.path / name)) return std::nullopt;
    std::ifstream in(root.path / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // As the host's main does: a TERM ends the run with 0 through the chain, once; once the
  // program is ending, the chain is left to finish.
  void Terminate() {
    if (ending) return;
    ending = true;
    program.Halt(0);
  }
  int Door() {
    program.SetParameters("C:\\KORVA\\KORVA.EXE", {"1", "C:\\LORD"});
    return Run([&] {
      try {
        extender.mainFlow.ProgramStart();
      } catch (...) {
        ending = true;
        throw;
      }
    });
  }

  // What every end leaves.
  void ExpectEndedInOrder(int code, const std::string& where) {
    const std::string info = Get("LORD/INFO.1").value_or("");
    EXPECT_TRUE(info == DropFile(driver, "20") || info == DropFile(driver, "19"))
        << where << ": INFO.1 is " << info;
    EXPECT_FALSE(state.playerHeld) << where;
    const std::string player = Get("LORD/PLAYER.DAT").value_or("");
    EXPECT_EQ(player.size(), 2 * door::kPlayerRecordSize) << where;
    const std::optional<std::string> bat = Get("LORD/KV1.BAT");
    if (code == 1) {
      EXPECT_EQ(bat.value_or(""), "IGM11.EXE 1\r\n") << where;
    } else {
      EXPECT_FALSE(bat) << where << ": KV1.BAT left to run after an end with " << code;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path)) {
      EXPECT_EQ(entry.path().filename().string().find(".~"), std::string::npos)
          << where << ": left " << entry.path();
    }
    for (int position = 1; position <= comm::kPortListSize; ++position) {
      EXPECT_EQ(serial.portList[position], nullptr) << where;
    }
    EXPECT_EQ(serial.heap.InUse(), 0u) << where;
  }

  const Driver driver;
  const test::MemoryDir root;
  Extender extender{kit};
  bool ending = false;
};

class EndSweep : public ::testing::TestWithParam<Driver> {};

// An untouched run picks IGM 2 on the second page and ends as a launch.
TEST_P(EndSweep, UntouchedRunLaunches) {
  EndRig rig(GetParam());
  EXPECT_EQ(rig.Door(), 1);
  rig.ExpectEndedInOrder(1, "untouched");
}

TEST_P(EndSweep, CallerHangsUpAfterAnyByte) {
  size_t total = 0;
  {
    EndRig rig(GetParam());
    ASSERT_EQ(rig.Door(), 1);
    total = rig.line.sent.size();
  }
  ASSERT_GT(total, 1000u);
  // Every byte of the banner, then every 13th: the menu, the middle of a screen, the launch.
  for (size_t after = 0; after <= total; after += after < 200 ? 1 : 13) {
    const std::string where = "hung up after " + std::to_string(after) + " bytes";
    EndRig rig(GetParam());
    rig.line.hangUpAfter = after;
    const int code = rig.Door();
    EXPECT_TRUE(code == 0 || code == 1) << where << ": ended with " << code;
    rig.ExpectEndedInOrder(code, where);
    if (HasFailure()) return;
  }
}

TEST_P(EndSweep, TermAtAnyFileCall) {
  uint64_t calls = 0;
  {
    EndRig rig(GetParam());
    const uint64_t first = rig.faulty.Calls();
    ASSERT_EQ(rig.Door(), 1);
    calls = rig.faulty.Calls() - first;
  }
  for (uint64_t n = 1; n <= calls + 1; ++n) {
    const std::string where = "TERM at file call " + std::to_string(n);
    EndRig rig(GetParam());
    uint64_t seen = 0;
    rig.files.atCall = [&] {
      if (++seen == n) rig.Terminate();
    };
    const int code = rig.Door();
    EXPECT_TRUE(code == 0 || code == 1) << where << ": ended with " << code;
    rig.ExpectEndedInOrder(code, where);
    if (HasFailure()) return;
  }
}

TEST_P(EndSweep, TermAtAnyPump) {
  uint64_t pumps = 0;
  {
    EndRig rig(GetParam());
    rig.machine.AddPump([&] { ++pumps; });
    ASSERT_EQ(rig.Door(), 1);
  }
  ASSERT_GT(pumps, 100u);
  const uint64_t step = pumps / 150 + 1;
  for (uint64_t n = 1; n <= pumps + step; n += step) {
    const std::string where = "TERM at pump " + std::to_string(n);
    EndRig rig(GetParam());
    uint64_t seen = 0;
    rig.machine.AddPump([&] {
      if (++seen == n) rig.Terminate();
    });
    const int code = rig.Door();
    EXPECT_TRUE(code == 0 || code == 1) << where << ": ended with " << code;
    rig.ExpectEndedInOrder(code, where);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, EndSweep, ::testing::Values(Driver::kFossil, Driver::kUart),
                         [](const ::testing::TestParamInfo<Driver>& info) {
                           return std::string(test::DriverName(info.param));
                         });

}  // namespace
}  // namespace korva::app
