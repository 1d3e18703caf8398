// src/app/installer.h: the sysop modes INSTALL and UNINSTAL, which hand LORD's list of IGMs to
// the program and back. Both run before any door is open and print on the local screen only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/settings.h"

namespace korva::door {
struct DoorKit;
}

namespace korva::app {

class Launch;

class Installer {
 public:
  Installer(door::DoorKit& kit, const Settings& settings, FileNames& names, Launch& launch);

  [[noreturn]] void Install();
  [[noreturn]] void Uninstall();
  // The proper-usage screen of an INSTALL without LORD's directory.
  [[noreturn]] void InstallerUsage();

  // The lines of KORVA.BAT for the two directories, each with its trailing backslash.
  static std::vector<std::string> LoopBatchLines(const std::string& programDir,
                                                 const std::string& lordDir);
  // The two lines of the entry that starts the program from LORD's list.
  std::vector<std::string> EntryLines() const;

 private:
  void SetDirectories();
  void RefuseLongEntry();
  void AppendEntry();
  bool ListHoldsEntry(const std::vector<std::string>& entry);
  // The lines of the other extender's lists, each ended by CR LF; none without 3RDPARTY.DA1.
  std::optional<std::string> GatherOtherLists();
  void MoveListAside(const std::optional<std::string>& gathered);
  void WriteNewList();
  void WriteLoopBatch();
  void Say(const std::string& line);

  door::DoorKit& kit;
  const Settings& settings;
  FileNames& names;
  Launch& launch;
};

}  // namespace korva::app
