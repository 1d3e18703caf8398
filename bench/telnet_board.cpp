// bench/telnet_board.cpp: the listening program, the caller connected to it and the demo board.
#include "telnet_board.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace korva::bench {

// Ends the whole process with status 1 instead of returning or throwing, so callers need no error
// path after it.
void Fail(const std::string& why) {
  std::fprintf(stderr, "korva_bench: %s\n", why.c_str());
  std::exit(1);
}

// A socket may take only part of the data, so the loop advances by what was written and carries
// on. A write of 0 bytes counts as failure, which keeps the loop from spinning.
void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail(std::string("write: ") + std::strerror(errno));
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// A connected pair of TCP sockets on loopback.
TcpPair::TcpPair() {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port in the address is still 0, so bind picks a free one, and getsockname writes it back
  // for the connect below.
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    Fail("no loopback listener");
  }
  a = socket(AF_INET, SOCK_STREAM, 0);
  // One thread can do both ends: the kernel completes the handshake into the listen queue, so
  // connect returns before accept is called.
  if (connect(a, reinterpret_cast<sockaddr*>(&address), size) != 0) Fail("no connection");
  b = accept(listener, nullptr, nullptr);
  close(listener);
  const int on = 1;
  setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// An end set to -1 has been handed to another owner and is not closed here.
TcpPair::~TcpPair() {
  if (a >= 0) close(a);
  if (b >= 0) close(b);
}

