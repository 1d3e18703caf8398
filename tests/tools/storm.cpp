// tests/tools/storm.cpp: many telnet callers at once, each on a node of its own that the door
// script runs as a Linux BBS would (the caller's TCP connection handed over as a descriptor),
// all pressing an IGM at the same moment, round after round, until the time is up; then each
// leaves with Q. Every caller sees the board through a real terminal emulator (libvterm).
//
//   storm NODES SECONDS DOOR LORDDIR WORKDIR
//
// Node n (1..NODES) runs "DOOR n FD LORDDIR" with its standard error in WORKDIR/node<n>.err.
// In round r node n presses IGM ((n + r) mod 3) + 1, so the three IGMs are launched together and
// each by several nodes at once. Once every node is back at the menu the next round starts.
// WORKDIR/launches gets one line per IGM key, "KEY COUNT": the launches the callers saw (the
// IGM's own screen shown). A node that shows "Major Error", stalls past the time-out
// (STORM_TIMEOUT_MS, default 180000), hangs up early or ends its door with another code than 0
// fails the storm: its screen and what it received are kept in WORKDIR/node<n>.screen and
// node<n>.got. Figures go to standard output; the exit code is 0 when all went well.
#include <arpa/inet.h>
#include <fcntl.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/console/cp437.h"

namespace {

constexpr int kRows = 25;
constexpr int kColumns = 80;
const char* const kMenu = "Where would you like to go, Gwen?";
const char* const kIgm = "a demo IGM of the KORVA demo";
const char* const kBack = "Press Enter to go back";
const char* const kMajorError = "Major Error";

int64_t NowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "storm: %s\n", why.c_str());
  std::exit(2);
}

enum class Step { kToMenu, kAtMenu, kInIgm, kLeaving, kGone };

struct Node {
  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  ~Node() {
    if (protocol != nullptr) telnet_free(protocol);
    if (vt != nullptr) vterm_free(vt);
    if (fd >= 0) close(fd);
  }

  int number = 0;
  int fd = -1;
  pid_t pid = -1;
  int exitCode = -1;
  Step step = Step::kToMenu;
  int64_t since = 0;  // when the current step began
  std::string received;
  bool majorError = false;  // somewhere in what was received
  std::string failure;
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  telnet_t* protocol = nullptr;

