// src/host/run/process_runner.cpp: fork, exec and wait; DOS programs to DOSBox.
#include "host/run/process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "host/config/config.h"
#include "host/run/signals.h"

namespace korva::host {

namespace {

// The child reports a failed chdir or exec through a pipe that closes on a successful exec.
struct ChildFailure {
  int step;  // 0 chdir, 1 exec
  int error;
};

void Report(const std::string& what, int error) {
  std::fprintf(stderr, "dosrun: %s: %s\n", what.c_str(), std::strerror(error));
}

void CloseBoth(int fds[2]) {
  for (int i = 0; i < 2; ++i) {
    if (fds[i] >= 0) close(fds[i]);
  }
}

// What the program said of its end, once it has ended: its first line, never waited for (a
// child it left behind may hold the socket open).
std::string TakeEndReport(int fd) {
  if (fd < 0) return {};
  std::string text;
  char buffer[256];
  ssize_t n;
  while (text.size() < sizeof buffer && (n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text.substr(0, text.find('\n'));
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text + " ") {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

}  // namespace

ProcessRunner::ProcessRunner(const dos::Drives& drives, const HeldLines& lines)
    : drives(drives),
      dosBox(drives, lines, [this](const StubRequest& request) { return RunStub(request); }) {}

std::string ProcessRunner::NativeKorva() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string self = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  const size_t slash = self.rfind('/');
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/korva";
}

int ProcessRunner::Run(const std::string& hostPath, const std::vector<std::string>& args,
                       const std::string& hostCwd) {
  lastEndReport.clear();
  switch (KindOfProgram(hostPath)) {
    case ProgramKind::kHost:
      return RunHost(hostPath, hostPath, args, hostCwd);
    case ProgramKind::kKorvaStub:
      // The stub stands for KORVA on the DOS side; here native KORVA runs in its place, seeing
      // itself where the stub lies, so it finds its directory and files there.
      return RunHost(NativeKorva(), hostPath, args, hostCwd);
    case ProgramKind::kDos:
      break;
  }
  const std::optional<std::string> path = drives.ToDos(hostPath);
  if (!path) {
    std::fprintf(stderr, "dosrun: %s lies on no drive\n", hostPath.c_str());
    return kNotStarted;
  }
  DosProgram program;
  program.path = *path;
  program.tail = Joined(args);
  program.drive = drives.CurrentDrive();
  program.directory = drives.CurrentDirectory(program.drive);
  return dosBox.Run(program);
}

int ProcessRunner::RunStub(const StubRequest& request) {
  const dos::ResolvedPath program = drives.Resolve(request.program);
  const dos::ResolvedPath directory = drives.Resolve(request.directory);
  if (program.error != 0 || directory.error != 0 || !directory.exists) {
    std::fprintf(stderr, "dosrun: KORVA's stub asked for %s in %s, which lie on no drive\n",
                 request.program.c_str(), request.directory.c_str());
    return 0;
  }
  // A KORVA that could not start answers 0, as an orderly end does: KORVA.BAT then goes back
  // to LORD instead of round its loop for ever.
  const int code =
      RunHost(NativeKorva(), program.hostPath, Words(request.tail), directory.hostPath);
  return code == kNotStarted ? 0 : code;
}

int ProcessRunner::RunHost(const std::string& executable, const std::string& argv0,
                           const std::vector<std::string>& args, const std::string& hostCwd) {
  const std::string& hostPath = executable;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(argv0.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    Report("pipe", errno);
    return kNotStarted;
  }
  // The program's end report comes back on a socket (a reader gone is no SIGPIPE for it).
  int endFds[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, endFds) != 0) endFds[0] = endFds[1] = -1;
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t pid = fork();
  if (pid < 0) {
    Report("fork", errno);
    CloseBoth(pipeFds);
    CloseBoth(endFds);
    return kNotStarted;
  }
  if (pid == 0) {
    close(pipeFds[0]);
    if (endFds[1] >= 0) {
      fcntl(endFds[1], F_SETFD, 0);  // the program's own, across the exec
      setenv(kEndReportVariable, std::to_string(endFds[1]).c_str(), 1);
    }
    ChildFailure failure{0, 0};
    if (chdir(hostCwd.c_str()) != 0) {
      failure = {0, errno};
    } else {
      execv(hostPath.c_str(), argv.data());
      failure = {1, errno};
    }
    ssize_t written = write(pipeFds[1], &failure, sizeof failure);
    (void)written;
    _exit(127);
  }

  // A TERM or HUP for the interpreter now goes to the program, which ends in its own order.
  // Held back meanwhile, so that one arriving now is passed on once, not twice.
  sigset_t ends, before;
  sigemptyset(&ends);
  sigaddset(&ends, SIGTERM);
  sigaddset(&ends, SIGHUP);
  sigprocmask(SIG_BLOCK, &ends, &before);
  SignalState::forwardTo = pid;
  SignalState::PassOn(pid);
  sigprocmask(SIG_SETMASK, &before, nullptr);

  close(pipeFds[1]);
  if (endFds[1] >= 0) close(endFds[1]);
  ChildFailure failure{0, 0};
  ssize_t got;
  do {
    got = read(pipeFds[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close(pipeFds[0]);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      SignalState::forwardTo = 0;
      if (endFds[0] >= 0) close(endFds[0]);
      Report("waitpid", errno);
      return kNotStarted;
    }
  }
  SignalState::forwardTo = 0;
  lastEndReport = TakeEndReport(endFds[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    Report(failure.step == 0 ? hostCwd : hostPath, failure.error);
    return kNotStarted;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace korva::host
