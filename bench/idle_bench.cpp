// bench/idle_bench.cpp: the door waiting at its menu on a terminal of its own, against a
// program that only wakes at every BIOS tick, 18.2 times a second: the floor for a machine that
// keeps its clock. Two figures: system calls a second (counted by strace) and processor time
// (from the scheduler's account of the process), each as a ratio to that ticker's, measured
// the same way in the same run.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "bench.h"
#include "telnet_board.h"

namespace korva::bench {
namespace {

constexpr double kTicksPerSecond = 1193180.0 / 65536.0;
constexpr const char* kTickerReady = "ticking";

// The ticker: waits in poll() on its terminal until the next tick is due, again and again,
// until a 'q' comes or the terminal hangs up.
int Ticker(const std::vector<std::string>&) {
  const char ready[] = "ticking\r\n";
  if (write(1, ready, sizeof ready - 1) < 0) return 1;
  const double period = 1.0 / kTicksPerSecond;
  double next = MonotonicSeconds() + period;
  for (;;) {
    const double now = MonotonicSeconds();
    if (now >= next) next += period * std::floor((now - next) / period + 1);
    pollfd p{0, POLLIN, 0};
    const int ready_ = poll(&p, 1, static_cast<int>(std::ceil((next - now) * 1000)));
    if (ready_ <= 0) continue;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return 0;
    char keys[64];
    const ssize_t n = read(0, keys, sizeof keys);
    if (n <= 0 || std::memchr(keys, 'q', static_cast<size_t>(n)) != nullptr) return 0;
  }
}
Helper ticker("idle-ticker", Ticker);

// A program on a new 80 x 25 terminal whose other end this process holds.
class TerminalRun {
 public:
  TerminalRun(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              const std::string& directory) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
      for (const std::string& entry : env) putenv(strdup(entry.c_str()));
      if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(127);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~TerminalRun() { Finish(); }
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  bool Started() const { return pid > 0; }
  pid_t Pid() const { return pid; }

  // Takes what the program shows for this long (a program whose output is not read stops).
  void Drain(double seconds) {
    const double end = MonotonicSeconds() + seconds;
    for (double now = MonotonicSeconds(); now < end; now = MonotonicSeconds()) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(std::ceil((end - now) * 1000))) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) return;
      shown.append(buffer, static_cast<size_t>(n));
    }
  }
  bool WaitFor(const std::string& text, double seconds) {
    const double end = MonotonicSeconds() + seconds;
    while (shown.find(text) == std::string::npos) {
      if (MonotonicSeconds() >= end || waitpid(pid, nullptr, WNOHANG) != 0) return false;
      Drain(0.05);
    }
    return true;
  }
  // Types q and lets the program end; one that does not is killed.
  void Finish() {
    if (pid <= 0) return;
    if (write(master, "q", 1) < 0) {
      // the terminal is gone already
    }
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) Drain(0.05);
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    close(master);
    pid = -1;
  }

 private:
  pid_t pid = -1;
  int master = -1;
  std::string shown;
};

struct Subject {
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::string directory;
  std::string ready;  // what it shows once it waits
};

struct Timings {
  double settle;
  double window;
};

