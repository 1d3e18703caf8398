// src/dos/record_file.cpp: files of fixed-size records, with DOS error codes.
#include "dos/record_file.h"

#include <algorithm>
#include <vector>

#include "dos/errors.h"
#include "dos/file_system.h"

namespace korva::dos {

RecordFile::~RecordFile() {
  // A destructor has no way to answer an error, so a caller that needs the result of closing calls
  // Close itself.
  if (IsOpen()) fs.host.Close(handle);
}

uint16_t RecordFile::Reset(std::string_view path) {
  if (IsOpen()) Close();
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
  // Only the number is stored; the host is not asked until the next Read or Write, which works out
  // the offset from it.
  position = record;
  return error::kNone;
}

uint16_t RecordFile::Read(std::span<uint8_t> record) {
  fs.AtCall();
  if (!IsOpen()) return error::kFileNotOpen;
  std::vector<uint8_t> data(recordSize);
  // The record's place is kept here, not in the host handle: every write seeks to its own.
  size_t got = 0;
  // Widened to 64 bits before multiplying: record 40000000 of 128 bytes starts at 5120000000,
  // beyond 32 bits.
  const uint16_t code = FromHostErrno(fs.host.ReadAt(
      handle, static_cast<int64_t>(position) * recordSize, data.data(), data.size(), got));
  if (code != 0) return code;
  // A partial last record counts as none: in a 300-byte file of 128-byte records, record 2 yields
  // 44 bytes, so the caller's buffer and the position stay as they were.
  if (got < recordSize || recordSize == 0) return error::kReadPastEnd;
  std::copy_n(data.begin(), std::min(record.size(), data.size()), record.begin());
  ++position;
  return error::kNone;
}

uint16_t RecordFile::Write(std::span<const uint8_t> record) {
  fs.AtCall();
  if (!IsOpen()) return error::kFileNotOpen;
  // A span shorter than the record is padded with zeros, and a longer one is cut off at the record
  // size.
  std::vector<uint8_t> data(recordSize, 0);
  std::copy_n(record.begin(), std::min(record.size(), data.size()), data.begin());
  const int64_t offset = static_cast<int64_t>(position) * recordSize;
  // What the record's place holds now, to put back should the write fail halfway.
  int64_t size = 0;
  uint16_t code = FromHostErrno(fs.host.Size(handle, size));
  // Only the bytes that exist can be saved: with 300 bytes and 128-byte records, record 2 has 44
  // to keep, while record 5 starts at 640 and the negative difference becomes 0.
  std::vector<uint8_t> old(
      static_cast<size_t>(std::clamp<int64_t>(size - offset, 0, recordSize)));
  size_t got = 0;
  if (code == 0) code = FromHostErrno(fs.host.Seek(handle, offset));
  if (code == 0 && !old.empty()) code = FromHostErrno(fs.host.Read(handle, old.data(), old.size(), got));
  // Reading the old bytes moved the handle on, so it goes back to the record's start before the
  // write.
  if (code == 0) code = FromHostErrno(fs.host.Seek(handle, offset));
  if (code != 0) return code;
  if (!data.empty()) code = FromHostErrno(fs.host.Write(handle, data.data(), data.size()));
  if (code != 0) {
    if (got > 0 && fs.host.Seek(handle, offset) == 0) fs.host.Write(handle, old.data(), got);
    // A record that reached past the old end may have lengthened the file, so the old size is
    // restored. Results of the undo are ignored: the caller gets the error of the write itself.
    if (offset + recordSize > size) fs.host.Truncate(handle, size);
    return code;
  }
  ++position;
  return error::kNone;
}

uint16_t RecordFile::FileSize(uint32_t& records) {
  fs.AtCall();
  records = 0;
  if (!IsOpen()) return error::kFileNotOpen;
  int64_t size = 0;
  uint16_t code = FromHostErrno(fs.host.Size(handle, size));
  // Division drops a partial last record, so 300 bytes of 128-byte records count as 2; a record
  // size of 0 answers 0 records instead of dividing by zero.
  if (code == 0 && recordSize > 0) records = static_cast<uint32_t>(size / recordSize);
  return code;
}

uint16_t RecordFile::LockExclusive() {
  if (!IsOpen()) return error::kFileNotOpen;
  return FromHostErrno(fs.host.Lock(handle, true));
}

uint16_t RecordFile::Unlock() {
  if (!IsOpen()) return error::kFileNotOpen;
  return FromHostErrno(fs.host.Unlock(handle));
}

uint16_t RecordFile::Close() {
  if (!IsOpen()) return error::kFileNotOpen;
  int err = fs.host.Close(handle);  // closing drops the advisory lock as well
  // Forgotten even when the close failed, so that neither the destructor nor a later Reset closes
  // the same handle number again.
  handle = -1;
  position = 0;
  return FromHostErrno(err);
}

}  // namespace korva::dos
