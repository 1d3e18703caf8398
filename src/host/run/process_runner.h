// src/host/run/process_runner.h: a program that the command interpreter starts: a host
// executable as a child process, a DOS program in DOSBox, KORVA's DOS stub as native KORVA.
#pragma once

#include <string>
#include <vector>

#include "dos/command_interpreter.h"
#include "dos/drives.h"
#include "host/lines/lines.h"
#include "host/run/dosbox.h"

namespace korva::host {

class ProcessRunner : public dos::ProgramRunner {
 public:
  // drives: the interpreter's, for the DOS view of a DOS program (drive, directory, path);
  // lines: the lines it holds, which DOSBox's COM ports are bridged to.
  ProcessRunner(const dos::Drives& drives, const HeldLines& lines);

  // A host executable: forks, enters hostCwd and executes hostPath with argv[0] = hostPath as
  // given (links are not resolved, so the program sees itself where it was found) and the
  // environment as it stands; waits for the child. When it cannot be started, one line on
  // stderr says why.
  int Run(const std::string& hostPath, const std::vector<std::string>& args,
          const std::string& hostCwd) override;

  // How the last program run said its run ended (KORVA's door: "quit", "error 5", ...; in a
  // DOS chain, the last native KORVA's), on the socket named to it in KORVA_END_FD; empty
  // when it said nothing.
  std::string lastEndReport;

 private:
  int RunHost(const std::string& executable, const std::string& argv0,
              const std::vector<std::string>& args, const std::string& hostCwd);
  int RunStub(const StubRequest& request);
  // The native korva installed beside this dosrun.
  static std::string NativeKorva();

  const dos::Drives& drives;
  DosBox dosBox;
};

}  // namespace korva::host
