// src/dos/record_file.h: a DOS file of fixed-size records, read and written in place, locked
// for a read-change-write. Every operation answers a DOS error code.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace korva::dos {

class FileSystem;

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

}  // namespace korva::dos
