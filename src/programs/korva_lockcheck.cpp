// src/programs/korva_lockcheck.cpp: korva-lockcheck, whether the advisory locks that the nodes of a
// board take on their shared files keep each other out in a directory: the check for a LORD
// directory that several nodes share, on one machine or over a network file system.
//
//   korva-lockcheck DIR                 two processes of this machine: one holds, one tries
//   korva-lockcheck hold DIR [SECONDS]  holds the lock (60 seconds unless given; INT, TERM or
//                                       HUP end it sooner) for a `try` on another machine
//   korva-lockcheck try DIR             tries the lock once, at once, and says what it found
//
// The lock is the nodes' own, taken by their host files' calls (fcntl, exclusive, the whole
// file), on KVLOCKCK.TMP in DIR.
// The holder writes its host name and process id into the file, so that a `try` that gets the
// lock all the same knows that somebody holds it. Exit codes: 0 the locks keep each other out,
// 1 they do not (or the file system refuses them), 2 a wrong command line or a file error,
// 3 nothing to check against (no holder).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/run/posix_files.h"
#include "host/run/program_info.h"
#include "host/run/run_main.h"

namespace {

constexpr const char* kProgram = "korva-lockcheck";
constexpr const char* kFileName = "KVLOCKCK.TMP";
constexpr int kWork = 0, kNot = 1, kError = 2, kNobody = 3;

volatile sig_atomic_t stopped = 0;

void Stop(int) { stopped = 1; }

int Say(int code, const std::string& text) {
  std::fprintf(code == kError ? stderr : stdout, "%s: %s\n", kProgram, text.c_str());
  return code;
}

std::string Why() { return std::strerror(errno); }

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "?";
  return name;
}

// The host files of the nodes themselves: their Lock is the lock every node takes on a shared
// file (exclusive, the whole file however long it grows), so this checks no look-alike.
korva::host::PosixFiles& Files() {
  static korva::host::PosixFiles files;
  return files;
}

// Takes the lock, waiting while another holds it, until INT, TERM or HUP (then EINTR).
int TakeLock(int fd) {
  for (;;) {
    const int error = Files().TryLock(fd, true);
    if (error != EAGAIN && error != EACCES) return error;
    if (stopped) return EINTR;
    poll(nullptr, 0, 100);
  }
}

// The holder's note; false when the file cannot be read (a lock of another that keeps out
// readers too: the server's locks are mandatory).
bool ReadNote(int fd, std::string& note) {
  char buffer[512];
  const ssize_t n = pread(fd, buffer, sizeof buffer - 1, 0);
  if (n < 0) return false;
  note.assign(buffer, static_cast<size_t>(n));
  while (!note.empty() && (note.back() == '\n' || note.back() == '\r')) note.pop_back();
  return true;
}

bool WriteNote(int fd, const std::string& note) {
  return ftruncate(fd, 0) == 0 &&
         pwrite(fd, note.data(), note.size(), 0) == static_cast<ssize_t>(note.size()) &&
         fsync(fd) == 0;
}

// A note of a holder on this machine whose process is gone: left behind by a holder that was
// killed outright.
bool Stale(const std::string& note) {
  const size_t space = note.rfind(' ');
  if (space == std::string::npos || note.substr(0, note.find(' ')) != HostName()) return false;
  const long pid = std::strtol(note.c_str() + space + 1, nullptr, 10);
  return pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// What a try found: the exit code and the line that says it.
struct Finding {
  int code;
  std::string text;
};

Finding Refused(const std::string& path) {
  return {kNot, path + ": the file system refuses the lock (" + Why() +
                    "): nodes cannot share this directory"};
}

// The held lock: taken, its note written; released with the note cleared and the file gone.
struct Holder {
  std::string path;
  int fd = -1;

  int Take() {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return Say(kError, path + ": " + Why());
    if (const int error = TakeLock(fd); error != 0) {
      errno = error;
      const Finding refused = Refused(path);
      return Say(refused.code, refused.text);
    }
    const std::string note = HostName() + " pid " + std::to_string(getpid());
    if (!WriteNote(fd, note)) return Say(kError, path + ": " + Why());
    return kWork;
  }

  void Release() {
    if (fd < 0) return;
    WriteNote(fd, "");
    unlink(path.c_str());
    Files().Unlock(fd);
    close(fd);
    fd = -1;
  }
};

Finding TryLock(const std::string& dir) {
  const std::string path = dir + "/" + kFileName;
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    return {kNobody, "nobody holds the lock in " + dir + ": start `" + kProgram + " hold " + dir +
                         "` on the other machine first"};
  }
  if (fd < 0) return {kError, path + ": " + Why()};
  Finding found;
  if (const int error = Files().TryLock(fd, true); error != 0) {
    std::string note;
    const bool read = ReadNote(fd, note);
    const int readError = errno;
    errno = error;
    if ((error == EAGAIN || error == EACCES) && !read) {
      errno = readError;
      found = {kNot, path + ": the lock held elsewhere keeps this process from reading the file (" +
                         Why() + "): the locks are mandatory here, and nodes would fail reading "
                         "the files they share"};
    } else if (error == EAGAIN || error == EACCES) {
      found = {kWork, "the lock held by " + (note.empty() ? "another process" : note) +
                          " keeps this one out: locks work in " + dir};
    } else {
      found = Refused(path);
    }
  } else {
    std::string note;
    if (!ReadNote(fd, note)) {
      found = {kError, path + ": " + Why()};
    } else if (note.empty()) {
      found = {kNobody, "nobody holds the lock in " + dir + " (its holder has just ended)"};
    } else if (Stale(note)) {
      found = {kNobody, path + " was left behind by " + note +
                            ", which no longer runs: remove it and start again"};
    } else {
      found = {kNot, "got the lock that " + note + " holds: the locks in " + dir +
                         " do not keep each other out, and nodes cannot share it"};
    }
    Files().Unlock(fd);
  }
  close(fd);
  return found;
}

