// src/app/igm_list.cpp: the IGM list, its update at start and its pages.
#include "app/igm_list.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/file_checks.h"
#include "door/door_kit.h"
#include "dos/files.h"
#include "dos/program.h"
#include "pc/machine.h"

namespace korva::app {

namespace {

constexpr size_t kTailLineLength = 255;
constexpr uint8_t kCtrlZ = 0x1A;
// What the lock file holds while a complete new pair of lists waits to be renamed into place.
constexpr const char* kCompleteNote = "NEW LISTS COMPLETE\r\n";

std::string DirectoryOf(const std::string& hostPath) {
  const size_t slash = hostPath.rfind('/');
  return slash == std::string::npos ? std::string() : hostPath.substr(0, slash + 1);
}

// A list text that lines can be added to: it ends at its first Ctrl-Z, where every reader of
// the list stops (lines added behind it would be hidden), and a last line without its line end
// is ended.
std::string EndOpenLine(std::string text) {
  const size_t end = text.find(static_cast<char>(kCtrlZ));
  if (end != std::string::npos) text.resize(end);
  if (!text.empty() && text.back() == '\r') {
    text += '\n';
  } else if (!text.empty() && text.back() != '\n') {
    text += "\r\n";
  }
  return text;
}

}  // namespace

ListLine ClassifyListLine(const std::string& line) {
  if (line.empty()) return ListLine::kEmpty;
  if (line[0] == ';') return ListLine::kComment;
  if (line[0] == '`') return ListLine::kName;
  return ListLine::kCommand;
}

IgmList::IgmList(door::DoorKit& kit, const Settings& settings, const FileNames& names)
    : kit(kit), settings(settings), names(names) {}

std::string ListLockFileName(const FileNames& names) {
  // Same directory as 3RDPARTY.DAT. Not the list itself: it is replaced by a rename, and a
  // lock held on the old file would not keep out a node that opens the new one.
  const std::string& dat = names.igmListDat;
  const size_t cut = dat.find_last_of("\\/:");
  std::string dir = cut == std::string::npos ? std::string() : dat.substr(0, cut + 1);
  return dir + "3RDPARTY.LCK";
}

std::string IgmList::LockFileName() const { return ListLockFileName(names); }

void IgmList::UpdateIgmList() {
  if (!MoveAppendedEntries()) MajorError();
}

// The whole update runs under one lock among the nodes. The new pair of lists is written in
// full under names of its own, a note in the lock file then records that it is complete, and
// only then are both renamed into place; a run that is cut off anywhere leaves the old pair,
// or a complete new pair with its note, which the next run installs before anything else. So
// no entry is ever in both lists nor moved twice, and LORD never finds its list missing or
// half written.
bool IgmList::MoveAppendedEntries() {
  dos::FileSystem& fs = kit.files;
  dos::ExclusiveLock lock(fs, LockFileName());
  CheckOrEnd(kit, lock.error);

  // A failure here shows up when the list is read below.
  fs.CreateIfAbsent(names.igmListKrv, {});
  if (!PresentOrEnd(kit, names.igmListDat)) return false;

  const ListFiles files = LocateListFiles();
  FinishEarlierUpdate(lock, files);

  const size_t headLines = 2u * settings.ownEntryCount;
  std::vector<std::string> head(headLines);
  std::string moved;
  {
    dos::TextFile dat(fs);
    CheckOrEnd(kit, dat.Reset(names.igmListDat));
    size_t number = 0;
    std::string line;
    while (!dat.Eof()) {
      CheckOrEnd(kit, dat.ReadLine(line, kTailLineLength));
      ++number;
      if (number <= headLines) {
        head[number - 1] = line.substr(0, kEntryLength);
      } else if (ClassifyListLine(line) != ListLine::kComment) {
        moved += line + "\r\n";
      }
    }
    CheckOrEnd(kit, dat.Close());
  }

  if (!moved.empty()) {
    std::string krv;
    CheckOrEnd(kit, fs.ReadHostFile(files.krv, krv));
    std::string dat;
    for (const std::string& line : head) {
      if (!line.empty()) dat += line + "\r\n";
    }
    uint16_t code = fs.WriteHostFile(files.stagedKrv, EndOpenLine(krv) + moved);
    if (code == 0) code = fs.WriteHostFile(files.stagedDat, dat);
    if (code == 0) code = lock.WriteNote(kCompleteNote);
    if (code != 0) {
      DropStaged(files);
      CheckOrEnd(kit, code);
    }
    CheckOrEnd(kit, InstallStaged(lock, files));
  }

  CountListLines();
  return true;
}

IgmList::ListFiles IgmList::LocateListFiles() {
  dos::FileSystem& fs = kit.files;
  ListFiles files;
  CheckOrEnd(kit, fs.ResolveTarget(names.igmListDat, files.dat));
  CheckOrEnd(kit, fs.ResolveTarget(names.igmListKrv, files.krv));
  // Each new list is written beside the file it replaces (beside the linked file, when the
  // list is a link), so the rename that installs it stays within one directory.
  CheckOrEnd(kit, fs.ResolveTarget(names.igmListTmp, files.stagedDat));
  if (DirectoryOf(files.stagedDat) != DirectoryOf(files.dat)) {
    files.stagedDat = DirectoryOf(files.dat) + "3RDPARTY.TMP";
  }
  files.stagedKrv = DirectoryOf(files.krv) + "3RDPARTY.KRN";
  return files;
}

void IgmList::FinishEarlierUpdate(dos::ExclusiveLock& lock) {
  FinishEarlierUpdate(lock, LocateListFiles());
}

void IgmList::FinishEarlierUpdate(dos::ExclusiveLock& lock, const ListFiles& files) {
  std::string note;
  CheckOrEnd(kit, lock.ReadNote(note));
  if (note == kCompleteNote) {
    CheckOrEnd(kit, InstallStaged(lock, files));
  } else {
    // Not known to be complete: written by a run that was cut off before its note.
    DropStaged(files);
  }
}

uint16_t IgmList::InstallStaged(dos::ExclusiveLock& lock, const ListFiles& files) {
  // LORD's list first: in between, the moved entries wait in the new 3RDPARTY.KRV, and no
  // list shows them twice.
  for (const auto& [staged, target] : {std::pair{&files.stagedDat, &files.dat},
                                       std::pair{&files.stagedKrv, &files.krv}}) {
    bool exists = false;
    uint16_t code = kit.files.HostFileExists(*staged, exists);
    if (code == 0 && exists) code = kit.files.RenameHostOver(*staged, *target);
    if (code != 0) return code;
  }
  return lock.WriteNote("");
}

void IgmList::DropStaged(const ListFiles& files) {
  dos::FileSystem& fs = kit.files;
  // What cannot be removed now is replaced when the next update writes it.
  for (const std::string* staged : {&files.stagedKrv, &files.stagedDat}) {
    bool exists = false;
    if (fs.HostFileExists(*staged, exists) == 0 && exists) fs.RemoveHostFile(*staged);
    fs.RemoveLeftTemporaries(*staged);
  }
}

void IgmList::CountListLines() {
  dos::TextFile krv(kit.files);
  CheckOrEnd(kit, krv.Reset(names.igmListKrv));
  listLines = 0;
  listEntryLines = 0;
  std::string line;
  while (!krv.Eof()) {
    CheckOrEnd(kit, krv.ReadLine(line, kTailLineLength));
    ++listLines;
    const ListLine kind = ClassifyListLine(line);
    if (kind != ListLine::kEmpty && kind != ListLine::kComment) ++listEntryLines;
  }
  CheckOrEnd(kit, krv.Close());
}

bool IgmList::ListPresent() { return PresentOrEnd(kit, names.igmListKrv); }

void IgmList::ClearPage() {
  pageEntries.fill(IgmEntry{});
  pageCount = 0;
}

void IgmList::NextMenuPage() {
  if (pagePosition >= listLines || pagePosition == listLines - 1 ||
      entryLinesShown >= listEntryLines) {
    pagePosition = 0;
    entryLinesShown = 0;
  }
  ClearPage();
  if (!ListPresent()) return;

  dos::TextFile krv(kit.files);
  CheckOrEnd(kit, krv.Reset(names.igmListKrv));
  std::string line;
  for (int32_t i = 0; i < pagePosition; ++i) CheckOrEnd(kit, krv.ReadLine(line, kEntryLength));
  while (pageCount < kPageSize && !krv.Eof()) {
    CheckOrEnd(kit, krv.ReadLine(line, kEntryLength));
    ++pagePosition;
    switch (ClassifyListLine(line)) {
      case ListLine::kCommand:
        pageEntries[pageCount].commandLine = line;
        ++entryLinesShown;
        break;
      case ListLine::kName:
        pageEntries[pageCount].displayName = line;
        ++pageCount;
        ++entryLinesShown;
        break;
      case ListLine::kEmpty:
      case ListLine::kComment:
        break;
    }
  }
  CheckOrEnd(kit, krv.Close());
  // A command line at the end without its name line is no entry.
  if (pageCount < kPageSize) pageEntries[pageCount] = IgmEntry{};
}

void IgmList::MajorError() {
  door::Output& out = kit.output;
  out.ClearScreen();
  out.PutLine("Major Error");
  out.PutLine("Please notify the sysop of this board");
  out.PutLine("There is NO 3RDPARTY.DAT file as is needed for the proper");
  out.PutLine("operation of LORD IGMs and this Xtender!");
  kit.machine.crt.Delay(1500);
  kit.program.Halt(0);
}

}  // namespace korva::app
