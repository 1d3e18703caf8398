// src/dos/host_files.h: what the virtual DOS needs of the host's file system. host/ plugs in
// the real one; every call answers a host errno value (0 for success).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korva::dos {

struct HostEntry {
  std::string name;
  bool isDirectory = false;
  bool isLink = false;  // a symbolic link (or a kind the listing could not tell): isDirectory is
                        // what it points to now, so a kept listing looks at it again
};

// What shows whether a directory's entries may have changed: which directory it is, and when
// it was last changed, in nanoseconds since 1970 (the host's change and modification times).
struct DirectoryStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t changedNanos = 0;
  int64_t modifiedNanos = 0;
  bool operator==(const DirectoryStamp&) const = default;
};

class HostFiles {
 public:
  virtual ~HostFiles() = default;

  virtual int List(const std::string& dir, std::vector<HostEntry>& entries) = 0;
  virtual int Stat(const std::string& path, bool& isDirectory) = 0;
  // A directory's stamp, and the host's wall clock in the same unit: together they tell the
  // drives whether a listing they keep is still current.
  virtual int Stamp(const std::string& dir, DirectoryStamp& stamp) = 0;
  virtual int64_t NowNanos() = 0;

  // Open modes of the DOS file calls.
  enum class Mode {
    kRead,
    kReadWrite,
    kCreate,        // truncates or creates, read/write
    kAppend,
    kOpenOrCreate,  // read/write, created empty when missing, never truncated
  };
  virtual int Open(const std::string& path, Mode mode, int& handle) = 0;
  virtual int Close(int handle) = 0;
  virtual int Read(int handle, uint8_t* buffer, size_t count, size_t& got) = 0;
  // Reads at an offset in one call, leaving the handle's own position where it was.
  virtual int ReadAt(int handle, int64_t offset, uint8_t* buffer, size_t count, size_t& got) = 0;
  virtual int Write(int handle, const uint8_t* buffer, size_t count) = 0;
  virtual int Seek(int handle, int64_t offset) = 0;
  virtual int Size(int handle, int64_t& size) = 0;
  virtual int Truncate(int handle, int64_t size) = 0;
  // Flushes what was written to the disk itself, so it outlives a power loss.
  virtual int Sync(int handle) = 0;

  // Rename that fails with EEXIST when the target exists; RenameOver replaces it atomically.
  virtual int RenameNoReplace(const std::string& from, const std::string& to) = 0;
  virtual int RenameOver(const std::string& from, const std::string& to) = 0;
  virtual int Remove(const std::string& path) = 0;
  virtual int MakeDirectory(const std::string& path) = 0;
  // Flushes a directory's entries (a rename or a new name in it) to the disk.
  virtual int SyncDirectory(const std::string& path) = 0;
  // What a symbolic link points to, as stored in it; EINVAL when the path is no link.
  virtual int ReadLink(const std::string& path, std::string& target) = 0;
  // Whether the path still names the file open on the handle (the same device and inode); a
  // path that names nothing is no error, only not the same.
  virtual int SameFile(int handle, const std::string& path, bool& same) = 0;

  // Advisory whole-file locks on an open handle; Lock waits until it is granted.
  virtual int Lock(int handle, bool exclusive) = 0;
  virtual int Unlock(int handle) = 0;

  // The host's current directory, and a suffix that makes temporary names unique.
  virtual std::string CurrentDirectory() = 0;
  // For temporary names: process id, a counter and the machine's name.
  virtual std::string UniqueSuffix() = 0;
  // Whether the writer of a temporary named with this suffix is gone, so that what it left is
  // no one's: a process of this machine that no longer runs, or this one, which holds no
  // temporary once a write has ended.
  virtual bool WriterGone(const std::string& suffix) = 0;
};

}  // namespace korva::dos
