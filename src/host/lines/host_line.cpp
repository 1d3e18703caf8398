// src/host/lines/host_line.cpp: non-blocking reads into memory, gathered writes, and the hold on
// output while the host takes nothing more.
#include "host/lines/host_line.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "host/console/cp437.h"

namespace korva::host {

constexpr uint8_t kFormFeed = 0x0C;

bool IsSocket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

namespace {

// Makes a descriptor that is no socket non-blocking; answers the flags to put back, or -1
// when nothing was changed.
int MakeNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK) != 0) return -1;
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return flags;
}

int64_t NowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

HostLine::HostLine(int readFd, int writeFd, bool ownsFds)
    : readFd(readFd), writeFd(writeFd), ownsFds(ownsFds) {
  // Every step that changes what Modem() answers (the connection, the room left, a device's
  // modem lines) runs through Pump, Flush, Send, SetControl, Drain, Release, Lost, Wire or
  // WriteWire, which count it.
  TrackModem();
  readIsSocket = IsSocket(readFd);
  writeIsSocket = writeFd == readFd ? readIsSocket : IsSocket(writeFd);
  // A socket is read and written with MSG_DONTWAIT: its flags are shared with whoever handed
  // it over and stay as they are. Other descriptors get O_NONBLOCK until the line closes.
  if (!readIsSocket) savedReadFlags = MakeNonBlocking(readFd);
  if (!writeIsSocket && writeFd != readFd) savedWriteFlags = MakeNonBlocking(writeFd);
}

HostLine::~HostLine() {
  Drain(kLineDrainMillis);  // a line that encodes its output has drained itself already
  LeaveTypeAhead();
  if (savedReadFlags >= 0) fcntl(readFd, F_SETFL, savedReadFlags);
  if (savedWriteFlags >= 0) fcntl(writeFd, F_SETFL, savedWriteFlags);
  if (ownsFds) {
    close(readFd);
    if (writeFd != readFd) close(writeFd);
  }
}

ssize_t HostLine::HostRead(uint8_t* buffer, size_t size) {
  ++reads;
  if (readIsSocket) return recv(readFd, buffer, size, MSG_DONTWAIT);
  return read(readFd, buffer, size);
}

