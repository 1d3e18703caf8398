// src/host/run/dosbox.cpp: one DOS program in DOSBox, from the generated configuration to the
// exit code, with the COM bridges and the stub's requests served meanwhile.
#include "host/run/dosbox.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "dtrup_image.h"
#include "host/lines/host_line.h"
#include "host/run/signals.h"

namespace korva::host {

namespace {

// DOSBox emulates serial1 to serial4; the lines of COM5 to COM8 stay with native programs.
constexpr int kDosBoxPorts = 4;
// The files of the private drive, as DOS writes them (DOSBox keeps the case it is given).
constexpr const char* kRunBatch = "RUN.BAT";
constexpr const char* kDtrUp = "DTRUP.COM";
constexpr const char* kExitFile = "EXITCODE";
constexpr const char* kRequestFile = "KVREQ.RUN";
constexpr const char* kReplyTemp = "KVRC.TMP";
constexpr const char* kReplyFile = "KVRC";
// The variable that tells the stub where the private drive is.
constexpr const char* kRunVariable = "KORVARUN";

void Report(const std::string& what) { std::fprintf(stderr, "dosrun: %s\n", what.c_str()); }
void ReportErrno(const std::string& what) { Report(what + ": " + std::strerror(errno)); }

int64_t NowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool WriteWhole(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return !out.fail();
}

bool ReadWhole(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  text = all.str();
  return true;
}

// The directory of one run: DOSBox's home, its configuration and log, and the private drive
// (mode 0700: only this user's processes reach the stub's channel). Removed at the end.
class PrivateDirectory {
 public:
  bool Create() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/dosrun-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return false;
    path = pattern;
    return mkdir(Home().c_str(), 0700) == 0 && mkdir(Drive().c_str(), 0700) == 0;
  }
  ~PrivateDirectory() {
    if (!path.empty()) Remove(path);
  }
  std::string Home() const { return path + "/home"; }
  std::string Drive() const { return path + "/drive"; }
  std::string File(const char* name) const { return path + "/" + name; }
  std::string DriveFile(const char* name) const { return Drive() + "/" + name; }

 private:
  static void Remove(const std::string& dir) {
    if (DIR* listing = opendir(dir.c_str())) {
      while (dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string full = dir + "/" + name;
        struct stat info {};
        if (lstat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
          Remove(full);
        } else {
          unlink(full.c_str());
        }
      }
      closedir(listing);
    }
    rmdir(dir.c_str());
  }

