// src/dos/file_system.cpp: the DOS file calls on the drives, with DOS error codes.
#include "dos/file_system.h"

#include <cerrno>

#include "dos/errors.h"

namespace korva::dos {

namespace {

// Carries out DOS file calls on host files: a DOS path is resolved through the drive table to a
// host path, the host call is made on it, and its errno comes back as a DOS code. Opens that
// create nothing try a likely host path first and resolve in full only when a name on it is
// missing. Whole-file writes go to a temporary beside the target, which is synced, renamed into
// place and followed by a sync of the directory. The methods that take a host path use it as
// given.
constexpr size_t kReadChunk = 4096;
// Counts looks at a path, not links: a chain of 39 links ends at its file on the 40th look, while
// one of 40 is refused with 3.
constexpr int kMaxLinks = 40;
constexpr const char* kTemporaryMark = ".~";  // between a file's name and a temporary's suffix

// Both names of a rename, resolved: 17 across drives, 2 without the source, else the error of
// resolving either.
uint16_t ResolveRename(Drives& drives, std::string_view from, std::string_view to,
                       ResolvedPath& source, ResolvedPath& target) {
  // Compared before either path is resolved, so 17 is the answer across drives even when the
  // source does not exist.
  if (drives.DriveOf(from) != drives.DriveOf(to)) return error::kNotSameDevice;
  source = drives.Resolve(from);
  if (source.error != 0) return source.error;
  if (!source.exists) return error::kFileNotFound;
  target = drives.Resolve(to);
  return target.error;
}

// After a resolved rename a missing entry can only be the target's directory, gone meanwhile.
uint16_t FromRenameErrno(int err) {
  return err == ENOENT ? error::kPathNotFound : FromHostErrno(err);
}

bool Creates(HostFiles::Mode mode) {
  return mode == HostFiles::Mode::kCreate || mode == HostFiles::Mode::kOpenOrCreate;
}

}  // namespace

// Keeps the trailing slash so that a name can be appended directly: "/srv/x" gives "/srv/", "/x"
// gives "/", and a bare "x" gives "".
std::string HostDirectoryOf(const std::string& hostPath) {
  const size_t slash = hostPath.rfind('/');
  return slash == std::string::npos ? std::string() : hostPath.substr(0, slash + 1);
}

// The handle is -1 unless 0 is returned, and then the caller has to close it.
uint16_t FileSystem::OpenFile(std::string_view path, HostFiles::Mode mode, int& handle) {
  AtCall();
  handle = -1;
  uint16_t code = error::kNone;
  // A creating open needs the full resolution: on a guessed name it could make a second file
  // beside one that exists in another case.
  if (!Creates(mode) && OpenLikely(path, mode, handle, code)) return code;
  ResolvedPath resolved = drives.Resolve(path);
  if (resolved.error != 0) return resolved.error;
  if (!resolved.exists && !Creates(mode)) return error::kFileNotFound;
  int err = host.Open(resolved.hostPath, mode, handle);
  if (err != 0) {
    handle = -1;
    return FromHostErrno(err);
  }
  return error::kNone;
}

// True means the open is settled, with the file in handle or the refusal in code; false sends the
// caller on to Resolve. Code is not touched on success, so it has to come in as 0.
bool FileSystem::OpenLikely(std::string_view path, HostFiles::Mode mode, int& handle,
                            uint16_t& code) {
  const std::optional<std::string> likely = drives.Likely(path);
  if (!likely) return false;
  const int err = host.Open(*likely, mode, handle);
  if (err == 0) return true;
  handle = -1;
  // Only a name missing on the way can mean that another case of it was meant; any other
  // refusal is the one the file itself gives.
  if (err == ENOENT || err == ENOTDIR || err == ELOOP) return false;
  code = FromHostErrno(err);
  return true;
}

// Any failure to open counts as absent, a refusal too; Look tells the two apart.
bool FileSystem::Present(std::string_view path) {
  int handle = -1;
  if (OpenFile(path, HostFiles::Mode::kRead, handle) != 0) return false;
  host.Close(handle);
  return true;
}

// Codes 2 and 3 become 0 with present false, while any other failure is returned. If only the
// close fails, present is already true.
uint16_t FileSystem::Look(std::string_view path, bool& present) {
  present = false;
  int handle = -1;
  const uint16_t code = OpenFile(path, HostFiles::Mode::kRead, handle);
  if (error::NotThere(code)) return error::kNone;
  if (code != error::kNone) return code;
  present = true;
  return FromHostErrno(host.Close(handle));
}

uint16_t FileSystem::Erase(std::string_view path) {
  AtCall();
  ResolvedPath resolved = drives.Resolve(path);
  if (resolved.error != 0) return resolved.error;
  if (!resolved.exists) return error::kFileNotFound;
  return FromHostErrno(host.Remove(resolved.hostPath));
}

uint16_t FileSystem::Rename(std::string_view from, std::string_view to) {
  AtCall();
  ResolvedPath source;
  ResolvedPath target;
  uint16_t code = ResolveRename(drives, from, to, source, target);
  if (code != 0) return code;
  // Also a name that differs from the source only in case: DOS saw one name there.
  if (target.exists) return error::kAccessDenied;
  // The host checks again as it renames: a target that came after the look above gives EEXIST,
  // which maps to the same 5.
  return FromRenameErrno(host.RenameNoReplace(source.hostPath, target.hostPath));
}

uint16_t FileSystem::RenameOver(std::string_view from, std::string_view to) {
  AtCall();
  ResolvedPath source;
  ResolvedPath target;
  uint16_t code = ResolveRename(drives, from, to, source, target);
  if (code != 0) return code;
  // Renaming "a.txt" to "A.TXT" ends here when only "a.txt" exists, as both resolve to that entry;
  // it keeps its case.
  if (target.hostPath == source.hostPath) return error::kNone;
  return FromRenameErrno(host.RenameOver(source.hostPath, target.hostPath));
}

uint16_t FileSystem::MakeDirectory(std::string_view path) {
  AtCall();
  ResolvedPath resolved = drives.Resolve(path);
  if (resolved.error != 0) return resolved.error;
  if (resolved.exists) return error::kAccessDenied;
  int err = host.MakeDirectory(resolved.hostPath);
  // The new name itself cannot be what is missing, so ENOENT means its parent directory went away:
  // 3, not 2.
  if (err == ENOENT) return error::kPathNotFound;
  return FromHostErrno(err);
}

// Links are followed first, so a link stays a link and the file it leads to gets the new content.
uint16_t FileSystem::ReplaceAtomically(std::string_view path, std::string_view content) {
  AtCall();
  std::string target;
  const uint16_t code = ResolveTarget(path, target);
  return code != 0 ? code : WriteHostFile(target, content, false);
}

uint16_t FileSystem::CreateIfAbsent(std::string_view path, std::string_view content) {
  AtCall();
  if (Present(path)) return error::kNone;
  std::string target;
  // A link to a file that does not exist yet counts as absent, and the file is then made where the
  // link points.
  uint16_t code = ResolveTarget(path, target);
  if (code != 0) return code;
  // Written in full under a name of its own, then given its name by a rename that never
  // replaces: a reader never sees it half written, and a file that is there stays as it is.
  const std::string temporary = target + kTemporaryMark + host.UniqueSuffix();
  code = WriteTemporary(temporary, content);
  if (code != 0) return code;
  const int err = host.RenameNoReplace(temporary, target);
  if (err != 0) host.Remove(temporary);
  // Another writer gave the file its name first; its content stands and the call still succeeds.
  if (err == EEXIST) return error::kNone;
  if (err == 0) return FromHostErrno(host.SyncDirectory(HostDirectoryOf(target)));
  return FromRenameErrno(err);
}

uint16_t FileSystem::WriteAll(int handle, std::string_view text) {
  if (text.empty()) return error::kNone;
  return FromHostErrno(
      host.Write(handle, reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Synced before the caller renames it, so that the final name does not come to stand for content
// that is not yet on disk. The first error is the one reported, the handle is closed either way,
// and a failed temporary is removed.
uint16_t FileSystem::WriteTemporary(const std::string& temporary, std::string_view content) {
  int handle = -1;
  int err = host.Open(temporary, HostFiles::Mode::kCreate, handle);
  if (err != 0) return err == ENOENT ? error::kPathNotFound : FromHostErrno(err);
  uint16_t code = WriteAll(handle, content);
  if (code == 0) code = FromHostErrno(host.Sync(handle));
  const int closeErr = host.Close(handle);
  if (code == 0) code = FromHostErrno(closeErr);
  if (code != 0) host.Remove(temporary);
  return code;
}

uint16_t FileSystem::ResolveTarget(std::string_view path, std::string& hostPath) {
  AtCall();
  const ResolvedPath resolved = drives.Resolve(path);
  if (resolved.error != 0) return resolved.error;
  hostPath = resolved.hostPath;
  // As the host itself gives up on a loop of links.
  for (int links = 0; links < kMaxLinks; ++links) {
    std::string next;
    const int err = host.ReadLink(hostPath, next);
    if (err == EINVAL || err == ENOENT) return error::kNone;  // a plain file, or none yet
    if (err != 0) return FromHostErrno(err);
    // A relative link counts from the directory that holds it: "/srv/a/x" linking to "../b/y"
    // becomes "/srv/a/../b/y".
    hostPath = next.empty() || next[0] == '/' ? next : HostDirectoryOf(hostPath) + next;
  }
  return error::kPathNotFound;
}

uint16_t FileSystem::WriteHostFile(const std::string& hostPath, std::string_view content,
                                   bool underLock) {
  AtCall();
  // In the target's own directory, because a rename cannot cross file systems.
  const std::string temporary = hostPath + kTemporaryMark + host.UniqueSuffix();
  uint16_t code = WriteTemporary(temporary, content);
  if (code != 0) return code;
  // Not a call of its own: once the new content is written, it goes into place.
  code = RenameOverAndSync(temporary, hostPath);
  if (code != 0) {
    host.Remove(temporary);
    return code;
  }
  // Runs after the rename, when this call's own temporary no longer has a matching name. What it
  // fails to remove does not change the result.
  RemoveAbandonedTemporaries(hostPath, underLock);
  return code;
}

// With underLock each matching temporary goes without asking whether its writer is gone, so the
// caller must be keeping other writers out.
void FileSystem::RemoveAbandonedTemporaries(const std::string& hostPath, bool underLock) {
  const std::string dir = HostDirectoryOf(hostPath);
  // For "/srv/x.cfg" this is "x.cfg.~", which the file's own name does not match; what follows it
  // in an entry is the writer's unique suffix.
  const std::string prefix = hostPath.substr(dir.size()) + kTemporaryMark;
  std::vector<HostEntry> entries;
  if (host.List(dir.empty() ? "." : dir, entries) != 0) return;
  for (const HostEntry& entry : entries) {
    if (entry.isDirectory || entry.name.compare(0, prefix.size(), prefix) != 0) continue;
    if (underLock || host.WriterGone(entry.name.substr(prefix.size()))) {
      host.Remove(dir + entry.name);
    }
  }
}

uint16_t FileSystem::ReadWhole(std::string_view path, std::string& content) {
  content.clear();
  int handle = -1;
  uint16_t code = OpenFile(path, HostFiles::Mode::kRead, handle);
  if (code != 0) return code;
  uint8_t chunk[kReadChunk];
  size_t got = 0;
  int err = 0;
  do {
    err = host.Read(handle, chunk, sizeof chunk, got);
    if (err == 0) content.append(reinterpret_cast<const char*>(chunk), got);
  } while (err == 0 && got == sizeof chunk);
  const int closeErr = host.Close(handle);
  // After a read error, content still holds what was read before it.
  return FromHostErrno(err != 0 ? err : closeErr);
}

uint16_t FileSystem::RenameHostOver(const std::string& from, const std::string& to) {
  AtCall();
  return RenameOverAndSync(from, to);
}

// An error can also come from the directory sync alone, when the new file is already in place
// under its name.
uint16_t FileSystem::RenameOverAndSync(const std::string& from, const std::string& to) {
  uint16_t code = FromRenameErrno(host.RenameOver(from, to));
  if (code == 0) code = FromHostErrno(host.SyncDirectory(HostDirectoryOf(to)));
  return code;
}

// A directory of that name gives exists false with code 0. Only ENOENT counts as absence; a file
// standing where a directory should be on the way (ENOTDIR) is returned as 3.
uint16_t FileSystem::HostFileExists(const std::string& hostPath, bool& exists) {
  AtCall();
  exists = false;
  bool isDirectory = false;
  const int err = host.Stat(hostPath, isDirectory);
  if (err == ENOENT) return error::kNone;
  if (err != 0) return FromHostErrno(err);
  exists = !isDirectory;
  return error::kNone;
}

uint16_t FileSystem::RemoveHostFile(const std::string& hostPath) {
  AtCall();
  return FromHostErrno(host.Remove(hostPath));
}

// The last line gets its line end too: "A" and "B" become "A\r\nB\r\n", and no lines at all make
// an empty file.
uint16_t FileSystem::ReplaceLinesAtomically(std::string_view path,
                                            const std::vector<std::string>& lines) {
  std::string content;
  for (const std::string& line : lines) {
    content += line;
    content += "\r\n";
  }
  return ReplaceAtomically(path, content);
}

}  // namespace korva::dos