ssize_t HostLine::HostWrite(const char* data, size_t size) {
  ++writes;
  if (writeIsSocket) return send(writeFd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  // A pipe whose reader is gone raises SIGPIPE, which would end the process: it is held back
  // for this write, and one that came is taken before it is let through again.
  sigset_t pipeOnly, before;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &before);
  const ssize_t n = write(writeFd, data, size);
  const int error = errno;
  if (n < 0 && error == EPIPE) {
    const timespec none{0, 0};
    sigtimedwait(&pipeOnly, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return n;
}

int64_t HostLine::LookClock() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void HostLine::ReadIn() {
  uint8_t buffer[4096];
  lastLook = LookClock();
  while (connected && input.size() < kLineReadAhead) {
    const ssize_t n = HostRead(buffer, sizeof buffer);
    if (n > 0) {
      Decode(buffer, static_cast<size_t>(n));
      if (static_cast<size_t>(n) < sizeof buffer) break;  // all there was, most likely
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    Lost();  // end of file, or the connection failed
  }
  // Until the next poll says otherwise, only a full read-ahead leaves more waiting for sure.
  mayBeReadable = input.size() >= kLineReadAhead;
}

void HostLine::WriteWire() {
  ModemMayChange();
  size_t done = 0;
  while (connected && done < wire.size()) {
    const ssize_t n = HostWrite(wire.data() + done, wire.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // kept for later
    Lost();
  }
  wire.erase(0, done);
}

std::string Cp437ForUtf8Terminal(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const uint8_t byte = static_cast<uint8_t>(c);
    if (byte < 0x80) {
      out += c;
      if (byte == kFormFeed) out += "\x1b[2J\x1b[H";
    } else {
      AppendUtf8(out, Cp437ToUnicode(byte));
    }
  }
  return out;
}

void HostLine::WriteOut() {
  if (!gathered.empty()) {
    Encode(utf8 ? Cp437ForUtf8Terminal(gathered) : gathered);
    gathered.clear();
  }
  if (!wire.empty()) WriteWire();
}

void HostLine::Pump() {
  ModemMayChange();
  if (!connected) return;
  // An empty read costs a system call: the host is read when the idle step's poll saw input,
  // or when the program has not idled for a while.
  if (mayBeReadable || LookClock() - lastLook >= kLineLookMicros) ReadIn();
  // What the host did not take before goes on as soon as it takes more; and output that did
  // not grow since the last pump is complete for now (the program has gone on to something
  // else, most likely waiting for the caller), so it goes too, without waiting for the idle.
  const bool paused = !gathered.empty() && sentBytes == sentAtPump;
  if (!wire.empty() || paused || gathered.size() >= kLineWriteAt) WriteOut();
  sentAtPump = sentBytes;
}

void HostLine::Flush() {
  ModemMayChange();
  if (connected) WriteOut();
}

void HostLine::Drain(int maxMillis) {
  ModemMayChange();
  if (!connected) return;
  WriteOut();
  const int64_t until = NowMillis() + maxMillis;
  while (connected && !wire.empty()) {
    const int64_t left = until - NowMillis();
    pollfd p{writeFd, POLLOUT, 0};
    if (left <= 0 || (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR)) {
      Lost();  // the caller takes nothing more: given up, not waited for again
      return;
    }
    WriteWire();
  }
}

void HostLine::Release() {
  ModemMayChange();
  Drain(kLineDrainMillis);
  LeaveTypeAhead();
  if (savedReadFlags >= 0) fcntl(readFd, F_SETFL, savedReadFlags);
  if (savedWriteFlags >= 0) fcntl(writeFd, F_SETFL, savedWriteFlags);
  savedReadFlags = savedWriteFlags = -1;
  ownsFds = false;
  connected = false;
}

void HostLine::PutBack(std::string_view bytes) { input.insert(input.begin(), bytes.begin(), bytes.end()); }

void HostLine::HandTypeAheadThrough(int fd) {
  aheadFd = fd;
  std::string ahead;
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    ahead.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  // Taken: a program cut off from here on loses them, but no later one sees them twice.
  if (!ahead.empty() && ftruncate(fd, 0) == 0) PutBack(ahead);
}

// Once; the file was emptied when the line took what it held.
void HostLine::LeaveTypeAhead() {
  if (aheadFd < 0) return;
  const std::string unread(input.begin(), input.end());
  input.clear();
  for (size_t done = 0; done < unread.size();) {
    const ssize_t n = pwrite(aheadFd, unread.data() + done, unread.size() - done,
                             static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  aheadFd = -1;
}

std::optional<pc::LineByte> HostLine::Receive() {
  if (input.empty()) return std::nullopt;
  const uint8_t c = input.front();
  input.pop_front();
  return pc::LineByte{c, pc::line_error::kNone};
}

bool HostLine::CanSend() {
  // A line without carrier swallows what is sent, as a modem without a connection does.
  return !connected || gathered.size() + wire.size() < kLineHoldLimit;
}

bool HostLine::Send(uint8_t c) {
  ModemMayChange();  // CTS follows the room left
  if (!CanSend()) return false;
  if (!connected) return true;
  gathered.push_back(static_cast<char>(c));
  ++sentBytes;
  if (gathered.size() >= kLineWriteAt) {
    WriteOut();
    // A program that sends on and on pumps seldom: what the caller types meanwhile (a key that
    // stops the output) is read as the output goes.
    ReadIn();
  }
  return true;
}

pc::ModemLines HostLine::Modem() {
  pc::ModemLines lines = Status();
  lines.cts = lines.cts && CanSend();
  return lines;
}

pc::ModemLines HostLine::Status() {
  pc::ModemLines lines;
  lines.dcd = lines.dsr = connected;
  lines.cts = true;
  return lines;
}

void HostLine::SetControl(bool newDtr, bool /*rts*/) {
  ModemMayChange();
  const bool dropped = dtr && !newDtr;
  dtr = newDtr;
  if (dropped && connected) HangUp();
}

void HostLine::HangUp() {
  Drain(kLineDrainMillis);
  if (readIsSocket) shutdown(readFd, SHUT_RDWR);
  Lost();
}

void HostLine::Lost() {
  ModemMayChange();
  connected = false;
  gathered.clear();
  wire.clear();
}

void HostLine::Decode(const uint8_t* data, size_t size) {
  input.insert(input.end(), data, data + size);
}

void HostLine::Encode(std::string_view bytes) { Wire(bytes); }

}  // namespace korva::host
