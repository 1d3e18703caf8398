// src/host/run/process_runner.cpp: fork, exec and wait.
#include "host/run/process_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

}  // namespace

int ProcessRunner::Run(const std::string& hostPath, const std::vector<std::string>& args,
                       const std::string& hostCwd) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(hostPath.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    Report("pipe", errno);
    return kNotStarted;
  }
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t pid = fork();
  if (pid < 0) {
    Report("fork", errno);
    close(pipeFds[0]);
    close(pipeFds[1]);
    return kNotStarted;
  }
  if (pid == 0) {
    close(pipeFds[0]);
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
  SignalState::forwardTo = pid;
  if (const int pending = SignalState::terminateRequested) kill(pid, pending);

  close(pipeFds[1]);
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
      Report("waitpid", errno);
      return kNotStarted;
    }
  }
  SignalState::forwardTo = 0;
  if (got == static_cast<ssize_t>(sizeof failure)) {
    Report(failure.step == 0 ? hostCwd : hostPath, failure.error);
    return kNotStarted;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace korva::host
