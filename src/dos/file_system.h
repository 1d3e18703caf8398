// src/dos/file_system.h: the DOS file calls on the drives: opening by DOS path, the directory
// operations, and the single-file replacements that a reader on another node never sees half
// done. Every operation answers a DOS error code, 0 for success.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/drives.h"
#include "dos/host_files.h"

namespace korva::dos {

class FileSystem {
 public:
  FileSystem(HostFiles& host, Drives& drives) : host(host), drives(drives) {}

  bool Present(std::string_view path);  // can be opened for reading
  // Whether the file is there (it can be opened for reading): a file or directory that is not
  // there gives false; any other failure to look is an error, never taken for absence.
  uint16_t Look(std::string_view path, bool& present);
  uint16_t Erase(std::string_view path);
  // Never replaces an existing file (5); 17 when the two names lie on different drives.
  uint16_t Rename(std::string_view from, std::string_view to);
  // Renames over an existing file (the one found in whatever case) in one step, so a reader
  // sees the old file or the new one; 17 across drives.
  uint16_t RenameOver(std::string_view from, std::string_view to);
  uint16_t MakeDirectory(std::string_view path);
  // The whole content of a file.
  uint16_t ReadWhole(std::string_view path, std::string& content);
  // Writes the whole content to a temporary name beside the file, flushed to disk, and renames
  // it over the old one, then flushes the directory: a reader sees the old file or the new one,
  // never half of one, and when any step fails the old file stays. A symbolic link is
  // followed: the file it names is replaced and the link stays.
  uint16_t ReplaceAtomically(std::string_view path, std::string_view content);
  // The same for the lines of a text file, each ended by CR LF.
  uint16_t ReplaceLinesAtomically(std::string_view path, const std::vector<std::string>& lines);

  // Creates the file with this content unless it exists; never replaces one, not even one
  // that another node creates at the same moment (then 0 as well).
  uint16_t CreateIfAbsent(std::string_view path, std::string_view content);

  // Resolves a DOS path and opens it in the given mode: kRead, kReadWrite and kAppend need the
  // file to exist (2), a missing directory gives 3.
  uint16_t OpenFile(std::string_view path, HostFiles::Mode mode, int& handle);
  // Writes all of the text to an open handle.
  uint16_t WriteAll(int handle, std::string_view text);

  // Called at the start of every DOS file call (not at closing): where the machine acts on
  // what may end the program between two calls, such as a TERM, also while the program is
  // busy with files and polls no keyboard. It may end the program by throwing ProgramEnd.
  std::function<void()> atCall;
  // Told of every DOS file call too: the machine counts it as the program's work, so a loop
  // that reads a file and checks for a key between its characters never idles.
  std::function<void()> onUse;
  void AtCall() {
    if (onUse) onUse();
    if (atCall) atCall();
  }

  HostFiles& host;
  Drives& drives;

 private:
  // The host steps of an update that spans several files, taken under its lock.
  friend class StagedUpdate;

  // The host file a DOS path stands for, symbolic links followed to the file they name.
  uint16_t ResolveTarget(std::string_view path, std::string& hostPath);
  // The durable replacement of ReplaceAtomically, of a host file. underLock: the file is only
  // ever written under a lock, so a temporary of it that is left is no one's.
  uint16_t WriteHostFile(const std::string& hostPath, std::string_view content, bool underLock);
  // Renames over the target in one step and flushes the directory.
  uint16_t RenameHostOver(const std::string& from, const std::string& to);
  // Whether a file (not a directory) is there; a failure to look is an error, not an answer.
  uint16_t HostFileExists(const std::string& hostPath, bool& exists);
  uint16_t RemoveHostFile(const std::string& hostPath);
  // Removes the temporaries of this file that writers which are gone left behind (a process
  // killed halfway): they are never read as the file, and would otherwise stay for good. Under
  // a lock, every temporary of the file is left by a writer that is gone.
  void RemoveAbandonedTemporaries(const std::string& hostPath, bool underLock);

  // Opens the path that the drives find most likely, in a mode that creates nothing: when it
  // opens, it is the file the DOS path stands for. False when it is to be resolved in full.
  bool OpenLikely(std::string_view path, HostFiles::Mode mode, int& handle, uint16_t& code);
  uint16_t RenameOverAndSync(const std::string& from, const std::string& to);
  // Writes and flushes a new file; removed again when that fails.
  uint16_t WriteTemporary(const std::string& temporary, std::string_view content);
};

// The directory part of a host path with its slash: "/srv/" of "/srv/file".
std::string HostDirectoryOf(const std::string& hostPath);

}  // namespace korva::dos
