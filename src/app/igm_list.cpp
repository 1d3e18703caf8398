// src/app/igm_list.cpp: the IGM list, its update at start and its pages.
#include "app/igm_list.h"

#include <algorithm>
#include <vector>

#include "app/file_checks.h"
#include "door/door_kit.h"
#include "dos/errors.h"
#include "dos/file_system.h"
#include "dos/program.h"
#include "dos/staged_update.h"
#include "dos/text_file.h"
#include "pc/machine.h"

namespace korva::app {

namespace {

constexpr size_t kTailLineLength = 255;
constexpr uint8_t kCtrlZ = 0x1A;
// What the lock file holds while a complete new pair of lists waits to be renamed into place.
constexpr const char* kCompleteNote = "NEW LISTS COMPLETE\r\n";

// A file of this name in the directory of a DOS path: "C:\LORD\3RDPARTY.LCK" beside
// "C:\LORD\3RDPARTY.DAT", a bare name beside a bare name.
std::string Beside(const std::string& dosPath, const char* name) {
  const size_t cut = dosPath.find_last_of("\\/:");
  return (cut == std::string::npos ? std::string() : dosPath.substr(0, cut + 1)) + name;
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
  // Not the list itself: it is replaced by a rename, and a lock held on the old file would
  // not keep out a node that opens the new one.
  return Beside(names.igmListDat, "3RDPARTY.LCK");
}

dos::UpdatePlan ListUpdatePlan(const FileNames& names) {
  return {ListLockFileName(names),
          kCompleteNote,
          {{names.igmListDat, names.igmListTmp},
           {names.igmListKrv, Beside(names.igmListKrv, "3RDPARTY.KRN")}}};
}

void FinishEarlierListUpdate(door::DoorKit& kit, dos::StagedUpdate& update) {
  // Without the lock, this answers the code of taking it.
  const uint16_t code = update.FinishEarlier();
  if (code != 0) kit.program.FatalIoError(code);
}

std::string IgmList::LockFileName() const { return ListLockFileName(names); }

void IgmList::UpdateIgmList() {
  if (!MoveAppendedEntries()) MajorError();
}

// The whole update is one staged update among the nodes, so no entry is ever in both lists
// nor moved twice, and LORD never finds its list missing or half written.
bool IgmList::MoveAppendedEntries() {
  dos::FileSystem& fs = kit.files;
  dos::StagedUpdate update(fs, ListUpdatePlan(names));
  CheckOrEnd(kit, update.error);

  // A failure here shows up when the list is read below.
  fs.CreateIfAbsent(names.igmListKrv, {});
  if (!PresentOrEnd(kit, names.igmListDat)) return false;
  FinishEarlierListUpdate(kit, update);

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
    CheckOrEnd(kit, fs.ReadWhole(names.igmListKrv, krv));
    std::string dat;
    for (const std::string& line : head) {
      if (!line.empty()) dat += line + "\r\n";
    }
    CheckOrEnd(kit, update.Replace({dat, EndOpenLine(krv) + moved}));
  }

  CountListLines();
  return true;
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

void IgmList::ClearPage() {
  pageEntries.fill(IgmEntry{});
  pageCount = 0;
}

bool IgmList::NextMenuPage() {
  ClearPage();
  // Opening the list is the page's one look at it: a list that another node creates, renames
  // or removes is seen at the next page.
  dos::TextFile krv(kit.files);
  const uint16_t opened = krv.Reset(names.igmListKrv);
  if (dos::error::NotThere(opened)) return false;
  CheckOrEnd(kit, opened);
  if (pagePosition >= listLines || pagePosition == listLines - 1 ||
      entryLinesShown >= listEntryLines) {
    pagePosition = 0;
    entryLinesShown = 0;
  }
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
  return true;
}

void IgmList::MajorError() {
  door::Output& out = kit.output;
  out.ClearScreen();
  out.PutLine("Major Error");
  out.PutLine("Please notify the sysop of this board");
  out.PutLine("There is NO 3RDPARTY.DAT file as is needed for the proper");
  out.PutLine("operation of LORD IGMs and this Xtender!");
  kit.machine.crt.Delay(1500);
  kit.state.endReason = "error " + std::to_string(dos::error::kFileNotFound);
  kit.program.Halt(0);
}

}  // namespace korva::app
