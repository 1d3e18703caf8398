// src/programs/korva_watch.cpp: korva-watch [NODE]: without a node, the running headless nodes with
// their callers; with one, that node's local screen in this terminal and this keyboard as its
// own, until the detach key.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "host/config/config.h"
#include "host/config/host_clock.h"
#include "host/console/cp437.h"
#include "host/console/raw_terminal.h"
#include "host/run/program_info.h"
#include "host/run/run_main.h"
#include "host/run/signals.h"
#include "host/watch/watch_client.h"

namespace {

using namespace korva;
using host::MonotonicMicros;
using host::RunningNode;

constexpr int kUsageExit = 2;
constexpr int kKeyWaitMillis = 25;    // how long the rest of an escape sequence may take
constexpr int kReattachMillis = 200;  // how often a node that ended is looked for again
constexpr int kHintMillis = 1500;     // the detach key shown before the screen, on a small terminal

void Usage() {
  std::fprintf(stderr,
               "usage: korva-watch          lists the running nodes\n"
               "       korva-watch NODE     watches that node (%s detaches)\n",
               host::kDetachKeyName);
}

// The caller's name in the terminal's UTF-8.
std::string Shown(const std::string& cp437) {
  std::string out;
  for (char c : cp437) host::AppendUtf8(out, host::Cp437ToUnicode(static_cast<uint8_t>(c)));
  return out;
}

std::string Describe(const host::watch::NodeInfo& info) {
  std::string text = "node " + std::to_string(info.node);
  text += info.caller.empty() ? ", no caller yet" : ", " + Shown(info.caller);
  return text + " (pid " + std::to_string(info.pid) + ")";
}

// The nodes as a table, each with its LORD directory: boards that share a run directory may
// have nodes of the same number.
void PrintNodes(std::FILE* out, const std::vector<RunningNode>& nodes) {
  std::fprintf(out, "%-6s %-30s %-8s %s\n", "NODE", "CALLER", "PID", "LORD");
  for (const RunningNode& node : nodes) {
    const std::string number = node.info.node == 0 ? "-" : std::to_string(node.info.node);
    const std::string caller = node.info.caller.empty() ? "-" : Shown(node.info.caller);
    const std::string lord = node.info.lordDir.empty() ? "-" : node.info.lordDir;
    std::fprintf(out, "%-6s %-30s %-8u %s\n", number.c_str(), caller.c_str(), node.info.pid,
                 lord.c_str());
  }
}

int List(const std::string& runDirectory) {
  const auto nodes = host::ListNodes(runDirectory);
  if (nodes.empty()) {
    std::printf("No node is running (%s).\n", runDirectory.c_str());
    return 0;
  }
  PrintNodes(stdout, nodes);
  return 0;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// While the node is gone: the screen cleared, and why, at its top.
std::string EndedScreen(const std::string& status) {
  return "\x1b[0m\x1b[H\x1b[2J" + status + "\r\n";
}

// Watches node `number` until the detach key, a TERM or HUP, or a hung-up terminal. A node
// that ends (the batch loop starting an IGM, or starting KORVA again) is looked for again.
int Attach(const std::string& runDirectory, uint16_t number) {
  std::vector<RunningNode> same;
  for (const RunningNode& running : host::ListNodes(runDirectory)) {
    if (running.info.node == number) same.push_back(running);
  }
  if (same.size() > 1) {
    // Two boards share the run directory: which one is meant cannot be told from the number.
    std::fprintf(stderr,
                 "korva-watch: node %u runs more than once in %s (boards that share it); give "
                 "each board a KORVA_RUNDIR of its own:\n",
                 number, runDirectory.c_str());
    PrintNodes(stderr, same);
    return 1;
  }
  std::optional<RunningNode> node;
  if (!same.empty()) node = same.front();
  if (!node) {
    std::fprintf(stderr, "korva-watch: node %u is not running (%s)\n", number,
                 runDirectory.c_str());
    return 1;
  }
  if (isatty(STDIN_FILENO) != 1 || isatty(STDOUT_FILENO) != 1) {
    std::fprintf(stderr, "korva-watch: watching needs a terminal\n");
    return 1;
  }
  int socketFd = host::ConnectToNode(node->socketPath);
  if (socketFd < 0) {
    std::fprintf(stderr, "korva-watch: node %u: %s\n", number, std::strerror(errno));
    return 1;
  }

  host::SignalState::Install();
  // Every key goes to the node as typed, Ctrl-C included; only the detach key is ours.
  host::RawTerminal terminal({STDIN_FILENO}, host::RawMode::kKeys);
  if (!terminal.Holds()) throw std::runtime_error("standard input is no terminal");
  host::WatchView view;
  host::TerminalSize size = host::SizeOf(STDIN_FILENO);
  view.SetTerminalSize(size.rows, size.columns);
  const std::string detachHint = std::string(host::kDetachKeyName) + " detaches";
  std::string status = "korva-watch: " + Describe(node->info) + "  " + detachHint;
  if (size.rows <= korva::pc::kScreenRows) {
    // No line under the screen to show the way out on: it is shown a moment before the screen.
    WriteAll(STDOUT_FILENO, "\x1b[H\x1b[2J" + status + "\r\n");
    poll(nullptr, 0, kHintMillis);
  }
  WriteAll(STDOUT_FILENO, "\x1b[H\x1b[2J");
  int64_t lastLook = 0;
  std::string why;

  while (!view.detached()) {
    if (host::SignalState::terminateRequested != 0) break;
    if (host::SignalState::resized) {
      host::SignalState::resized = 0;
      size = host::SizeOf(STDIN_FILENO);
      view.SetTerminalSize(size.rows, size.columns);
      WriteAll(STDOUT_FILENO, socketFd >= 0 ? view.Redraw() : EndedScreen(status));
    }
    if (socketFd < 0 && MonotonicMicros() - lastLook >= kReattachMillis * 1000) {
      lastLook = MonotonicMicros();
      if (auto again = host::FindNode(runDirectory, number)) {
        socketFd = host::ConnectToNode(again->socketPath);
        if (socketFd >= 0) {
          view = host::WatchView();
          view.SetTerminalSize(size.rows, size.columns);
        }
      }
    }

    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {socketFd, POLLIN, 0}};
    const int waitMillis = view.KeysPending() ? kKeyWaitMillis : kReattachMillis;
    const int ready = poll(fds, socketFd >= 0 ? 2 : 1, waitMillis);
    if (ready < 0 && errno != EINTR) break;

    if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      uint8_t buffer[256];
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;  // the terminal is gone
      if (n > 0) {
        const std::string keys = view.FromTerminal(buffer, static_cast<size_t>(n));
        if (socketFd >= 0 && !keys.empty()) {
          send(socketFd, keys.data(), keys.size(), MSG_NOSIGNAL);
        }
      }
    } else if (view.KeysPending()) {
      const std::string keys = view.FlushKeys();
      if (socketFd >= 0 && !keys.empty()) send(socketFd, keys.data(), keys.size(), MSG_NOSIGNAL);
    }

    if (socketFd >= 0 && ready > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buffer[8192];
      const ssize_t n = recv(socketFd, buffer, sizeof buffer, 0);
      if (n > 0) {
        WriteAll(STDOUT_FILENO, view.FromNode(buffer, static_cast<size_t>(n)));
        if (view.Info()) status = "korva-watch: " + Describe(*view.Info()) + "  " + detachHint;
      }
      if (n == 0 || (n < 0 && errno != EINTR) || view.broken()) {
        close(socketFd);
        socketFd = -1;
        lastLook = MonotonicMicros();
        // Said on the screen itself, so a terminal without a line under it shows it too.
        const std::string igm = view.Info() ? view.Info()->igm : std::string();
        status = "korva-watch: node " + std::to_string(number) +
                 (igm.empty() ? " ended; waiting for it to start again"
                              : " runs an IGM (" + Shown(igm) + "); waiting for it to come back") +
                 "  " + detachHint;
        WriteAll(STDOUT_FILENO, EndedScreen(status));
      }
    }
    WriteAll(STDOUT_FILENO, view.StatusBytes(status));
    terminal.ArmRestore(view.LeaveBytes());
  }

