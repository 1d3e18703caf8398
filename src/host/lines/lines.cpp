// src/host/lines/lines.cpp: from a line's configuration to the open line.
#include "host/lines/lines.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "host/lines/stream_line.h"
#include "host/lines/telnet_line.h"
#include "host/lines/tty_line.h"

namespace korva::host {

namespace {

// How long a new caller's telnet client has to answer the offers before the first program
// starts; one that never answers (a raw client) is served all the same.
constexpr int kNegotiateMillis = 1500;

std::runtime_error HostError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

std::string LineSetting(const LineConfig& config) {
  std::string setting;
  const bool v6 = config.host.find(':') != std::string::npos;
  const std::string address =
      (v6 ? "[" + config.host + "]" : config.host) + ":" + std::to_string(config.port);
  switch (config.kind) {
    case LineKind::kNone: return "none";
    case LineKind::kTelnetListen: setting = "telnet-listen:" + address; break;
    case LineKind::kTelnetConnect: setting = "telnet-connect:" + address; break;
    case LineKind::kTelnetFd: setting = "telnet-fd:" + std::to_string(config.fd); break;
    case LineKind::kFd: setting = "fd:" + std::to_string(config.fd); break;
    case LineKind::kStdio: setting = "stdio"; break;
    case LineKind::kTty: setting = "tty:" + config.device; break;
  }
  if (config.kind == LineKind::kTty && config.fd >= 0) {
    setting += ",fd=" + std::to_string(config.fd);
  }
  if (config.baud != 0) setting += ",baud=" + std::to_string(config.baud);
  if (config.negotiated) setting += ",negotiated";
  if (config.aheadFd >= 0) setting += ",ahead=" + std::to_string(config.aheadFd);
  if (config.utf8) setting += ",utf8";
  return setting;
}

namespace {

std::unique_ptr<HostLine> OpenLineOfKind(const std::string& programName, int comIndex,
                                         const LineConfig& config) {
  const std::string com = "COM" + std::to_string(comIndex + 1);
  try {
    switch (config.kind) {
      case LineKind::kNone:
        return nullptr;
      case LineKind::kTelnetListen:
        return std::make_unique<TelnetLine>(
            AcceptOneCaller(config.host, config.port, programName + ": " + com), true);
      case LineKind::kTelnetConnect:
        return std::make_unique<TelnetLine>(ConnectTo(config.host, config.port), true);
      case LineKind::kTelnetFd:
        if (!IsSocket(config.fd)) throw std::runtime_error("descriptor is no open socket");
        return std::make_unique<TelnetLine>(config.fd, !config.negotiated);
      case LineKind::kFd:
        if (fcntl(config.fd, F_GETFD) < 0) throw std::runtime_error("descriptor is not open");
        return std::make_unique<StreamLine>(config.fd, config.fd, true);
      case LineKind::kStdio:
        // Standard input and output stay open for whatever reports after the run; a terminal
        // there passes the bytes as they are while the line is open.
        return std::make_unique<StreamLine>(STDIN_FILENO, STDOUT_FILENO, false, true);
      case LineKind::kTty:
        if (config.fd >= 0) return std::make_unique<TtyLine>(config.fd, config.device, config.baud);
        return std::make_unique<TtyLine>(config.device, config.baud);
    }
  } catch (const std::runtime_error& e) {
    if (dynamic_cast<const ConfigError*>(&e) != nullptr) throw;
    throw ConfigError("KORVA_" + com, LineSetting(config), e.what());
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<HostLine> OpenLine(const std::string& programName, int comIndex,
                                   const LineConfig& config) {
  std::unique_ptr<HostLine> line = OpenLineOfKind(programName, comIndex, config);
  if (line && config.aheadFd >= 0) line->HandTypeAheadThrough(config.aheadFd);
  if (line) line->utf8 = config.utf8;
  return line;
}

}  // namespace korva::host

namespace korva::host {

HeldLines::HeldLines(const std::string& programName, const MachineConfig& config) {
  for (int com = 0; com < kComPorts; ++com) {
    const LineConfig& line = config.lines[com];
    LineConfig& given = forPrograms[com];
    given = line;
    const bool telnet = line.kind == LineKind::kTelnetListen ||
                        line.kind == LineKind::kTelnetConnect || line.kind == LineKind::kTelnetFd;
    if (line.kind == LineKind::kNone) continue;
    // What one program leaves unread of the caller's bytes, the next one reads first.
    if (given.aheadFd < 0) {
      given.aheadFd = memfd_create("korva-typeahead", 0);
      if (given.aheadFd < 0) {
        throw ConfigError("KORVA_COM" + std::to_string(com + 1), LineSetting(line),
                          HostError("type-ahead file").what());
      }
      ownFiles.push_back(given.aheadFd);
    }
    if (line.kind == LineKind::kFd) {
      // Inherited already; the programs inherit it from here on in turn.
      if (fcntl(line.fd, F_GETFD) < 0) {
        throw ConfigError("KORVA_COM" + std::to_string(com + 1), LineSetting(line),
                          "descriptor is not open");
      }
    } else if (line.kind == LineKind::kStdio) {
      // A terminal there stays raw from one program to the next: no echo of what the caller
      // types in between, no line editing, no signals from the caller's keys.
      if (!rawStdio) {
        rawStdio = std::make_unique<RawTerminal>(
            std::initializer_list<int>{STDIN_FILENO, STDOUT_FILENO}, RawMode::kBytes);
      }
    } else if (line.kind == LineKind::kTty && line.fd < 0) {
      // Held open, so a pseudo-terminal's far end sees the line open between two programs,
      // and handed to each program as its descriptor: a device that vanishes meanwhile is a
      // caller lost, as a carrier dropped, never a line that cannot be had.
      auto opened = OpenLine(programName, com, line);
      const int fd = static_cast<TtyLine&>(*opened).Descriptor();
      // No I/O here, and the device was opened non-blocking: made blocking, as a device
      // handed over is, for the programs that share its flags.
      opened->Release();
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      if (fcntl(fd, F_SETFD, 0) != 0) {
        throw ConfigError("KORVA_COM" + std::to_string(com + 1), LineSetting(line),
                          HostError("descriptor").what());
      }
      held.push_back(std::move(opened));
      given.fd = fd;
    } else if (telnet && !line.negotiated) {
      std::unique_ptr<HostLine> opened = OpenLine(programName, com, line);
      // What the caller types while the options are settled is the first program's.
      opened->HandTypeAheadThrough(given.aheadFd);
      auto& telnetLine = static_cast<TelnetLine&>(*opened);
      const int socket = telnetLine.Socket();
      telnetLine.AwaitAnswers(kNegotiateMillis);
      telnetLine.Release();
      if (line.kind != LineKind::kTelnetFd) ownSockets.push_back(socket);
      // The descriptor the programs inherit.
      if (fcntl(socket, F_SETFD, 0) != 0) {
        throw ConfigError("KORVA_COM" + std::to_string(com + 1), LineSetting(line),
                          HostError("descriptor").what());
      }
      const int ahead = given.aheadFd;
      given = LineConfig{};
      given.aheadFd = ahead;
      given.kind = LineKind::kTelnetFd;
      given.fd = socket;
      given.baud = line.baud;
      given.negotiated = true;
      given.utf8 = line.utf8;
    } else if (telnet && !IsSocket(line.fd)) {
      throw ConfigError("KORVA_COM" + std::to_string(com + 1), LineSetting(line),
                        "descriptor is no open socket");
    }
  }
}

HeldLines::~HeldLines() {
  for (int socket : ownSockets) close(socket);
  for (int file : ownFiles) close(file);
}

void HeldLines::Export() const {
  for (int com = 0; com < kComPorts; ++com) {
    if (forPrograms[com].kind == LineKind::kNone) continue;
    const std::string name = "KORVA_COM" + std::to_string(com + 1);
    setenv(name.c_str(), LineSetting(forPrograms[com]).c_str(), 1);
  }
}

}  // namespace korva::host
