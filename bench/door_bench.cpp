// bench/door_bench.cpp: the door with a caller, each figure a ratio to a baseline taken in the
// same run:
//   - a 1 MB text file shown non-stop to a telnet caller and to a caller on a pseudo-terminal,
//     through either driver, against a plain copy of the same bytes on the same kind of line;
//   - start to the banner on a telnet line, through either driver, against a program that
//     accepts its caller and writes 400 bytes;
//   - idle at the menu with a telnet caller, through either driver: system calls a second
//     (counted by strace) against a program that wakes at every BIOS tick.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "door/door_units.h"
#include "host/config/config.h"
#include "host/run/machine_host.h"
#include "telnet_board.h"

namespace korva::bench {
namespace {

constexpr const char* kPagePrompt = "<N>on-Stop ? ";
// The bottom edge of the banner's box: the banner is all there.
const std::string kBannerBottom = "\xC0" + std::string(33, '\xC4') + "\xD9";

// ---- the text file ----

// The door on the configured line, as a door run opens it, showing one file and ending:
// korva_bench --show-file LORDDIR FILE (DOS paths).
int ShowFile(const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  std::vector<std::string> argv = {"KORVA.EXE", "1", args[0]};
  std::vector<char*> pointers;
  for (std::string& a : argv) pointers.push_back(a.data());
  try {
    host::HostMachine machineHost(host::MachineConfigFromEnvironment(),
                                  static_cast<int>(pointers.size()), pointers.data());
    // Outlives the body: the end of the program closes the door through it.
    door::DoorUnits units(machineHost.machine, machineHost.program, machineHost.fileSystem,
                          dos::DosKind::kDos6);
    return machineHost.Run([&] {
      units.StartUnits();
      units.kit.startup.OpenDoor();
      units.kit.textFiles.ShowTextFile(args[1]);
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korva_bench: %s\n", e.what());
    return 1;
  }
}
Helper showFile("show-file", ShowFile);

// Coloured lines of box characters and text, as a large ANSI screen has them, this many bytes.
std::string TextOf(size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line) {
    text += "\x1B[1;3" + std::to_string(line % 8) + "m";
    for (int column = 0; column < 72; ++column) {
      text += static_cast<char>(column % 9 == 0 ? '\xB1' : 'a' + (line + column) % 26);
    }
    text += "\r\n";
  }
  return text;
}

enum class LineKind { kTelnet, kPty };

// One end for the door, one for the caller.
struct CallerEnds {
  int door = -1;
  int caller = -1;
  explicit CallerEnds(LineKind kind) {
    if (kind == LineKind::kTelnet) {
      TcpPair pair;
      door = dup(pair.b);
      caller = dup(pair.a);
      return;
    }
    if (openpty(&caller, &door, nullptr, nullptr, nullptr) != 0) Fail("no pseudo-terminal");
    termios raw{};
    tcgetattr(door, &raw);
    cfmakeraw(&raw);
    tcsetattr(door, TCSANOW, &raw);
  }
  ~CallerEnds() {
    if (door >= 0) close(door);
    if (caller >= 0) close(caller);
  }
};

// Everything until the far end is gone (end of file on a socket, EIO on a pseudo-terminal).
size_t ReadAll(int fd) {
  size_t total = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return total;
    total += static_cast<size_t>(n);
  }
}

// Seconds for the door to send the whole file after the caller's N, and the bytes sent.
std::pair<double, size_t> DoorShows(const DemoBoard& board, LineKind kind, bool fossil) {
  CallerEnds ends(kind);
  const std::string line = kind == LineKind::kTelnet
                               ? "telnet-fd:" + std::to_string(ends.door) + ",negotiated"
                               : "fd:" + std::to_string(ends.door);
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends.caller);
    setenv("KORVA_COM1", line.c_str(), 1);
    setenv("KORVA_CONSOLE", "none", 1);
    setenv("KORVA_RUNDIR", "none", 1);
    setenv("KORVA_FOSSIL", fossil ? "on" : "off", 1);
    setenv("KORVA_DRIVES", ("C=/;D=" + board.Dir()).c_str(), 1);
    if (chdir((board.Dir() + "/korva").c_str()) != 0) _exit(126);
    execl(GetOptions().self.c_str(), GetOptions().self.c_str(), "--show-file", "D:\\LORD\\",
          "D:\\SHOW.ANS", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ends.door);
  ends.door = -1;
  ReadUntil(ends.caller, kPagePrompt);
  const auto start = Clock::now();
  WriteAll(ends.caller, "N", 1);
  const size_t sent = ReadAll(ends.caller);
  const double seconds = Seconds(Clock::now() - start);
  waitpid(pid, nullptr, 0);
  return {seconds, sent};
}

// Seconds for a plain copy of size bytes from one end to the other.
double PlainCopy(LineKind kind, size_t size) {
  CallerEnds ends(kind);
  const std::string bytes(size, 'x');
  const auto start = Clock::now();
  std::thread writer([&] { WriteAll(ends.door, bytes.data(), bytes.size()); });
  char buffer[65536];
  for (size_t got = 0; got < size;) {
    const ssize_t n = read(ends.caller, buffer, sizeof buffer);
    if (n <= 0) Fail("the copy broke off");
    got += static_cast<size_t>(n);
  }
  writer.join();
  return Seconds(Clock::now() - start);
}

void TextFileNonStop(benchmark::State& state) {
  const auto kind = static_cast<LineKind>(state.range(0));
  const bool fossil = state.range(1) != 0;
  const size_t size = GetOptions().smoke ? 16 * 1024 : 1024 * 1024;
  DemoBoard board("show", fossil ? "FOSSIL" : "INTERNAL");
  if (!WriteFile(board.Dir() + "/SHOW.ANS", TextOf(size))) Fail("no file to show");
  double door = 0, baseline = 0;
  size_t sent = 0;
  for (auto _ : state) {
    const auto [seconds, bytes] = DoorShows(board, kind, fossil);
    door += seconds;
    sent = bytes;
    baseline += PlainCopy(kind, bytes);
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sent));
  state.counters["ratio_to_plain_copy"] = door / baseline;
  state.counters["goal_ratio"] = kind == LineKind::kTelnet ? 50 : 5;
}

