// src/host/run/machine_host.h: the composition root of a program run: the machine built from the
// configuration, with the real clock, files, drives and console plugged in.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dos/drives.h"
#include "dos/file_system.h"
#include "dos/program.h"
#include "host/config/config.h"
#include "host/config/host_clock.h"
#include "host/lines/host_line.h"
#include "host/console/terminal.h"
#include "host/run/idle_loop.h"
#include "host/run/io_trace.h"
#include "host/run/posix_files.h"
#include "host/watch/watch_socket.h"
#include "pc/fossil.h"
#include "pc/machine.h"

namespace korva::host {

class HostMachine {
 public:
  // Builds everything; argv gives the program's own path and its command line; name is the
  // program's name in its messages on standard error. The configured lines are opened first
  // (a listener waits here for its caller, announced under name). Throws ConfigError when a
  // line or the configured console cannot be had, or when the program or the current
  // directory lies on no drive, or when the trace file cannot be opened.
  HostMachine(const MachineConfig& config, int argc, char** argv,
              const std::string& name = "korva");
  ~HostMachine();
  HostMachine(const HostMachine&) = delete;
  HostMachine& operator=(const HostMachine&) = delete;

  // Runs the program's body and its end-of-program chain, draws the last screen and gives the
  // terminal back, then writes the failures the program reported to standard error; answers
  // the exit code.
  int Run(const std::function<void()>& body);

  // What a TERM or HUP does, called from the machine's pump. By default: the terminal is
  // given back and the process exits with 128 + the signal. The runner of a program that
  // ends in order replaces it.
  std::function<void(int signal)> onTerminate;

  MachineConfig config;
  HostClock clock;
  pc::Machine machine;
  std::unique_ptr<IoTrace> trace;  // with KORVA_TRACE=io
  PosixFiles files;
  dos::Drives drives;
  dos::FileSystem fileSystem;
  dos::Program program;
  std::array<std::unique_ptr<HostLine>, kComPorts> lines;  // COM1..COM8; none where not configured
  std::unique_ptr<pc::Fossil> fossil;  // with KORVA_FOSSIL=on and a line configured
  std::unique_ptr<ConsoleBackend> console;
  WatchedConsole* watched = nullptr;  // the console, when it is a watched headless one
  IdleLoop idle;                      // where the machine sleeps

 private:
  void CheckSignals();
  // KORVA_TRACE=io: the observer on the machine, writing to standard error or the trace file.
  void StartTrace();
  // A UART of the configured chip at the port's usual address and IRQ, as the BBS left it,
  // and the resident FOSSIL driver on the same line.
  void AttachPort(int com);
  // Writes out what every line still holds, waiting at most maxMillis on each.
  void DrainLines(int maxMillis);
  bool terminateHandled = false;
  std::string name;
  std::vector<std::string> reported;  // held until the terminal is the shell's again
};

// The program's own path in DOS form: argv[0] where it names a path (so a program started
// through a link sits in the link's directory, as dosrun starts it), else the executable
// itself; with ".EXE" when the host name has no extension.
// The program's host path and its directory, as ProgramDosPath finds them.
std::string ProgramHostPath(const std::string& argv0, const std::string& hostCwd,
                            const std::string& selfExe);
std::string HostDirectoryOf(const std::string& hostPath);
std::string ProgramDosPath(const dos::Drives& drives, const std::string& argv0,
                           const std::string& hostCwd, const std::string& selfExe);

// What building the machine refuses beyond the configuration's values (the console cannot be
// had), checked without building it: a command interpreter refuses at once a run in which no
// program could start. Throws ConfigError.
void CheckMachineConfig(const MachineConfig& config);

// The main of a program on the machine: reads the configuration, builds the machine and gives
// it to body, which runs the program with HostMachine::Run and answers its exit code. Ends as
// RunMain does, a bad configuration with configErrorExit; an internal error outside the
// program's run is exit code 0, as inside it.
int RunMachineMain(const char* name, int argc, char** argv,
                   const std::function<int(HostMachine& host)>& body,
                   int configErrorExit = kConfigErrorExit);

}  // namespace korva::host
