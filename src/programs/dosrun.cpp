// src/programs/dosrun.cpp: dosrun COMMAND LINE: one DOS command line on the configured drives,
// as the command interpreter runs it; the exit code is the last ERRORLEVEL.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include "dos/command_interpreter.h"
#include "dos/drives.h"
#include "dos/file_system.h"
#include "host/config/config.h"
#include "host/lines/lines.h"
#include "host/run/posix_files.h"
#include "host/run/machine_host.h"
#include "host/run/process_runner.h"
#include "host/run/program_info.h"
#include "host/run/run_main.h"
#include "host/run/run_outcome.h"
#include "host/run/signals.h"

namespace {

using namespace korva;

int RunDosrun(int argc, char** argv) {
  // A BBS stops the door it started by signalling this process: the signal goes on to the
  // program running (the door, which writes its drop file back and ends), and once that has
  // ended, so does the batch, by the same signal. Installed first, so that it holds while a
  // listener waits for its caller too; any other way out puts a raw terminal back.
  host::SignalState::InstallForwarding();

  // The whole configuration is checked once, before anything runs: a batch loop whose
  // programs could not start would start them again and again.
  const host::MachineConfig config = host::MachineConfigFromEnvironment();
  host::CheckMachineConfig(config);

  host::PosixFiles files;
  dos::Drives drives(files);
  for (char letter = 'A'; letter <= 'Z'; ++letter) drives.Unmap(letter);
  for (const host::DriveMapping& drive : config.drives)
    drives.Map(drive.letter, drive.hostDirectory);
  drives.StartInHostDirectory(files.CurrentDirectory());
  if (!drives.IsMapped(drives.CurrentDrive())) drives.ChangeDrive(config.drives.front().letter);
  dos::FileSystem fileSystem(files, drives);

  // The serial lines are opened here, once, and handed to every program as inherited
  // descriptors, as a modem connection outlived each DOS program.
  const host::HeldLines lines("dosrun", config);
  lines.Export();

  host::ProcessRunner runner(drives, lines);
  dos::CommandInterpreter interpreter(drives, fileSystem, runner, std::cout);
  interpreter.stopRequested = [] { return host::SignalState::terminateRequested != 0; };

  std::string commandLine;
  for (int i = 1; i < argc; ++i) commandLine += (i > 1 ? " " : "") + std::string(argv[i]);
  const int code = interpreter.Run(commandLine);
  if (const int signal = host::SignalState::terminateRequested) {
    std::cout.flush();
    host::SignalState::RestoreTerminalNow();  // a terminal held raw, put back as it was
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  // The BBS's log learns what the batch loop may not: nothing ran, or the door failed.
  if (auto outcome = host::OutcomeOfRun(interpreter.GivenCommandRanNothing(),
                                        runner.lastEndReport, config)) {
    std::cout.flush();
    std::fprintf(stderr, "dosrun: %s\n", outcome->line.c_str());
    return outcome->exitCode;
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (host::AnswersHelpOrVersion(
          "dosrun",
          "usage: dosrun COMMAND LINE\n"
          "Runs one DOS command line as COMMAND.COM would (batch files, programs of the drives)\n"
          "on the drives of KORVA_DRIVES, with the lines of KORVA_COM1..8 held for every program\n"
          "it runs. The exit code is the last ERRORLEVEL. See dosrun(1).\n",
          argc, argv)) {
    return 0;
  }
  // An error of dosrun's own, outside every program it runs: one line, and exit code 1.
  host::MainEnds ends{"dosrun", 1, "internal error"};
  return host::RunMain(ends, [&] { return RunDosrun(argc, argv); });
}
