// tests/unit/faulty_files.h: the host file calls of the virtual DOS with faults put in. Wraps
// any HostFiles and passes every call through, numbering them from 1; the test chooses a call
// (by its number, or by what it does and on which file) that fails with a chosen errno, or at
// which the run is cut off as by a kill: that call and every later one does nothing, and the
// first one throws Killed so that no code of the run goes on after it (a close or unlock,
// which destructors make, only marks the run dead). A sweep runs a case
// once to count its calls, then once per call number with the fault there.
// A write that fails with ENOSPC is carried out as a full disk does it: what overwrites bytes
// the file has is written, and half of what would make it grow.
#pragma once

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dos/host_files.h"

namespace korva::test {

class FaultyFiles : public dos::HostFiles {
 public:
  // What each call is, for choosing one and for reading the log.
  enum class Op {
    kList, kStat, kStamp, kOpen, kClose, kRead, kWrite, kSeek, kSize, kTruncate, kSync,
    kRenameNoReplace, kRenameOver, kRemove, kMakeDirectory, kSyncDirectory, kReadLink,
    kLock, kUnlock, kSameFile,
  };
  struct Call {
    uint64_t number;
    Op op;
    std::string path;  // the file it acts on (for a handle: the path it was opened by)
  };
  // Thrown at the call that a kill cuts off.
  struct Killed {
    uint64_t number;
  };

  explicit FaultyFiles(dos::HostFiles& real) : real(real) {}

  // The nth call from now on fails with the errno, without being carried out.
  void FailAt(uint64_t n, int err) {
    failAt = calls + n;
    failErrno = err;
  }
  // Every call that the test picks fails with the errno, without being carried out.
  void FailWhen(std::function<bool(const Call&)> pick, int err) {
    failWhen = std::move(pick);
    failWhenErrno = err;
  }
  // The run is cut off at the nth call from now on: it is not carried out, nor any after it.
  void KillAt(uint64_t n) { killAt = calls + n; }
  // Back to passing everything through; the count goes on.
  void Heal() {
    failAt = killAt = 0;
    failWhen = nullptr;
    beforeCall = nullptr;
    dead = false;
  }

  uint64_t Calls() const { return calls; }
  bool Dead() const { return dead; }
  std::vector<Call> log;  // every call, when keepLog is set
  bool keepLog = false;
  // Runs before each call that is carried out, with the call: where a test puts what another
  // node does at that moment (through the real host calls, not these).
  std::function<void(const Call&)> beforeCall;
  // Flushes to the disk are counted and can fail, but are not carried out: a sweep of many
  // runs need not wait for the disk, and what a flush keeps from a power loss is not tested.
  bool flushToDisk = true;

  // Picks for FailWhen.
  static std::function<bool(const Call&)> On(Op op, std::string pathPart = {}) {
    return [op, pathPart](const Call& call) {
      return call.op == op && call.path.find(pathPart) != std::string::npos;
    };
  }

