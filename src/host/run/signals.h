// src/host/run/signals.h: what the signal handlers may touch. A handler only sets a flag, except
// where the process is going down at once: then it first puts the terminal back as it was.
// This is the one place of process-wide state, because a signal handler has no other.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <csignal>
#include <string_view>

namespace korva::host {

class SignalState {
 public:
  // Installs the handlers (once per process) and an exit hook that restores the terminals
  // on std::exit. TERM and HUP only set terminateRequested; a second one while the first is
  // still being handled ends the process at once, unless it is the first one arriving by its
  // other way (sent to the process group, it comes directly and passed on by dosrun as well).
  // Every other signal that would end the process (INT, QUIT, PIPE, USR1, the crash signals,
  // ...) restores the terminals and then takes its default action.
  static void Install();

  // The command interpreter's handlers instead: TERM and HUP are noted in terminateRequested
  // and passed on to the program that runs at the moment (forwardTo, 0 for none), which then
  // ends in its own order while the interpreter waits for it. The signals that would end the
  // process restore the terminals first, as with Install.
  static void InstallForwarding();
  static volatile std::sig_atomic_t forwardTo;
  // Passes the TERM or HUP that arrived on to a program, marked as passed on.
  static void PassOn(pid_t program);

  // The TERM or HUP that arrived, 0 when none: the machine pump polls it and hands it on.
  static volatile std::sig_atomic_t terminateRequested;
  // Set on SIGWINCH; the terminal backend clears it and redraws.
  static volatile std::sig_atomic_t resized;
  // Set when the process goes on after a stop (SIGTSTP gives the terminal back in its own modes
  // before the process stops); the terminal backend takes the terminal again and redraws.
  static volatile std::sig_atomic_t continued;

  // A pipe that every TERM, HUP, WINCH and CONT puts a byte into (after Install): a wait that
  // polls its read end ends at once, even for a signal that came just before the wait began,
  // when the flag had already been looked at. -1 when there is none.
  static int WakeDescriptor();
  // Takes out what the signals put in, once a wait that polled it is over.
  static void ClearWake();

  // What puts the console's terminal back: written to fd, then the saved modes set again. The
  // terminal backend arms it while it has the terminal in raw mode and keeps the bytes current.
  static void ArmTerminalRestore(int fd, const termios& saved, std::string_view bytes);
  static void DisarmTerminalRestore();
  // A terminal that a line holds raw, put back to its saved modes on the ways out that skip
  // the line's own end. Answers the hold to release, -1 when no more can be held.
  static int HoldTerminalModes(int fd, const termios& saved);
  static void ReleaseTerminalModes(int hold);
  // Async-signal-safe; puts back the console and every held terminal. Disarms.
  static void RestoreTerminalNow();
};

}  // namespace korva::host
