// src/dos/staged_update.h: files that are replaced together, so that every node sees the old
// set or the new one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos/exclusive_lock.h"

namespace korva::dos {

class FileSystem;

// One file of an update, by DOS path: the file it replaces, and the name its new content waits
// under until then. That name lies beside the file replaced; when the file is a link to
// another directory, the same name is taken there, so that installing it is a rename within
// one directory.
struct StagedFile {
  std::string target;
  std::string staged;
};

// What an update is: its lock file, the note that marks its staged set complete, and its files
// in the order they are installed. Every update on one lock file has the same plan, so that
// each can finish what another left.
struct UpdatePlan {
  std::string lockPath;
  std::string completeNote;
  std::vector<StagedFile> files;
};

// Holds the plan's lock for as long as it lives. The new content of every file is written in
// full under its staged name, the note in the lock file then records that the set is
// complete, and only then are the staged files renamed into place, in order, and the note
// cleared. A run cut off anywhere leaves the old set, or a complete new set with its note,
// which the next update on the lock installs before anything else, or a set without the note,
// which it drops.
class StagedUpdate {
 public:
  StagedUpdate(FileSystem& fs, UpdatePlan plan);
  uint16_t error = 0;  // of taking the lock

  // Installs the staged set that an earlier update left complete, or drops one it left
  // unfinished. Done first by every holder that changes one of the files.
  uint16_t FinishEarlier();
  // Replaces the files with these contents, one for each file of the plan, in its order.
  uint16_t Replace(const std::vector<std::string>& contents);
  // For the last change under the lock: the lock file goes, while the lock is still held.
  uint16_t RemoveLockFile() { return lock.RemoveLockFile(); }

 private:
  struct HostPair {
    std::string target, staged;
  };
  uint16_t Locate();  // the host files of the plan, once
  uint16_t Install();
  void Drop();

  FileSystem& fs;
  UpdatePlan plan;
  ExclusiveLock lock;
  std::vector<HostPair> hostFiles;
  bool located = false;
};

}  // namespace korva::dos
