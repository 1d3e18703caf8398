// src/host/run/signals.cpp: the handlers and the terminal restore for the ways out that skip the
// normal shutdown.
#include "host/run/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace korva::host {

volatile std::sig_atomic_t SignalState::terminateRequested = 0;
volatile std::sig_atomic_t SignalState::forwardTo = 0;
volatile std::sig_atomic_t SignalState::resized = 0;
volatile std::sig_atomic_t SignalState::continued = 0;

namespace {

// Plain data only: the handlers read it.
struct TerminalRestore {
  volatile std::sig_atomic_t armed = 0;
  int fd = -1;
  termios saved{};
  char bytes[128] = {};
  size_t length = 0;
};
TerminalRestore restore;  // the console's
constexpr int kHeldTerminals = 4;
TerminalRestore held[kHeldTerminals];  // lines' terminals: modes only
bool installed = false;
struct sigaction previous[NSIG];  // what was there before, such as a sanitizer's handler

void WriteRaw(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    length -= static_cast<size_t>(n);
  }
}

int wakePipe[2] = {-1, -1};

// Async-signal-safe: a full pipe already wakes the wait.
void Wake() {
  if (wakePipe[1] < 0) return;
  const int savedErrno = errno;
  const ssize_t ignored = write(wakePipe[1], "s", 1);
  (void)ignored;
  errno = savedErrno;
}

void OpenWakePipe() {
  if (wakePipe[0] >= 0) return;
  // Without it the waits still end by EINTR, only not for a signal that came just before.
  if (pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) wakePipe[0] = wakePipe[1] = -1;
}

// Puts the terminal back, then lets the signal have the effect it would have had without us.
void DieBySignal(int sig, siginfo_t* info, void*) {
  SignalState::RestoreTerminalNow();
  sigaction(sig, &previous[sig], nullptr);
  const bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL;
  // A real fault strikes again on return, now at the previous handler; a sent one is raised.
  if (!fault || info == nullptr || info->si_code <= 0) std::raise(sig);
}

// Who asked for an end. One request can arrive twice: a HUP or TERM sent to the whole process
// group reaches the door directly and again from dosrun, which passes what it gets on to the
// program it runs, marked with who asked it. Only that pair counts as one request.
struct Asker {
  pid_t origin = 0;  // who sent it (0: the kernel, a hung-up terminal)
  bool passedOn = false;
};

Asker AskerOf(const siginfo_t* info) {
  if (info == nullptr) return {};
  if (info->si_code == SI_QUEUE && info->si_pid == getppid()) {
    return {static_cast<pid_t>(info->si_value.sival_int), true};
  }
  return {info->si_code == SI_USER ? info->si_pid : 0, false};
}

constexpr long kSameRequestMillis = 1000;
Asker firstAsker;
timespec firstTerminate{};
volatile std::sig_atomic_t pairSeen = 0;

long MillisSince(const timespec& then) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);  // safe in a signal handler
  return (now.tv_sec - then.tv_sec) * 1000 + (now.tv_nsec - then.tv_nsec) / 1'000'000;
}

void OnTerminate(int sig, siginfo_t* info, void*) {
  const Asker asker = AskerOf(info);
  if (SignalState::terminateRequested == 0) {
    clock_gettime(CLOCK_MONOTONIC, &firstTerminate);
    firstAsker = asker;
    SignalState::terminateRequested = sig;
    Wake();
    return;
  }
  const bool otherWay = asker.origin == firstAsker.origin && asker.passedOn != firstAsker.passedOn;
  if (!pairSeen && otherWay && MillisSince(firstTerminate) < kSameRequestMillis) {
    pairSeen = 1;
    return;
  }
  DieBySignal(sig, nullptr, nullptr);  // asked again: the orderly end hangs, so go now
}

void OnResize(int) {
  SignalState::resized = 1;
  Wake();
}

// A stop asked for (job control, kill -TSTP): the terminal goes back to its own modes with the
// cursor under the screen, then the process stops as it would have; once continued, the
// terminal backend takes the terminal again. The restore stays armed meanwhile.
void OnStop(int sig) {
  const int savedErrno = errno;
  if (restore.armed) {
    WriteRaw(restore.fd, restore.bytes, restore.length);
    tcsetattr(restore.fd, TCSANOW, &restore.saved);
  }
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction ours {};
  sigaction(sig, &stop, &ours);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);  // stopped here until continued
  sigprocmask(SIG_BLOCK, &only, nullptr);
  sigaction(sig, &ours, nullptr);
  SignalState::continued = 1;
  Wake();
  errno = savedErrno;
}