  std::string path;
};

// A path in DOSBox's MOUNT line; a quote cannot be written there.
bool Quotable(const std::string& path) { return path.find('"') == std::string::npos; }

// The letter of the private drive: the last one the drive table leaves free (Z: is DOSBox's).
char FreeLetter(const dos::Drives& drives) {
  for (char letter = 'Y'; letter >= 'C'; --letter) {
    if (!drives.IsMapped(letter)) return letter;
  }
  return 0;
}

std::string Configuration(const dos::Drives& drives, char privateLetter,
                          const PrivateDirectory& dir, const std::vector<uint16_t>& ports) {
  std::string conf;
  conf += "[sdl]\nfullscreen=false\noutput=surface\nautolock=false\n";
  conf += "[dosbox]\nmachine=svga_s3\nmemsize=16\ncaptures=" + dir.File("capture") + "\n";
  conf +=
      "[cpu]\ncore=normal\ncputype=auto\ncycles=fixed " + std::to_string(DosBox::kCycles) + "\n";
  conf += "[mixer]\nnosound=true\n[midi]\nmpu401=none\nmididevice=none\n";
  conf += "[sblaster]\nsbtype=none\n[gus]\ngus=false\n[speaker]\npcspeaker=false\ntandy=off\n";
  conf += "[joystick]\njoysticktype=none\n[ipx]\nipx=false\n";
  conf += "[dos]\nxms=true\nems=true\numb=true\nkeyboardlayout=none\n";
  // DOSBox's null modem connects when the program raises DTR, and then shows carrier (DCD)
  // for as long as it runs; the bytes pass unchanged.
  conf += "[serial]\n";
  for (int com = 0; com < kDosBoxPorts; ++com) {
    conf += "serial" + std::to_string(com + 1) + "=";
    if (ports[com] == 0) {
      conf += "disabled\n";
    } else {
      conf +=
          "nullmodem server:127.0.0.1 port:" + std::to_string(ports[com]) + " usedtr:1 txdelay:1\n";
    }
  }
  conf += "[autoexec]\n@echo off\n";
  for (char letter = 'A'; letter <= 'Y'; ++letter) {
    if (!drives.IsMapped(letter)) continue;
    conf += "mount " + std::string(1, letter) + " \"" + drives.Root(letter) + "\"\n";
  }
  const std::string privateDrive = std::string(1, privateLetter) + ":";
  conf += "mount " + std::string(1, privateLetter) + " \"" + dir.Drive() + "\"\n";
  conf += "set " + std::string(kRunVariable) + "=" + privateDrive + "\n";
  conf += "call " + privateDrive + "\\" + kRunBatch + "\nexit\n";
  return conf;
}

// The program as DOSBox's shell runs it, and its ERRORLEVEL written down afterwards: the
// shell cannot hand it to the host any other way.
std::string RunBatch(const DosProgram& program, char privateLetter,
                     const std::vector<uint16_t>& ports) {
  std::string tail;
  for (char c : program.tail) tail += c == '%' ? std::string("%%") : std::string(1, c);
  std::string batch = "@ECHO OFF\r\n";
  std::string bridged;
  for (size_t com = 0; com < ports.size(); ++com) {
    if (ports[com] != 0) bridged += " " + std::to_string(com + 1);
  }
  if (!bridged.empty()) batch += std::string(1, privateLetter) + ":\\" + kDtrUp + bridged + "\r\n";
  batch += std::string(1, program.drive) + ":\r\n";
  batch += "CD " + program.directory + "\r\n";
  batch += program.path + (tail.empty() ? "" : " " + tail) + "\r\n";
  for (int level = 255; level >= 1; --level) {
    batch += "IF ERRORLEVEL " + std::to_string(level) + " GOTO E" + std::to_string(level) + "\r\n";
  }
  const std::string exitFile = std::string(1, privateLetter) + ":\\" + kExitFile;
  batch += "ECHO 0>" + exitFile + "\r\nGOTO END\r\n";
  for (int level = 255; level >= 1; --level) {
    batch += ":E" + std::to_string(level) + "\r\nECHO " + std::to_string(level) + ">" + exitFile +
             "\r\nGOTO END\r\n";
  }
  batch += ":END\r\n";
  // DOSBox gathers what a port sends for a few milliseconds of its time before it passes it
  // on, and drops it when it ends first: a last screen waits out the gathering here.
  if (!bridged.empty()) batch += std::string(1, privateLetter) + ":\\" + kDtrUp + "\r\n";
  return batch;
}

// A loopback listener on a free port, for exactly one connection.
int Listen(uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// One COM port: the caller's line on one side, DOSBox's null modem on the other.
class Bridge {
 public:
  Bridge(int com, const LineConfig& config) : com(com), config(config) {}
  ~Bridge() {
    Pause();
    CloseFd(listener);
    CloseFd(connection);
  }

  bool Open(uint16_t& port) {
    listener = Listen(port);
    return listener >= 0;
  }

  // The caller's line is taken up again (DOSBox's turn) or left alone (native KORVA's).
  void Resume() {
    if (line) return;
    try {
      line = OpenLine("dosrun", com, config);
    } catch (const std::exception& e) {
      Report(std::string("COM") + std::to_string(com + 1) + ": " + e.what());
      gone = true;
      return;
    }
    if (line) line->SetControl(true, true);
  }
  void Pause() {
    if (!line) return;
    line->Release();
    line.reset();
  }

  // The caller has gone: DOSBox is told by the end of its connection (DSR and CTS drop).
  bool CallerGone() const { return gone; }
  void Disconnect() { CloseFd(connection); }

  void AddPolls(std::vector<pollfd>& polls) {
    first = polls.size();
    polls.push_back({listener, POLLIN, 0});
    polls.push_back({connection, static_cast<short>(toLine.empty() ? POLLIN : 0), 0});
    if (!toDosBox.empty()) polls.back().events |= POLLOUT;
    const int lineFd = line && connection >= 0 && toDosBox.empty() ? line->WaitDescriptor() : -1;
    polls.push_back({lineFd, POLLIN, 0});
    const int outFd = line && line->OutputPending() ? line->OutputDescriptor() : -1;
    polls.push_back({outFd, POLLOUT, 0});
  }

  void Serve(const std::vector<pollfd>& polls, pid_t dosBox) {
    if (polls[first].revents & POLLIN) Accept(dosBox);
    if (line && connection >= 0) {
      if (polls[first + 1].revents & (POLLIN | POLLHUP | POLLERR)) FromDosBox();
      // The line reads its host only when poll() saw input there (or now and then).
      line->PollFound((polls[first + 2].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0);
      line->Pump();
      while (auto received = line->Receive())
        toDosBox.push_back(static_cast<char>(received->value));
      ToDosBox();
      ToLine();
      line->Flush();
    } else if (line) {
      line->Flush();
    }
    if (line && !line->Modem().dcd) gone = true;
  }

 private:
  static void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }

  // The one connection DOSBox makes; any other process that comes first is refused, and once
  // DOSBox is in, nobody else can come at all.
  void Accept(pid_t dosBox) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (!PeerIsProcess(fd, dosBox)) {
      Report("COM" + std::to_string(com + 1) + ": a connection to the bridge from another " +
             "process refused");
      close(fd);
      return;
    }
    CloseFd(listener);
    connection = fd;
  }

  void FromDosBox() {
    char buffer[4096];
    const ssize_t got = read(connection, buffer, sizeof buffer);
    if (got > 0) {
      toLine.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      CloseFd(connection);  // DOSBox is ending
    }
  }

  void ToDosBox() {
    while (!toDosBox.empty() && connection >= 0) {
      const ssize_t put = write(connection, toDosBox.data(), toDosBox.size());
      if (put <= 0) break;
      toDosBox.erase(0, static_cast<size_t>(put));
    }
  }

  void ToLine() {
    size_t taken = 0;
    while (taken < toLine.size() && line->Send(static_cast<uint8_t>(toLine[taken]))) ++taken;
    toLine.erase(0, taken);
  }

  int com;
  LineConfig config;
  std::unique_ptr<HostLine> line;
  int listener = -1;
  int connection = -1;
  std::string toDosBox;  // from the caller, for DOSBox's UART
  std::string toLine;    // from DOSBox's UART, for the caller
  size_t first = 0;      // this bridge's entries in the poll list
  bool gone = false;
};

// A child in a group of its own, so that it and whatever it starts end together.
pid_t StartDosBox(const PrivateDirectory& dir, int& pidFd) {
  const std::string conf = dir.File("dosbox.conf");
  const std::string log = dir.File("dosbox.log");
  std::fflush(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never left running when dosrun is gone
    if (getppid() != parent) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0) _exit(127);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    // The caller's socket and every other descriptor stay with dosrun.
    if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
      for (int fd = 3; fd < 1024; ++fd) close(fd);
    }
    setenv("HOME", dir.Home().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    execlp("dosbox", "dosbox", "-conf", conf.c_str(), static_cast<char*>(nullptr));
    std::fprintf(stderr, "dosrun: dosbox: %s\n", std::strerror(errno));
    _exit(127);
  }
  setpgid(pid, pid);
  pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  return pid;
}