  if (socketFd >= 0) close(socketFd);
  WriteAll(STDOUT_FILENO, view.LeaveBytes());
  std::fprintf(stdout, "korva-watch: detached from node %u\r\n", number);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  static const std::string usage =
      "usage: korva-watch          lists the running nodes\n"
      "       korva-watch NODE     watches that node (" + std::string(host::kDetachKeyName) +
      " detaches)\n"
      "KORVA_RUNDIR: where the nodes offer their screens. See korva-watch(1).\n";
  if (host::AnswersHelpOrVersion("korva-watch", usage.c_str(), argc, argv)) return 0;
  host::MainEnds ends{"korva-watch", 1, ""};
  return host::RunMain(ends, [&] {
    const std::string runDirectory =
        host::ParseRunDirectory(host::ProcessEnvironment(), host::AccountHome());
    if (runDirectory.empty()) {
      std::fprintf(stderr, "korva-watch: KORVA_RUNDIR is none: no node can be watched\n");
      return 1;
    }
    ends.context = runDirectory;  // what every failure from here on is about
    if (argc == 1) return List(runDirectory);
    const std::string arg = argv[1];
    if (argc != 2 || arg.empty() || arg.size() > 5 ||
        arg.find_first_not_of("0123456789") != std::string::npos || std::stoi(arg) < 1 ||
        std::stoi(arg) > 65535) {
      Usage();
      return kUsageExit;
    }
    return Attach(runDirectory, static_cast<uint16_t>(std::stoi(arg)));
  });
}
