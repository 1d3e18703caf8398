// src/app/igm_list.h: the IGM list. 3RDPARTY.KRV (beside the program) is the extender's own
// list; entries that an IGM installer appended to LORD's 3RDPARTY.DAT are moved there at the
// start of each door run, and the menu reads the list nine IGMs at a time.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "app/settings.h"

namespace korva::door {
struct DoorKit;
}
namespace korva::dos {
class StagedUpdate;
struct UpdatePlan;
}

namespace korva::app {

// One selectable IGM of the current page; both texts as read, at most 80 characters.
struct IgmEntry {
  std::string commandLine;
  std::string displayName;  // colour codes included
};

class IgmList {
 public:
  static constexpr int kPageSize = 9;
  static constexpr size_t kEntryLength = 80;

  IgmList(door::DoorKit& kit, const Settings& settings, const FileNames& names);

  // Moves the entries appended after the head of 3RDPARTY.DAT into 3RDPARTY.KRV, puts the head
  // back as 3RDPARTY.DAT and counts the list. Shows MajorError when 3RDPARTY.DAT is missing.
  void UpdateIgmList();
  // Fills the page with the next up to nine IGMs, starting over after the last. False, with an
  // empty page and the place in the list kept, when 3RDPARTY.KRV is not there.
  bool NextMenuPage();
  [[noreturn]] void MajorError();
  // Empties all slots of the page.
  void ClearPage();

  // The lock that serialises the update among nodes, beside 3RDPARTY.DAT.
  std::string LockFileName() const;

  // Entry n of the page (1..9) is pageEntries[n - 1]; slots above pageCount are empty.
  std::array<IgmEntry, kPageSize> pageEntries{};
  uint8_t pageCount = 0;

  int32_t listLines = 0;        // lines of 3RDPARTY.KRV
  int32_t listEntryLines = 0;   // of those, lines that are neither comments nor empty
  int32_t pagePosition = 0;     // lines the pages have read so far
  int32_t entryLinesShown = 0;  // command and name lines the pages have taken so far

 private:
  bool MoveAppendedEntries();  // false: there is no 3RDPARTY.DAT
  void CountListLines();

  door::DoorKit& kit;
  const Settings& settings;
  const FileNames& names;
};

// The lock file beside 3RDPARTY.DAT under which every change of the two lists is made (the
// update of a door run, INSTALL and UNINSTAL), so that two of them never cross.
std::string ListLockFileName(const FileNames& names);
// Every change of the two lists is one staged update under that lock: LORD's new list waits
// as 3RDPARTY.TMP beside 3RDPARTY.DAT and is installed first, ours as 3RDPARTY.KRN beside
// 3RDPARTY.KRV. Between the two, the moved entries wait in the new 3RDPARTY.KRN, and no list
// shows them twice.
dos::UpdatePlan ListUpdatePlan(const FileNames& names);
// Done first by every holder of that update (a door run, INSTALL, UNINSTAL): finishes or drops
// an update that a run cut off left, so that it never lands on lists written after it. A
// failure, also of taking the lock, ends the program.
void FinishEarlierListUpdate(door::DoorKit& kit, dos::StagedUpdate& update);

// How the list format classifies a line by its first character.
enum class ListLine : uint8_t { kEmpty, kComment, kName, kCommand };
ListLine ClassifyListLine(const std::string& line);

}  // namespace korva::app
