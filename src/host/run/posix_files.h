// src/host/run/posix_files.h: the virtual DOS on the host's own file system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dos/host_files.h"

namespace korva::host {

// Turns file calls into POSIX system calls that answer 0 or an errno value, with results in the
// reference parameters. Handles are plain host descriptors: Open hands one out and it stays open
// until Close. UniqueSuffix marks a writer by process number, count and machine, and WriterGone
// reads that form back.
class PosixFiles : public dos::HostFiles {
 public:
  int List(const std::string& dir, std::vector<dos::HostEntry>& entries) override;
  int Stat(const std::string& path, bool& isDirectory) override;
  int Stamp(const std::string& dir, dos::DirectoryStamp& stamp) override;
  int64_t NowNanos() override;

  int Open(const std::string& path, Mode mode, int& handle) override;
  int Close(int handle) override;
  // Reads on after short reads and EINTR, so an answer of 0 with got below count means the end of
  // the file.
  int Read(int handle, uint8_t* buffer, size_t count, size_t& got) override;
  int ReadAt(int handle, int64_t offset, uint8_t* buffer, size_t count, size_t& got) override;
  int Write(int handle, const uint8_t* buffer, size_t count) override;
  int Seek(int handle, int64_t offset) override;
  int Size(int handle, int64_t& size) override;
  int Truncate(int handle, int64_t size) override;
  int Sync(int handle) override;

  int RenameNoReplace(const std::string& from, const std::string& to) override;
  int RenameOver(const std::string& from, const std::string& to) override;
  int Remove(const std::string& path) override;
  int MakeDirectory(const std::string& path) override;
  int SyncDirectory(const std::string& path) override;
  int ReadLink(const std::string& path, std::string& target) override;
  int SameFile(int handle, const std::string& path, bool& same) override;

  // A POSIX record lock belongs to the process: closing any descriptor of the same file drops it.
  int Lock(int handle, bool exclusive) override;
  int Unlock(int handle) override;
  // The same lock without waiting: EAGAIN or EACCES while another holds one that keeps it out.
  int TryLock(int handle, bool exclusive);

  std::string CurrentDirectory() override;
  std::string UniqueSuffix() override;
  // False when in doubt, as for a malformed suffix or another machine's; true for this process's
  // own number.
  bool WriterGone(const std::string& suffix) override;

 private:
  static std::string MachineName();
  uint64_t counter = 0;
  std::string machine = MachineName();
};

}  // namespace korva::host
