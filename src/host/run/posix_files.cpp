// src/host/run/posix_files.cpp: the host file calls behind the virtual DOS, answering errno values.
#include "host/run/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstdio>

namespace korva::host {

int PosixFiles::List(const std::string& dir, std::vector<dos::HostEntry>& entries) {
  entries.clear();
  DIR* stream = opendir(dir.c_str());
  if (stream == nullptr) return errno;
  int dirFd = dirfd(stream);
  for (;;) {
    errno = 0;
    dirent* entry = readdir(stream);
    if (entry == nullptr) break;
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isDirectory = entry->d_type == DT_DIR;
    const bool isLink = entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK;
    if (isLink) {
      struct stat info {};
      isDirectory = fstatat(dirFd, entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
    }
    entries.push_back(dos::HostEntry{name, isDirectory, isLink});
  }
  int err = errno;
  closedir(stream);
  return err;
}

int PosixFiles::Stat(const std::string& path, bool& isDirectory) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return errno;
  isDirectory = S_ISDIR(info.st_mode);
  return 0;
}

int PosixFiles::Stamp(const std::string& dir, dos::DirectoryStamp& stamp) {
  struct stat info {};
  if (stat(dir.c_str(), &info) != 0) return errno;
  auto nanos = [](const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.changedNanos = nanos(info.st_ctim);
  stamp.modifiedNanos = nanos(info.st_mtim);
  return 0;
}

int64_t PosixFiles::NowNanos() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

int PosixFiles::Open(const std::string& path, Mode mode, int& handle) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::kRead:
      flags |= O_RDONLY;
      break;
    case Mode::kReadWrite:
      flags |= O_RDWR;
      break;
    case Mode::kCreate:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
    case Mode::kAppend:
      flags |= O_RDWR | O_APPEND;  // read too: the text file looks at its last byte
      break;
    case Mode::kOpenOrCreate:
      flags |= O_RDWR | O_CREAT;
      break;
  }
  int fd;
  do {
    fd = open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  // A directory opens for reading on the host, but DOS gave no file handle for one. Opened for
  // writing, the host refuses it itself.
  struct stat info {};
  if (mode == Mode::kRead && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    close(fd);
    return EISDIR;
  }
  handle = fd;
  return 0;
}

int PosixFiles::Close(int handle) { return close(handle) == 0 ? 0 : errno; }

int PosixFiles::Read(int handle, uint8_t* buffer, size_t count, size_t& got) {
  got = 0;
  while (got < count) {
    ssize_t n = read(handle, buffer + got, count - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return 0;
}

int PosixFiles::ReadAt(int handle, int64_t offset, uint8_t* buffer, size_t count, size_t& got) {
  got = 0;
  while (got < count) {
    ssize_t n = pread(handle, buffer + got, count - got, static_cast<off_t>(offset) + got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return 0;
}

int PosixFiles::Write(int handle, const uint8_t* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = write(handle, buffer + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

int PosixFiles::Seek(int handle, int64_t offset) {
  return lseek(handle, static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
}

int PosixFiles::Size(int handle, int64_t& size) {
  struct stat info {};
  if (fstat(handle, &info) != 0) return errno;
  size = static_cast<int64_t>(info.st_size);
  return 0;
}

int PosixFiles::Truncate(int handle, int64_t size) {
  return ftruncate(handle, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int PosixFiles::Sync(int handle) {
  int result;
  do {
    result = fsync(handle);
  } while (result < 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

int PosixFiles::RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a link fails when the target exists, so nothing is lost.
  if (link(from.c_str(), to.c_str()) == 0) {
    return unlink(from.c_str()) == 0 ? 0 : errno;
  }
  if (errno != EPERM) return errno;
  // Directories cannot be linked: look first, then rename.
  struct stat info {};
  if (lstat(to.c_str(), &info) == 0) return EEXIST;
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int PosixFiles::RenameOver(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int PosixFiles::Remove(const std::string& path) {
  return unlink(path.c_str()) == 0 ? 0 : errno;
}

int PosixFiles::MakeDirectory(const std::string& path) {
  return mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
}

int PosixFiles::SyncDirectory(const std::string& path) {
  const int fd = open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int result;
  do {
    result = fsync(fd);
  } while (result < 0 && errno == EINTR);
  // Some file systems cannot flush a directory on its own; their renames are then as durable
  // as they can be made.
  const int err = result == 0 || errno == EINVAL || errno == ENOTSUP ? 0 : errno;
  close(fd);
  return err;
}

int PosixFiles::ReadLink(const std::string& path, std::string& target) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return errno;
    if (static_cast<size_t>(n) < buffer.size()) {
      target.assign(buffer.data(), static_cast<size_t>(n));
      return 0;
    }
    buffer.resize(buffer.size() * 2);
  }
}

int PosixFiles::SameFile(int handle, const std::string& path, bool& same) {
  same = false;
  struct stat open {};
  struct stat named {};
  if (fstat(handle, &open) != 0) return errno;
  if (stat(path.c_str(), &named) != 0) return errno == ENOENT ? 0 : errno;
  same = open.st_dev == named.st_dev && open.st_ino == named.st_ino;
  return 0;
}

namespace {

// The lock the nodes take: the whole file, however long it grows.
int SetWholeFileLock(int handle, short type, int command) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  int result;
  do {
    result = fcntl(handle, command, &lock);
  } while (result < 0 && errno == EINTR && command == F_SETLKW);
  return result == 0 ? 0 : errno;
}

short LockType(bool exclusive) { return exclusive ? F_WRLCK : F_RDLCK; }

}  // namespace

int PosixFiles::Lock(int handle, bool exclusive) {
  return SetWholeFileLock(handle, LockType(exclusive), F_SETLKW);
}

int PosixFiles::TryLock(int handle, bool exclusive) {
  return SetWholeFileLock(handle, LockType(exclusive), F_SETLK);
}

int PosixFiles::Unlock(int handle) { return SetWholeFileLock(handle, F_UNLCK, F_SETLK); }

std::string PosixFiles::CurrentDirectory() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    if (errno != ERANGE) return "/";
    buffer.resize(buffer.size() * 2);
  }
}

// This machine's name as it may stand in a file name: nodes on several machines can share a
// directory, and a process number says nothing about another machine's processes.
std::string PosixFiles::MachineName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  std::string kept;
  for (const char* c = name; *c != '\0' && kept.size() < 64; ++c) {
    const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                       (*c >= '0' && *c <= '9') || *c == '-' || *c == '.' || *c == '_';
    kept += plain ? *c : '_';
  }
  return kept;
}

std::string PosixFiles::UniqueSuffix() {
  return std::to_string(getpid()) + "-" + std::to_string(++counter) + "@" + machine;
}

bool PosixFiles::WriterGone(const std::string& suffix) {
  const size_t dash = suffix.find('-');
  if (dash == 0 || dash == std::string::npos || dash > 9) return false;
  if (suffix.find_first_not_of("0123456789") != dash) return false;
  // A writer on another machine is still somebody's: only its own machine could tell. A
  // suffix without a machine is one written before machines were named.
  const size_t at = suffix.find('@');
  if (at != std::string::npos && suffix.substr(at + 1) != machine) return false;
  const pid_t pid = static_cast<pid_t>(std::stol(suffix.substr(0, dash)));
  if (pid == getpid()) return true;
  // Only a process that is certainly gone: one we may not signal is still somebody's.
  return kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace korva::host
