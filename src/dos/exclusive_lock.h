// src/dos/exclusive_lock.h: an exclusive advisory lock on a lock file, the way several nodes
// serialise a change that spans files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korva::dos {

class FileSystem;

// Held for as long as it lives; the lock file is created (empty) when missing. A lock file can
// be removed by its holder: whoever takes the lock afterwards makes sure that the name still
// names the file it locked, so no two nodes ever hold locks on two files of one name.
class ExclusiveLock {
 public:
  ExclusiveLock(FileSystem& fs, std::string_view lockPath);
  ~ExclusiveLock();
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
  // 0 with the lock held; else the code of opening or locking the file, or 5 when its name
  // was removed again and again while this node waited.
  uint16_t error = 0;

  // A short note kept in the lock file, flushed to disk: what the holder has decided, for a
  // later holder to finish when this one is cut off. Empty when there is none.
  uint16_t ReadNote(std::string& note);
  uint16_t WriteNote(std::string_view note);

  // Removes the lock file while still holding the lock, which is held until this ends: for
  // the last change that is made under it.
  uint16_t RemoveLockFile();

 private:
  // Opens the file the path names now and locks it: 0 with the lock taken, or an error; with
  // same false when the name was removed or replaced before the lock came.
  uint16_t OpenAndLock(std::string_view lockPath, bool& same);
  void Release();

  FileSystem& fs;
  int handle = -1;
  std::string hostPath;
};

}  // namespace korva::dos