  std::string Screen() const {
    std::string text;
    for (int row = 0; row < kRows; ++row) {
      std::string line;
      for (int column = 0; column < kColumns; ++column) {
        VTermScreenCell cell;
        vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
        korva::host::AppendUtf8(line, cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]));
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      text += line + "\n";
    }
    return text;
  }
  bool Shows(const char* text) const { return Screen().find(text) != std::string::npos; }

  void Write(const char* data, size_t size) {
    while (fd >= 0 && size > 0) {
      const ssize_t n = write(fd, data, size);
      if (n <= 0) return;
      data += n;
      size -= static_cast<size_t>(n);
    }
  }
  void Send(const std::string& bytes) { telnet_send(protocol, bytes.data(), bytes.size()); }

  void Data(const char* data, size_t size) {
    const size_t from = received.size() > 16 ? received.size() - 16 : 0;
    received.append(data, size);
    if (received.find(kMajorError, from) != std::string::npos) majorError = true;
    std::string utf8;
    for (size_t i = 0; i < size; ++i) {
      const auto c = static_cast<uint8_t>(data[i]);
      if (c == 0x0C) {
        utf8 += "\x1b[2J\x1b[H";  // a BBS caller's terminal clears on a form feed
      } else if (c < 0x80) {
        utf8 += static_cast<char>(c);
      } else {
        korva::host::AppendUtf8(utf8, korva::host::Cp437ToUnicode(c));
      }
    }
    vterm_input_write(vt, utf8.data(), utf8.size());
  }

  static void OnEvent(telnet_t*, telnet_event_t* event, void* self) {
    auto* node = static_cast<Node*>(self);
    if (event->type == TELNET_EV_DATA) node->Data(event->data.buffer, event->data.size);
    if (event->type == TELNET_EV_SEND) node->Write(event->data.buffer, event->data.size);
    if (event->type == TELNET_EV_ERROR) node->failure = std::string("telnet: ") + event->error.msg;
  }

  void Open() {
    vt = vterm_new(kRows, kColumns);
    vterm_set_utf8(vt, 1);
    screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    static const telnet_telopt_t kOptions[] = {
        {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
        {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
        {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
        {-1, 0, 0},
    };
    protocol = telnet_init(kOptions, &Node::OnEvent, 0, this);
  }
};

// Starts the door for every node on a connection of its own over loopback.
void StartNodes(std::vector<std::unique_ptr<Node>>& nodes, const std::string& door,
                const std::string& lord, const std::string& work) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listener, 64) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    Die(std::string("cannot listen: ") + std::strerror(errno));
  }
  for (auto& node : nodes) {
    node->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (node->fd < 0 || connect(node->fd, reinterpret_cast<sockaddr*>(&address), size) != 0) {
      Die(std::string("cannot connect: ") + std::strerror(errno));
    }
    const int board = accept(listener, nullptr, nullptr);  // inherited by the door: no CLOEXEC
    if (board < 0) Die(std::string("cannot accept: ") + std::strerror(errno));
    std::fflush(nullptr);
    node->pid = fork();
    if (node->pid < 0) Die("cannot fork");
    if (node->pid == 0) {
      const std::string err = work + "/node" + std::to_string(node->number) + ".err";
      const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int nullFd = open("/dev/null", O_RDWR);
      if (errFd < 0 || nullFd < 0) _exit(120);
      dup2(nullFd, 0);
      dup2(nullFd, 1);
      dup2(errFd, 2);
      const std::string number = std::to_string(node->number), socketNumber = std::to_string(board);
      execl(door.c_str(), door.c_str(), number.c_str(), socketNumber.c_str(), lord.c_str(), nullptr);
      _exit(127);
    }
    close(board);
    node->Open();
    node->since = NowMillis();
  }
  close(listener);
}

// Reads what every node's board sent, for at most millis.
void Pump(std::vector<std::unique_ptr<Node>>& nodes, int millis) {
  std::vector<pollfd> polls;
  std::vector<Node*> owners;
  for (auto& node : nodes) {
    if (node->fd < 0) continue;
    polls.push_back({node->fd, POLLIN, 0});
    owners.push_back(node.get());
  }
  if (polls.empty()) {
    poll(nullptr, 0, millis);
    return;
  }
  if (poll(polls.data(), polls.size(), millis) <= 0) return;
  for (size_t i = 0; i < polls.size(); ++i) {
    if (polls[i].revents == 0) continue;
    Node& node = *owners[i];
    char buffer[16384];
    const ssize_t n = read(node.fd, buffer, sizeof buffer);
    if (n <= 0) {
      close(node.fd);
      node.fd = -1;
      continue;
    }
    telnet_recv(node.protocol, buffer, static_cast<size_t>(n));
  }
}

void Fail(Node& node, const std::string& why) {
  if (node.failure.empty()) node.failure = why;
  if (node.fd >= 0) close(node.fd);
  node.fd = -1;
  node.step = Step::kGone;
}

void Enter(Node& node, Step step) {
  node.step = step;
  node.since = NowMillis();
}

// Moves a node on by what its screen shows; true when it launched an IGM just now.
bool Advance(Node& node, int64_t timeout) {
  if (node.step == Step::kGone) return false;
  if (node.majorError || node.Shows(kMajorError)) {
    Fail(node, "showed \"Major Error\"");
    return false;
  }
  if (!node.failure.empty()) {
    Fail(node, node.failure);
    return false;
  }
  bool launched = false;
  switch (node.step) {
    case Step::kToMenu:
      if (node.Shows(kMenu)) Enter(node, Step::kAtMenu);
      break;
    case Step::kInIgm:
      if (node.Shows(kIgm) && node.Shows(kBack)) {
        launched = true;
        node.Send("\r");
        Enter(node, Step::kToMenu);
      }
      break;
    case Step::kLeaving:
      if (node.fd < 0) Enter(node, Step::kGone);
      break;
    default: break;
  }
  if (node.step != Step::kGone && node.step != Step::kLeaving && node.fd < 0) {
    Fail(node, "the board hung up");
  } else if (node.step != Step::kAtMenu && node.step != Step::kGone &&
             NowMillis() - node.since > timeout) {
    Fail(node, "stalled for " + std::to_string(timeout / 1000) + " s");
  }
  return launched;
}

