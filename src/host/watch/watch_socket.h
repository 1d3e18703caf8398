// src/host/watch/watch_socket.h: the watch socket of a node without a console. The node's local
// screen goes out to every watcher (korva-watch) and the watchers' keys come into the BIOS
// keyboard buffer, as if the sysop sat at the node's own machine. The node never waits for a
// watcher: a watcher who does not read is sent the latest screen once it reads again, and one
// who goes away is forgotten.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/console/screen_renderer.h"
#include "host/console/terminal.h"
#include "pc/machine.h"

namespace korva::host {

// ---- What travels on the socket ----
//
// Node to watcher: messages of a type byte, a 16-bit little-endian payload length and the
// payload. Watcher to node: keys, in messages of the same form, each with one BIOS key word.
namespace watch {

// node (16 bits), pid (32 bits), then texts of a 16-bit length each: the caller's name (CP437),
// LORD's directory on the host, the IGM the run ended to start (CP437)
constexpr uint8_t kHello = 'H';
constexpr uint8_t kScreen = 'S';  // 80 x 25 cells (character, attribute), cursor column, row, shown
constexpr uint8_t kBell = 'B';    // the speaker started a sound
constexpr uint8_t kKey = 'K';    // a BIOS key word (16 bits), as the keyboard interrupt stores it

constexpr size_t kHeaderSize = 3;
constexpr size_t kScreenPayload = pc::kScreenColumns * pc::kScreenRows * 2 + 3;

// Who is on the node, as the watchers are told.
struct NodeInfo {
  uint16_t node = 0;  // 0: not known yet (the program has not read its command line)
  uint32_t pid = 0;
  std::string caller;  // empty: not known yet, or a sysop mode
  std::string lordDir;  // the node's LORD directory on the host; empty: not known yet
  std::string igm;      // the IGM the run ends to start, without colour codes; empty: none

  bool operator==(const NodeInfo&) const = default;
};

std::string HelloMessage(const NodeInfo& info);
std::string ScreenMessage(const ScreenImage& image);
std::string BellMessage();
std::string KeyMessage(uint16_t key);

// One message taken apart.
struct Message {
  uint8_t type = 0;
  std::string payload;
};

// Cuts a byte stream into messages; bytes of an unfinished one wait for the rest.
class MessageReader {
 public:
  void Feed(const char* bytes, size_t count) { buffer.append(bytes, count); }
  std::optional<Message> Next();
  // The type and the payload length of the next message, once its header is in.
  std::optional<std::pair<uint8_t, size_t>> NextHeader() const;

 private:
  std::string buffer;
};

std::optional<NodeInfo> ParseHello(const std::string& payload);
std::optional<ScreenImage> ParseScreen(const std::string& payload);

// The name of a node's socket in the run directory, and the pid that a name carries.
std::string SocketName(uint32_t pid);
std::optional<uint32_t> PidOfSocketName(const std::string& name);

// Makes the run directory (and its parents) when missing and checks that only this user can
// open it: a
// directory (not a link), owned by the effective user, no permission for group or others.
// Throws std::runtime_error with the reason otherwise; nothing is changed in a directory that
// is refused.
void PrepareRunDirectory(const std::string& dir);
// The same check, without making it: what a watcher demands before it trusts a socket there.
void CheckRunDirectory(const std::string& dir);

}  // namespace watch

// The node's side: the listening socket and its watchers.
class WatchServer {
 public:
  WatchServer(pc::Machine& machine, uint32_t pid);
  ~WatchServer();
  WatchServer(const WatchServer&) = delete;
  WatchServer& operator=(const WatchServer&) = delete;

  // Listens on <dir>/<pid>.sock (mode 0600) in a checked run directory. Throws
  // std::runtime_error when the directory is refused or the socket cannot be made.
  void Listen(const std::string& dir);
  // Serves a connected socket as a watcher (a newly accepted one, or a test's own).
  void AddWatcher(int fd);

  // Takes new watchers and their keys (unless told that the sockets have nothing): a key goes
  // into the BIOS keyboard buffer or, when it is full, is dropped, as a keyboard drops it. Sends
  // the screen when it changed and at least the pace's time has passed since the last one
  // (nowMicros on any steady clock).
  void Pump(int64_t nowMicros, bool lookAtSockets = true);
  // Sends what changed now.
  void Flush();
  // The screen as it is now to every watcher, then every watcher and the socket closed.
  void Close();

  // The descriptors the idle step should wake up for: the socket and the watchers.
  std::vector<int> Descriptors() const;
  size_t WatcherCount() const { return watchers.size(); }
  // The socket is left out of Descriptors() for a while after a failed accept.
  bool AcceptPaused() const { return acceptPaused; }
  const std::string& SocketPath() const { return socketPath; }

  // Who is on the node; asked whenever the screen goes out. By default node 0, nobody.
  std::function<watch::NodeInfo()> describe;

 private:
  struct Watcher {
    int fd = -1;
    std::string out;   // whole messages not yet taken by the socket
    watch::MessageReader in;
    std::optional<ScreenImage> sent;  // the last screen queued for it
    std::optional<watch::NodeInfo> told;
    bool gone = false;
  };

  void Accept(int64_t nowMicros);
  bool Refused(int fd) const;
  void ReadKeys(Watcher& watcher);
  void Send(Watcher& watcher, const ScreenImage& image, const watch::NodeInfo& info, bool bell);
  void Write(Watcher& watcher);
  void SendAll();
  void DropGone();

  pc::Machine& machine;
  uint32_t pid;
  int listenFd = -1;
  std::string socketPath;
  std::vector<std::unique_ptr<Watcher>> watchers;
  // After an accept failed for want of a descriptor, the socket is left alone until then: the
  // newcomer stays queued, and polling for it again at once would only spin.
  int64_t acceptPausedUntil = 0;
  bool acceptPaused = false;
  uint32_t soundsHeard = 0;
  int64_t lastSend = 0;
};

// The console of a headless node that can be watched: no screen and no keyboard of its own,
// its local screen and keyboard on the watch socket instead.
class WatchedConsole : public ConsoleBackend {
 public:
  // Throws std::runtime_error as WatchServer::Listen does.
  WatchedConsole(pc::Machine& machine, const std::string& runDirectory);

  void Pump() override;
  void Flush() override;
  void Restore() override;
  void BeforeWait(std::vector<pollfd>& own) override;
  void AfterWait(const std::vector<pollfd>& own) override;

  WatchServer server;

 private:
  bool restored = false;
  // The idle step's poll tells whether a newcomer or a watcher's keys wait; between idle steps
  // a busy program's sockets are looked at now and then.
  bool socketsReady = true;
  int64_t lastLook = 0;
};

}  // namespace korva::host
