// src/host/main_dosrun.cpp: dosrun COMMAND LINE: one DOS command line on the configured drives,
// as the command interpreter runs it; the exit code is the last ERRORLEVEL.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "dos/command_interpreter.h"
#include "dos/drives.h"
#include "dos/files.h"
#include "host/config.h"
#include "host/lines.h"
#include "host/posix_files.h"
#include "host/process_runner.h"

int main(int argc, char** argv) {
  using namespace korva;

  host::MachineConfig config;
  try {
    config = host::MachineConfigFromEnvironment();
  } catch (const host::ConfigError& e) {
    std::fprintf(stderr, "dosrun: %s\n", e.what());
    return host::kConfigErrorExit;
  }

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
  std::unique_ptr<host::HeldLines> lines;
  try {
    lines = std::make_unique<host::HeldLines>("dosrun", config);
  } catch (const host::ConfigError& e) {
    std::fprintf(stderr, "dosrun: %s\n", e.what());
    return host::kConfigErrorExit;
  }
  lines->Export();

  host::ProcessRunner runner;
  dos::CommandInterpreter interpreter(drives, fileSystem, runner, std::cout);

  std::string commandLine;
  for (int i = 1; i < argc; ++i) commandLine += (i > 1 ? " " : "") + std::string(argv[i]);
  return interpreter.Run(commandLine);
}
