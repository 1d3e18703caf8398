// src/dos/files.cpp: text files, record files and the directory calls with DOS error codes.
#include "dos/files.h"

#include <algorithm>
#include <cerrno>

#include "dos/errors.h"

namespace korva::dos {

namespace {

constexpr uint8_t kCtrlZ = 0x1A;  // the end of a DOS text file
// TextFile fills its buffer in steps of this size, and ReadHostFile takes a read shorter than this
// as the end of the file.
constexpr size_t kReadChunk = 4096;
// ResolveTarget reads at most this many names: a chain of 39 links is followed to its file, while
// one of 40 answers path not found.
constexpr int kMaxLinks = 40;
// The temporary of "/srv/list.txt" is "/srv/list.txt.~" and a suffix, so it lies in the same
// directory as the file and can be found again by its prefix.
constexpr const char* kTemporaryMark = ".~";  // between a file's name and a temporary's suffix

// The directory part of a host path with its slash: "/srv/" of "/srv/file".
std::string DirectoryOf(const std::string& hostPath) {
  // A path without a slash gives an empty string, so the result can be put before a name as it is;
  // the callers that list the directory turn it into ".".
  size_t slash = hostPath.rfind('/');
  return slash == std::string::npos ? std::string() : hostPath.substr(0, slash + 1);
}

uint16_t WriteAll(HostFiles& host, int handle, std::string_view text) {
  // An empty view may carry a null data pointer, so it is answered here without a host call.
  if (text.empty()) return error::kNone;
  return FromHostErrno(
      host.Write(handle, reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Both names of a rename, resolved: 17 across drives, 2 without the source, else the error of
// resolving either.
uint16_t ResolveRename(Drives& drives, std::string_view from, std::string_view to,
                       ResolvedPath& source, ResolvedPath& target) {
  // Compared before anything is resolved, so names on two drives give 17 even when the source is
  // missing.
  if (drives.DriveOf(from) != drives.DriveOf(to)) return error::kNotSameDevice;
  source = drives.Resolve(from);
  if (source.error != 0) return source.error;
  if (!source.exists) return error::kFileNotFound;
  // Whether the target exists is left to the caller: Rename refuses an existing one, RenameOver
  // replaces it.
  target = drives.Resolve(to);
  return target.error;
}

// After a resolved rename a missing entry can only be the target's directory, gone meanwhile.
uint16_t FromRenameErrno(int err) {
  return err == ENOENT ? error::kPathNotFound : FromHostErrno(err);
}

}  // namespace

// ---- TextFile ----

TextFile::~TextFile() {
  // The result of this close is lost, so a writer that must know whether closing succeeded calls
  // Close itself.
  if (IsOpen()) fs.host.Close(handle);
}

uint16_t TextFile::Open(std::string_view path, HostFiles::Mode mode, bool forWriting) {
  if (IsOpen()) Close();
  // Close leaves this field alone, so it is cleared here. Otherwise a CR LF still owed after an
  // Append that wrote nothing would go in front of the first text of the next file.
  pendingLineEnd = {};
  uint16_t code = fs.OpenFile(path, mode, handle);
  if (code != 0) return code;
  writing = forWriting;
  buffer.clear();
  bufferPos = 0;
  atEnd = false;
  return error::kNone;
}

uint16_t TextFile::Reset(std::string_view path) {
  return Open(path, HostFiles::Mode::kRead, false);
}

uint16_t TextFile::Rewrite(std::string_view path) {
  return Open(path, HostFiles::Mode::kCreate, true);
}

// The handle opened here must allow reading as well as writing, because the last byte of the old
// text is read through it to learn what line end is missing.
uint16_t TextFile::Append(std::string_view path) {
  uint16_t code = Open(path, HostFiles::Mode::kAppend, true);
  if (code != 0) return code;
  // Held until Close: the last byte looked at below stays the last one, and a write cut back
  // after a failure cuts back nothing that another node appended meanwhile.
  code = FromHostErrno(fs.host.Lock(handle, true));
  int64_t size = 0;
  if (code == 0) code = FromHostErrno(fs.host.Size(handle, size));
  // An empty file skips the read below and keeps this value, so it counts as ended and owes no
  // line end.
  uint8_t last = '\n';
  if (code == 0 && size > 0) code = ReadByteAt(size - 1, last);
  // A Ctrl-Z that ends the old text would hide everything appended after it.
  if (code == 0 && last == kCtrlZ) {
    // The size is lowered in the same step that cuts the file. "ab", CR, LF, Ctrl-Z is 5 bytes: it
    // is cut to 4, and the byte at offset 3 is the LF, so nothing is owed. A file of a single
    // Ctrl-Z becomes empty and keeps the LF set on the next line.
    code = FromHostErrno(fs.host.Truncate(handle, --size));
    last = '\n';
    if (code == 0 && size > 0) code = ReadByteAt(size - 1, last);
  }
  // "abc" owes CR LF, "abc" with a lone CR owes just the LF, and a text ending in LF owes nothing.
  // It is written along with the first text, so an Append that is closed without a write adds no
  // line end. The view points at literals, which outlive the object.
  pendingLineEnd = last == '\n' ? "" : last == '\r' ? "\n" : "\r\n";
  if (code != 0) {
    // Closing gives up the lock too, and the handle of -1 makes later writes answer that the file
    // is not open.
    fs.host.Close(handle);
    handle = -1;
  }
  return code;
}

uint16_t TextFile::ReadByteAt(int64_t offset, uint8_t& byte) {
  size_t got = 0;
  uint16_t code = FromHostErrno(fs.host.Seek(handle, offset));
  if (code == 0) code = FromHostErrno(fs.host.Read(handle, &byte, 1, got));
  // A byte that was counted by Size but cannot be read any more is an error, not a line end to
  // guess at.
  if (code == 0 && got != 1) code = error::kReadPastEnd;
  return code;
}

uint16_t TextFile::WriteWhole(std::string_view text) {
  std::string out(pendingLineEnd);
  out += text;
  // Judged after the owed line end is added: an empty text on an appended file that still owes CR
  // LF does write those two bytes.
  if (out.empty()) return error::kNone;
  // The size before the write is also where the write begins, since files opened for writing here
  // are written at their end. That makes it the length to cut back to.
  int64_t start = 0;
  uint16_t code = FromHostErrno(fs.host.Size(handle, start));
  if (code != 0) return code;
  code = WriteAll(fs.host, handle, out);
  if (code != 0) {
    // The result of the cut is dropped, so the caller learns why the write failed.
    fs.host.Truncate(handle, start);
    return code;
  }
  // Cleared after a successful write, so a write tried again after a failure still begins with the
  // owed line end.
  pendingLineEnd = {};
  return error::kNone;
}

uint16_t TextFile::Fill() {
  // Unread bytes come first, and once the end is reached the host is not asked again: what others
  // append later is seen after a new Open.
  if (bufferPos < buffer.size() || atEnd) return error::kNone;
  buffer.resize(kReadChunk);
  size_t got = 0;
  int err = fs.host.Read(handle, buffer.data(), buffer.size(), got);
  // The buffer shrinks to the bytes that arrived. After a failed read it is empty and atEnd stays
  // false, so the next call reads again.
  buffer.resize(err == 0 ? got : 0);
  bufferPos = 0;
  if (err != 0) return FromHostErrno(err);
  // A short read is not yet the end; a read of no bytes is.
  if (got == 0) atEnd = true;
  return error::kNone;
}

int TextFile::Peek(uint16_t& code) {
  code = Fill();
  if (code != 0 || bufferPos >= buffer.size()) return -1;
  uint8_t c = buffer[bufferPos];
  if (c == kCtrlZ) {
    // Both steps are needed: dropping the buffer hides the bytes behind the Ctrl-Z, and atEnd
    // keeps Fill from reading more. Each later Peek then answers -1 again.
    atEnd = true;
    buffer.clear();
    bufferPos = 0;
    return -1;
  }
  return c;
}

uint16_t TextFile::ReadLine(std::string& line, size_t maxLength) {
  fs.AtCall();
  line.clear();
  if (!IsOpen()) return error::kFileNotOpen;
  if (writing) return error::kFileNotOpenForInput;
  uint16_t code = 0;
  for (;;) {
    int c = Peek(code);
    // At the end of the text code is 0 and line keeps what was gathered, which is how a last line
    // without a line end is returned. After a failed read line holds the part before the failure,
    // so the code must be looked at first.
    if (c < 0) return code;
    ++bufferPos;
    if (c == '\n') return error::kNone;
    if (c == '\r') {
      // CR LF ends the line; a CR just before the end of the text does too. A CR alone
      // inside a line is kept as it stands.
      int next = Peek(code);
      if (code != 0) return code;
      if (next < 0) return error::kNone;
      if (next == '\n') {
        ++bufferPos;
        return error::kNone;
      }
    }
    // Bytes beyond the limit are still taken: with maxLength 3, "abcdef" and CR LF gives "abc",
    // and the next call starts on the following line. A CR inside a line arrives here too and
    // counts towards the limit.
    if (line.size() < maxLength) line += static_cast<char>(c);
  }
}

bool TextFile::Eof() {
  fs.AtCall();
  uint16_t code = 0;
  return Eof(code);
}

bool TextFile::Eof(uint16_t& code) {
  code = error::kNone;
  // Answering true for a file that cannot be read lets a loop that runs until Eof finish. A failed
  // read below answers true as well, and code tells it from a real end.
  if (!IsOpen() || writing) return true;
  return Peek(code) < 0;
}

uint16_t TextFile::ReadChar(uint8_t& c) {
  fs.AtCall();
  // Set before the checks, so the caller finds Ctrl-Z in c after an error as well as at the end of
  // the text.
  c = kCtrlZ;
  if (!IsOpen()) return error::kFileNotOpen;
  if (writing) return error::kFileNotOpenForInput;
  uint16_t code = 0;
  const int next = Peek(code);
  if (next < 0) return code;
  ++bufferPos;
  c = static_cast<uint8_t>(next);
  return error::kNone;
}

uint16_t TextFile::Write(std::string_view text) {
  fs.AtCall();
  if (!IsOpen()) return error::kFileNotOpen;
  if (!writing) return error::kFileNotOpenForOutput;
  return WriteWhole(text);
}

uint16_t TextFile::WriteLine(std::string_view text) {
  fs.AtCall();
  if (!IsOpen()) return error::kFileNotOpen;
  if (!writing) return error::kFileNotOpenForOutput;
  // One write for the whole line, so lines that several nodes append never interleave.
  std::string out(text);
  out += "\r\n";
  return WriteWhole(out);
}

uint16_t TextFile::Close() {
  if (!IsOpen()) return error::kFileNotOpen;
  int err = fs.host.Close(handle);
  // The handle is given up even when closing failed, so the destructor does not close the same
  // number a second time.
  handle = -1;
  writing = false;
  buffer.clear();
  bufferPos = 0;
  atEnd = false;
  return FromHostErrno(err);
}

// ---- RecordFile ----

RecordFile::~RecordFile() {
  if (IsOpen()) fs.host.Close(handle);
}

uint16_t RecordFile::Reset(std::string_view path) {
  if (IsOpen()) Close();
  // Opening starts at record 0; when it fails, OpenFile has set the handle to -1 and the file
  // counts as closed.
  position = 0;
  return fs.OpenFile(path, HostFiles::Mode::kReadWrite, handle);
}

uint16_t RecordFile::Rewrite(std::string_view path) {
  if (IsOpen()) Close();
  position = 0;
  return fs.OpenFile(path, HostFiles::Mode::kCreate, handle);
}

uint16_t RecordFile::Seek(uint32_t record) {
  if (!IsOpen()) return error::kFileNotOpen;
  // No host call is made: Read and Write work out the byte offset from this number when they run.
  position = record;
  return error::kNone;
}

uint16_t RecordFile::Read(std::span<uint8_t> record) {
  fs.AtCall();
  if (!IsOpen()) return error::kFileNotOpen;
  // Read into a buffer of its own first, so the caller's record stays untouched when the file
  // holds less than a whole record.
  std::vector<uint8_t> data(recordSize);
  // The record's place is kept here, not in the host handle: every write seeks to its own.
  size_t got = 0;
  const uint16_t code = FromHostErrno(fs.host.ReadAt(
      handle, static_cast<int64_t>(position) * recordSize, data.data(), data.size(), got));
  if (code != 0) return code;
  // With records of 128 bytes, a file of 300 holds records 0 and 1. Record 2 starts at 256 and has
  // just 44 bytes, so it gives 100, and the position stays where it was.
  if (got < recordSize || recordSize == 0) return error::kReadPastEnd;
  // A shorter span gets the beginning of the record; a longer one keeps its own bytes after it.
  std::copy_n(data.begin(), std::min(record.size(), data.size()), record.begin());
  ++position;
  return error::kNone;
}

uint16_t RecordFile::Write(std::span<const uint8_t> record) {
  fs.AtCall();
  if (!IsOpen()) return error::kFileNotOpen;
  // Starts as zeros, so a record shorter than recordSize is padded and a full record is written
  // each time.
  std::vector<uint8_t> data(recordSize, 0);
  std::copy_n(record.begin(), std::min(record.size(), data.size()), data.begin());
  // Widened before multiplying: record 70,000,000 of 128 bytes lies at 8,960,000,000, which does
  // not fit in 32 bits.
  const int64_t offset = static_cast<int64_t>(position) * recordSize;
  // What the record's place holds now, to put back should the write fail halfway.
  int64_t size = 0;
  uint16_t code = FromHostErrno(fs.host.Size(handle, size));
  // The part of the record's place that lies inside the file. With 128 byte records and a file of
  // 300 bytes, record 0 has 128 old bytes, record 2 has 44, and record 5 at offset 640 has none
  // because the negative difference is raised to 0.
  std::vector<uint8_t> old(
      static_cast<size_t>(std::clamp<int64_t>(size - offset, 0, recordSize)));
  size_t got = 0;
  if (code == 0) code = FromHostErrno(fs.host.Seek(handle, offset));
  if (code == 0 && !old.empty()) code = FromHostErrno(fs.host.Read(handle, old.data(), old.size(), got));
  // Reading the old bytes moved the handle, so it goes back to the start of the record before
  // writing.
  if (code == 0) code = FromHostErrno(fs.host.Seek(handle, offset));
  if (code != 0) return code;
  if (!data.empty()) code = FromHostErrno(fs.host.Write(handle, data.data(), data.size()));
  if (code != 0) {
    // First the old bytes go back, then a file that may have grown is cut to its former size. For
    // record 2 in a file of 300 bytes that is 44 bytes restored at 256 and a cut to 300. The first
    // error is the one answered.
    if (got > 0 && fs.host.Seek(handle, offset) == 0) fs.host.Write(handle, old.data(), got);
    if (offset + recordSize > size) fs.host.Truncate(handle, size);
    return code;
  }
  // Moves on after a full write alone, so a caller that repeats a failed write hits the same
  // record.
  ++position;
  return error::kNone;
}

uint16_t RecordFile::FileSize(uint32_t& records) {
  fs.AtCall();
  records = 0;
  if (!IsOpen()) return error::kFileNotOpen;
  int64_t size = 0;
  uint16_t code = FromHostErrno(fs.host.Size(handle, size));
  // The division drops an incomplete record at the end: 300 bytes of 128 byte records count as 2.
  // A record size of 0 answers 0 records.
  if (code == 0 && recordSize > 0) records = static_cast<uint32_t>(size / recordSize);
  return code;
}

uint16_t RecordFile::LockExclusive() {
  if (!IsOpen()) return error::kFileNotOpen;
  // Read and Write take no lock themselves, so the caller holds this one from before the read
  // until after the write that depends on it.
  return FromHostErrno(fs.host.Lock(handle, true));
}

uint16_t RecordFile::Unlock() {
  if (!IsOpen()) return error::kFileNotOpen;
  return FromHostErrno(fs.host.Unlock(handle));
}

uint16_t RecordFile::Close() {
  if (!IsOpen()) return error::kFileNotOpen;
  int err = fs.host.Close(handle);  // closing drops the advisory lock as well
  handle = -1;
  position = 0;
  return FromHostErrno(err);
}

// ---- ExclusiveLock ----

ExclusiveLock::ExclusiveLock(FileSystem& fs, std::string_view lockPath) : fs(fs) {
  // The existing file is tried first because create mode truncates, which would wipe the note an
  // earlier holder left. Nothing is thrown for a failed open or lock, so the owner must look at
  // error before relying on the lock.
  error = fs.OpenFile(lockPath, HostFiles::Mode::kReadWrite, handle);
  if (error == error::kFileNotFound) {
    // Created when missing; a node that creates it at the same moment truncates the same empty
    // file, and the lock lives on the file, not on its content.
    error = fs.OpenFile(lockPath, HostFiles::Mode::kCreate, handle);
  }
  if (error != 0) return;
  error = FromHostErrno(fs.host.Lock(handle, true));
  if (error != 0) {
    // Without the lock the file is not kept open. A handle of 0 or more therefore means the lock
    // is held, which the notes and the destructor build on.
    fs.host.Close(handle);
    handle = -1;
  }
}

uint16_t ExclusiveLock::ReadNote(std::string& note) {
  note.clear();
  if (handle < 0) return error::kFileNotOpen;
  int64_t size = 0;
  uint16_t code = FromHostErrno(fs.host.Size(handle, size));
  if (code != 0 || size <= 0) return code;
  // At most 4096 bytes are taken, so the size of the lock file does not decide how much memory is
  // used.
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
  // Emptied first so that a shorter note keeps no tail of a longer one. Cutting does not move the
  // handle, so the seek must follow, or a write after ReadNote would start behind a gap.
  uint16_t code = FromHostErrno(fs.host.Truncate(handle, 0));
  if (code == 0) code = FromHostErrno(fs.host.Seek(handle, 0));
  if (code == 0) code = WriteAll(fs.host, handle, note);
  if (code == 0) code = FromHostErrno(fs.host.Sync(handle));
  return code;
}

ExclusiveLock::~ExclusiveLock() {
  if (handle < 0) return;
  fs.host.Unlock(handle);
  fs.host.Close(handle);
}

// ---- FileSystem ----

uint16_t FileSystem::OpenFile(std::string_view path, HostFiles::Mode mode, int& handle) {
  AtCall();
  // Set before anything can fail, because callers judge by the handle whether they have a file
  // open.
  handle = -1;
  uint16_t code = error::kNone;
  // Creating takes the full resolution, since a file made at a merely likely path could end up
  // beside an existing one whose name differs in case.
  if (mode != HostFiles::Mode::kCreate && OpenLikely(path, mode, handle, code)) return code;
  ResolvedPath resolved = drives.Resolve(path);
  if (resolved.error != 0) return resolved.error;
  if (!resolved.exists && mode != HostFiles::Mode::kCreate) return error::kFileNotFound;
  int err = host.Open(resolved.hostPath, mode, handle);
  if (err != 0) {
    handle = -1;
    return FromHostErrno(err);
  }
  return error::kNone;
}

bool FileSystem::OpenLikely(std::string_view path, HostFiles::Mode mode, int& handle,
                            uint16_t& code) {
  const std::optional<std::string> likely = drives.Likely(path);
  if (!likely) return false;
  const int err = host.Open(*likely, mode, handle);
  // True means the matter is settled, not that a file is open: here code keeps the 0 set by
  // OpenFile, and further down it carries the error.
  if (err == 0) return true;
  handle = -1;
  // Only a name missing on the way can mean that another case of it was meant; any other
  // refusal is the one the file itself gives.
  if (err == ENOENT || err == ENOTDIR || err == ELOOP) return false;
  code = FromHostErrno(err);
  return true;
}

bool FileSystem::Present(std::string_view path) {
  int handle = -1;
  // Every failure counts as not present, also a refusal to open; Look is the one that tells these
  // apart.
  if (OpenFile(path, HostFiles::Mode::kRead, handle) != 0) return false;
  host.Close(handle);
  return true;
}

uint16_t FileSystem::Look(std::string_view path, bool& present) {
  present = false;
  int handle = -1;
  const uint16_t code = OpenFile(path, HostFiles::Mode::kRead, handle);
  if (code == error::kFileNotFound || code == error::kPathNotFound) return error::kNone;
  if (code != error::kNone) return code;
  // Set before closing, so a failed close answers an error while present is still true.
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
  // The check above cannot cover a file that appears after it, so the host step itself must refuse
  // to replace.
  return FromRenameErrno(host.RenameNoReplace(source.hostPath, target.hostPath));
}

uint16_t FileSystem::RenameOver(std::string_view from, std::string_view to) {
  AtCall();
  ResolvedPath source;
  ResolvedPath target;
  uint16_t code = ResolveRename(drives, from, to, source, target);
  if (code != 0) return code;
  // Both names resolve to one file, for instance when they differ in case alone, so there is
  // nothing to rename and its spelling stays.
  if (target.hostPath == source.hostPath) return error::kNone;
  return FromRenameErrno(host.RenameOver(source.hostPath, target.hostPath));
}

uint16_t FileSystem::MakeDirectory(std::string_view path) {
  AtCall();
  ResolvedPath resolved = drives.Resolve(path);
  if (resolved.error != 0) return resolved.error;
  if (resolved.exists) return error::kAccessDenied;
  int err = host.MakeDirectory(resolved.hostPath);
  if (err == ENOENT) return error::kPathNotFound;
  return FromHostErrno(err);
}

uint16_t FileSystem::ReplaceAtomically(std::string_view path, std::string_view content) {
  AtCall();
  std::string target;
  const uint16_t code = ResolveTarget(path, target);
  return code != 0 ? code : WriteHostFile(target, content);
}

uint16_t FileSystem::CreateIfAbsent(std::string_view path, std::string_view content) {
  AtCall();
  // This merely saves the work of writing. Whether the file is created is decided by the rename
  // below, which also covers a file that is there but cannot be read.
  if (Present(path)) return error::kNone;
  std::string target;
  uint16_t code = ResolveTarget(path, target);
  if (code != 0) return code;
  // Written in full under a name of its own, then given its name by a rename that never
  // replaces: a reader never sees it half written, and a file that is there stays as it is.
  const std::string temporary = target + kTemporaryMark + host.UniqueSuffix();
  code = WriteTemporary(temporary, content);
  if (code != 0) return code;
  const int err = host.RenameNoReplace(temporary, target);
  if (err != 0) host.Remove(temporary);
  // Another writer was first: its content stays, this one is dropped, and the caller still gets 0
  // because the file exists.
  if (err == EEXIST) return error::kNone;
  // Flushing the file did not cover its new name, which is an entry in the directory.
  if (err == 0) return FromHostErrno(host.SyncDirectory(DirectoryOf(target)));
  return FromRenameErrno(err);
}

uint16_t FileSystem::WriteTemporary(const std::string& temporary, std::string_view content) {
  int handle = -1;
  int err = host.Open(temporary, HostFiles::Mode::kCreate, handle);
  if (err != 0) return err == ENOENT ? error::kPathNotFound : FromHostErrno(err);
  uint16_t code = WriteAll(host, handle, content);
  // Flushed before the caller renames it, so the final name does not come to stand for content
  // that has not reached the disk.
  if (code == 0) code = FromHostErrno(host.Sync(handle));
  // Closed whatever happened before; its error counts when there was no earlier one, since a late
  // write failure can show up here.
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
    // A link to a file that does not exist yet ends here as well, with the missing file as the
    // target, so that file is created and the link stays.
    if (err == EINVAL || err == ENOENT) return error::kNone;  // a plain file, or none yet
    if (err != 0) return FromHostErrno(err);
    // A relative link is read from the directory of the link: "/srv/a" naming "data/b" becomes
    // "/srv/data/b". An absolute one replaces the whole path.
    hostPath = next.empty() || next[0] == '/' ? next : DirectoryOf(hostPath) + next;
  }
  return error::kPathNotFound;
}

uint16_t FileSystem::WriteHostFile(const std::string& hostPath, std::string_view content) {
  // The last point where the program may be ended by a throw: from here until the rename there is
  // no further AtCall, so no temporary is left behind that way.
  AtCall();
  const std::string temporary = hostPath + kTemporaryMark + host.UniqueSuffix();
  uint16_t code = WriteTemporary(temporary, content);
  if (code != 0) return code;
  // Not a call of its own: once the new content is written, it goes into place.
  code = RenameOverAndSync(temporary, hostPath);
  if (code != 0) {
    host.Remove(temporary);
    return code;
  }
  RemoveAbandonedTemporaries(hostPath);
  return code;
}

void FileSystem::RemoveAbandonedTemporaries(const std::string& hostPath) {
  const std::string dir = DirectoryOf(hostPath);
  const std::string prefix = hostPath.substr(dir.size()) + kTemporaryMark;
  std::vector<HostEntry> entries;
  // Tidying up is no part of the result: when the directory cannot be listed, the leftovers stay
  // until a later write of this file.
  if (host.List(dir.empty() ? "." : dir, entries) != 0) return;
  for (const HostEntry& entry : entries) {
    if (entry.isDirectory || entry.name.compare(0, prefix.size(), prefix) != 0) continue;
    // The suffix that followed the mark goes back to the host to ask about its writer, so the
    // temporary of a writer still at work is left alone.
    if (host.WriterGone(entry.name.substr(prefix.size()))) host.Remove(dir + entry.name);
  }
}

uint16_t FileSystem::ReadHostFile(const std::string& hostPath, std::string& content) {
  AtCall();
  content.clear();
  int handle = -1;
  int err = host.Open(hostPath, HostFiles::Mode::kRead, handle);
  if (err != 0) return FromHostErrno(err);
  uint8_t chunk[kReadChunk];
  size_t got = 0;
  do {
    err = host.Read(handle, chunk, sizeof chunk, got);
    if (err == 0) content.append(reinterpret_cast<const char*>(chunk), got);
  } while (err == 0 && got == sizeof chunk);
  const int closeErr = host.Close(handle);
  return FromHostErrno(err != 0 ? err : closeErr);
}

uint16_t FileSystem::RenameHostOver(const std::string& from, const std::string& to) {
  AtCall();
  return RenameOverAndSync(from, to);
}

// Kept apart from RenameHostOver because it makes no AtCall, so WriteHostFile can use it between
// writing the temporary and putting it in place.
uint16_t FileSystem::RenameOverAndSync(const std::string& from, const std::string& to) {
  uint16_t code = FromRenameErrno(host.RenameOver(from, to));
  if (code == 0) code = FromHostErrno(host.SyncDirectory(DirectoryOf(to)));
  return code;
}

uint16_t FileSystem::HostFileExists(const std::string& hostPath, bool& exists) {
  AtCall();
  exists = false;
  bool isDirectory = false;
  const int err = host.Stat(hostPath, isDirectory);
  // A missing entry is a valid answer, and so is a directory, which gives false with code 0.
  if (err == ENOENT) return error::kNone;
  if (err != 0) return FromHostErrno(err);
  exists = !isDirectory;
  return error::kNone;
}

uint16_t FileSystem::RemoveHostFile(const std::string& hostPath) {
  AtCall();
  return FromHostErrno(host.Remove(hostPath));
}

void FileSystem::RemoveLeftTemporaries(const std::string& hostPath) {
  const std::string dir = DirectoryOf(hostPath);
  const std::string prefix = hostPath.substr(dir.size()) + kTemporaryMark;
  std::vector<HostEntry> entries;
  if (host.List(dir.empty() ? "." : dir, entries) != 0) return;
  for (const HostEntry& entry : entries) {
    if (!entry.isDirectory && entry.name.compare(0, prefix.size(), prefix) == 0) {
      // Removed without asking whether the writer is gone, unlike RemoveAbandonedTemporaries, so
      // the caller must hold the lock under which this file is written.
      host.Remove(dir + entry.name);
    }
  }
}

uint16_t FileSystem::ReplaceLinesAtomically(std::string_view path,
                                            const std::vector<std::string>& lines) {
  // The lines "a" and "b" become 6 bytes with a CR LF after each; an empty list makes an empty
  // file.
  std::string content;
  for (const std::string& line : lines) {
    content += line;
    content += "\r\n";
  }
  return ReplaceAtomically(path, content);
}

}  // namespace korva::dos
