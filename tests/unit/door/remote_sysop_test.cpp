// The sysop's chat and a paged text file with a caller on COM1, through each driver: what the
// caller types reaches the chat and the display's prompt, what the sysop types reaches the
// caller.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "door/chat.h"
#include "door/text_file.h"
#include "remote_fixture.h"

namespace korva::door {
namespace {

using test::Driver;
using test::Esc;
using test::RemoteRig;

constexpr int64_t kSecond = 1'000'000;

class RemoteSysop : public ::testing::TestWithParam<Driver> {};

TEST_P(RemoteSysop, ChatBothWaysEndedByTheCallersEscape) {
  RemoteRig rig(GetParam());
  rig.rig.PressExtended(pc::scan::F2);
  rig.CallerTypesAt(1 * kSecond, "hi");
  rig.rig.KeysAt(2 * kSecond, pc::KeyWord('y', 0));
  rig.rig.KeysAt(3 * kSecond, pc::KeyWord('o', 0));
  rig.CallerTypesAt(4 * kSecond, "\x1b");
  EXPECT_EQ(rig.kit.input.GetKey(), kChatEndedKey);
  const std::string got = rig.CallerGot();
  EXPECT_NE(got.find(std::string(kChatHeader)), std::string::npos);
  EXPECT_NE(got.find(Esc("[1;33m") + "hi" + Esc("[1;36m") + "yo" + Esc("[1;33m") + "\x1b"),
            std::string::npos);
  for (int row = kChatTop; row <= kChatBottom; ++row) EXPECT_EQ(rig.RowText(row), "") << row;
}

TEST_P(RemoteSysop, TheCallerAnswersThePagingPrompts) {
  RemoteRig rig(GetParam());
  std::string lines;
  for (int i = 10; i < 60; ++i) lines += "row " + std::to_string(i) + "\r\n";
  std::ofstream(rig.dir.path / "LONG.ANS", std::ios::binary) << lines;
  rig.CallerTypesAt(1 * kSecond, "c");
  rig.CallerTypesAt(2 * kSecond, "s");
  rig.kit.textFiles.ShowTextFile("LONG");
  const std::string got = rig.CallerGot();
  const std::string prompt = std::string(kPagePrompt) + std::string(34, '\b');
  // Rows 10 to 31, the prompt, rows 32 to 53, the prompt, and after the stop only the colours.
  const size_t first = got.find("row 31\r\n" + prompt + "row 32\r\n");
  const size_t second = got.find("row 53\r\n" + prompt + Esc("[0;37;40m"));
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(second, std::string::npos);
  EXPECT_EQ(got.find("row 54"), std::string::npos);
}

std::string NameOf(const ::testing::TestParamInfo<Driver>& info) {
  return test::DriverName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Drivers, RemoteSysop, ::testing::Values(Driver::kFossil, Driver::kUart),
                         NameOf);

}  // namespace
}  // namespace korva::door
