// bench/telnet_board.h: what the benchmarks of a caller on loopback share: a program that
// listens for its caller as a telnet line does (announcing its port on standard error) with
// the caller connected to it, a demo board for the door to run on, and counting the system
// calls in an strace log.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"

namespace korva::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

[[noreturn]] void Fail(const std::string& why);
// Reads from fd until text came (fails after 30 s, or when the far end closes); what came.
std::string ReadUntil(int fd, const std::string& text);
void WriteAll(int fd, const char* data, size_t size);

// A connected pair of TCP sockets on loopback, without delay on either end.
struct TcpPair {
  int a = -1, b = -1;
  TcpPair();
  ~TcpPair();
  TcpPair(const TcpPair&) = delete;
  TcpPair& operator=(const TcpPair&) = delete;
};

// A program started with its standard error read until it announces "... on HOST:PORT", and a
// caller connected to that port. Ends the program (TERM, then KILL) when it goes.
class ListeningRun {
 public:
  ListeningRun(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& directory);
  ~ListeningRun();
  ListeningRun(const ListeningRun&) = delete;
  ListeningRun& operator=(const ListeningRun&) = delete;

  int Caller() const { return caller; }
  pid_t Pid() const { return pid; }
  void Key(char c) { WriteAll(caller, &c, 1); }
  // Everything up to and with text; fails after 30 s without it.
  std::string ReadUntil(const std::string& text);
  // Everything that comes within millis of quiet.
  std::string ReadFor(int millis);
  // Everything until the program closes the connection.
  size_t ReadToEnd();
  // Waits for the program's end; answers its status.
  int Wait();

 private:
  pid_t pid = -1;
  int caller = -1;
  int errors = -1;  // the program's standard error, left unread after the announcement
};

// A demo board laid out under a fresh directory, as the demo does, with KORVA installed and a
// drop file for a caller on COM1 through the given driver ("INTERNAL" or "FOSSIL"). busy: the
// directory of drive D:, where LORD's and KORVA's directories lie, holds a few thousand other
// entries and changes all the time, as /tmp does.
class DemoBoard {
 public:
  DemoBoard(const char* name, const std::string& driver, bool busy = false);
  ~DemoBoard();
  DemoBoard(const DemoBoard&) = delete;
  DemoBoard& operator=(const DemoBoard&) = delete;

  const std::string& Dir() const { return dir; }  // the host directory of drive D:
  // KORVA at node 1 on a telnet listener on COM1, started by the prefix (strace, say) if given.
  std::unique_ptr<ListeningRun> StartDoor(const std::vector<std::string>& prefix = {}) const;

 private:
  TempDir temp;
  std::string dir;
  bool busy;
  std::atomic<bool> stop = false;
  std::thread churn;  // keeps a busy directory changing
};

// The prompt that ends every menu page.
constexpr const char* kMenuPrompt = "Where would you like to go";

// Lines of an strace -f -ttt log whose time lies in the window: each a system call made (a
// call that strace shows in two parts is counted at its start only).
long CallsBetween(const std::string& log, double from, double to);

}  // namespace korva::bench
