#include "app/installer.h"

#include <algorithm>

#include "app/file_checks.h"
#include "app/igm_list.h"
#include "app/launch.h"
#include "comm/heap_path.h"
#include "door/door_kit.h"
#include "dos/errors.h"
#include "dos/file_system.h"
#include "dos/program.h"
#include "dos/staged_update.h"
#include "dos/text_file.h"
#include "pc/machine.h"

namespace korva::app {

namespace {

constexpr size_t kMaxListLine = 80;
constexpr int kOtherListCount = 10;
constexpr int kExitRefused = 1;  // the installer would write a list that LORD cannot use

std::string UpperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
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
                     Launch& launch)
    : kit(kit), settings(settings), names(names), launch(launch) {}

void Installer::Install() {
  if (kit.program.ParamCount() < 2) InstallerUsage();
  SetDirectories();
  launch.BuildFileNames();
  RefuseLongEntry();
  // Under the lock of the list's changes: a second INSTALL started at the same moment waits,
  // then finds 3RDPARTY.KRV in place, as one started after this one does.
  dos::StagedUpdate lists(kit.files, ListUpdatePlan(names));
  FinishEarlierListUpdate(kit, lists);
  if (settings.multiInstall) {
    AppendEntry();
  } else {
    MoveListAside(GatherOtherLists());
    WriteNewList();
  }
  WriteLoopBatch();
  Say("If you use NOVELL or LANtastic you may need to edit KORVA.BAT");
  Say("for your particular machine.");
  kit.program.Halt(0);
}

void Installer::InstallerUsage() {
  pc::Crt& crt = kit.machine.crt;
  const std::string& name = kit.state.programName;
  crt.ClrScr();
  crt.WriteLine("**** One or more of the required param strings are missing!!!! ****");
  crt.WriteLine("Proper usage for KORVA is :");
  crt.WriteLine(name + "  C:\\LORDs\\Directory");
  crt.WriteLine(" OR to install KORVA");
  crt.WriteLine(name + " INSTALL C:\\LORDs\\Directory");
  crt.WriteLine("");
  kit.machine.Delay(1500);
  kit.program.Halt(0);
}

void Installer::Uninstall() {
  // The current directory, whatever the file names of a door run would be.
  FileNames here;
  dos::StagedUpdate lists(kit.files, ListUpdatePlan(here));
  FinishEarlierListUpdate(kit, lists);
  // One rename that replaces: LORD's list is the old one or the sysop's, never missing.
  if (PresentOrEnd(kit, here.igmListKrv) && PresentOrEnd(kit, here.igmListDat)) {
    CheckOrEnd(kit, kit.files.RenameOver(here.igmListKrv, here.igmListDat));
  }
  // The lists are the sysop's again, and LORD's directory holds what it held before INSTALL.
  CheckOrEnd(kit, lists.RemoveLockFile());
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

  // The batch lines need a drive letter and a full directory, as DOS makes one: a path
  // without a drive is on the current drive, one without a leading backslash (D:LORD) below
  // that drive's current directory.
  state.lordDir = comm::AddBackslash(
      kit.files.drives.FullPath(UpperCase(kit.program.ParamStr(2))));
}

void Installer::RefuseLongEntry() {
  const std::string line = EntryLines().front();
  if (line.size() <= kMaxListLine) return;
  // LORD would read it cut, and run a command line that is not there.
  kit.program.Fail("The entry for 3RDPARTY.DAT would be " + std::to_string(line.size()) +
                       " characters long, but LORD reads " + std::to_string(kMaxListLine) +
                       ": " + line,
                   kExitRefused);
}

void Installer::AppendEntry() {
  const std::vector<std::string> lines = EntryLines();
  // An INSTALL MULTI run again (after one that failed once the entry was in) adds no second
  // entry: LORD would offer KORVA twice.
  if (ListHoldsEntry(lines)) return;
  std::string entry;
  for (const std::string& line : lines) entry += line + "\r\n";
  dos::TextFile list(kit.files);
  CheckOrEnd(kit, list.Append(names.igmListDat));
  CheckOrEnd(kit, list.Write(entry));  // one write: both lines or, when it fails, neither
  CheckOrEnd(kit, list.Close());
}

bool Installer::ListHoldsEntry(const std::vector<std::string>& entry) {
  if (!PresentOrEnd(kit, names.igmListDat)) return false;  // the append reports the missing list
  dos::TextFile list(kit.files);
  CheckOrEnd(kit, list.Reset(names.igmListDat));
  std::string previous, line;
  bool holds = false;
  while (!holds && !list.Eof()) {
    CheckOrEnd(kit, list.ReadLine(line, kMaxListLine));
    holds = previous == entry[0] && line == entry[1];
    previous = line;
  }
  CheckOrEnd(kit, list.Close());
  return holds;
}

std::optional<std::string> Installer::GatherOtherLists() {
  const std::string base = kit.state.lordDir + "3RDPARTY.DA";
  if (!PresentOrEnd(kit, base + "1")) return std::nullopt;
  Say("Getting other extender info");
  Say("This program will NOT erase the other extender information!");
  std::string gathered;
  for (int n = 1; n <= kOtherListCount; ++n) {
    const std::string name = base + std::to_string(n);
    if (!PresentOrEnd(kit, name)) continue;  // a gap does not end the gathering
    dos::TextFile other(kit.files);
    CheckOrEnd(kit, other.Reset(name));
    do {
      std::string line;
      CheckOrEnd(kit, other.ReadLine(line, kMaxListLine));
      gathered += line + "\r\n";
    } while (!other.Eof());
    CheckOrEnd(kit, other.Close());
  }
  return gathered;
}

// What becomes 3RDPARTY.KRV (the gathered lines, else LORD's list as it stands) is written
// whole under a name of its own and renamed into place, so no node ever reads half of it, and
// LORD's list stays where it is until the new one replaces it: a run cut off anywhere leaves
// LORD a list.
void Installer::MoveListAside(const std::optional<std::string>& gathered) {
  Say("Renaming 3RDPARTY.DAT to 3RDPARTY.KRV!");
  std::string content;
  if (gathered) {
    content = *gathered;
  } else if (PresentOrEnd(kit, names.igmListDat)) {
    CheckOrEnd(kit, kit.files.ReadWhole(names.igmListDat, content));
  } else {
    return;
  }
  const std::string staged = kit.state.lordDir + "3RDPARTY.GAT";
  const uint16_t written = kit.files.ReplaceAtomically(staged, content);
  // A write that failed after its rename (at the directory's flush) leaves nothing behind.
  if (written != dos::error::kNone) kit.files.Erase(staged);
  CheckOrEnd(kit, written);
  // Never over a 3RDPARTY.KRV that is there already, and not across drives.
  const uint16_t code = kit.files.Rename(staged, names.igmListKrv);
  if (code != dos::error::kNone) kit.files.Erase(staged);
  CheckOrEnd(kit, code);
}

void Installer::WriteNewList() {
  Say("Creating a new 3RDPARTY.DAT to run KORVA!");
  CheckOrEnd(kit, kit.files.ReplaceLinesAtomically(names.igmListDat, EntryLines()));
}

void Installer::WriteLoopBatch() {
  Say("Creating KORVA.BAT file!");
  // A node that starts the loop meanwhile reads the old file or the new one.
  CheckOrEnd(kit, kit.files.ReplaceLinesAtomically(
      names.loopBat, LoopBatchLines(kit.state.programDir, kit.state.lordDir)));
}

void Installer::Say(const std::string& line) { kit.machine.crt.WriteLine(line); }

}  // namespace korva::app
