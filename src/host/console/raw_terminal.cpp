// src/host/console/raw_terminal.cpp: the raw modes, putting them back, and the window size.
#include "host/console/raw_terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "host/run/signals.h"
#include "pc/video.h"

namespace korva::host {

namespace {

// Works on its own copy, so the modes in found stay as they were and Resume can derive the raw
// ones afresh.
termios RawFrom(termios modes, RawMode mode) {
  if (mode == RawMode::kBytes) {
    cfmakeraw(&modes);  // VMIN 1: a non-blocking read that finds nothing answers EAGAIN
    return modes;
  }
  modes.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  modes.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  modes.c_cflag = (modes.c_cflag & ~(CSIZE | PARENB)) | CS8;
  // With both at 0, a read with nothing typed returns 0 at once, which is how TtyConsole::ReadKeys
  // knows to stop; VMIN 1 would block a descriptor without O_NONBLOCK.
  modes.c_cc[VMIN] = 0;
  modes.c_cc[VTIME] = 0;
  return modes;
}

}  // namespace

RawTerminal::RawTerminal(std::initializer_list<int> fds, RawMode mode) : mode(mode) {
  for (int fd : fds) {
    termios modes{};
    if (!isatty(fd) || tcgetattr(fd, &modes) != 0) continue;
    found.emplace_back(fd, modes);
    holds.push_back(SignalState::HoldTerminalModes(fd, modes));
  }
  // Only after the loop: if two descriptors name one terminal, the second would otherwise record
  // raw modes as the ones to put back.
  Resume();
}

void RawTerminal::Resume() {
  for (const auto& [fd, modes] : found) {
    const termios raw = RawFrom(modes, mode);
    tcsetattr(fd, TCSANOW, &raw);
  }
}

void RawTerminal::ArmRestore(std::string_view leaveBytes) {
  if (found.empty()) return;
  SignalState::ArmTerminalRestore(found.front().first, found.front().second, leaveBytes);
  armed = true;
}

void RawTerminal::DisarmRestore() {
  if (armed) SignalState::DisarmTerminalRestore();
  armed = false;
}

void RawTerminal::Restore() {
  if (restored) return;
  restored = true;
  DisarmRestore();
  for (int hold : holds) SignalState::ReleaseTerminalModes(hold);
  // Neither choice discards unread input, as TCSAFLUSH would, so keys typed ahead survive.
  const int when = mode == RawMode::kKeys ? TCSADRAIN : TCSANOW;
  for (auto it = found.rbegin(); it != found.rend(); ++it) tcsetattr(it->first, when, &it->second);
}

TerminalSize SizeOf(int fd) {
  winsize size{};
  // A pseudo-terminal whose size was never set succeeds with 0 x 0, so zeros take the fallback
  // too.
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    return {size.ws_row, size.ws_col};
  }
  return {pc::kScreenRows, pc::kScreenColumns};
}

}  // namespace korva::host