int Try(const std::string& dir) {
  const Finding found = TryLock(dir);
  return Say(found.code, found.text);
}

void CatchEndSignals() {
  struct sigaction action {};
  action.sa_handler = Stop;  // no SA_RESTART: the wait ends
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

int Hold(const std::string& dir, int seconds) {
  CatchEndSignals();
  Holder holder{dir + "/" + kFileName};
  const int taken = holder.Take();
  if (taken != kWork) return taken;
  Say(kWork, "holding the lock on " + holder.path + " for " + std::to_string(seconds) +
                 " seconds: run `" + kProgram + " try " + dir + "` on the other machine now");
  std::fflush(stdout);
  for (int left = seconds * 10; left > 0 && !stopped; --left) poll(nullptr, 0, 100);
  holder.Release();
  Say(kWork, "released the lock on " + holder.path);
  return kWork;
}

// Both ends on this machine: a child holds the lock while this process tries it, then lets it
// go and this process tries again.
int Local(const std::string& dir) {
  int ready[2], release[2];
  if (pipe(ready) != 0 || pipe(release) != 0) return Say(kError, "pipe: " + Why());
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) return Say(kError, "fork: " + Why());
  if (child == 0) {
    close(ready[0]);
    close(release[1]);
    Holder holder{dir + "/" + kFileName};
    const char taken = static_cast<char>(holder.Take());
    if (write(ready[1], &taken, 1) != 1) _exit(kError);
    char go;
    while (read(release[0], &go, 1) < 0 && errno == EINTR) {
    }
    holder.Release();
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char taken = kError;
  if (read(ready[0], &taken, 1) != 1) taken = kError;
  Finding held{taken, ""};
  if (taken == kWork) held = TryLock(dir);
  close(release[1]);  // the holder lets go
  int status = 0;
  waitpid(child, &status, 0);
  if (taken != kWork) return taken;  // the holder said why
  if (held.code != kWork) return Say(held.code, held.text);
  const Finding after = TryLock(dir);
  if (after.code == kError) return Say(after.code, after.text);
  if (after.code != kNobody) return Say(kNot, "the lock was not free once its holder let it go");
  return Say(kWork, "locks work between the processes of this machine in " + dir +
                        "; between machines, run `hold` on one and `try` on the other");
}

bool Directory(const std::string& dir) { return access(dir.c_str(), W_OK | X_OK) == 0; }

int Usage() {
  std::fprintf(stderr, "usage: %s DIR | %s hold DIR [SECONDS] | %s try DIR\n", kProgram,
               kProgram, kProgram);
  return kError;
}

int Check(int argc, char** argv) {
  const std::string mode = argc >= 2 ? argv[1] : "";
  const bool twoPart = mode == "hold" || mode == "try";
  const int dirAt = twoPart ? 2 : 1;
  if (argc <= dirAt || argc > dirAt + (mode == "hold" ? 2 : 1)) return Usage();
  const std::string dir = argv[dirAt];
  if (!Directory(dir)) return Say(kError, dir + ": " + Why());
  int seconds = 60;
  if (argc == 4) {
    char* end = nullptr;
    const long given = std::strtol(argv[3], &end, 10);
    if (*argv[3] == '\0' || *end != '\0' || given < 1 || given > 86400) return Usage();
    seconds = static_cast<int>(given);
  }
  if (mode == "hold") return Hold(dir, seconds);
  if (mode == "try") return Try(dir);
  return Local(dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (korva::host::AnswersHelpOrVersion(
          kProgram,
          "usage: korva-lockcheck DIR               two processes of this machine\n"
          "       korva-lockcheck hold DIR [SECONDS]  holds the nodes' lock (60 seconds)\n"
          "       korva-lockcheck try DIR             kept out by a holder elsewhere, or not\n"
          "Whether the nodes' locks keep each other out in DIR. See korva-lockcheck(1).\n",
          argc, argv)) {
    return 0;
  }
  korva::host::MainEnds ends{kProgram, kError, ""};
  return korva::host::RunMain(ends, [&] { return Check(argc, argv); });
}
