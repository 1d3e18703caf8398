// The program's own path as DOS shows it, and the configured start of the host clock.
#include "host/machine_host.h"

#include <gtest/gtest.h>

namespace korva::host {
namespace {

TEST(ProgramDosPath, FromArgumentOrExecutable) {
  struct PathCase {
    const char* drives;  // letter=dir pairs, ';' between
    const char* argv0;
    const char* cwd;
    const char* selfExe;
    const char* expected;
  };
  const PathCase cases[] = {
      {"C=/", "/srv/bbs/korva/korva", "/", "/opt/x", "C:\\SRV\\BBS\\KORVA\\KORVA.EXE"},
      {"C=/", "build/korva", "/work/main", "", "C:\\WORK\\MAIN\\BUILD\\KORVA.EXE"},
      {"C=/", "./a/../korva", "/bbs", "", "C:\\BBS\\KORVA.EXE"},
      {"C=/", "korva", "/tmp", "/usr/bin/korva", "C:\\USR\\BIN\\KORVA.EXE"},  // found on PATH
      {"C=/", "/x/Korva.Exe", "/", "", "C:\\X\\KORVA.EXE"},
      {"C=/;D=/srv/bbs", "/srv/bbs/korva/korva", "/", "", "D:\\KORVA\\KORVA.EXE"},
      {"D=/srv/bbs", "/opt/korva", "/", "", "C:\\KORVA.EXE"},  // on no drive
      {"D=/srv/bbs", "/srv/bbs/korva", "/", "", "D:\\KORVA.EXE"},
  };
  for (const PathCase& c : cases) {
    PosixFiles files;
    dos::Drives drives(files);
    drives.Unmap('C');
    std::string table = c.drives;
    for (size_t start = 0; start < table.size();) {
      size_t end = table.find(';', start);
      if (end == std::string::npos) end = table.size();
      drives.Map(table[start], table.substr(start + 2, end - start - 2));
      start = end + 1;
    }
    EXPECT_EQ(ProgramDosPath(drives, c.argv0, c.cwd, c.selfExe), c.expected) << c.argv0;
  }
}

TEST(HostClock, StartsAtTheConfiguredLocalTime) {
  pc::LocalDateTime start;
  start.year = 1994;
  start.month = 7;
  start.day = 15;
  start.hour = 23;
  start.minute = 59;
  start.second = 30;
  HostClock clock(start);
  const int64_t elapsed = clock.NowMicros() - pc::BuildUp(start);
  EXPECT_GE(elapsed, 0);
  EXPECT_LT(elapsed, 60 * pc::kMicrosPerSecond);
  EXPECT_FALSE(clock.IsManual());
}

}  // namespace
}  // namespace korva::host
