// src/host/lines/host_line.h: a serial line whose far end is a host descriptor: a socket, a pipe,
// a terminal device. What the port sends is gathered and written in few large writes; what
// the host has for the port is read ahead into memory by the pump.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "pc/serial_line.h"

namespace korva::host {

// Gathered output goes to the host once this much is waiting, without waiting for a flush.
constexpr size_t kLineWriteAt = 4096;
// While the host takes nothing more, the line holds up to this much; then CanSend is false.
constexpr size_t kLineHoldLimit = 65536;
// Input read ahead into memory at most; beyond it the host keeps the rest (and the peer's own
// flow control holds the caller). Kept small: what a program leaves unread when it ends is
// lost with it, while what is still in the host goes to the program that has the line next.
constexpr size_t kLineReadAhead = 4096;
// How long the end of a run waits for the host to take the last screen.
constexpr int kLineDrainMillis = 5000;
// How long a busy program, one that never idles, may go without the line being read.
constexpr int64_t kLineLookMicros = 10'000;

class HostLine : public pc::SerialLine {
 public:
  ~HostLine() override;
  HostLine(const HostLine&) = delete;
  HostLine& operator=(const HostLine&) = delete;

  void Pump() override;
  void Flush() override;
  std::optional<pc::LineByte> Receive() override;
  void PutBack(std::string_view bytes) override;
  bool InputHeld() const override { return !input.empty(); }
  bool CanSend() override;
  bool Send(uint8_t c) override;
  pc::ModemLines Modem() override;
  void SetControl(bool dtr, bool rts) override;
  // Negative once the connection is gone: nothing more will come, so nothing to wait for.
  int WaitDescriptor() const override { return connected ? readFd : -1; }
  bool OutputPending() const override { return connected && !(gathered.empty() && wire.empty()); }

  // Where output goes; the idle step waits on it for room while output is pending.
  int OutputDescriptor() const { return connected ? writeFd : -1; }
  // What the idle step's poll found on WaitDescriptor: input (or an end) waiting, or nothing.
  // The pump reads the host only when input may be there, or now and then all the same.
  void PollFound(bool readable) {
    mayBeReadable = readable;
    if (!readable) lastLook = LookClock();
  }
  bool Connected() const { return connected; }
  // Writes out everything gathered, waiting at most maxMillis for the host to take it (the
  // program ends, or the line is about to hang up: the caller still gets the last screen).
  // A host that takes nothing in that time is given up: the line has no carrier then. A
  // subclass that encodes its output drains in its own destructor.
  void Drain(int maxMillis);
  // Writes out what is gathered (as Drain) and lets go of the descriptors: they stay open, as
  // found, for whoever has the line next, and this line does no more host I/O.
  void Release();

  // The file through which the caller's unread bytes pass from one program to the next (see
  // LineConfig::aheadFd): what it holds is taken now, before anything the host has; what the
  // line holds unread at its end (or at Release) is left there.
  void HandTypeAheadThrough(int fd);

  // Host system calls made for output and for input, for the tests that count them.
  uint64_t writes = 0;
  uint64_t reads = 0;
  // The caller's terminal is no BBS terminal: what the port sends in code page 437 goes out
  // as UTF-8, and a form feed clears the screen of any ANSI terminal.
  bool utf8 = false;

 protected:
  // ownsFds: the line closes them at its end (once, when they are the same).
  HostLine(int readFd, int writeFd, bool ownsFds);

  // Bytes the host delivered, to be turned into what the port receives (Deliver).
  virtual void Decode(const uint8_t* data, size_t size);
  // Bytes the port sent, to be turned into what goes to the host (Wire).
  virtual void Encode(std::string_view bytes);
  // Modem status as the line shows it apart from CTS; the default: the connection is carrier.
  virtual pc::ModemLines Status();
  // DTR dropped while connected. The default cuts a socket's connection; a stream that
  // cannot be cut is given up.
  virtual void HangUp();

  void Deliver(uint8_t c) { input.push_back(c); }
  void Wire(std::string_view bytes) {
    ModemMayChange();  // the room left, which CTS follows
    wire.append(bytes);
  }
  // The host side is gone (end of file, an error, hung up): no carrier from now on.
  void Lost();
  // Writes what is on the wire as far as the host takes it now.
  void WriteWire();

  int readFd;
  int writeFd;
  bool connected = true;
  bool dtr = false;  // as the port last set it; only a drop from high hangs up

 private:
  void ReadIn();
  void WriteOut();
  void LeaveTypeAhead();
  ssize_t HostRead(uint8_t* buffer, size_t size);
  static int64_t LookClock();
  ssize_t HostWrite(const char* data, size_t size);

  bool ownsFds;
  int aheadFd = -1;
  bool readIsSocket = false;
  bool writeIsSocket = false;
  int savedReadFlags = -1;  // descriptor flags to put back, where the line made them non-blocking
  int savedWriteFlags = -1;
  bool mayBeReadable = true;  // not known to be empty: the next pump reads the host
  int64_t lastLook = 0;       // when the host was last read or seen empty (LookClock)
  std::deque<uint8_t> input;
  std::string gathered;  // what the port sent, not yet encoded
  uint64_t sentBytes = 0;   // what the port has sent, all told
  uint64_t sentAtPump = 0;  // as it stood at the last pump
  std::string wire;      // encoded, waiting for the host to take it
};

// Code page 437 as a UTF-8 terminal shows it: bytes from 80h up as their characters, the
// control bytes as they are (they are the terminal's controls), a form feed followed by
// ESC[2J ESC[H, which clears the screen where the form feed alone is taken for a line feed.
std::string Cp437ForUtf8Terminal(std::string_view bytes);

// Whether fd is a socket.
bool IsSocket(int fd);

}  // namespace korva::host
