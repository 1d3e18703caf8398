// src/dos/files.h: files with DOS error codes, each opened for one operation and closed at once
// by its user: text files line by line with CR LF, record files of a fixed record size, and the
// directory operations. Every operation answers a DOS error code, 0 for success.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dos/drives.h"
#include "dos/host_files.h"

namespace korva::dos {

class FileSystem;

// A text file: read line by line or written line by line, lines ended by CR LF.
class TextFile {
 public:
  explicit TextFile(FileSystem& fs) : fs(fs) {}
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  uint16_t Reset(std::string_view path);    // open for reading; 2 or 3 when missing
  uint16_t Rewrite(std::string_view path);  // create anew (truncating), for writing
  // Opens an existing file for writing at its end, under an exclusive advisory lock on it until
  // Close, so that appenders on other nodes take turns. A last line without its line end (the
  // reader counts it as a line) is ended first, so what is appended starts on a line of its own.
  uint16_t Append(std::string_view path);

  // Reading: a line ends at CR LF, LF or the end of the file (a last line without CR LF still
  // counts; a CR LF at the very end makes no further empty line). A line longer than maxLength
  // is cut and the rest of it skipped. At the end of the file: an empty line, code 0, Eof true.
  uint16_t ReadLine(std::string& line, size_t maxLength = 255);
  bool Eof();
  // Reading byte by byte, line ends included. At the end of the text: Ctrl-Z, code 0, as DOS
  // reads past the end of a text.
  uint16_t ReadChar(uint8_t& c);
  // Eof that also answers the code of a read that failed while looking ahead.
  bool Eof(uint16_t& code);

  uint16_t Write(std::string_view text);
  uint16_t WriteLine(std::string_view text);  // text then CR LF

  uint16_t Close();  // 103 when not open
  bool IsOpen() const { return handle >= 0; }

 private:
  uint16_t Fill();
  // The next byte without taking it; -1 at the end of the text (the end of the file or a
  // Ctrl-Z), with code set when reading failed.
  int Peek(uint16_t& code);
  uint16_t Open(std::string_view path, HostFiles::Mode mode, bool forWriting);
  uint16_t ReadByteAt(int64_t offset, uint8_t& byte);
  // Writes the line end still owed, then the text, in one write; a write that fails is cut
  // back to where it started, so the file never keeps half of it.
  uint16_t WriteWhole(std::string_view text);

  FileSystem& fs;
  int handle = -1;
  bool writing = false;
  std::vector<uint8_t> buffer;
  size_t bufferPos = 0;
  bool atEnd = false;
  std::string_view pendingLineEnd;  // what the appended-to text still lacks of its line end
};

// A file of records of one fixed size, numbered from 0.
class RecordFile {
 public:
  RecordFile(FileSystem& fs, uint16_t recordSize) : fs(fs), recordSize(recordSize) {}
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  uint16_t Reset(std::string_view path);    // open an existing file for reading and writing
  uint16_t Rewrite(std::string_view path);  // create anew
  uint16_t Seek(uint32_t record);           // past the end is allowed; reading there gives 100
  uint16_t Read(std::span<uint8_t> record);  // one record; 100 when there is no whole record
  uint16_t Write(std::span<const uint8_t> record);
  uint16_t FileSize(uint32_t& records);     // whole records in the file
  uint32_t Position() const { return position; }

  // Advisory lock on the whole file for a read-change-write; released by Unlock or Close.
  uint16_t LockExclusive();
  uint16_t Unlock();

  uint16_t Close();
  bool IsOpen() const { return handle >= 0; }

 private:
  FileSystem& fs;
  uint16_t recordSize;
  int handle = -1;
  uint32_t position = 0;
};

// Holds an exclusive advisory lock on a lock file for as long as it lives: the way several
// nodes serialise a change that spans files (the lock file is created when missing).
class ExclusiveLock {
 public:
  ExclusiveLock(FileSystem& fs, std::string_view lockPath);
  ~ExclusiveLock();
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
  uint16_t error = 0;

  // A short note kept in the lock file, flushed to disk: what the holder has decided, for a
  // later holder to finish when this one is cut off. Empty when there is none.
  uint16_t ReadNote(std::string& note);
  uint16_t WriteNote(std::string_view note);

 private:
  FileSystem& fs;
  int handle = -1;
};

// The DOS file calls on the drives.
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
  // Writes the whole content to a temporary name beside the file and renames it over the old
  // one, so a reader sees the old file or the new one, never half of one. A symbolic link is
  // followed: the file it names is replaced and the link stays.
  uint16_t ReplaceAtomically(std::string_view path, std::string_view content);
  // The same for the lines of a text file, each ended by CR LF.
  uint16_t ReplaceLinesAtomically(std::string_view path, const std::vector<std::string>& lines);

  // Creates the file with this content unless it exists; never replaces one, not even one
  // that another node creates at the same moment (then 0 as well).
  uint16_t CreateIfAbsent(std::string_view path, std::string_view content);

  // The host file a DOS path stands for, symbolic links followed to the file they name.
  uint16_t ResolveTarget(std::string_view path, std::string& hostPath);
  // Host files, for steps that span several files. WriteHostFile replaces a file durably: the
  // content goes to a temporary name beside it, is flushed to disk, renamed over it, and the
  // directory is flushed; when any step fails the temporary is removed and the old file stays.
  uint16_t WriteHostFile(const std::string& hostPath, std::string_view content);
  uint16_t ReadHostFile(const std::string& hostPath, std::string& content);
  // Renames over the target in one step and flushes the directory.
  uint16_t RenameHostOver(const std::string& from, const std::string& to);
  // Whether a file (not a directory) is there; a failure to look is an error, not an answer.
  uint16_t HostFileExists(const std::string& hostPath, bool& exists);
  uint16_t RemoveHostFile(const std::string& hostPath);
  // Removes what a cut-off WriteHostFile of this file left: only for a file that is written
  // under a lock, where no other writer can be halfway.
  void RemoveLeftTemporaries(const std::string& hostPath);

  // Resolves a DOS path and opens it in the given mode: every mode but kCreate needs the file
  // to exist (2), a missing directory gives 3.
  uint16_t OpenFile(std::string_view path, HostFiles::Mode mode, int& handle);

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
  // Opens the path that the drives find most likely, in a mode that creates nothing: when it
  // opens, it is the file the DOS path stands for. False when it is to be resolved in full.
  bool OpenLikely(std::string_view path, HostFiles::Mode mode, int& handle, uint16_t& code);
  uint16_t RenameOverAndSync(const std::string& from, const std::string& to);
  // Writes and flushes a new file; removed again when that fails.
  uint16_t WriteTemporary(const std::string& temporary, std::string_view content);
  // Removes the temporaries of this file that a writer which is gone left behind (a process
  // killed halfway): they are never read as the file, and would otherwise stay for good.
  void RemoveAbandonedTemporaries(const std::string& hostPath);
};

}  // namespace korva::dos
