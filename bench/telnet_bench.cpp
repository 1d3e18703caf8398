// bench/telnet_bench.cpp: a telnet caller on loopback, each figure a ratio to a baseline taken
// in the same run:
//   - a key to the whole menu page from the door (KORVA on a telnet line, through the UART
//     driver, the board on a quiet drive or in a busy directory), against a one-byte echo
//     round trip on a plain socket;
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
#include "telnet_board.h"

namespace korva::bench {
namespace {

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

// The door at its menu with a caller on a telnet line through the UART driver, on a board in a
// quiet directory or a busy one. The first page, and then one on M: its last bytes end every
// page.
struct MenuCaller {
  DemoBoard board;
  std::unique_ptr<ListeningRun> door;
  std::string page;
  std::string end;

  explicit MenuCaller(bool busy) : board("telnet", "INTERNAL", busy), door(board.StartDoor()) {
    door->ReadUntil(kMenuPrompt);
    door->ReadFor(300);
    door->Key('M');
    page = door->ReadUntil(kMenuPrompt);
    page += door->ReadFor(300);
    if (page.size() < 200) Fail("no menu page on M");
    end = page.substr(page.size() - 16);
  }

  // M redraws the menu: the time until the whole page is in.
  Clock::duration KeyToPage() {
    const auto start = Clock::now();
    door->Key('M');
    std::string got;
    char buffer[8192];
    while (got.size() < page.size() || got.compare(got.size() - end.size(), end.size(), end) != 0) {
      const ssize_t n = read(door->Caller(), buffer, sizeof buffer);
      if (n <= 0) Fail("the board hung up");
      got.append(buffer, static_cast<size_t>(n));
    }
    return Clock::now() - start;
  }
};

void KeyToMenuPage(benchmark::State& state) {
  MenuCaller board(state.range(0) != 0);
  Echo echo;
  double door = 0, baseline = 0;
  for (auto _ : state) {
    const Clock::duration page = board.KeyToPage();
    const Clock::duration trip = echo.RoundTrip();
    door += Seconds(page);
    baseline += Seconds(trip);
    state.SetIterationTime(Seconds(page));
  }
  state.counters["page_bytes"] = static_cast<double>(board.page.size());
  state.counters["ratio_to_echo_round_trip"] = door / baseline;
  state.counters["goal_ratio"] = state.range(0) != 0 ? 2.0 : 1.5;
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
  // Arg 0: the board on a quiet drive; 1: in a busy directory.
  auto* page = benchmark::RegisterBenchmark("TelnetKeyToMenuPageAgainstEchoRoundTrip",
                                            KeyToMenuPage);
  page->UseManualTime()->Unit(benchmark::kMicrosecond)->ArgName("busy")->Arg(0)->Arg(1);
  if (options.smoke) page->Iterations(1);
  auto* screen = benchmark::RegisterBenchmark("TelnetLargeScreenAgainstRawSocketCopy",
                                              LargeScreen);
  screen->UseManualTime()->Unit(benchmark::kMicrosecond)->Arg(options.smoke ? 4096 : 64 * 1024);
  if (options.smoke) screen->Iterations(1);
}

}  // namespace korva::bench
