// src/host/console/raw_terminal.h: terminals in raw mode while this lives, put back as they were
// found on every way out (a signal's too); and a terminal's size.
#pragma once

#include <termios.h>

#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace korva::host {

enum class RawMode {
  // Every byte as it is, both ways: a caller's stream on a pseudo-terminal that the software
  // which answered the call hands over. Put back at once at the end: a caller who stopped
  // reading is not waited for.
  kBytes,
  // The sysop's keyboard: every key as typed (Ctrl-C and Ctrl-S included), reads that never
  // block (the idle step waits in poll()), output processing kept (no bare line feed is ever
  // sent). Put back once what was written has reached the terminal.
  kKeys,
};

class RawTerminal {
 public:
  // The terminals among fds; descriptors that are no terminal are left alone.
  RawTerminal(std::initializer_list<int> fds, RawMode mode);
  ~RawTerminal() { Restore(); }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  // Whether any of the descriptors was a terminal.
  bool Holds() const { return !found.empty(); }
  // Raw again, after a stop that gave the terminal back to the shell meanwhile.
  void Resume();
  // What a signal's way out writes to the first terminal before it puts its modes back.
  void ArmRestore(std::string_view leaveBytes);
  // No way out by a signal any more: the caller writes its own last bytes now.
  void DisarmRestore();
  // Puts every terminal back as found, once, disarmed first.
  void Restore();

 private:
  RawMode mode;
  bool armed = false;
  bool restored = false;
  std::vector<std::pair<int, termios>> found;  // each terminal as it was
  std::vector<int> holds;  // the signal handlers' hold on each, for the ways out that skip us
};

struct TerminalSize {
  int rows;
  int columns;
};

// The terminal's size on fd; the PC's 80 x 25 when it cannot be told.
TerminalSize SizeOf(int fd);

}  // namespace korva::host