// What DOSBox said when it ended without the program's exit code: its error lines.
void ReportDosBoxLog(const PrivateDirectory& dir) {
  std::string log;
  if (!ReadWhole(dir.File("dosbox.log"), log)) return;
  std::istringstream lines(log);
  std::string line;
  bool any = false;
  while (std::getline(lines, line)) {
    if (line.find("rror") == std::string::npos && line.find("dosrun:") != 0) continue;
    Report("DOSBox: " + line);
    any = true;
  }
  if (!any) Report("DOSBox ended without the program's exit code");
}

// Whether the stub's request has been renamed into place since the last look.
bool RequestArrived(int watch) {
  alignas(inotify_event) char events[4096];
  bool arrived = false;
  ssize_t got;
  while ((got = read(watch, events, sizeof events)) > 0) {
    for (char* at = events; at < events + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      if (event->len > 0 && std::strcmp(event->name, kRequestFile) == 0) arrived = true;
      at += sizeof(inotify_event) + event->len;
    }
  }
  return arrived;
}

std::vector<std::string> RequestLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

StubRequest ParseRequest(const std::string& text) {
  const std::vector<std::string> fields = RequestLines(text);
  StubRequest stub;
  if (fields.size() >= 1) stub.program = fields[0];
  if (fields.size() >= 2) stub.directory = fields[1];
  if (fields.size() >= 3) stub.tail = fields[2];
  return stub;
}

}  // namespace

