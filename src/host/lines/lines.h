// src/host/lines/lines.h: the configured lines opened: the right kind of host line for each
// KORVA_COMn, and the setting that names an open line to a program that inherits it.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "host/config/config.h"
#include "host/console/raw_terminal.h"
#include "host/lines/host_line.h"

namespace korva::host {

// Opens the line of COM comIndex + 1; a listener waits here for its caller, announced on
// stderr under programName. Throws ConfigError naming the variable when the line cannot be
// had. Descriptors the line opens itself are not inherited by programs it starts.
std::unique_ptr<HostLine> OpenLine(const std::string& programName, int comIndex,
                                   const LineConfig& config);

// The KORVA_COMn value that configures this line, the inverse of the parser.
std::string LineSetting(const LineConfig& config);

// The lines of a command interpreter that runs program after program for one caller: each is
// opened once (a listener waits for its caller first, the telnet options are settled once) and
// handed to every program as an inherited descriptor named in its environment, so the caller
// stays connected from one program to the next.
class HeldLines {
 public:
  // Throws ConfigError naming the variable when a line cannot be had.
  HeldLines(const std::string& programName, const MachineConfig& config);
  ~HeldLines();
  HeldLines(const HeldLines&) = delete;
  HeldLines& operator=(const HeldLines&) = delete;

  // What the programs are told for COM comIndex + 1: the configured line as it is held now.
  const LineConfig& ForPrograms(int comIndex) const { return forPrograms[comIndex]; }
  // Sets KORVA_COM1..8 in this process's environment, which the programs inherit.
  void Export() const;

 private:
  std::array<LineConfig, kComPorts> forPrograms{};
  std::vector<int> ownSockets;                  // closed at the end: the caller is hung up then
  std::vector<int> ownFiles;                    // the type-ahead files
  std::vector<std::unique_ptr<HostLine>> held;  // devices kept open between the programs
  std::unique_ptr<RawTerminal> rawStdio;        // standard input and output, when terminals
};

}  // namespace korva::host