ListeningRun::ListeningRun(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const std::string& directory) {
  int pair[2];
  // Close-on-exec keeps the pipe's own descriptors out of the started program. The copy dup2 makes
  // at descriptor 2 does not inherit that flag, so standard error survives execv.
  if (pipe2(pair, O_CLOEXEC) != 0) Fail("no pipe");
  pid = fork();
  if (pid == 0) {
    dup2(pair[1], 2);
    // putenv keeps the pointer it is given, hence the strdup. This runs in the child, so the
    // parent's environment stays as it was.
    for (const std::string& entry : env) putenv(strdup(entry.c_str()));
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // With the parent's write end closed, a child that exits early (126 or 127, say) gives end of
  // file below instead of a read that blocks for ever.
  close(pair[1]);
  // Kept open, unread: what the program says later fits in the pipe, and it never writes into
  // a closed one.
  errors = pair[0];
  std::string said;
  char c;
  while (said.find('\n') == std::string::npos && read(errors, &c, 1) == 1) said += c;
  const size_t colon = said.rfind(':');
  if (said.find("waiting for a caller") == std::string::npos || colon == std::string::npos) {
    Fail("the program did not listen: " + said);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(said.c_str() + colon + 1)));
  caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    Fail("cannot reach the program");
  }
  const int on = 1;
  setsockopt(caller, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Hanging up comes first, then SIGTERM with up to 200 waits of 10 ms, about 2 s, before SIGKILL.
// After Wait() pid is -1, so no signal goes to a process already reaped.
ListeningRun::~ListeningRun() {
  if (caller >= 0) close(caller);
  if (errors >= 0) close(errors);
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) != 0) return;
    usleep(10'000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Searching the whole gathered text finds a match split across two reads. The 30 s limit applies
// to each wait for data, and the result may hold bytes beyond the text.
std::string ReadUntil(int fd, const std::string& text) {
  std::string got;
  char buffer[8192];
  while (got.find(text) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) Fail("the program never showed \"" + text + "\"");
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) Fail("the program hung up");
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

std::string ListeningRun::ReadUntil(const std::string& text) {
  // The qualification is needed: the member's name hides the free function.
  return bench::ReadUntil(caller, text);
}

// Each arrival restarts the wait, so this returns after a gap of millis, not after millis in
// total. A closed connection is a failure here, unlike in ReadToEnd.
std::string ListeningRun::ReadFor(int millis) {
  std::string got;
  char buffer[8192];
  for (;;) {
    pollfd p{caller, POLLIN, 0};
    if (poll(&p, 1, millis) <= 0) return got;
    const ssize_t n = read(caller, buffer, sizeof buffer);
    if (n <= 0) Fail("the program hung up");
    got.append(buffer, static_cast<size_t>(n));
  }
}

size_t ListeningRun::ReadToEnd() {
  size_t total = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(caller, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return total;
    total += static_cast<size_t>(n);
  }
}

// Returns the raw waitpid status, to be taken apart with WIFEXITED and its kin.
int ListeningRun::Wait() {
  int status = -1;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
  return status;
}

DemoBoard::DemoBoard(const char* name, const std::string& driver, bool busy)
    : temp(name), dir(temp.Path() + "/d"), busy(busy) {
  const std::string build = BuildDir(), source = SourceDir();
  // The && chain makes a failure in any step reach the check below. Drive D: is dir, so D:\LORD is
  // the lord directory under it.
  const std::string layout = "bash '" + source + "/scripts/demo/layout.sh' '" + build + "' '" +
                             dir + "' 1 && cd '" + dir + "/korva' && KORVA_CONSOLE=none " +
                             "KORVA_DRIVES='C=/;D=" + dir + "' '" + build +
                             "/dosrun' KORVA.EXE INSTALL 'D:\\LORD' >/dev/null";
  if (std::system(layout.c_str()) != 0) Fail("the demo board could not be laid out");
  // The caller on COM1 through the driver asked for.
  const std::string drop = "printf '%s\\r\\n' 0 3 'RIP NO' 'FAIRY NO' 30 Gwen 'Gwen the Bard' "
                           "'Level 5' 1 0 0 " + driver + " 'HOST STATUS OFF' 'CLEAN MODE OFF' > '" +
                           dir + "/lord/INFO.1'";
  if (std::system(drop.c_str()) != 0) Fail("no drop file");
  if (!busy) return;
  for (int i = 0; i < 3000; ++i) WriteFile(dir + "/entry-" + std::to_string(i), "");
  churn = std::thread([this] {
    for (int i = 0; !stop; ++i) {
      const std::string path = this->dir + "/churn-" + std::to_string(i % 8);
      // Eight steps create churn-0 to churn-7 and the next eight remove them: i = 3 creates
      // churn-3 and i = 11 deletes it.
      if (i % 16 < 8) {
        WriteFile(path, "");
      } else {
        unlink(path.c_str());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
}

// The thread uses dir and stop, so it must be joined before the members go. On a quiet board it
// was never started and is not joinable.
DemoBoard::~DemoBoard() {
  stop = true;
  if (churn.joinable()) churn.join();
}

std::unique_ptr<ListeningRun> DemoBoard::StartDoor(const std::vector<std::string>& prefix) const {
  std::vector<std::string> argv = prefix;
  // ListeningRun passes the first element to execv, which does not search PATH, so a prefix must
  // begin with a path. Pid() is then the prefix program's process.
  argv.insert(argv.end(), {dir + "/korva/KORVA.EXE", "1", "D:\\LORD\\"});
  return std::make_unique<ListeningRun>(
      argv,
      std::vector<std::string>{"KORVA_COM1=telnet-listen:127.0.0.1:0", "KORVA_CONSOLE=none",
                               "KORVA_DRIVES=C=/;D=" + dir},
      dir + "/korva");
}

long CallsBetween(const std::string& log, double from, double to) {
  std::istringstream lines(log);
  std::string line;
  long calls = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string first, second;
    fields >> first >> second;
    // With a process id in front, as in "812 1700.25 read(...", the first field has no dot and the
    // second is the time; without one, the first field is.
    const std::string& stamp = first.find('.') != std::string::npos ? first : second;
    char* end = nullptr;
    const double at = std::strtod(stamp.c_str(), &end);
    // Lines without a readable time are skipped, and both ends of the window count as inside.
    if (end == stamp.c_str() || at < from || at > to) continue;
    if (line.find("resumed>") != std::string::npos || line.find("--- SIG") != std::string::npos ||
        line.find("+++ ") != std::string::npos) {
      continue;
    }
    ++calls;
  }
  return calls;
}

}  // namespace korva::bench
