// src/dos/text_file.cpp: text files line by line, with DOS error codes.
#include "dos/text_file.h"

#include "dos/errors.h"
#include "dos/file_system.h"

namespace korva::dos {

namespace {

constexpr uint8_t kCtrlZ = 0x1A;  // the end of a DOS text file
constexpr size_t kReadChunk = 4096;

}  // namespace

TextFile::~TextFile() {
  if (IsOpen()) fs.host.Close(handle);
}

uint16_t TextFile::Open(std::string_view path, HostFiles::Mode mode, bool forWriting) {
  if (IsOpen()) Close();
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

uint16_t TextFile::Append(std::string_view path) {
  uint16_t code = Open(path, HostFiles::Mode::kAppend, true);
  if (code != 0) return code;
  // Held until Close: the last byte looked at below stays the last one, and a write cut back
  // after a failure cuts back nothing that another node appended meanwhile.
  code = FromHostErrno(fs.host.Lock(handle, true));
  int64_t size = 0;
  if (code == 0) code = FromHostErrno(fs.host.Size(handle, size));
  uint8_t last = '\n';
  if (code == 0 && size > 0) code = ReadByteAt(size - 1, last);
  // A Ctrl-Z that ends the old text would hide everything appended after it.
  if (code == 0 && last == kCtrlZ) {
    code = FromHostErrno(fs.host.Truncate(handle, --size));
    last = '\n';
    if (code == 0 && size > 0) code = ReadByteAt(size - 1, last);
  }
  pendingLineEnd = last == '\n' ? "" : last == '\r' ? "\n" : "\r\n";
  if (code != 0) {
    fs.host.Close(handle);
    handle = -1;
  }
  return code;
}

uint16_t TextFile::ReadByteAt(int64_t offset, uint8_t& byte) {
  size_t got = 0;
  uint16_t code = FromHostErrno(fs.host.Seek(handle, offset));
  if (code == 0) code = FromHostErrno(fs.host.Read(handle, &byte, 1, got));
  if (code == 0 && got != 1) code = error::kReadPastEnd;
  return code;
}

uint16_t TextFile::WriteWhole(std::string_view text) {
  std::string out(pendingLineEnd);
  out += text;
  if (out.empty()) return error::kNone;
  int64_t start = 0;
  uint16_t code = FromHostErrno(fs.host.Size(handle, start));
  if (code != 0) return code;
  code = fs.WriteAll(handle, out);
  if (code != 0) {
    fs.host.Truncate(handle, start);
    return code;
  }
  pendingLineEnd = {};
  return error::kNone;
}

uint16_t TextFile::Fill() {
  if (bufferPos < buffer.size() || atEnd) return error::kNone;
  buffer.resize(kReadChunk);
  size_t got = 0;
  int err = fs.host.Read(handle, buffer.data(), buffer.size(), got);
  buffer.resize(err == 0 ? got : 0);
  bufferPos = 0;
  if (err != 0) return FromHostErrno(err);
  if (got == 0) atEnd = true;
  return error::kNone;
}

int TextFile::Peek(uint16_t& code) {
  code = Fill();
  if (code != 0 || bufferPos >= buffer.size()) return -1;
  uint8_t c = buffer[bufferPos];
  if (c == kCtrlZ) {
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
  if (!IsOpen() || writing) return true;
  return Peek(code) < 0;
}

uint16_t TextFile::ReadChar(uint8_t& c) {
  fs.AtCall();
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
  handle = -1;
  writing = false;
  buffer.clear();
  bufferPos = 0;
  atEnd = false;
  return FromHostErrno(err);
}

}  // namespace korva::dos
