// src/host/watch/watch_socket.cpp: the messages of the watch socket, the run directory's checks,
// and the node's side that serves its watchers without ever waiting for one.
#include "host/watch/watch_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "host/config/host_clock.h"

namespace korva::host {

namespace watch {

namespace {

constexpr int64_t kPaceMicros = 30'000;  // at most this often while the screen keeps changing
// How long a busy program, one that never idles, may go without its sockets being looked at.
constexpr int64_t kLookMicros = 10'000;
constexpr size_t kMaxHelloText = 4096;

void Put16(std::string& out, uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

void Put32(std::string& out, uint32_t value) {
  Put16(out, static_cast<uint16_t>(value & 0xFFFF));
  Put16(out, static_cast<uint16_t>(value >> 16));
}

void PutText(std::string& out, const std::string& text) {
  const std::string kept = text.substr(0, kMaxHelloText);
  Put16(out, static_cast<uint16_t>(kept.size()));
  out += kept;
}

uint16_t Get16(const std::string& in, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(in[at]) |
                               (static_cast<uint8_t>(in[at + 1]) << 8));
}

std::string Framed(uint8_t type, const std::string& payload) {
  std::string out(1, static_cast<char>(type));
  Put16(out, static_cast<uint16_t>(payload.size()));
  return out + payload;
}

std::string Reason(const std::string& what) { return what + ": " + std::strerror(errno); }

void CheckStat(const std::string& dir, const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) throw std::runtime_error("not a directory");
  if (st.st_uid != geteuid()) throw std::runtime_error("owned by another user");
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    throw std::runtime_error(std::string("open to other users (mode ") + mode +
                             "); only its owner may have access (chmod 700 " + dir + ")");
  }
}

}  // namespace

std::string HelloMessage(const NodeInfo& info) {
  std::string payload;
  Put16(payload, info.node);
  Put32(payload, info.pid);
  PutText(payload, info.caller);
  PutText(payload, info.lordDir);
  PutText(payload, info.igm);
  return Framed(kHello, payload);
}

std::string ScreenMessage(const ScreenImage& image) {
  std::string payload;
  payload.reserve(kScreenPayload);
  for (const pc::Cell& cell : image.cells) {
    payload += static_cast<char>(cell.character);
    payload += static_cast<char>(cell.attribute);
  }
  payload += static_cast<char>(image.cursorColumn);
  payload += static_cast<char>(image.cursorRow);
  payload += static_cast<char>(image.cursorVisible ? 1 : 0);
  return Framed(kScreen, payload);
}

std::string BellMessage() { return Framed(kBell, ""); }

std::string KeyMessage(uint16_t key) {
  std::string payload;
  Put16(payload, key);
  return Framed(kKey, payload);
}

std::optional<Message> MessageReader::Next() {
  if (buffer.size() < kHeaderSize) return std::nullopt;
  const size_t length = Get16(buffer, 1);
  if (buffer.size() < kHeaderSize + length) return std::nullopt;
  Message message{static_cast<uint8_t>(buffer[0]), buffer.substr(kHeaderSize, length)};
  buffer.erase(0, kHeaderSize + length);
  return message;
}

std::optional<std::pair<uint8_t, size_t>> MessageReader::NextHeader() const {
  if (buffer.size() < kHeaderSize) return std::nullopt;
  return std::make_pair(static_cast<uint8_t>(buffer[0]), static_cast<size_t>(Get16(buffer, 1)));
}

std::optional<NodeInfo> ParseHello(const std::string& payload) {
  if (payload.size() < 6) return std::nullopt;
  NodeInfo info;
  info.node = Get16(payload, 0);
  info.pid = Get16(payload, 2) | (static_cast<uint32_t>(Get16(payload, 4)) << 16);
  size_t at = 6;
  for (std::string* text : {&info.caller, &info.lordDir, &info.igm}) {
    if (at + 2 > payload.size()) return std::nullopt;
    const size_t size = Get16(payload, at);
    at += 2;
    if (at + size > payload.size()) return std::nullopt;
    *text = payload.substr(at, size);
    at += size;
  }
  if (at != payload.size()) return std::nullopt;
  return info;
}

std::optional<ScreenImage> ParseScreen(const std::string& payload) {
  if (payload.size() != kScreenPayload) return std::nullopt;
  ScreenImage image;
  for (size_t i = 0; i < image.cells.size(); ++i) {
    image.cells[i].character = static_cast<uint8_t>(payload[2 * i]);
    image.cells[i].attribute = static_cast<uint8_t>(payload[2 * i + 1]);
  }
  const size_t at = image.cells.size() * 2;
  image.cursorColumn = static_cast<uint8_t>(payload[at]);
  image.cursorRow = static_cast<uint8_t>(payload[at + 1]);
  image.cursorVisible = payload[at + 2] != 0;
  if (image.cursorColumn >= pc::kScreenColumns || image.cursorRow >= pc::kScreenRows) {
    image.cursorVisible = false;
  }
  return image;
}

