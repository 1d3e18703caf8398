#include "app/installer.h"

#include <algorithm>

#include "app/igm_list.h"
#include "app/launch.h"
#include "comm/heap_path.h"
#include "door/door_kit.h"
#include "dos/errors.h"
#include "dos/files.h"
#include "dos/program.h"
#include "pc/machine.h"

namespace korva::app {

namespace {

constexpr size_t kMaxFileName = 80;
constexpr size_t kMaxListLine = 80;
constexpr int kOtherListCount = 10;

std::string UpperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool HasDrive(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

std::string Cut(std::string text, size_t length) {
  if (text.size() > length) text.resize(length);
  return text;
}

std::string DriveLine(const std::string& dir) { return dir.substr(0, 1) + ":"; }

// "CD" and the directory without drive and trailing backslash; the root of a drive is "CD\", so
// that the line still changes to the directory the batch lines after it expect.
std::string DirectoryLine(const std::string& dir) {
  std::string path = dir.substr(std::min<size_t>(2, dir.size()));
  if (!path.empty() && path.back() == '\\') path.pop_back();
  if (path.empty()) path = "\\";
  return "CD" + path;
}

}  // namespace

Installer::Installer(door::DoorKit& kit, const Settings& settings, FileNames& names,
                     Launch& launch, std::function<void()> installerUsage)
    : kit(kit), settings(settings), names(names), launch(launch),
      installerUsage(std::move(installerUsage)) {}

void Installer::Install() {
  if (kit.program.ParamCount() < 2) {
    installerUsage();
    kit.program.Halt(0);  // the usage screen ends the program itself
  }
  SetDirectories();
  launch.BuildFileNames();
  if (settings.multiInstall) {
    AppendEntry();
  } else {
    GatherOtherLists();
    MoveListAside();
    WriteNewList();
  }
  WriteLoopBatch();
  Say("If you use NOVELL or LANtastic you may need to edit KORVA.BAT");
  Say("for your particular machine.");
  kit.program.Halt(0);
}

void Installer::Uninstall() {
  // The current directory, whatever the file names of a door run would be.
  const std::string list = "3RDPARTY.DAT";
  const std::string kept = "3RDPARTY.KRV";
  if (kit.files.Present(kept) && kit.files.Present(list)) {
    Check(kit.files.Erase(list));
    Check(kit.files.Rename(kept, list));
  }
  kit.program.Halt(0);
}

std::vector<std::string> Installer::LoopBatchLines(const std::string& programDir,
                                                   const std::string& lordDir) {
  const bool drivesDiffer = programDir.substr(0, 1) != lordDir.substr(0, 1);
  const bool directoriesDiffer = programDir != lordDir;
  std::vector<std::string> lines;
  auto changeTo = [&](const std::string& dir) {
    if (drivesDiffer) lines.push_back(DriveLine(dir));
    if (directoriesDiffer) lines.push_back(DirectoryLine(dir));
  };
  lines.push_back("@ECHO OFF");
  lines.push_back(":KORVA");
  changeTo(programDir);
  lines.push_back(" KORVA.EXE %1 %2");
  lines.push_back(" IF ERRORLEVEL 1 GOTO RUN");
  lines.push_back(" IF ERRORLEVEL 0 GOTO END");
  lines.push_back(" GOTO KORVA");
  lines.push_back(":RUN");
  changeTo(lordDir);
  lines.push_back(" CALL KV%1.BAT");
  lines.push_back(" GOTO KORVA");
  lines.push_back(":END");
  changeTo(lordDir);
  return lines;
}

std::vector<std::string> Installer::EntryLines() const {
  const door::DoorState& state = kit.state;
  return {"CALL " + state.programDir + "KORVA.BAT * " + state.lordDir,
          "`2" + state.programName + " " + state.programVersion};
}

void Installer::SetDirectories() {
  door::DoorState& state = kit.state;
  const std::string programPath = kit.program.ParamStr(0);
  const size_t cut = programPath.rfind('\\');
  state.programDir = cut == std::string::npos ? std::string() : programPath.substr(0, cut + 1);

  std::string lordDir = comm::AddBackslash(UpperCase(kit.program.ParamStr(2)));
  // The batch lines need a drive letter and a full directory: a path without a drive is taken
  // on the current drive.
  if (!HasDrive(lordDir)) lordDir = comm::AddBackslash(kit.files.drives.FullPath(lordDir));
  state.lordDir = lordDir;
}

void Installer::AppendEntry() {
  dos::TextFile list(kit.files);
  Check(list.Append(names.igmListDat));
  for (const std::string& line : EntryLines()) Check(list.WriteLine(line));
  Check(list.Close());
}

void Installer::GatherOtherLists() {
  const std::string base = kit.state.lordDir + "3RDPARTY.DA";
  if (!kit.files.Present(Cut(base + "1", kMaxFileName))) return;
  dos::TextFile list(kit.files);
  Check(list.Rewrite(names.igmListDat));
  Say("Getting other extender info");
  Say("This program will NOT erase the other extender information!");
  for (int n = 1; n <= kOtherListCount; ++n) {
    const std::string name = Cut(base + std::to_string(n), kMaxFileName);
    if (!kit.files.Present(name)) continue;  // a gap does not end the gathering
    dos::TextFile other(kit.files);
    Check(other.Reset(name));
    do {
      std::string line;
      Check(other.ReadLine(line, kMaxListLine));
      Check(list.WriteLine(line));
    } while (!other.Eof());
    Check(other.Close());
  }
  Check(list.Close());
}

void Installer::MoveListAside() {
  Say("Renaming 3RDPARTY.DAT to 3RDPARTY.KRV!");
  // The rename never replaces a 3RDPARTY.KRV that is there already, and fails across drives.
  if (kit.files.Present(names.igmListDat)) Check(kit.files.Rename(names.igmListDat, names.igmListKrv));
}

void Installer::WriteNewList() {
  Say("Creating a new 3RDPARTY.DAT to run KORVA!");
  dos::TextFile list(kit.files);
  Check(list.Rewrite(names.igmListDat));
  for (const std::string& line : EntryLines()) Check(list.WriteLine(line));
  Check(list.Close());
}

void Installer::WriteLoopBatch() {
  Say("Creating KORVA.BAT file!");
  // A node that starts the loop meanwhile reads the old file or the new one.
  Check(kit.files.ReplaceLinesAtomically(
      names.loopBat, LoopBatchLines(kit.state.programDir, kit.state.lordDir)));
}

void Installer::Say(const std::string& line) { kit.machine.crt.WriteLine(line); }

void Installer::Check(uint16_t code) {
  if (code != dos::error::kNone) kit.program.FatalIoError(code);
}

}  // namespace korva::app
