// src/dos/errors.h: the DOS error codes that file operations report.
#pragma once

#include <cstdint>

namespace korva::dos {

namespace error {
constexpr uint16_t kNone = 0;
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kTooManyOpenFiles = 4;
constexpr uint16_t kAccessDenied = 5;  // also: the target of a rename exists
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kInvalidDrive = 15;
constexpr uint16_t kNotSameDevice = 17;
constexpr uint16_t kReadPastEnd = 100;
constexpr uint16_t kDiskWrite = 101;  // disk full or write error
constexpr uint16_t kFileNotOpen = 103;
constexpr uint16_t kFileNotOpenForInput = 104;   // a text file open for writing was read
constexpr uint16_t kFileNotOpenForOutput = 105;  // a text file open for reading was written

// The codes of an open that found no file there: neither it nor a directory on its way.
constexpr bool NotThere(uint16_t code) { return code == kFileNotFound || code == kPathNotFound; }
}  // namespace error

// A host errno value as the DOS code that stands for it.
uint16_t FromHostErrno(int hostErrno);

}  // namespace korva::dos
