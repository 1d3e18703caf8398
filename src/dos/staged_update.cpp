// src/dos/staged_update.cpp: files replaced together under one lock.
#include "dos/staged_update.h"

#include <utility>

#include "dos/errors.h"
#include "dos/file_system.h"

namespace korva::dos {

namespace {

// The last name of a DOS path: "3RDPARTY.TMP" of "C:\LORD\3RDPARTY.TMP".
std::string LastName(const std::string& dosPath) {
  const size_t cut = dosPath.find_last_of("\\/:");
  return cut == std::string::npos ? dosPath : dosPath.substr(cut + 1);
}

}  // namespace

StagedUpdate::StagedUpdate(FileSystem& fs, UpdatePlan plan)
    : fs(fs), plan(std::move(plan)), lock(fs, this->plan.lockPath) {
  error = lock.error;
}

uint16_t StagedUpdate::Locate() {
  if (error != 0) return error;  // no lock, no update
  if (located) return error::kNone;
  std::vector<HostPair> found;
  for (const StagedFile& file : plan.files) {
    HostPair pair;
    uint16_t code = fs.ResolveTarget(file.target, pair.target);
    if (code == 0) code = fs.ResolveTarget(file.staged, pair.staged);
    if (code != 0) return code;
    const std::string dir = HostDirectoryOf(pair.target);
    if (HostDirectoryOf(pair.staged) != dir) pair.staged = dir + LastName(file.staged);
    found.push_back(std::move(pair));
  }
  hostFiles = std::move(found);
  located = true;
  return error::kNone;
}

uint16_t StagedUpdate::FinishEarlier() {
  uint16_t code = Locate();
  std::string note;
  if (code == 0) code = lock.ReadNote(note);
  if (code != 0) return code;
  if (note == plan.completeNote) return Install();
  // Not known to be complete: written by a run that was cut off before its note.
  Drop();
  return error::kNone;
}

uint16_t StagedUpdate::Replace(const std::vector<std::string>& contents) {
  uint16_t code = Locate();
  for (size_t i = 0; code == 0 && i < hostFiles.size(); ++i) {
    code = fs.WriteHostFile(hostFiles[i].staged, contents.at(i), true);
  }
  if (code != 0) {
    Drop();
    return code;
  }
  code = lock.WriteNote(plan.completeNote);
  if (code != 0) {
    // The note may stand all the same (a flush that failed): then the set is the next
    // update's to install, and only a set known not to be complete is dropped.
    if (lock.WriteNote("") == 0) Drop();
    return code;
  }
  return Install();
}

uint16_t StagedUpdate::Install() {
  // In the plan's order: a run cut off in between leaves the rest staged beside their files,
  // and the note for the next update to install them.
  for (const HostPair& pair : hostFiles) {
    bool exists = false;
    uint16_t code = fs.HostFileExists(pair.staged, exists);
    if (code == 0 && exists) code = fs.RenameHostOver(pair.staged, pair.target);
    if (code != 0) return code;
  }
  return lock.WriteNote("");
}

void StagedUpdate::Drop() {
  // What cannot be removed now is replaced when the next update writes it.
  for (auto pair = hostFiles.rbegin(); pair != hostFiles.rend(); ++pair) {
    bool exists = false;
    if (fs.HostFileExists(pair->staged, exists) == 0 && exists) fs.RemoveHostFile(pair->staged);
    fs.RemoveAbandonedTemporaries(pair->staged, true);
  }
}

}  // namespace korva::dos
