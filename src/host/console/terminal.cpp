// src/host/console/terminal.cpp: reading keys, drawing at a steady pace, and leaving the terminal
// clean with the last screen in place and the shell prompt below it.
#include "host/console/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "host/config/host_clock.h"
#include "host/run/signals.h"

namespace korva::host {

namespace {

constexpr int64_t kRedrawMicros = 30'000;  // at most this often while the program runs
constexpr int kSequenceWaitMillis = 25;    // how long the rest of an escape sequence may take
constexpr int kSequenceWaits = 4;          // a slow line gets a few chances
// How long a busy program, one that never idles, may go without the terminal being read.
constexpr int64_t kKeyLookMicros = 10'000;

// fd, when it is a terminal; else it is closed and the reason thrown.
int RequireTerminal(int fd) {
  termios modes{};
  if (tcgetattr(fd, &modes) == 0) return fd;
  const int error = errno;
  close(fd);
  throw std::runtime_error(std::string("not a terminal: ") + std::strerror(error));
}

int OpenControllingTerminal() {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    throw std::runtime_error(std::string("no controlling terminal: ") + std::strerror(errno));
  }
  return fd;
}

}  // namespace

std::unique_ptr<TtyConsole> TtyConsole::OpenControlling(pc::Machine& machine) {
  return std::make_unique<TtyConsole>(machine, OpenControllingTerminal());
}

void TtyConsole::CheckControlling() { close(OpenControllingTerminal()); }

// Every key comes to the program as typed, as on the PC's own keyboard. Keys typed before the
// start (between two runs of the batch loop) are kept for the program.
TtyConsole::TtyConsole(pc::Machine& machine, int fd)
    : machine(machine), fd(RequireTerminal(fd)), terminal({fd}, RawMode::kKeys) {
  SignalState::Install();
  SignalState::resized = 0;
  SignalState::continued = 0;
  soundsHeard = machine.speaker.soundsStarted;
  UpdateSize();
}

TtyConsole::~TtyConsole() {
  Restore();
  close(fd);
}

void TtyConsole::UpdateSize() {
  const TerminalSize size = SizeOf(fd);
  renderer.SetTerminalSize(size.rows, size.columns);
  // The way out depends on the terminal's size and on the screen's cursor.
  ArmRestore();
}

void TtyConsole::ArmRestore() {
  armedRestore = renderer.LeaveBytes();
  terminal.ArmRestore(armedRestore);
}

void TtyConsole::Write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) return;  // the terminal is gone (hung up): nothing more to show
    done += static_cast<size_t>(n);
  }
}

void TtyConsole::ReadKeys() {
  keysWaiting = false;
  lastKeyLook = MonotonicMicros();
  uint8_t buffer[256];
  for (int waits = 0;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      decoder.Feed(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (!decoder.Pending()) break;
    // The start of a sequence came alone: wait a moment for its rest, else it was Escape.
    pollfd p{fd, POLLIN, 0};
    if (waits++ >= kSequenceWaits || poll(&p, 1, kSequenceWaitMillis) <= 0) {
      decoder.Flush();
      break;
    }
  }
}

void TtyConsole::PushKeys() {
  // The BIOS buffer holds 15 keys; a paste brings more at once. The rest waits here, in order,
  // until the program has taken some.
  for (uint16_t key : decoder.TakeKeys()) {
    const uint8_t character = key & 0xFF;
    if (character != 0 && (key >> 8) == 0) key = pc::KeyWithScanCode(character);
    typedAhead.push_back(key);
  }
  while (!typedAhead.empty() && machine.keyboard.Push(typedAhead.front())) typedAhead.pop_front();
}

void TtyConsole::Draw() {
  Write(renderer.Render(Snapshot(machine.video)));
  lastDraw = MonotonicMicros();
  // A way out by a signal leaves the cursor under the screen's cursor as drawn now.
  if (renderer.LeaveBytes() != armedRestore) ArmRestore();
}

void TtyConsole::Pump() {
  if (restored || hungUp) return;
  if (SignalState::continued) {
    // Back from a stop: the shell had the terminal meanwhile.
    SignalState::continued = 0;
    terminal.Resume();
    SignalState::resized = 1;
  }
  if (SignalState::resized) {
    SignalState::resized = 0;
    UpdateSize();
    renderer.Invalidate();
    Draw();
  }
  // The idle step's poll tells whether keys wait; a busy program's terminal is read now and
  // then all the same, so its keys come through too.
  if (keysWaiting || MonotonicMicros() - lastKeyLook >= kKeyLookMicros) ReadKeys();
  PushKeys();
  if (machine.speaker.soundsStarted != soundsHeard) {
    soundsHeard = machine.speaker.soundsStarted;
    Write("\a");
  }
  if (MonotonicMicros() - lastDraw >= kRedrawMicros) Draw();
}

void TtyConsole::Flush() {
  if (!restored && !hungUp) Draw();
}

void TtyConsole::BeforeWait(std::vector<pollfd>& own) {
  if (restored || hungUp) return;
  Draw();  // nothing the program showed may wait behind an idle machine
  own.push_back({fd, POLLIN, 0});
}

void TtyConsole::AfterWait(const std::vector<pollfd>& own) {
  if (own.empty()) return;  // nothing of the terminal's was waited on
  // Nothing ran while the machine slept: the screen is still the one just drawn.
  lastDraw = MonotonicMicros();
  if (own[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
    hungUp = true;
  } else if (own[0].revents & POLLIN) {
    keysWaiting = true;
  } else {  // a time-out, or a wake for a line or a signal: as good as a read that found nothing
    lastKeyLook = MonotonicMicros();
  }
}

void TtyConsole::Restore() {
  if (restored) return;
  if (!hungUp) Draw();
  restored = true;
  terminal.DisarmRestore();
  Write(renderer.LeaveBytes());
  // Unread keys stay for whatever runs next, as they did in the PC's keyboard buffer.
  terminal.Restore();
}

}  // namespace korva::host
