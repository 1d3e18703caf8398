// src/app/launch.h: the launch of an IGM through the batch loop. The program never runs an IGM
// itself: it writes the IGM's command line into KV<node>.BAT and ends with exit code 1, upon
// which KORVA.BAT runs that file and starts the program again; exit code 0 leaves the loop.
#pragma once

#include <string>

#include "app/settings.h"

namespace korva::door {
struct DoorKit;
}

namespace korva::app {

class LaunchLog;

constexpr int kExitLaunch = 1;

// Ends the program with a clear line when a name in the directory (with its trailing
// backslash) of up to longestName characters would be cut at 80.
void RefuseLongDirectory(door::DoorKit& kit, const std::string& dir, size_t longestName);

class Launch {
 public:
  Launch(door::DoorKit& kit, const Settings& settings, FileNames& names, LaunchLog& log);

  // The full names of the files of a door run, from LORD's directory, the program's
  // directory and the node number. A directory whose names would not fit in 80 characters
  // is refused before anything is written: cut, two names would become the same file.
  void BuildFileNames();
  // Deletes a KV<node>.BAT left from an earlier run.
  void RemoveStaleLaunchFile();
  // Counts (and with /L logs) the launch, writes the launch file and ends with exit code 1.
  [[noreturn]] void LaunchIgm(const std::string& commandLine, const std::string& displayName);

  // The line of the launch file: every asterisk becomes the node number.
  std::string BatchLine(const std::string& commandLine) const;

 private:
  void WriteLaunchFile(const std::string& line);

  door::DoorKit& kit;
  const Settings& settings;
  FileNames& names;
  LaunchLog& log;
};

}  // namespace korva::app