std::string SocketName(uint32_t pid) { return std::to_string(pid) + ".sock"; }

std::optional<uint32_t> PidOfSocketName(const std::string& name) {
  const std::string suffix = ".sock";
  if (name.size() <= suffix.size() || name.size() > suffix.size() + 10 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::nullopt;
  }
  uint64_t pid = 0;
  for (size_t i = 0; i + suffix.size() < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    pid = pid * 10 + static_cast<uint64_t>(name[i] - '0');
  }
  if (pid == 0 || pid > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(pid);
}

void CheckRunDirectory(const std::string& dir) {
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) throw std::runtime_error(Reason("cannot be read"));
  CheckStat(dir, st);
}

void PrepareRunDirectory(const std::string& dir) {
  // Missing parents are made too, as private: a new account has no state directory yet. One
  // that cannot be made shows in the directory's own failure.
  for (size_t at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1)) {
    mkdir(dir.substr(0, at).c_str(), 0700);
  }
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error(Reason("cannot be made"));
  }
  CheckRunDirectory(dir);
}

}  // namespace watch

// ---- WatchServer ----

namespace {

// Watchers at once; a newcomer beyond them is refused. Each holds a descriptor, and the
// program's own files must still find theirs.
constexpr size_t kMaxWatchers = 8;
// Descriptors left to the program under the process's limit: a watcher is refused rather
// than take one of them.
constexpr rlim_t kKeptDescriptors = 16;
constexpr int64_t kAcceptPauseMicros = 1'000'000;
// What one pump reads of a watcher at most, so that a flood of keys never holds the node.
constexpr size_t kReadPerPump = 16384;

bool SameImage(const ScreenImage& a, const ScreenImage& b) {
  for (size_t i = 0; i < a.cells.size(); ++i) {
    if (a.cells[i].character != b.cells[i].character ||
        a.cells[i].attribute != b.cells[i].attribute) {
      return false;
    }
  }
  return a.cursorColumn == b.cursorColumn && a.cursorRow == b.cursorRow &&
         a.cursorVisible == b.cursorVisible;
}

}  // namespace

WatchServer::WatchServer(pc::Machine& machine, uint32_t pid)
    : machine(machine), pid(pid), soundsHeard(machine.speaker.soundsStarted) {}

WatchServer::~WatchServer() { Close(); }

void WatchServer::Listen(const std::string& dir) {
  watch::PrepareRunDirectory(dir);
  const std::string path = dir + "/" + watch::SocketName(pid);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    throw std::runtime_error("the socket's path " + path + " is too long");
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(watch::Reason("no socket"));
  unlink(path.c_str());  // left by an earlier process of the same pid, which is gone
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      chmod(path.c_str(), 0600) != 0 || listen(fd, 8) != 0) {
    const std::string reason = watch::Reason(path);
    close(fd);
    unlink(path.c_str());
    throw std::runtime_error(reason);
  }
  listenFd = fd;
  socketPath = path;
}

void WatchServer::AddWatcher(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  auto watcher = std::make_unique<Watcher>();
  watcher->fd = fd;
  watchers.push_back(std::move(watcher));
  // The newcomer gets who is on the node and the whole screen at once.
  Watcher& added = *watchers.back();
  Send(added, Snapshot(machine.video), describe ? describe() : watch::NodeInfo{0, pid, "", "", ""}, false);
  Write(added);
  DropGone();
}

bool WatchServer::Refused(int fd) const {
  if (watchers.size() >= kMaxWatchers) return true;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(fd) + kKeptDescriptors >= limit.rlim_cur) {
    return true;
  }
  // The directory already keeps others out; a peer of another user is refused all the same.
  ucred peer{};
  socklen_t size = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
         (peer.uid != geteuid() && peer.uid != 0);
}

void WatchServer::Accept(int64_t nowMicros) {
  if (listenFd < 0) return;
  if (acceptPaused && nowMicros < acceptPausedUntil) return;
  acceptPaused = false;
  while (true) {
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        acceptPaused = true;  // no descriptor (or memory) to take one with: not now
        acceptPausedUntil = nowMicros + kAcceptPauseMicros;
      }
      return;
    }
    if (Refused(fd)) {
      close(fd);
      continue;
    }
    AddWatcher(fd);
  }
}

void WatchServer::ReadKeys(Watcher& watcher) {
  // A watcher that has gone is forgotten with whatever it sent that was not taken yet.
  pollfd p{watcher.fd, POLLIN | POLLRDHUP, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
    watcher.gone = true;
    return;
  }
  char buffer[4096];
  for (size_t taken = 0; taken < kReadPerPump;) {
    const ssize_t n = recv(watcher.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      watcher.in.Feed(buffer, static_cast<size_t>(n));
      taken += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) watcher.gone = true;
      break;
    }
    while (true) {
      // Judged by its header already: a watcher that is not one of ours gets no more hearing.
      const auto header = watcher.in.NextHeader();
      if (header && (header->first != watch::kKey || header->second != 2)) {
        watcher.gone = true;
        return;
      }
      const auto message = watcher.in.Next();
      if (!message) break;
      machine.keyboard.Push(watch::Get16(message->payload, 0));  // full: dropped, as typed
    }
  }
}