void OnContinue(int) {
  SignalState::continued = 1;
  Wake();
}

volatile std::sig_atomic_t forwardOrigin = 0;

void OnForward(int sig, siginfo_t* info, void*) {
  const int saved = errno;
  const Asker asker = AskerOf(info);
  forwardOrigin = static_cast<std::sig_atomic_t>(asker.origin);
  SignalState::terminateRequested = sig;
  const pid_t child = SignalState::forwardTo;
  if (child > 0) SignalState::PassOn(child);
  errno = saved;
}

// A signal that our parent told us to ignore (nohup) stays ignored.
bool Ignored(int sig) {
  struct sigaction current {};
  sigaction(sig, nullptr, &current);
  return !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN;
}

// No SA_RESTART: a waiting poll() returns, so the pump sees the flag at once.
void Handle(int sig, void (*handler)(int)) {
  if (Ignored(sig)) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, &previous[sig]);
}

void HandleWithInfo(int sig, void (*handler)(int, siginfo_t*, void*)) {
  if (Ignored(sig)) return;
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, &previous[sig]);
}

// Every signal whose default action ends the process: none may leave a terminal raw.
void HandleFatal() {
  for (int sig : {SIGINT, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGPIPE, SIGALRM,
                  SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGSYS, SIGTRAP,
                  SIGPOLL, SIGPWR, SIGSTKFLT}) {
    HandleWithInfo(sig, DieBySignal);
  }
}

void RestoreAtExit() { SignalState::RestoreTerminalNow(); }

}  // namespace

void SignalState::Install() {
  if (installed) return;
  installed = true;
  OpenWakePipe();
  HandleWithInfo(SIGTERM, OnTerminate);
  HandleWithInfo(SIGHUP, OnTerminate);
  HandleFatal();
  Handle(SIGWINCH, OnResize);
  Handle(SIGTSTP, OnStop);
  Handle(SIGCONT, OnContinue);
  std::atexit(RestoreAtExit);
}

void SignalState::InstallForwarding() {
  if (installed) return;
  installed = true;
  HandleWithInfo(SIGTERM, OnForward);
  HandleWithInfo(SIGHUP, OnForward);
  HandleFatal();
  std::atexit(RestoreAtExit);
}

void SignalState::PassOn(pid_t program) {
  const int sig = terminateRequested;
  if (sig == 0) return;
  union sigval origin {};
  origin.sival_int = forwardOrigin;
  sigqueue(program, sig, origin);  // async-signal-safe, as kill
}

int SignalState::WakeDescriptor() { return wakePipe[0]; }

void SignalState::ClearWake() {
  if (wakePipe[0] < 0) return;
  char drained[64];
  while (read(wakePipe[0], drained, sizeof drained) > 0) {
  }
}

void SignalState::ArmTerminalRestore(int fd, const termios& saved, std::string_view bytes) {
  restore.armed = 0;
  restore.fd = fd;
  restore.saved = saved;
  restore.length = bytes.size() < sizeof restore.bytes ? bytes.size() : sizeof restore.bytes;
  std::memcpy(restore.bytes, bytes.data(), restore.length);
  restore.armed = 1;
}

void SignalState::DisarmTerminalRestore() { restore.armed = 0; }

int SignalState::HoldTerminalModes(int fd, const termios& saved) {
  for (int i = 0; i < kHeldTerminals; ++i) {
    if (held[i].armed) continue;
    held[i].fd = fd;
    held[i].saved = saved;
    held[i].armed = 1;
    return i;
  }
  return -1;
}

void SignalState::ReleaseTerminalModes(int hold) {
  if (hold >= 0 && hold < kHeldTerminals) held[hold].armed = 0;
}

void SignalState::RestoreTerminalNow() {
  for (int i = 0; i < kHeldTerminals; ++i) {
    if (!held[i].armed) continue;
    held[i].armed = 0;
    tcsetattr(held[i].fd, TCSANOW, &held[i].saved);
  }
  if (!restore.armed) return;
  restore.armed = 0;
  WriteRaw(restore.fd, restore.bytes, restore.length);
  tcsetattr(restore.fd, TCSANOW, &restore.saved);  // never wait inside a signal handler
}

}  // namespace korva::host
