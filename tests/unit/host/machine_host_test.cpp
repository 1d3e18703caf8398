// The program's own path as DOS shows it, the run's refusals, its trace file, and the configured
// start of the host clock.
#include "host/run/machine_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/run/signals.h"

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

MachineConfig Headless(std::vector<DriveMapping> drives) {
  MachineConfig config;
  config.drives = std::move(drives);
  config.console = ConsoleKind::kNone;
  return config;
}

// A program that runs outside every drive would take C:\ for its directory: refused before
// it starts, with one line that names the directory and the drive table.
TEST(HostMachine, AProgramOrDirectoryOnNoDriveIsRefused) {
  const std::string cwd = PosixFiles().CurrentDirectory();
  const struct {
    std::vector<DriveMapping> drives;
    std::string argv0;
    std::string named;  // none: the machine is built
  } cases[] = {
      {{{'D', cwd}}, cwd + "/korva", ""},
      {{{'D', cwd}}, "/nowhere/bbs/korva", "the program's directory /nowhere/bbs lies on no drive"},
      {{{'D', "/nowhere"}}, "/nowhere/korva", "the current directory " + cwd + " lies on no drive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv0);
    std::vector<char> argv0(c.argv0.begin(), c.argv0.end());
    argv0.push_back('\0');
    char* argv[] = {argv0.data(), nullptr};
    try {
      HostMachine host(Headless(c.drives), 1, argv);
      EXPECT_EQ(c.named, "");
    } catch (const ConfigError& e) {
      const std::string what = e.what();
      EXPECT_NE(c.named, "");
      EXPECT_EQ(what.rfind("KORVA_DRIVES: ", 0), 0u) << what;
      EXPECT_NE(what.find(c.named), std::string::npos) << what;
    }
  }
}

// The watch socket is a convenience, but its absence is never silent: a run that wants one and
// has no place for it says so once, and one that was told KORVA_RUNDIR=none says nothing.
TEST(HostMachine, AWantedWatchSocketWithNoPlaceIsOneLine) {
  char name[] = "/korva";
  char* argv[] = {name, nullptr};
  for (const bool wanted : {true, false}) {
    MachineConfig config = Headless({{'C', "/"}});
    config.runDirectoryWanted = wanted;  // and no directory found for it
    testing::internal::CaptureStderr();
    { HostMachine host(config, 1, argv); }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.empty(), !wanted) << said;
    if (wanted) {
      EXPECT_EQ(said,
                "korva: KORVA_RUNDIR: no XDG_RUNTIME_DIR, XDG_STATE_HOME or home directory to put "
                "it in; no watch socket for this run\n");
    }
  }
}

// A TERM while the program is busy with files ends it at its next file call, in order: the
// end-of-program chain runs, and nothing after that call does.
TEST(HostMachine, TermIsActedOnAtTheNextFileCall) {
  char name[] = "/korva";
  char* argv[] = {name, nullptr};
  HostMachine host(Headless({{'C', "/"}}), 1, argv);
  int signalSeen = 0;
  host.onTerminate = [&](int signal) {
    signalSeen = signal;
    host.program.Halt(0);
  };
  bool chainRan = false;
  bool reached = false;
  host.program.exitChain.Install([&] { chainRan = true; });
  const int code = host.Run([&] {
    std::raise(SIGTERM);  // noted only: nothing polls the keyboard here
    host.fileSystem.Present("C:\\TMP");
    reached = true;
    host.program.Halt(9);
  });
  SignalState::terminateRequested = 0;  // for the tests that follow in this process
  EXPECT_EQ(code, 0);
  EXPECT_EQ(signalSeen, SIGTERM);
  EXPECT_TRUE(chainRan);
  EXPECT_FALSE(reached);
}

// KORVA_TRACE=io with a file: each run appends its lines, named by its process; a file that
// cannot be opened is refused before the program starts.
TEST(HostMachine, TheTraceFileIsAppendedToOrRefused) {
  char dir[] = "/tmp/korva-trace-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/io.trace";
  char name[] = "/korva";
  char* argv[] = {name, nullptr};
  MachineConfig config = Headless({{'C', "/"}});
  config.traceIo = true;
  config.traceFile = path;
  for (uint8_t value : {0x41, 0x42}) {
    HostMachine host(config, 1, argv);
    host.machine.bus.Out(0x3F8, value);
  }
  std::FILE* file = std::fopen(path.c_str(), "r");
  ASSERT_NE(file, nullptr);
  char text[256] = {};
  const size_t got = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  const std::string pid = std::to_string(getpid());
  EXPECT_EQ(std::string(text, got),
            "korva " + pid + ": out 03F8 41\nkorva " + pid + ": out 03F8 42\n");

  config.traceFile = std::string(dir) + "/missing/io.trace";
  try {
    HostMachine host(config, 1, argv);
    ADD_FAILURE() << "a trace file in a missing directory was taken";
  } catch (const ConfigError& e) {
    EXPECT_EQ(std::string(e.what()),
              "KORVA_TRACE_FILE: \"" + config.traceFile + "\": No such file or directory");
  }
  std::remove(path.c_str());
  rmdir(dir);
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