// ---- start to the banner ----

// The baseline: waits for a caller as a telnet listener does, writes 400 bytes and ends.
int AcceptAndWrite(const std::vector<std::string>&) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return 1;
  }
  std::fprintf(stderr, "bench: COM1: waiting for a caller on 127.0.0.1:%d\n",
               ntohs(address.sin_port));
  const int caller = accept(listener, nullptr, nullptr);
  close(listener);
  const std::string bytes = std::string(400 - kBannerBottom.size(), 'x') + kBannerBottom;
  WriteAll(caller, bytes.data(), bytes.size());
  close(caller);
  return 0;
}
Helper acceptAndWrite("accept-and-write", AcceptAndWrite);

double StartToBannerOf(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& directory) {
  const auto start = Clock::now();
  ListeningRun run(argv, env, directory);
  run.ReadUntil(kBannerBottom);
  return Seconds(Clock::now() - start);
}

void StartToBanner(benchmark::State& state) {
  const bool fossil = state.range(0) != 0;
  DemoBoard board("banner", fossil ? "FOSSIL" : "INTERNAL");
  const std::string dir = board.Dir();
  double door = 0, baseline = 0;
  for (auto _ : state) {
    const double seconds = StartToBannerOf(
        {dir + "/korva/KORVA.EXE", "1", "D:\\LORD\\"},
        {"KORVA_COM1=telnet-listen:127.0.0.1:0", "KORVA_CONSOLE=none", "KORVA_DRIVES=C=/;D=" + dir},
        dir + "/korva");
    door += seconds;
    baseline += StartToBannerOf({GetOptions().self, "--accept-and-write"}, {}, {});
    state.SetIterationTime(seconds);
  }
  state.counters["ratio_to_accept_and_write"] = door / baseline;
  state.counters["goal_ratio"] = 3;
}

