// bench/telnet_bench.cpp: a telnet caller on loopback, each figure a ratio to a baseline taken
// in the same run:
//   - a key to the whole menu page from the door (KORVA on a telnet line, through the UART
//     driver), against a one-byte echo round trip on a plain socket;
//   - a large screen to a telnet caller through the host's telnet line, against a plain
//     socket copy of the same bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench.h"
#include "host/lines/telnet_line.h"

namespace korva::bench {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "telnet_bench: %s\n", why.c_str());
  std::exit(1);
}

// A connected pair of TCP sockets on loopback.
struct TcpPair {
  int a = -1, b = -1;
  TcpPair() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      Fail("no loopback listener");
    }
    a = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(a, reinterpret_cast<sockaddr*>(&address), size) != 0) Fail("no connection");
    b = accept(listener, nullptr, nullptr);
    close(listener);
    const int on = 1;
    setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~TcpPair() {
    if (a >= 0) close(a);
    if (b >= 0) close(b);
  }
};

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0) Fail(std::string("write: ") + std::strerror(errno));
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Reads until count bytes came.
void ReadCount(int fd, size_t count) {
  char buffer[65536];
  while (count > 0) {
    const ssize_t n = read(fd, buffer, std::min(sizeof buffer, count));
    if (n <= 0) Fail("the far end closed");
    count -= static_cast<size_t>(n);
  }
}

// The one-byte echo round trip: the baseline of the key to a menu page.
struct Echo {
  TcpPair pair;
  std::thread echo;
  Echo() {
    echo = std::thread([fd = pair.b] {
      char c;
      while (read(fd, &c, 1) == 1) {
        if (write(fd, &c, 1) != 1) return;
      }
    });
  }
  ~Echo() {
    shutdown(pair.a, SHUT_WR);
    echo.join();
  }
  Clock::duration RoundTrip() {
    const auto start = Clock::now();
    const char c = 'k';
    WriteAll(pair.a, &c, 1);
    ReadCount(pair.a, 1);
    return Clock::now() - start;
  }
};

// The door at its menu with a caller on a telnet line: a demo board laid out as the demo does.
class Board {
  static constexpr const char* kPrompt = "Where would you like to go";

 public:
  Board() : temp("telnet"), dir(temp.Path()) {
    const std::string build = BuildDir(), source = SourceDir();
    const std::string layout = "bash '" + source + "/scripts/demo/layout.sh' '" + build + "' '" +
                               dir + "/d' 1 && cd '" + dir + "/d/korva' && KORVA_CONSOLE=none " +
                               "KORVA_DRIVES='C=/;D=" + dir + "/d' '" + build +
                               "/dosrun' KORVA.EXE INSTALL 'D:\\LORD' >/dev/null";
    if (std::system(layout.c_str()) != 0) Fail("the demo board could not be laid out");
    // The caller on COM1 through the UART driver.
    const std::string drop = "printf '%s\\r\\n' 0 3 'RIP NO' 'FAIRY NO' 30 Gwen 'Gwen the Bard' "
                             "'Level 5' 1 0 0 INTERNAL 'HOST STATUS OFF' 'CLEAN MODE OFF' > '" +
                             dir + "/d/lord/INFO.1'";
    if (std::system(drop.c_str()) != 0) Fail("no drop file");
    Start();
    // The first page, and then one on M: its last bytes end every page.
    ReadUntil(kPrompt);
    ReadFor(300);
    Key('M');
    page = ReadUntil(kPrompt);
    page += ReadFor(300);
    if (page.size() < 200) Fail("no menu page on M");
    end = page.substr(page.size() - 16);
  }

  ~Board() {
    if (caller >= 0) close(caller);
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }

  // M redraws the menu: the time until the whole page is in.
  Clock::duration KeyToPage() {
    const auto start = Clock::now();
    Key('M');
    std::string got;
    char buffer[8192];
    while (got.size() < page.size() || got.compare(got.size() - end.size(), end.size(), end) != 0) {
      const ssize_t n = read(caller, buffer, sizeof buffer);
      if (n <= 0) Fail("the board hung up");
      got.append(buffer, static_cast<size_t>(n));
    }
    return Clock::now() - start;
  }

  size_t PageSize() const { return page.size(); }

