// src/app/igm_list.cpp: the IGM list, its update at start and its pages.
#include "app/igm_list.h"

#include <algorithm>
#include <vector>

#include "door/door_kit.h"
#include "dos/files.h"
#include "dos/program.h"
#include "pc/machine.h"

namespace korva::app {

namespace {
constexpr size_t kTailLineLength = 255;
}  // namespace

ListLine ClassifyListLine(const std::string& line) {
  if (line.empty()) return ListLine::kEmpty;
  if (line[0] == ';') return ListLine::kComment;
  if (line[0] == '`') return ListLine::kName;
  return ListLine::kCommand;
}

IgmList::IgmList(door::DoorKit& kit, const Settings& settings, const FileNames& names)
    : kit(kit), settings(settings), names(names) {}

void IgmList::Check(uint16_t code) {
  if (code != 0) kit.program.FatalIoError(code);
}

std::string IgmList::LockFileName() const {
  // Same directory as 3RDPARTY.DAT. Not the list itself: it is replaced by a rename, and a
  // lock held on the old file would not keep out a node that opens the new one.
  const std::string& dat = names.igmListDat;
  const size_t cut = dat.find_last_of("\\/:");
  std::string dir = cut == std::string::npos ? std::string() : dat.substr(0, cut + 1);
  return dir + "3RDPARTY.LCK";
}

void IgmList::UpdateIgmList() {
  if (!MoveAppendedEntries()) MajorError();
}

// The whole update runs under one lock among the nodes, and 3RDPARTY.DAT is only ever replaced
// by one rename, so no node or LORD finds it missing or half written.
bool IgmList::MoveAppendedEntries() {
  dos::FileSystem& fs = kit.files;
  dos::ExclusiveLock lock(fs, LockFileName());
  Check(lock.error);

  if (!fs.Present(names.igmListKrv)) {
    // A failure here shows up when the list is opened for appending below.
    dos::TextFile create(fs);
    if (create.Rewrite(names.igmListKrv) == 0) create.Close();
  }
  if (!fs.Present(names.igmListDat)) return false;

  const size_t headLines = 2u * settings.ownEntryCount;
  std::vector<std::string> head(headLines);
  bool changed = false;
  {
    dos::TextFile krv(fs);
    dos::TextFile dat(fs);
    Check(krv.Append(names.igmListKrv));
    Check(dat.Reset(names.igmListDat));
    size_t number = 0;
    std::string line;
    while (!dat.Eof()) {
      Check(dat.ReadLine(line, kTailLineLength));
      ++number;
      if (number <= headLines) {
        head[number - 1] = line.substr(0, kEntryLength);
      } else if (ClassifyListLine(line) != ListLine::kComment) {
        Check(krv.WriteLine(line));
        changed = true;
      }
    }
    Check(krv.Close());
    Check(dat.Close());
  }

  if (changed) {
    // Written anew: a file left from an earlier run must not put a second head in front.
    dos::TextFile tmp(fs);
    Check(tmp.Rewrite(names.igmListTmp));
    for (const std::string& line : head) {
      if (!line.empty()) Check(tmp.WriteLine(line));
    }
    Check(tmp.Close());
  }
  // Also a 3RDPARTY.TMP that an earlier run wrote and did not get to install.
  if (fs.Present(names.igmListTmp)) Check(fs.RenameOver(names.igmListTmp, names.igmListDat));

  CountListLines();
  return true;
}

void IgmList::CountListLines() {
  dos::TextFile krv(kit.files);
  Check(krv.Reset(names.igmListKrv));
  listLines = 0;
  listEntryLines = 0;
  std::string line;
  while (!krv.Eof()) {
    Check(krv.ReadLine(line, kTailLineLength));
    ++listLines;
    const ListLine kind = ClassifyListLine(line);
    if (kind != ListLine::kEmpty && kind != ListLine::kComment) ++listEntryLines;
  }
  Check(krv.Close());
}

bool IgmList::ListPresent() { return kit.files.Present(names.igmListKrv); }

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
  Check(krv.Reset(names.igmListKrv));
  std::string line;
  for (int32_t i = 0; i < pagePosition; ++i) Check(krv.ReadLine(line, kEntryLength));
  while (pageCount < kPageSize && !krv.Eof()) {
    Check(krv.ReadLine(line, kEntryLength));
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
  Check(krv.Close());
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
