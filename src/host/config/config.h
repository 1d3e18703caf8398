// src/host/config/config.h: the machine configuration, read from the environment the way an
// emulator reads its settings. The program above the machine never sees any of it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dos/dos_services.h"
#include "pc/clock.h"
#include "pc/uart.h"

namespace korva::host {

// A bad value. what() is one line naming the variable and the value; the program prints it
// as "korva: " + what() and exits with kConfigErrorExit before the program starts.
class ConfigError : public std::runtime_error {
 public:
  ConfigError(std::string variable, std::string value, const std::string& reason);
  std::string variable;
  std::string value;
};

constexpr int kConfigErrorExit = 2;

struct DriveMapping {
  char letter;                // 'A'..'Z'
  std::string hostDirectory;  // absolute, no trailing slash (except the root itself)
};

enum class LineKind { kNone, kTelnetListen, kTelnetConnect, kTelnetFd, kFd, kStdio, kTty };

// The far end of one COM port, as configured; the serial layer opens it.
struct LineConfig {
  LineKind kind = LineKind::kNone;
  std::string host;    // telnet-listen (loopback when none was given), telnet-connect
  uint16_t port = 0;   // telnet-listen, telnet-connect
  int fd = -1;         // telnet-fd, fd; tty: the device already open as this descriptor
  std::string device;  // tty
  uint32_t baud = 0;   // the speed the UART was left at; 0: not given
  bool negotiated = false;  // telnet-fd: the telnet options were settled by whoever had it before
  // The caller's bytes that a program had received but not read when it ended, for the next
  // program on the line: a descriptor that the command interpreter holding the line hands on.
  int aheadFd = -1;
  bool utf8 = false;  // the caller's terminal takes UTF-8: code page 437 is sent as that
};

enum class ConsoleKind { kTty, kNone };

constexpr int kComPorts = 8;

struct MachineConfig {
  std::vector<DriveMapping> drives;     // default: C=/
  std::array<LineConfig, kComPorts> lines{};  // COM1..COM8
  pc::UartModel uart = pc::UartModel::k16550A;
  bool fossil = true;
  ConsoleKind console = ConsoleKind::kNone;
  dos::DosKind dos = dos::DosKind::kDos6;
  std::optional<pc::LocalDateTime> clockStart;  // none: the host's time
  // Where a node without a console offers its screen and keyboard to korva-watch; empty: nowhere,
  // by the sysop's choice (KORVA_RUNDIR=none) or, when wanted, for want of a place to put it.
  std::string runDirectory;
  bool runDirectoryWanted = false;  // from the environment, unless KORVA_RUNDIR=none
  // One line per port access, interrupt and end of interrupt, on standard error or appended
  // to traceFile (absolute) when one is named.
  bool traceIo = false;
  std::string traceFile;
  // KORVA_END_FD, set by dosrun for each program it runs: the descriptor on which the program
  // says how its run ended, which its exit code cannot carry; -1: none.
  int endReportFd = -1;
};

// The variable by which dosrun hands its programs the descriptor of their end report.
constexpr const char* kEndReportVariable = "KORVA_END_FD";

// The environment, one variable at a time; none when unset. An empty value counts as unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// What the defaults and checks need to know of the host.
struct HostFacts {
  bool stdinIsTerminal = false;
  bool stdoutIsTerminal = false;
  std::function<bool(const std::string& path)> isDirectory;
  std::string accountHome;  // the run directory's default is the user's own
};

// KORVA_RUNDIR, else $XDG_RUNTIME_DIR/korva, else the user's state directory ($XDG_STATE_HOME,
// else ~/.local/state, home being $HOME or else accountHome) + /korva: a place no other user
// can make first. Empty for "none", and when the user has no home. Throws ConfigError for a
// directory that is not absolute. korva-watch looks where the nodes put their sockets by the
// same rule.
std::string ParseRunDirectory(const EnvLookup& env, const std::string& accountHome);

// The home directory of the effective user in the password database; empty when none.
std::string AccountHome();

// KORVA_DRIVES as the configuration holds it: "C=/;D=/srv/bbs".
std::string DrivesSetting(const MachineConfig& config);

// Throws ConfigError on the first bad value.
MachineConfig ParseMachineConfig(const EnvLookup& env, const HostFacts& facts);

// The same on the real environment, terminals and file system.
MachineConfig MachineConfigFromEnvironment();

// The process's own environment, for the parsers above.
EnvLookup ProcessEnvironment();

}  // namespace korva::host