  int List(const std::string& dir, std::vector<dos::HostEntry>& entries) override {
    if (int err = Enter(Op::kList, dir)) return err;
    return real.List(dir, entries);
  }
  int Stat(const std::string& path, bool& isDirectory) override {
    if (int err = Enter(Op::kStat, path)) return err;
    return real.Stat(path, isDirectory);
  }
  int Stamp(const std::string& dir, dos::DirectoryStamp& stamp) override {
    if (int err = Enter(Op::kStamp, dir)) return err;
    return real.Stamp(dir, stamp);
  }
  int64_t NowNanos() override { return real.NowNanos(); }
  int Open(const std::string& path, Mode mode, int& handle) override {
    if (int err = Enter(Op::kOpen, path)) return err;
    const int err = real.Open(path, mode, handle);
    if (err == 0) {
      opened[handle] = path;
      position[handle] = 0;
      if (mode == Mode::kAppend) appending.insert(handle);
    }
    return err;
  }
  int Close(int handle) override {
    // Even a dead run's files are closed: the host does that for a process that dies.
    appending.erase(handle);
    if (dead) {
      opened.erase(handle);
      return real.Close(handle);
    }
    if (int err = Enter(Op::kClose, PathOf(handle))) {
      real.Close(handle);  // a failed close still gives the handle up
      opened.erase(handle);
      return err;
    }
    opened.erase(handle);
    return real.Close(handle);
  }
  int Read(int handle, uint8_t* buffer, size_t count, size_t& got) override {
    got = 0;
    if (int err = Enter(Op::kRead, PathOf(handle))) return err;
    const int err = real.Read(handle, buffer, count, got);
    position[handle] += static_cast<int64_t>(got);
    return err;
  }
  int ReadAt(int handle, int64_t offset, uint8_t* buffer, size_t count, size_t& got) override {
    got = 0;
    if (int err = Enter(Op::kRead, PathOf(handle))) return err;
    return real.ReadAt(handle, offset, buffer, count, got);
  }
  int Write(int handle, const uint8_t* buffer, size_t count) override {
    if (int err = Enter(Op::kWrite, PathOf(handle))) {
      // A disk that fills up overwrites what the file has, and takes the first part of what
      // would make it grow before it refuses the rest.
      int64_t size = 0;
      if (!dead && err == ENOSPC && real.Size(handle, size) == 0) {
        const int64_t at = appending.contains(handle) ? size : position[handle];
        const size_t inside =
            at < size ? std::min<size_t>(count, static_cast<size_t>(size - at)) : 0;
        const size_t taken = inside + (count - inside) / 2;
        if (taken > 0) real.Write(handle, buffer, taken);
        position[handle] += static_cast<int64_t>(taken);
      }
      return err;
    }
    const int err = real.Write(handle, buffer, count);
    if (err == 0) position[handle] += static_cast<int64_t>(count);
    return err;
  }
  int Seek(int handle, int64_t offset) override {
    if (int err = Enter(Op::kSeek, PathOf(handle))) return err;
    const int err = real.Seek(handle, offset);
    if (err == 0) position[handle] = offset;
    return err;
  }
  int Size(int handle, int64_t& size) override {
    if (int err = Enter(Op::kSize, PathOf(handle))) return err;
    return real.Size(handle, size);
  }
  int Truncate(int handle, int64_t size) override {
    if (int err = Enter(Op::kTruncate, PathOf(handle))) return err;
    return real.Truncate(handle, size);
  }
  int Sync(int handle) override {
    if (int err = Enter(Op::kSync, PathOf(handle))) return err;
    return flushToDisk ? real.Sync(handle) : 0;
  }
  int RenameNoReplace(const std::string& from, const std::string& to) override {
    if (int err = Enter(Op::kRenameNoReplace, from + " -> " + to)) return err;
    return real.RenameNoReplace(from, to);
  }
  int RenameOver(const std::string& from, const std::string& to) override {
    if (int err = Enter(Op::kRenameOver, from + " -> " + to)) return err;
    return real.RenameOver(from, to);
  }
  int Remove(const std::string& path) override {
    if (int err = Enter(Op::kRemove, path)) return err;
    return real.Remove(path);
  }
  int MakeDirectory(const std::string& path) override {
    if (int err = Enter(Op::kMakeDirectory, path)) return err;
    return real.MakeDirectory(path);
  }
  int SyncDirectory(const std::string& path) override {
    if (int err = Enter(Op::kSyncDirectory, path)) return err;
    return flushToDisk ? real.SyncDirectory(path) : 0;
  }
  int ReadLink(const std::string& path, std::string& target) override {
    if (int err = Enter(Op::kReadLink, path)) return err;
    return real.ReadLink(path, target);
  }
  int SameFile(int handle, const std::string& path, bool& same) override {
    same = false;
    if (int err = Enter(Op::kSameFile, path)) return err;
    return real.SameFile(handle, path, same);
  }
  int Lock(int handle, bool exclusive) override {
    if (int err = Enter(Op::kLock, PathOf(handle))) return err;
    return real.Lock(handle, exclusive);
  }
  int Unlock(int handle) override {
    if (int err = Enter(Op::kUnlock, PathOf(handle))) return err;
    return real.Unlock(handle);
  }
  std::string CurrentDirectory() override { return real.CurrentDirectory(); }
  std::string UniqueSuffix() override { return real.UniqueSuffix(); }
  bool WriterGone(const std::string& suffix) override { return real.WriterGone(suffix); }

 private:
  std::string PathOf(int handle) const {
    auto found = opened.find(handle);
    return found == opened.end() ? std::string() : found->second;
  }

  // Counts the call and answers the errno it fails with, 0 to carry it out.
  int Enter(Op op, const std::string& path) {
    if (dead) return EIO;
    const Call call{++calls, op, path};
    if (keepLog) log.push_back(call);
    if (killAt != 0 && call.number >= killAt) {
      dead = true;
      // Closing and unlocking also happen in destructors, which must not throw: there the run
      // goes on, but every later call does nothing, as if it had died.
      if (op == Op::kClose || op == Op::kUnlock) return EIO;
      throw Killed{call.number};
    }
    if (failAt != 0 && call.number == failAt) return failErrno;
    if (failWhen && failWhen(call)) return failWhenErrno;
    if (beforeCall) beforeCall(call);
    return 0;
  }

  dos::HostFiles& real;
  uint64_t calls = 0;
  uint64_t failAt = 0;
  int failErrno = EIO;
  std::function<bool(const Call&)> failWhen;
  int failWhenErrno = EIO;
  uint64_t killAt = 0;
  bool dead = false;
  std::map<int, std::string> opened;
  std::map<int, int64_t> position;  // where the next read or write of each handle goes
  std::set<int> appending;          // handles whose writes go to the end
};

}  // namespace korva::test