 private:
  void Start() {
    int errors[2];
    if (pipe(errors) != 0) Fail("no pipe");
    pid = fork();
    if (pid == 0) {
      dup2(errors[1], 2);
      close(errors[0]);
      if (chdir((dir + "/d/korva").c_str()) != 0) _exit(126);
      setenv("KORVA_COM1", "telnet-listen:127.0.0.1:0", 1);
      setenv("KORVA_CONSOLE", "none", 1);
      setenv("KORVA_DRIVES", ("C=/;D=" + dir + "/d").c_str(), 1);
      execl("./KORVA.EXE", "./KORVA.EXE", "1", "D:\\LORD\\", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(errors[1]);
    std::string said;
    char c;
    while (said.find('\n') == std::string::npos && read(errors[0], &c, 1) == 1) said += c;
    close(errors[0]);
    const size_t colon = said.rfind(':');
    if (said.find("waiting for a caller") == std::string::npos || colon == std::string::npos) {
      Fail("the board did not listen: " + said);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(said.c_str() + colon + 1)));
    caller = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      Fail("cannot reach the board");
    }
    const int on = 1;
    setsockopt(caller, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }

  void Key(char c) { WriteAll(caller, &c, 1); }

  // Everything up to and with text.
  std::string ReadUntil(const std::string& text) {
    std::string got;
    char buffer[8192];
    while (got.find(text) == std::string::npos) {
      pollfd p{caller, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) Fail("the board never showed \"" + text + "\"");
      const ssize_t n = read(caller, buffer, sizeof buffer);
      if (n <= 0) Fail("the board hung up");
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

  // Everything that comes within millis of quiet.
  std::string ReadFor(int millis) {
    std::string got;
    char buffer[8192];
    for (;;) {
      pollfd p{caller, POLLIN, 0};
      if (poll(&p, 1, millis) <= 0) return got;
      const ssize_t n = read(caller, buffer, sizeof buffer);
      if (n <= 0) Fail("the board hung up");
      got.append(buffer, static_cast<size_t>(n));
    }
  }

  TempDir temp;
  std::string dir;
  pid_t pid = -1;
  int caller = -1;
  std::string page;
  std::string end;
};

void KeyToMenuPage(benchmark::State& state) {
  Board board;
  Echo echo;
  double door = 0, baseline = 0;
  for (auto _ : state) {
    const Clock::duration page = board.KeyToPage();
    const Clock::duration trip = echo.RoundTrip();
    door += Seconds(page);
    baseline += Seconds(trip);
    state.SetIterationTime(Seconds(page));
  }
  state.counters["page_bytes"] = static_cast<double>(board.PageSize());
  state.counters["ratio_to_echo_round_trip"] = door / baseline;
}

// A full-screen picture in colour with the PC's box characters, a few IAC bytes among them,
// the size of a large ANSI screen several times over.
std::string ScreenOf(size_t size) {
  std::string screen;
  for (int repeat = 0; screen.size() < size; ++repeat) {
    for (int row = 1; row <= 25; ++row) {
      screen += "\x1B[" + std::to_string(row) + ";1H\x1B[1;3" + std::to_string(row % 8) + "m";
      for (int column = 0; column < 79; ++column) {
        screen += static_cast<char>((column + row + repeat) % 7 == 0 ? '\xFF' : '\xB0' + column % 48);
      }
    }
  }
  return screen;
}

void LargeScreen(benchmark::State& state) {
  const std::string screen = ScreenOf(static_cast<size_t>(state.range(0)));
  size_t escaped = screen.size();
  for (char c : screen) escaped += c == '\xFF';
  TcpPair telnetPair, rawPair;
  korva::host::TelnetLine line(telnetPair.b, false);
  telnetPair.b = -1;  // the line closes it
  double telnet = 0, baseline = 0;
  for (auto _ : state) {
    // Through the line as a UART hands it: byte by byte, written out as it gathers.
    auto start = Clock::now();
    std::thread reader([&] { ReadCount(telnetPair.a, escaped); });
    for (char c : screen) {
      while (!line.Send(static_cast<uint8_t>(c))) {
        pollfd p{line.OutputDescriptor(), POLLOUT, 0};
        poll(&p, 1, 10);
        line.Pump();
      }
    }
    line.Drain(10000);
    reader.join();
    const double through = Seconds(Clock::now() - start);

    start = Clock::now();
    std::thread rawReader([&] { ReadCount(rawPair.a, screen.size()); });
    WriteAll(rawPair.b, screen.data(), screen.size());
    rawReader.join();
    const double copy = Seconds(Clock::now() - start);

    telnet += through;
    baseline += copy;
    state.SetIterationTime(through);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * screen.size()));
  state.counters["ratio_to_raw_copy"] = telnet / baseline;
}
}  // namespace

KORVA_BENCHMARKS(options) {
  auto* page = benchmark::RegisterBenchmark("TelnetKeyToMenuPageAgainstEchoRoundTrip",
                                            KeyToMenuPage);
  page->UseManualTime()->Unit(benchmark::kMicrosecond);
  if (options.smoke) page->Iterations(1);
  auto* screen = benchmark::RegisterBenchmark("TelnetLargeScreenAgainstRawSocketCopy",
                                              LargeScreen);
  screen->UseManualTime()->Unit(benchmark::kMicrosecond)->Arg(options.smoke ? 4096 : 64 * 1024);
  if (options.smoke) screen->Iterations(1);
}

}  // namespace korva::bench