void Keep(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: storm NODES SECONDS DOOR LORDDIR WORKDIR\n");
    return 2;
  }
  const int count = std::atoi(argv[1]);
  const int64_t seconds = std::atoi(argv[2]);
  const std::string door = argv[3], lord = argv[4], work = argv[5];
  const char* timeoutText = std::getenv("STORM_TIMEOUT_MS");
  const int64_t timeout = timeoutText != nullptr ? std::atoll(timeoutText) : 180000;
  if (count < 1 || count > 255 || seconds < 0) Die("NODES is 1 to 255, SECONDS 0 or more");

  std::vector<std::unique_ptr<Node>> nodes;
  for (int n = 1; n <= count; ++n) {
    nodes.push_back(std::make_unique<Node>());
    nodes.back()->number = n;
  }
  const int64_t start = NowMillis();
  StartNodes(nodes, door, lord, work);

  std::array<long, 3> launches{};
  int rounds = 0;
  bool leaving = false;
  for (;;) {
    Pump(nodes, 20);
    bool allAtMenu = true, allGone = true, failed = false;
    for (auto& node : nodes) {
      if (Advance(*node, timeout)) ++launches[(node->number + rounds - 1) % 3];
      allAtMenu = allAtMenu && node->step == Step::kAtMenu;
      allGone = allGone && node->step == Step::kGone;
      failed = failed || !node->failure.empty();
    }
    if (allGone) break;
    if (failed && !leaving) {
      // One node failed: the others are sent away as soon as they are at the menu.
      leaving = true;
    }
    if (leaving) {
      for (auto& node : nodes) {
        if (node->step == Step::kAtMenu) {
          node->Send("Q");
          Enter(*node, Step::kLeaving);
        }
      }
      continue;
    }
    if (!allAtMenu) continue;
    if (NowMillis() - start >= seconds * 1000) {
      leaving = true;
      continue;
    }
    ++rounds;
    for (auto& node : nodes) {
      node->Send(std::to_string((node->number + rounds - 1) % 3 + 1));
      Enter(*node, Step::kInIgm);
    }
  }

  bool ok = true;
  for (auto& node : nodes) {
    int status = 0;
    if (waitpid(node->pid, &status, 0) == node->pid && WIFEXITED(status)) node->exitCode = WEXITSTATUS(status);
    if (node->failure.empty() && node->exitCode != 0) {
      node->failure = "the door ended with " +
                      (node->exitCode < 0 ? std::string("a signal") : std::to_string(node->exitCode));
    }
    if (node->failure.empty()) continue;
    ok = false;
    const std::string stem = work + "/node" + std::to_string(node->number);
    Keep(stem + ".screen", node->Screen());
    Keep(stem + ".got", node->received);
    std::fprintf(stderr, "storm: node %d: %s (%s.screen)\n", node->number, node->failure.c_str(), stem.c_str());
  }
  const double elapsed = static_cast<double>(NowMillis() - start) / 1000.0;
  std::ofstream out(work + "/launches");
  long total = 0;
  for (int key = 1; key <= 3; ++key) {
    out << key << " " << launches[key - 1] << "\n";
    total += launches[key - 1];
  }
  std::printf("storm: %d nodes, %d rounds, %ld launches (%ld, %ld, %ld), %.1f s\n", count, rounds, total,
              launches[0], launches[1], launches[2], elapsed);
  return ok ? 0 : 1;
}