// The processor time of a process and of its children that are still running (dosrun and the
// DOSBox it started).
double TreeCpuSeconds(pid_t pid) {
  double total = CpuSeconds(pid);
  if (total < 0) return -1;
  std::istringstream children(
      ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
  pid_t child = 0;
  while (children >> child) {
    const double more = TreeCpuSeconds(child);
    if (more > 0) total += more;
  }
  return total;
}

// Processor time over the window, as a share of one core; negative when the run failed.
// subject.ready empty: the settle time alone lets it reach its wait (DOSBox shows nothing).
double CpuShare(const Subject& subject, const Timings& t) {
  TerminalRun run(subject.argv, subject.env, subject.directory);
  if (!run.Started() || (!subject.ready.empty() && !run.WaitFor(subject.ready, 20))) return -1;
  run.Drain(t.settle);
  const double cpu0 = TreeCpuSeconds(run.Pid());
  const double start = MonotonicSeconds();
  run.Drain(t.window);
  const double cpu1 = TreeCpuSeconds(run.Pid());
  const double elapsed = MonotonicSeconds() - start;
  if (cpu0 < 0 || cpu1 < 0) return -1;
  return (cpu1 - cpu0) / elapsed;
}

// System calls a second over the window, under strace; negative when the run failed.
double CallsPerSecond(const Subject& subject, const Timings& t, const std::string& traceFile) {
  std::vector<std::string> argv = {"/usr/bin/strace", "-f", "-ttt", "-qq", "-o", traceFile, "--"};
  argv.insert(argv.end(), subject.argv.begin(), subject.argv.end());
  double from = 0;
  double to = 0;
  {
    TerminalRun run(argv, subject.env, subject.directory);
    if (!run.Started() || !run.WaitFor(subject.ready, 30)) return -1;
    run.Drain(t.settle);
    from = WallSeconds();
    run.Drain(t.window);
    to = WallSeconds();
  }
  return static_cast<double>(CallsBetween(ReadFile(traceFile), from, to)) / (to - from);
}

void IdleMenuAgainstTicker(benchmark::State& state) {
  if (access("/usr/bin/strace", X_OK) != 0) {
    state.SkipWithError("strace is needed to count system calls (scripts/setup.sh installs it)");
    return;
  }
  const Timings t = GetOptions().smoke ? Timings{0.2, 0.5} : Timings{1.0, 10.0};
  TempDir dir("idle");
  const std::string d = dir.Path() + "/d";
  const int laid = RunToEnd({"/bin/bash", SourceDir() + "/scripts/demo/layout.sh", BuildDir(), d});
  if (laid != 0) {
    state.SkipWithError("the demo layout could not be made");
    return;
  }
  const Subject door{{d + "/korva/KORVA.EXE", "1", "D:\\LORD"},
                     {"KORVA_DRIVES=C=/;D=" + d, "TERM=xterm"},
                     d + "/lord",
                     "Where would"};
  const Subject floor{{GetOptions().self, "--idle-ticker"}, {}, {}, kTickerReady};

  for (auto _ : state) {
    const double doorCpu = CpuShare(door, t);
    const double floorCpu = CpuShare(floor, t);
    const double doorCalls = CallsPerSecond(door, t, dir.Path() + "/door.trace");
    const double floorCalls = CallsPerSecond(floor, t, dir.Path() + "/floor.trace");
    if (doorCpu < 0 || floorCpu < 0 || doorCalls < 0 || floorCalls < 0) {
      state.SkipWithError("a run at the menu or of the ticker failed");
      return;
    }
    state.SetIterationTime(t.window);
    state.counters["syscalls_per_s"] = doorCalls;
    state.counters["ticker_syscalls_per_s"] = floorCalls;
    state.counters["syscalls_ratio_to_ticker"] = floorCalls > 0 ? doorCalls / floorCalls : 0;
    state.counters["syscalls_per_tick"] = doorCalls / kTicksPerSecond;
    state.counters["cpu_percent"] = doorCpu * 100;
    state.counters["ticker_cpu_percent"] = floorCpu * 100;
    state.counters["cpu_ratio_to_ticker"] = floorCpu > 0 ? doorCpu / floorCpu : 0;
    state.counters["goal_cpu_ratio"] = 0.5;
    state.counters["goal_syscalls_ratio"] = 1;
  }
}

// DOSBox running a DOS IGM that waits for a key (polling its port and the keyboard, as the
// doors of old did) at the fixed cycles dosrun gives it, against KORVA waiting at its menu.
void IdleDosIgmAgainstMenu(benchmark::State& state) {
  if (access("/usr/bin/dosbox", X_OK) != 0) {
    state.SkipWithError("dosbox is needed (scripts/setup.sh installs it)");
    return;
  }
  const Timings t = GetOptions().smoke ? Timings{1.5, 0.5} : Timings{3.0, 10.0};
  TempDir dir("idle-dos");
  const std::string d = dir.Path() + "/d";
  if (RunToEnd({"/bin/bash", SourceDir() + "/scripts/demo/layout.sh", BuildDir(), d}) != 0 ||
      RunToEnd({"/bin/cp", BuildDir() + "/dosprog/DUNGEON.COM", d + "/lord/igms/"}) != 0) {
    state.SkipWithError("the demo layout could not be made");
    return;
  }
  const std::vector<std::string> env = {"KORVA_DRIVES=C=/;D=" + d, "TERM=xterm",
                                        "TMPDIR=" + dir.Path()};
  const Subject door{{d + "/korva/KORVA.EXE", "1", "D:\\LORD"}, env, d + "/lord", "Where would"};
  const Subject dos{
      {BuildDir() + "/dosrun", "D:\\LORD\\IGMS\\DUNGEON.COM", "1"}, env, d + "/lord", ""};
  for (auto _ : state) {
    const double doorCpu = CpuShare(door, t);
    const double dosCpu = CpuShare(dos, t);
    if (doorCpu < 0 || dosCpu < 0) {
      state.SkipWithError("a run at the menu or of the DOS IGM failed");
      return;
    }
    state.SetIterationTime(t.window);
    state.counters["dosbox_cpu_percent"] = dosCpu * 100;
    state.counters["menu_cpu_percent"] = doorCpu * 100;
    state.counters["dosbox_cpu_ratio_to_menu"] = doorCpu > 0 ? dosCpu / doorCpu : 0;
  }
}

}  // namespace

KORVA_BENCHMARKS(options) {
  (void)options;
  benchmark::RegisterBenchmark("IdleMenuAgainstTicker", IdleMenuAgainstTicker)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("IdleDosIgmAgainstMenu", IdleDosIgmAgainstMenu)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kSecond);
}

}  // namespace korva::bench