void WatchServer::Send(Watcher& watcher, const ScreenImage& image, const watch::NodeInfo& info,
                       bool bell) {
  // One screen at most waits for a slow watcher: while one is still on its way, the next
  // is not queued behind it, and the watcher gets the screen as it is when it reads again.
  if (!watcher.out.empty()) return;
  if (!watcher.told || !(*watcher.told == info)) {
    watcher.out += watch::HelloMessage(info);
    watcher.told = info;
  }
  if (bell) watcher.out += watch::BellMessage();
  if (!watcher.sent || !SameImage(*watcher.sent, image)) {
    watcher.out += watch::ScreenMessage(image);
    watcher.sent = image;
  }
}

void WatchServer::Write(Watcher& watcher) {
  while (!watcher.out.empty() && !watcher.gone) {
    // MSG_NOSIGNAL: a watcher killed mid-screen is a closed socket, not a SIGPIPE.
    const ssize_t n =
        send(watcher.fd, watcher.out.data(), watcher.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      watcher.out.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;  // the rest when it has read some
    } else {
      watcher.gone = true;
    }
  }
}

void WatchServer::SendAll() {
  const bool bell = machine.speaker.soundsStarted != soundsHeard;
  soundsHeard = machine.speaker.soundsStarted;
  if (watchers.empty()) return;
  const ScreenImage image = Snapshot(machine.video);
  const watch::NodeInfo info = describe ? describe() : watch::NodeInfo{0, pid, "", "", ""};
  for (auto& watcher : watchers) {
    Send(*watcher, image, info, bell);
    Write(*watcher);
  }
}

void WatchServer::DropGone() {
  for (auto& watcher : watchers) {
    if (watcher->gone) close(watcher->fd);
  }
  watchers.erase(std::remove_if(watchers.begin(), watchers.end(),
                                [](const auto& watcher) { return watcher->gone; }),
                 watchers.end());
}

void WatchServer::Pump(int64_t nowMicros, bool lookAtSockets) {
  if (lookAtSockets) Accept(nowMicros);
  for (auto& watcher : watchers) {
    if (lookAtSockets) ReadKeys(*watcher);
    Write(*watcher);  // the rest of a screen that a slow watcher had not taken yet
  }
  DropGone();
  if (nowMicros - lastSend >= watch::kPaceMicros) {
    lastSend = nowMicros;
    SendAll();
    DropGone();
  }
}

void WatchServer::Flush() {
  SendAll();
  DropGone();
}

void WatchServer::Close() {
  for (auto& watcher : watchers) {
    // The last screen goes out when the socket takes it at once; nobody is waited for.
    if (!watcher->gone) {
      watcher->out.clear();
      // Who is on the node is not asked again: the program that knew it may be gone by now.
      Send(*watcher, Snapshot(machine.video), watcher->told.value_or(watch::NodeInfo{0, pid, "", "", ""}),
           false);
      Write(*watcher);
    }
    close(watcher->fd);
  }
  watchers.clear();
  if (listenFd >= 0) {
    close(listenFd);
    listenFd = -1;
    unlink(socketPath.c_str());
  }
}

std::vector<int> WatchServer::Descriptors() const {
  std::vector<int> fds;
  if (listenFd >= 0 && !acceptPaused) fds.push_back(listenFd);
  for (const auto& watcher : watchers) fds.push_back(watcher->fd);
  return fds;
}

// ---- WatchedConsole ----

WatchedConsole::WatchedConsole(pc::Machine& machine, const std::string& runDirectory)
    : server(machine, static_cast<uint32_t>(getpid())) {
  server.Listen(runDirectory);
}

void WatchedConsole::Pump() {
  if (restored) return;
  const int64_t now = MonotonicMicros();
  const bool look = socketsReady || now - lastLook >= watch::kLookMicros;
  if (look) {
    socketsReady = false;
    lastLook = now;
  }
  server.Pump(now, look);
}

void WatchedConsole::Flush() {
  if (!restored) server.Flush();
}

void WatchedConsole::Restore() {
  if (restored) return;
  restored = true;
  server.Close();
}

void WatchedConsole::BeforeWait(std::vector<pollfd>& own) {
  if (restored) return;
  server.Flush();  // nothing the program showed may wait behind an idle machine
  for (int fd : server.Descriptors()) own.push_back({fd, POLLIN, 0});
}

void WatchedConsole::AfterWait(const std::vector<pollfd>& own) {
  if (restored) return;
  for (const pollfd& p : own) socketsReady = socketsReady || p.revents != 0;
  // A wait that saw nothing on the sockets is as good as a look that found nothing, unless
  // the listening socket was not among them.
  if (!socketsReady && !server.AcceptPaused()) lastLook = MonotonicMicros();
}

}  // namespace korva::host
