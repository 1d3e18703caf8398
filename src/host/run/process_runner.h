// src/host/run/process_runner.h: a program that the command interpreter starts, run as a child
// process of the host.
#pragma once

#include <string>
#include <vector>

#include "dos/command_interpreter.h"

namespace korva::host {

class ProcessRunner : public dos::ProgramRunner {
 public:
  // Forks, enters hostCwd and executes hostPath with argv[0] = hostPath as given (links are
  // not resolved, so the program sees itself where it was found) and the environment as it
  // stands; waits for the child. When it cannot be started, one line on stderr says why.
  int Run(const std::string& hostPath, const std::vector<std::string>& args,
          const std::string& hostCwd) override;
};

}  // namespace korva::host