// ---- idle with a caller ----

// System calls a second over the window while the door waits at its menu for the caller's key.
double DoorCallsPerSecond(const DemoBoard& board, const std::string& trace, double settle,
                          double window) {
  double from = 0, to = 0;
  {
    auto door = board.StartDoor({"/usr/bin/strace", "-f", "-ttt", "-qq", "-o", trace, "--"});
    door->ReadUntil(kMenuPrompt);
    door->ReadFor(static_cast<int>(settle * 1000));
    from = WallSeconds();
    door->ReadFor(static_cast<int>(window * 1000));
    to = WallSeconds();
  }
  return static_cast<double>(CallsBetween(ReadFile(trace), from, to)) / (to - from);
}

// The same for the ticker of the idle benchmark, on a terminal of its own.
double TickerCallsPerSecond(const std::string& trace, double settle, double window) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    execl("/usr/bin/strace", "strace", "-f", "-ttt", "-qq", "-o", trace.c_str(), "--",
          GetOptions().self.c_str(), "--idle-ticker", static_cast<char*>(nullptr));
    _exit(127);
  }
  ReadUntil(master, "ticking");
  usleep(static_cast<useconds_t>(settle * 1e6));
  const double from = WallSeconds();
  usleep(static_cast<useconds_t>(window * 1e6));
  const double to = WallSeconds();
  close(master);  // the terminal hangs up, and the ticker ends
  waitpid(pid, nullptr, 0);
  return static_cast<double>(CallsBetween(ReadFile(trace), from, to)) / (to - from);
}

void IdleWithTelnetCaller(benchmark::State& state) {
  if (access("/usr/bin/strace", X_OK) != 0) {
    state.SkipWithError("strace is needed to count system calls (scripts/setup.sh installs it)");
    return;
  }
  const bool fossil = state.range(0) != 0;
  const double settle = GetOptions().smoke ? 0.2 : 1.0;
  const double window = GetOptions().smoke ? 0.5 : 10.0;
  DemoBoard board("idle-telnet", fossil ? "FOSSIL" : "INTERNAL");
  for (auto _ : state) {
    const double door = DoorCallsPerSecond(board, board.Dir() + "/../door.trace", settle, window);
    const double ticker = TickerCallsPerSecond(board.Dir() + "/../ticker.trace", settle, window);
    state.SetIterationTime(window);
    state.counters["syscalls_per_s"] = door;
    state.counters["ticker_syscalls_per_s"] = ticker;
    state.counters["syscalls_ratio_to_ticker"] = ticker > 0 ? door / ticker : 0;
    state.counters["goal_ratio"] = 1;
  }
}

}  // namespace

KORVA_BENCHMARKS(options) {
  const int repeats = options.smoke ? 1 : 3;
  // Args: the line (0 telnet, 1 pseudo-terminal), the driver (0 UART, 1 FOSSIL).
  auto* file = benchmark::RegisterBenchmark("TextFileNonStopAgainstPlainCopy", TextFileNonStop);
  file->UseManualTime()->Unit(benchmark::kMillisecond)->ArgNames({"pty", "fossil"});
  file->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Iterations(repeats);
  // Arg: the driver (0 UART, 1 FOSSIL).
  auto* banner = benchmark::RegisterBenchmark("StartToBannerAgainstAcceptAndWrite", StartToBanner);
  banner->UseManualTime()->Unit(benchmark::kMillisecond)->ArgName("fossil")->Arg(0)->Arg(1);
  banner->Iterations(options.smoke ? 1 : 5);
  auto* idle = benchmark::RegisterBenchmark("IdleAtMenuWithTelnetCallerAgainstTicker",
                                            IdleWithTelnetCaller);
  idle->UseManualTime()->Unit(benchmark::kSecond)->ArgName("fossil")->Arg(0)->Arg(1);
  idle->Iterations(1);
}

}  // namespace korva::bench