ProgramKind KindOfProgram(const std::string& hostPath) {
  char head[kStubSignatureOffset + sizeof kStubSignature] = {};
  const int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ProgramKind::kHost;
  const ssize_t got = read(fd, head, sizeof head);
  close(fd);
  const bool mz =
      got >= 2 && ((head[0] == 'M' && head[1] == 'Z') || (head[0] == 'Z' && head[1] == 'M'));
  if (mz) {
    const size_t signature = sizeof kStubSignature - 1;
    const bool stub = got >= static_cast<ssize_t>(kStubSignatureOffset + signature) &&
                      std::memcmp(head + kStubSignatureOffset, kStubSignature, signature) == 0;
    return stub ? ProgramKind::kKorvaStub : ProgramKind::kDos;
  }
  // A .COM file has no header: one that is no host executable (no ELF, no #! line) is DOS's.
  const size_t dot = hostPath.rfind('.');
  const bool com = dot != std::string::npos && hostPath.find('/', dot) == std::string::npos &&
                   Upper(hostPath.substr(dot)) == ".COM";
  const bool elf = got >= 4 && std::memcmp(head,
                                           "\x7f"
                                           "ELF",
                                           4) == 0;
  const bool script = got >= 2 && head[0] == '#' && head[1] == '!';
  return com && !elf && !script ? ProgramKind::kDos : ProgramKind::kHost;
}

bool PeerIsProcess(int fd, pid_t pid) {
  sockaddr_in peer{};
  sockaddr_in local{};
  socklen_t size = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET)
    return false;
  size = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return false;

  // The peer's socket: the entry whose local end is the peer's address and whose far end is
  // ours. /proc shows addresses as the 32-bit value in host order and ports as numbers.
  std::ifstream table("/proc/net/tcp");
  std::string row;
  std::getline(table, row);  // the heading
  std::string inode;
  while (std::getline(table, row)) {
    std::istringstream fields(row);
    std::string slot, from, to, state, queues, timer, retransmits, uid, timeout, node;
    fields >> slot >> from >> to >> state >> queues >> timer >> retransmits >> uid >> timeout >>
        node;
    auto matches = [](const std::string& text, const sockaddr_in& address) {
      const size_t colon = text.find(':');
      if (colon == std::string::npos) return false;
      const unsigned long host = std::strtoul(text.substr(0, colon).c_str(), nullptr, 16);
      const unsigned long port = std::strtoul(text.substr(colon + 1).c_str(), nullptr, 16);
      return host == address.sin_addr.s_addr && port == ntohs(address.sin_port);
    };
    if (matches(from, peer) && matches(to, local)) {
      inode = node;
      break;
    }
  }
  if (inode.empty() || inode == "0") return false;

  const std::string wanted = "socket:[" + inode + "]";
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* listing = opendir(fds.c_str());
  if (listing == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(listing)) {
    char target[64];
    const std::string link = fds + "/" + entry->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == wanted) {
      found = true;
      break;
    }
  }
  closedir(listing);
  return found;
}

DosBox::DosBox(const dos::Drives& drives, const HeldLines& lines, RunNative runNative)
    : drives(drives), lines(lines), runNative(std::move(runNative)) {}

