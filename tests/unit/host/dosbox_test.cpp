// tests/unit/host/dosbox_test.cpp: what dosrun takes for a DOS program, for a host program and
// for KORVA's DOS stub.
#include "host/run/dosbox.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace korva::host {
namespace {

// Writes small files into a temporary directory and checks what KindOfProgram makes of each. SetUp
// makes a fresh directory for each test, Write puts the sample files there and TearDown removes it
// with its contents. The table crosses names with first bytes, so that neither the .EXE nor the
// .COM ending settles the answer alone.
class DosBoxFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korva-dosbox-test-XXXXXX";
    dir = mkdtemp(pattern);
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir + "/" + name;
    // The unnamed stream closes at the end of this statement, so the bytes are on disk before the
    // path is handed to KindOfProgram.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string dir;
};

TEST_F(DosBoxFiles, KindOfProgramTellsDosHostAndStubApart) {
  std::string stub(0x40, '\0');
  stub[0] = 'M';
  stub[1] = 'Z';
  // The minus one leaves out the terminating NUL, so only the mark itself is laid over the zeros.
  stub.replace(kStubSignatureOffset, sizeof kStubSignature - 1, kStubSignature);
  struct Case {
    const char* name;
    std::string bytes;
    ProgramKind kind;
  } cases[] = {
      {"GAME.EXE", "MZ\x10\x00rest", ProgramKind::kDos},
      {"OLD.EXE", "ZM\x10\x00rest", ProgramKind::kDos},
      {"ARENA.COM", "\xb4\x09\xcd\x21", ProgramKind::kDos},
      {"arena.com", "\xb4\x09\xcd\x21", ProgramKind::kDos},
      {"KORVA.EXE", stub, ProgramKind::kKorvaStub},
      {"NATIVE.EXE",
       "\x7f"
       "ELF\x02\x01",
       ProgramKind::kHost},
      {"NATIVE.COM",
       "\x7f"
       "ELF\x02\x01",
       ProgramKind::kHost},
      {"SCRIPT.COM", "#!/bin/sh\n", ProgramKind::kHost},
      {"IGM.EXE", "#!/bin/sh\n", ProgramKind::kHost},
      {"EMPTY.EXE", "", ProgramKind::kHost},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KindOfProgram(Write(c.name, c.bytes)), c.kind) << c.name;
  }
  // A stub's mark elsewhere than its place makes a plain DOS program.
  std::string moved = stub;
  moved.replace(kStubSignatureOffset, sizeof kStubSignature - 1, std::string(16, '\0'));
  moved.replace(0x30, sizeof kStubSignature - 1, kStubSignature);
  EXPECT_EQ(KindOfProgram(Write("MOVED.EXE", moved)), ProgramKind::kDos);
  // Write was not called for this name: a file that is not there counts as a host program despite
  // its .COM ending.
  EXPECT_EQ(KindOfProgram(dir + "/MISSING.COM"), ProgramKind::kHost);
}

}  // namespace
}  // namespace korva::host
