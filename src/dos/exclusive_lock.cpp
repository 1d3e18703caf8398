// src/dos/exclusive_lock.cpp: the lock file of a change that spans files.
#include "dos/exclusive_lock.h"

#include <algorithm>
#include <cerrno>

#include "dos/errors.h"
#include "dos/file_system.h"

namespace korva::dos {

namespace {

// Each attempt past the first means that a holder removed the lock file meanwhile, which only
// the last change under it does: so many in a row mean that something else keeps doing it.
constexpr int kMaxAttempts = 100;

}  // namespace

ExclusiveLock::ExclusiveLock(FileSystem& fs, std::string_view lockPath) : fs(fs) {
  fs.AtCall();
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    bool same = false;
    error = OpenAndLock(lockPath, same);
    if (error != 0 || same) return;
    Release();
  }
  error = error::kAccessDenied;
}

uint16_t ExclusiveLock::OpenAndLock(std::string_view lockPath, bool& same) {
  same = false;
  const ResolvedPath resolved = fs.drives.Resolve(lockPath);
  if (resolved.error != 0) return resolved.error;
  hostPath = resolved.hostPath;
  // Created when missing, never truncated: the note of a node that has just created it and
  // holds it stays; the lock lives on the file, not on its content.
  const int err = fs.host.Open(hostPath, HostFiles::Mode::kOpenOrCreate, handle);
  if (err != 0) {
    handle = -1;
    return err == ENOENT ? error::kPathNotFound : FromHostErrno(err);
  }
  uint16_t code = FromHostErrno(fs.host.Lock(handle, true));
  // A holder may have removed the file while this node waited for its lock; a node that comes
  // after that opens a new file of the name, and a lock on the removed one keeps no one out.
  if (code == 0) code = FromHostErrno(fs.host.SameFile(handle, hostPath, same));
  if (code != 0) Release();
  return code;
}

uint16_t ExclusiveLock::ReadNote(std::string& note) {
  note.clear();
  if (handle < 0) return error::kFileNotOpen;
  int64_t size = 0;
  uint16_t code = FromHostErrno(fs.host.Size(handle, size));
  if (code != 0 || size <= 0) return code;
  note.resize(static_cast<size_t>(std::min<int64_t>(size, 4096)));
  size_t got = 0;
  code = FromHostErrno(fs.host.Seek(handle, 0));
  if (code == 0) {
    code = FromHostErrno(
        fs.host.Read(handle, reinterpret_cast<uint8_t*>(note.data()), note.size(), got));
  }
  note.resize(code == 0 ? got : 0);
  return code;
}

uint16_t ExclusiveLock::WriteNote(std::string_view note) {
  if (handle < 0) return error::kFileNotOpen;
  uint16_t code = FromHostErrno(fs.host.Truncate(handle, 0));
  if (code == 0) code = FromHostErrno(fs.host.Seek(handle, 0));
  if (code == 0) code = fs.WriteAll(handle, note);
  if (code == 0) code = FromHostErrno(fs.host.Sync(handle));
  return code;
}

uint16_t ExclusiveLock::RemoveLockFile() {
  if (handle < 0) return error::kFileNotOpen;
  fs.AtCall();
  return FromHostErrno(fs.host.Remove(hostPath));
}

void ExclusiveLock::Release() {
  if (handle < 0) return;
  fs.host.Unlock(handle);
  fs.host.Close(handle);
  handle = -1;
}

ExclusiveLock::~ExclusiveLock() { Release(); }

}  // namespace korva::dos
