// tests/tools/sysop_picture.cpp: the local screen of a headless node as a picture, taken from
// its watch socket (as korva-watch sees it) once the screen shows every text asked for.
//
//   sysop_picture NODE FONT FILE TEXT...
//
// The node is looked for in KORVA_RUNDIR. Exit code 0 when the picture was written, 1 when the
// screen never showed the texts within the time-out (the last screen goes to stderr), 2 for a
// bad command line.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/config/config.h"
#include "host/config/host_clock.h"
#include "lib/screen_picture.h"
#include "host/watch/watch_client.h"

namespace {

using namespace korva;

constexpr int64_t kTimeoutMicros = 20'000'000;
constexpr int64_t kSettleMicros = 400'000;  // well within the second that the clock shows

std::string Text(const host::ScreenImage& image) {
  std::string text;
  for (int row = 0; row < pc::kScreenRows; ++row) {
    for (int column = 0; column < pc::kScreenColumns; ++column) {
      text += static_cast<char>(image.At(column, row).character);
    }
    text += '\n';
  }
  return text;
}

bool ShowsAll(const host::ScreenImage& image, const std::vector<std::string>& texts) {
  const std::string text = Text(image);
  for (const std::string& wanted : texts) {
    if (text.find(wanted) == std::string::npos) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: sysop_picture NODE FONT FILE TEXT...\n");
    return 2;
  }
  const auto node = static_cast<uint16_t>(std::atoi(argv[1]));
  const std::vector<std::string> texts(argv + 4, argv + argc);
  try {
    const host::ConsoleFont font = host::LoadConsoleFont(argv[2]);
    const std::string dir =
        host::ParseRunDirectory(host::ProcessEnvironment(), host::AccountHome());
    const int64_t deadline = host::MonotonicMicros() + kTimeoutMicros;
    std::optional<host::RunningNode> running;
    while (!(running = host::FindNode(dir, node))) {
      if (host::MonotonicMicros() > deadline) throw std::runtime_error("the node never ran");
      poll(nullptr, 0, 50);
    }
    const int fd = host::ConnectToNode(running->socketPath);
    if (fd < 0) throw std::runtime_error("the node's socket did not answer");

    // The first screen that shows the texts may have been taken halfway through a redraw (of
    // the status line, say): the one taken is the last that still shows them a moment later,
    // once the screen has settled.
    host::watch::MessageReader reader;
    std::optional<host::ScreenImage> last, chosen;
    int64_t settled = deadline;
    while (host::MonotonicMicros() < std::min(deadline, settled)) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buffer[16384];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      reader.Feed(buffer, static_cast<size_t>(n));
      while (auto message = reader.Next()) {
        if (message->type != host::watch::kScreen) continue;
        last = host::watch::ParseScreen(message->payload);
        if (!last || !ShowsAll(*last, texts)) continue;
        chosen = last;
        if (settled == deadline) settled = host::MonotonicMicros() + kSettleMicros;
      }
    }
    if (chosen) {
      host::WriteFileWhole(argv[3], host::EncodePng(host::DrawScreen(*chosen, font)));
      close(fd);
      return 0;
    }
    close(fd);
    std::fprintf(stderr, "sysop_picture: the screen never showed what was asked for:\n%s",
                 last ? Text(*last).c_str() : "(no screen)\n");
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sysop_picture: %s\n", e.what());
    return 1;
  }
}
