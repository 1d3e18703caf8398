// src/host/watch/watch_client.cpp: listing the nodes of the run directory and the attached view.
#include "host/watch/watch_client.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/config/host_clock.h"
#include "pc/keyboard.h"

namespace korva::host {

namespace {

// One budget for the whole hello, not for each read, so a socket that trickles bytes cannot
// stretch it. ListNodes asks its nodes one after another, so silent ones add up.
constexpr int kHelloWaitMillis = 1000;  // a running node answers within a pump or two

// A socket of ours: a socket, owned by this user, closed to everybody else.
bool TrustedSocket(const std::string& path) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link to a socket fails S_ISSOCK.
  return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 077) == 0;
}

// Signal 0 only tests for the process. A failure with EPERM means it exists, so ESRCH alone counts
// as gone.
bool ProcessGone(uint32_t pid) { return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// Reads the node's hello from a fresh connection.
std::optional<watch::NodeInfo> ReadHello(int fd) {
  // Whatever arrived behind the hello is lost with this reader, so the connection cannot serve a
  // view afterwards.
  watch::MessageReader reader;
  const int64_t deadline = MonotonicMicros() + kHelloWaitMillis * 1000;
  while (true) {
    if (auto message = reader.Next()) {
      if (message->type != watch::kHello) return std::nullopt;
      return watch::ParseHello(message->payload);
    }
    const int64_t left = (deadline - MonotonicMicros()) / 1000;
    pollfd p{fd, POLLIN, 0};
    // Less than a whole millisecond left rounds down to 0 and ends here, so poll never gets a
    // negative timeout, which would wait forever. A signal that interrupts poll gives up on the
    // node too.
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
    char buffer[512];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    reader.Feed(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

int ConnectToNode(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path of exactly the array's size is refused as well, since its closing NUL would not fit.
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // close may overwrite errno, and ListNodes decides by it whether the socket is a leftover.
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

std::vector<RunningNode> ListNodes(const std::string& runDirectory) {
  std::vector<RunningNode> nodes;
  struct stat st {};
  // Any other lstat failure falls through to CheckRunDirectory, which throws.
  if (lstat(runDirectory.c_str(), &st) != 0 && errno == ENOENT) return nodes;  // none ran yet
  watch::CheckRunDirectory(runDirectory);
  DIR* dir = opendir(runDirectory.c_str());
  if (dir == nullptr) return nodes;
  // Names are collected first, so the unlink below never changes a directory still being read.
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);

  for (const std::string& name : names) {
    // "4711.sock" gives 4711; "." and "x.sock" give nothing and are skipped.
    const auto pid = watch::PidOfSocketName(name);
    if (!pid) continue;
    const std::string path = runDirectory + "/" + name;
    if (!TrustedSocket(path)) continue;
    const int fd = ConnectToNode(path);
    if (fd < 0) {
      // Nobody listens there: a node killed before it could clean up.
      if (errno == ECONNREFUSED && ProcessGone(*pid)) unlink(path.c_str());
      continue;
    }
    auto info = ReadHello(fd);
    close(fd);
    if (info) nodes.push_back({*info, path});
  }
  std::sort(nodes.begin(), nodes.end(), [](const RunningNode& a, const RunningNode& b) {
    // The pid breaks ties, so FindNode answers the lowest pid when two nodes share a number.
    return a.info.node != b.info.node ? a.info.node < b.info.node : a.info.pid < b.info.pid;
  });
  return nodes;
}

std::optional<RunningNode> FindNode(const std::string& runDirectory, uint16_t node) {
  for (const RunningNode& running : ListNodes(runDirectory)) {
    if (running.info.node == node) return running;
  }
  return std::nullopt;
}

// ---- WatchView ----

void WatchView::SetTerminalSize(int newRows, int newColumns) {
  rows = newRows;
  columns = newColumns;
  renderer.SetTerminalSize(rows, columns);
  fullPending = true;
}

// The bytes may end inside a message; the reader keeps that part for the next call.
std::string WatchView::FromNode(const char* bytes, size_t count) {
  reader.Feed(bytes, count);
  std::string out;
  while (auto message = reader.Next()) {
    if (message->type == watch::kHello) {
      info = watch::ParseHello(message->payload);
      if (!info) bad = true;
    } else if (message->type == watch::kScreen) {
      // A screen that fails to parse also empties the stored one, so Redraw answers nothing until
      // a good one comes.
      screen = watch::ParseScreen(message->payload);
      if (!screen) {
        bad = true;
        continue;
      }
      // The first drawing and one after a resize clear the terminal, status line included.
      if (fullPending) statusShown.clear();
      fullPending = false;
      out += renderer.Render(*screen);
    } else if (message->type == watch::kBell) {
      out += "\a";
    } else {
      bad = true;
    }
  }
  return out;
}

std::string WatchView::Redraw() {
  if (!screen) return {};
  renderer.Invalidate();
  // Forgotten so that the next StatusBytes writes the line again, even with the same text.
  statusShown.clear();
  fullPending = false;
  return renderer.Render(*screen);
}

std::string WatchView::KeysForNode() {
  std::string out;
  for (uint16_t key : decoder.TakeKeys()) {
    const uint8_t character = key & 0xFF;
    // 0x0061 has a character but no scan code and is replaced; 0x4800 has a zero low byte and goes
    // out unchanged.
    if (character != 0 && (key >> 8) == 0) key = pc::KeyWithScanCode(character);
    out += watch::KeyMessage(key);
  }
  return out;
}

std::string WatchView::FromTerminal(const uint8_t* bytes, size_t count) {
  if (detach) return {};
  const uint8_t* end = bytes + count;
  // For 'a', 0x1D, 'b' the decoder gets only 'a', and 'b' is dropped.
  const uint8_t* cut = std::find(bytes, end, kDetachByte);
  decoder.Feed(bytes, static_cast<size_t>(cut - bytes));
  if (cut != end) {
    detach = true;
    // Settles a sequence still pending, such as a lone ESC typed just before the detach key, as no
    // later call will.
    decoder.Flush();
  }
  return KeysForNode();
}

std::string WatchView::FlushKeys() {
  decoder.Flush();
  return KeysForNode();
}

std::string WatchView::StatusBytes(const std::string& text) {
  if (rows <= pc::kScreenRows || text == statusShown) return {};
  // Keeps the uncut text, because the comparison above is made with the uncut text too.
  statusShown = text;
  // Saved and restored around it (cursor and colours), so the drawing of the screen goes on
  // where it was.
  std::string shown = text.substr(0, static_cast<size_t>(std::max(columns - 1, 0)));
  // The literals are split because "\x1b7" would be read as one hex escape that takes in the 7.
  return "\x1b" "7\x1b[" + std::to_string(pc::kScreenRows + 1) + ";1H\x1b[0;7m" + shown +
         "\x1b[0m\x1b[K\x1b" "8";
}

}  // namespace korva::host
