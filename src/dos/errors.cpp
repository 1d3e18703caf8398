// src/dos/errors.cpp: host errno values as DOS error codes.
#include "dos/errors.h"

#include <cerrno>

namespace korva::dos {

uint16_t FromHostErrno(int hostErrno) {
  switch (hostErrno) {
    case 0:
      return error::kNone;
    case ENOENT:
      return error::kFileNotFound;  // callers that know a directory is missing say 3
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return error::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return error::kTooManyOpenFiles;
    case EBADF:
      return error::kInvalidHandle;
    case EXDEV:
      return error::kNotSameDevice;
    case ENOSPC:
    case EIO:
    case EFBIG:
    case EDQUOT:
      return error::kDiskWrite;
    default:
      // EACCES, EPERM, EEXIST, EISDIR, EROFS, ETXTBSY, EBUSY and whatever else the host may
      // refuse with: DOS had one answer for a refusal.
      return error::kAccessDenied;
  }
}

}  // namespace korva::dos
