// src/dos/text_file.h: a DOS text file, read or written line by line with CR LF, opened for
// one operation and closed at once by its user. Every operation answers a DOS error code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace korva::dos
