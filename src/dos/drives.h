// src/dos/drives.h: DOS paths on host directories: the drive table, the current drive and
// directory, both separators, case-insensitive lookup.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dos/host_files.h"

namespace korva::dos {

struct ResolvedPath {
  uint16_t error = 0;       // 0, or 3 (a directory on the way is missing), 15 (no such drive)
  std::string hostPath;     // the existing entry found case-insensitively, or the new name
  bool exists = false;      // the last component exists (in whatever case)
};

class Drives {
 public:
  explicit Drives(HostFiles& files);

  // Drive letter to host directory (an absolute host path). C: is mapped to / by default.
  void Map(char letter, std::string hostDirectory);
  void Unmap(char letter);  // the drive no longer exists (C: too, when it is not configured)
  bool IsMapped(char letter) const;

  // The current drive and directory start where the host's current directory lies: the
  // drive whose directory is the longest prefix of it.
  void StartInHostDirectory(const std::string& hostDirectory);

  char CurrentDrive() const { return currentDrive; }
  uint16_t ChangeDrive(char letter);              // 15 when not mapped
  uint16_t ChangeDirectory(std::string_view path);  // CD: 3 when it does not exist
  // "\SRV\BBS" (no drive, no trailing backslash; "\" at the root) of the given drive.
  std::string CurrentDirectory(char letter) const;

  // The full DOS form of a path, in upper case: "C:\SRV\BBS\FILE.TXT".
  std::string FullPath(std::string_view path) const;
  // Maps a DOS path onto the host: each component matched case-insensitively against the host
  // directory, an exact match winning; a missing last component keeps the case written.
  ResolvedPath Resolve(std::string_view path) const;
  // The host path a DOS path most likely stands for, looked up without reading a directory:
  // each name as written, or what it was found to stand for in another case before (when the
  // name as written is not there), or as a kept listing, checked to be current, matches it in
  // another case. Whenever an open of it that creates nothing succeeds, it is what Resolve
  // finds, as each name on it then exists as written (an exact match winning), stood for the
  // name before and is still there, or was just checked.
  // None when that cannot be told without reading a directory.
  std::optional<std::string> Likely(std::string_view path) const;
  // A host path in DOS form ("C:\SRV\BBS\KORVA"), through the drive whose directory holds it;
  // none when no drive does.
  std::optional<std::string> ToDos(const std::string& hostPath) const;

  // The drive a path names, or the current drive; in upper case.
  char DriveOf(std::string_view path) const;
  // The host directory of a drive; empty when it is not mapped.
  const std::string& Root(char letter) const;

 private:
  // A DOS path taken apart: its drive and its components from the root, with "." and ".."
  // applied and the current directory put in front of a relative path.
  struct DosName {
    char drive = 'C';
    std::vector<std::string> components;
  };
  DosName Split(std::string_view path) const;
  // The entry of a host directory that a DOS name stands for: an exact match, else the first
  // case-insensitive match in byte order. listError: the host errno of listing the directory.
  std::optional<HostEntry> Match(const std::string& hostDir, const std::string& name,
                                 int& listError) const;

  // A directory's entries as listed, kept while its stamp shows no change since.
  struct Listing {
    DirectoryStamp stamp;
    int64_t listedNanos = 0;         // the host's clock just before the stamp was taken
    std::vector<HostEntry> entries;  // in byte order of their names
    std::unordered_map<std::string, size_t> firstInAnyCase;  // by upper-case name
  };
  std::optional<std::string> LikelyEntry(const std::string& hostDir,
                                         const std::string& name) const;
  // The entry from the directory's listing, kept or read now.
  std::optional<HostEntry> Listed(const std::string& hostDir, const std::string& name,
                                  int& listError) const;
  // A name found in another case stays found while its entry is there (one stat shows it), so
  // a directory that keeps changing is not listed again for it.
  static std::string KnownKey(const std::string& hostDir, const std::string& name);
  void Remember(const std::string& hostDir, const std::string& name, const HostEntry& entry) const;
  std::optional<HostEntry> KnownEntry(const std::string& hostDir, const std::string& name) const;
  bool StillCurrent(const Listing& listing, const DirectoryStamp& now) const;
  std::optional<HostEntry> Lookup(const std::string& hostDir, const Listing& listing,
                                  const std::string& name) const;

  HostFiles& files;
  mutable std::unordered_map<std::string, Listing> listings;  // by host directory
  mutable std::unordered_map<std::string, std::string> known;  // by KnownKey: the entry's name
  std::array<std::string, 26> roots;        // host directory of each drive, empty: not mapped
  std::array<std::string, 26> directories;  // current directory of each drive, DOS form
  char currentDrive = 'C';
};

}  // namespace korva::dos