int DosBox::Run(const DosProgram& program) {
  const char privateLetter = FreeLetter(drives);
  if (privateLetter == 0) {
    Report("DOSBox: every drive letter is taken; dosrun needs one for its own files");
    return -1;
  }
  for (char letter = 'A'; letter <= 'Y'; ++letter) {
    if (drives.IsMapped(letter) && !Quotable(drives.Root(letter))) {
      Report("DOSBox: cannot mount " + drives.Root(letter) + " (a quote in the name)");
      return -1;
    }
  }
  PrivateDirectory dir;
  if (!dir.Create()) {
    ReportErrno("DOSBox: its directory");
    return -1;
  }

  std::vector<std::unique_ptr<Bridge>> bridges;
  std::vector<uint16_t> ports(kDosBoxPorts, 0);
  for (int com = 0; com < kDosBoxPorts; ++com) {
    if (lines.ForPrograms(com).kind == LineKind::kNone) continue;
    auto bridge = std::make_unique<Bridge>(com, lines.ForPrograms(com));
    if (!bridge->Open(ports[com])) {
      ReportErrno("DOSBox: a bridge for COM" + std::to_string(com + 1));
      return -1;
    }
    bridges.push_back(std::move(bridge));
  }
  if (!WriteWhole(dir.File("dosbox.conf"), Configuration(drives, privateLetter, dir, ports)) ||
      !WriteWhole(dir.DriveFile(kRunBatch), RunBatch(program, privateLetter, ports)) ||
      !WriteWhole(dir.DriveFile(kDtrUp),
                  std::string(reinterpret_cast<const char*>(kDtrUpImage), sizeof kDtrUpImage))) {
    ReportErrno("DOSBox: its configuration");
    return -1;
  }
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0 || inotify_add_watch(watch, dir.Drive().c_str(), IN_MOVED_TO) < 0) {
    ReportErrno("DOSBox: watching its drive");
    if (watch >= 0) close(watch);
    return -1;
  }

  int pidFd = -1;
  const pid_t pid = StartDosBox(dir, pidFd);
  if (pid < 0) {
    ReportErrno("fork");
    close(watch);
    return -1;
  }
  for (auto& bridge : bridges) bridge->Resume();

  int status = 0;
  bool ended = false;
  int64_t endBy = 0;   // the program's time after a hang-up or a TERM, then DOSBox's
  int signalSent = 0;  // what ended DOSBox, when dosrun had to
  while (!ended) {
    const bool told = SignalState::terminateRequested != 0;
    bool gone = false;
    for (auto& bridge : bridges) gone = gone || bridge->CallerGone();
    if ((told || gone) && endBy == 0) {
      for (auto& bridge : bridges) bridge->Disconnect();
      endBy = NowMillis() + kGraceMillis;
    }
    if (endBy != 0 && NowMillis() >= endBy) {
      signalSent = signalSent == 0 ? SIGTERM : SIGKILL;
      kill(-pid, signalSent);
      kill(-pid, SIGCONT);
      endBy = NowMillis() + kKillMillis;
    }

    std::vector<pollfd> polls;
    polls.push_back({pidFd, POLLIN, 0});
    polls.push_back({watch, POLLIN, 0});
    for (auto& bridge : bridges) bridge->AddPolls(polls);
    int timeout = pidFd < 0 ? 100 : -1;
    if (endBy != 0)
      timeout = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(endBy - NowMillis(), 100)));
    if (poll(polls.data(), polls.size(), timeout) < 0 && errno != EINTR) {
      ReportErrno("poll");
      break;
    }
    for (auto& bridge : bridges) bridge->Serve(polls, pid);

    if ((polls[1].revents & POLLIN) && RequestArrived(watch)) {
      std::string request;
      // The stub removes its request itself, through DOS, so DOSBox's listing stays true.
      if (ReadWhole(dir.DriveFile(kRequestFile), request)) {
        // DOSBox sleeps while native KORVA has the caller's line, and wakes to its answer.
        kill(-pid, SIGSTOP);
        for (auto& bridge : bridges) bridge->Pause();
        const int code = runNative(ParseRequest(request));
        const std::string reply = std::to_string(code < 0 ? 255 : code & 0xFF) + "\r\n";
        if (!WriteWhole(dir.DriveFile(kReplyTemp), reply) ||
            rename(dir.DriveFile(kReplyTemp).c_str(), dir.DriveFile(kReplyFile).c_str()) != 0) {
          ReportErrno("DOSBox: the answer to KORVA's stub");
        }
        if (SignalState::terminateRequested == 0) {
          for (auto& bridge : bridges) bridge->Resume();
        }
        kill(-pid, SIGCONT);
      }
    }

    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) ended = true;
  }
  // Whatever DOSBox started ends with it.
  kill(-pid, SIGKILL);
  if (pidFd >= 0) close(pidFd);
  close(watch);
  for (auto& bridge : bridges) bridge->Pause();

  std::string exitCode;
  if (ReadWhole(dir.DriveFile(kExitFile), exitCode) && !exitCode.empty()) {
    return std::atoi(exitCode.c_str());
  }
  if (signalSent != 0) return 128 + signalSent;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    std::string log;
    ReadWhole(dir.File("dosbox.log"), log);
    if (log.rfind("dosrun: ", 0) == 0) {
      std::fputs(log.c_str(), stderr);
      return -1;
    }
  }
  ReportDosBoxLog(dir);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace korva::host
