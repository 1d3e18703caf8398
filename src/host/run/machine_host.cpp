// src/host/run/machine_host.cpp: building the run from its configuration.
#include "host/run/machine_host.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "host/lines/lines.h"
#include "host/run/run_main.h"
#include "host/run/signals.h"

namespace korva::host {

namespace {

// A signal to end is answered soon: a caller who takes nothing does not hold it up for long.
constexpr int kTerminateDrainMillis = 1000;
// The speed the FOSSIL driver reports for a line given none.
constexpr uint32_t kFossilBaud = 38400;

// "/a/./b/../c" as "/a/c", without looking at the file system: links stay as they are.
std::string Lexical(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

std::string SelfExecutable() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::string ProgramHostPath(const std::string& argv0, const std::string& hostCwd,
                            const std::string& selfExe) {
  std::string hostPath = selfExe;
  if (argv0.find('/') != std::string::npos) {
    hostPath = Lexical(argv0[0] == '/' ? argv0 : hostCwd + "/" + argv0);
  }
  return hostPath.empty() ? "/korva" : hostPath;
}

std::string HostDirectoryOf(const std::string& hostPath) {
  const size_t slash = hostPath.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : hostPath.substr(0, slash);
}

std::string ProgramDosPath(const dos::Drives& drives, const std::string& argv0,
                           const std::string& hostCwd, const std::string& selfExe) {
  const std::string hostPath = ProgramHostPath(argv0, hostCwd, selfExe);
  const size_t slash = hostPath.rfind('/');
  const std::string directory = HostDirectoryOf(hostPath);
  std::string name = Upper(hostPath.substr(slash + 1));
  if (name.find('.') == std::string::npos) name += ".EXE";

  std::string dosDirectory = "C:\\";  // outside every drive: shown as if on C:
  if (auto mapped = drives.ToDos(directory)) {
    dosDirectory = *mapped;
    if (dosDirectory.back() != '\\') dosDirectory += '\\';
  }
  return dosDirectory + name;
}

namespace {

// A program that runs outside every drive would take C:\ for its directory and write its
// files there; it is refused before it starts, as for a bad drive table.
void RequireOnADrive(const MachineConfig& config, const dos::Drives& drives,
                     const std::string& directory, const char* what) {
  if (drives.ToDos(directory)) return;
  throw ConfigError("KORVA_DRIVES", DrivesSetting(config),
                    std::string(what) + " " + directory +
                        " lies on no drive: map a drive to it or above it");
}

ConfigError ConsoleRefused(const std::exception& e) {
  return ConfigError("KORVA_CONSOLE", "tty", e.what());
}

}  // namespace

void CheckMachineConfig(const MachineConfig& config) {
  if (config.console != ConsoleKind::kTty) return;
  try {
    TtyConsole::CheckControlling();
  } catch (const std::exception& e) {
    throw ConsoleRefused(e);
  }
}

HostMachine::HostMachine(const MachineConfig& config, int argc, char** argv,
                         const std::string& name)
    : config(config),
      clock(config.clockStart),
      machine(clock),
      drives(files),
      fileSystem(files, drives),
      program(clock, machine.crt),
      name(name) {
  SignalState::Install();
  StartTrace();
  program.reportError = [this](const std::string& line) { reported.push_back(line); };
  if (config.endReportFd >= 0) {
    const int fd = config.endReportFd;
    program.reportEnd = [fd](const std::string& reason) {
      const std::string line = reason + "\n";
      // A parent that stopped listening is no failure of the run (and no SIGPIPE).
      ssize_t written = send(fd, line.data(), line.size(), MSG_NOSIGNAL);
      (void)written;
    };
  }

  for (char letter = 'A'; letter <= 'Z'; ++letter) drives.Unmap(letter);
  for (const DriveMapping& drive : config.drives) drives.Map(drive.letter, drive.hostDirectory);
  const std::string cwd = files.CurrentDirectory();
  drives.StartInHostDirectory(cwd);
  if (!drives.IsMapped(drives.CurrentDrive())) drives.ChangeDrive(config.drives.front().letter);

  RequireOnADrive(config, drives, cwd, "the current directory");
  const std::string programHostPath =
      ProgramHostPath(argc > 0 ? argv[0] : "", cwd, SelfExecutable());
  RequireOnADrive(config, drives, HostDirectoryOf(programHostPath), "the program's directory");

  std::string tail;
  for (int i = 1; i < argc; ++i) tail += (i > 1 ? " " : "") + std::string(argv[i]);
  program.SetCommandLine(ProgramDosPath(drives, argc > 0 ? argv[0] : "", cwd, SelfExecutable()),
                         tail);

  for (int com = 0; com < kComPorts; ++com) {
    lines[com] = OpenLine(name, com, config.lines[com]);
    if (lines[com]) AttachPort(com);
  }

  if (config.console == ConsoleKind::kTty) {
    try {
      console = TtyConsole::OpenControlling(machine);
    } catch (const std::exception& e) {
      throw ConsoleRefused(e);
    }
  } else if (!config.runDirectory.empty()) {
    // No console: the local screen and keyboard are offered to korva-watch instead. That is a
    // convenience: where it cannot be had, the caller is served all the same.
    try {
      auto offered = std::make_unique<WatchedConsole>(machine, config.runDirectory);
      watched = offered.get();
      console = std::move(offered);
    } catch (const std::exception& e) {
      const ConfigError refused("KORVA_RUNDIR", config.runDirectory, e.what());
      std::fprintf(stderr, "%s: %s; no watch socket for this run\n", name.c_str(), refused.what());
      std::fflush(stderr);
    }
  } else if (config.runDirectoryWanted) {
    std::fprintf(stderr,
                 "%s: KORVA_RUNDIR: no XDG_RUNTIME_DIR, XDG_STATE_HOME or home directory to put "
                 "it in; no watch socket for this run\n",
                 name.c_str());
    std::fflush(stderr);
  }
  if (!console) console = std::make_unique<HeadlessConsole>();
  idle.SetConsole(console.get());
  for (const auto& line : lines) {
    if (line) idle.AddLine(*line);
  }
  machine.SetIdleWaiter(&idle);
  machine.AddPump([this] {
    CheckSignals();
    for (const auto& line : lines) {
      if (line) line->Pump();
    }
    console->Pump();
  });
  // A program busy with files polls no keyboard for a long while: a TERM is acted on at its
  // next file call too.
  fileSystem.atCall = [this] { CheckSignals(); };

  onTerminate = [this](int signal) {
    DrainLines(kTerminateDrainMillis);
    // Closed as at a normal end: descriptors that were handed over get their flags back.
    for (auto& line : lines) {
      if (!line) continue;
      idle.RemoveLine(*line);
      line.reset();
    }
    console->Flush();
    console->Restore();
    std::exit(128 + signal);
  };
}

void HostMachine::StartTrace() {
  if (!config.traceIo) return;
  int fd = STDERR_FILENO;
  if (!config.traceFile.empty()) {
    try {
      fd = IoTrace::OpenFile(config.traceFile);
    } catch (const std::exception& e) {
      throw ConfigError("KORVA_TRACE_FILE", config.traceFile, e.what());
    }
  }
  // Several nodes may trace into one file: each line names its process.
  const std::string prefix = name + " " + std::to_string(getpid());
  trace = std::make_unique<IoTrace>(prefix, fd, fd != STDERR_FILENO);
  machine.SetObserver(trace.get());
}

void HostMachine::AttachPort(int com) {
  const LineConfig& line = config.lines[com];
  const pc::ComPort& at = pc::kComPorts[com];
  // The UART takes nothing from the line before the program first reaches its registers.
  pc::Uart& uart = machine.AddUart(at.base, at.irq, config.uart, *lines[com]);
  uart.Preset(line.baud);
  if (!config.fossil) return;
  if (!fossil) {
    fossil = std::make_unique<pc::Fossil>(machine);
    fossil->Install();
  }
  // While a program has the port open through the FOSSIL driver, the UART leaves the line.
  const uint32_t baud = line.baud != 0 ? line.baud : kFossilBaud;
  fossil->ServePort(static_cast<uint8_t>(com), *lines[com], baud,
                    [&uart](bool taken) { uart.SetLineDetached(taken); });
}

HostMachine::~HostMachine() {
  machine.SetIdleWaiter(nullptr);
  machine.SetObserver(nullptr);
  console->Restore();
}

void HostMachine::CheckSignals() {
  const int signal = SignalState::terminateRequested;
  if (signal == 0 || terminateHandled) return;
  terminateHandled = true;  // a second one now ends the process at once, in its handler
  onTerminate(signal);
}

void HostMachine::DrainLines(int maxMillis) {
  for (const auto& line : lines) {
    if (line) line->Drain(maxMillis);
  }
}

int HostMachine::Run(const std::function<void()>& body) {
  const int code = program.Run(body);
  DrainLines(kLineDrainMillis);  // the caller gets the last screen
  console->Flush();
  console->Restore();
  for (const std::string& line : reported) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), line.c_str());
  }
  reported.clear();
  return code;
}

int RunMachineMain(const char* name, int argc, char** argv,
                   const std::function<int(HostMachine& host)>& body, int configErrorExit) {
  // Outside the program's run no screen is shown: the line on standard error, and exit code
  // 0, which the batch loop takes for the end of the door. The terminal is back to normal by
  // then: the machine is gone.
  MainEnds ends{name, 0, "internal error", configErrorExit};
  return RunMain(ends, [&] {
    HostMachine host(MachineConfigFromEnvironment(), argc, argv, name);
    return body(host);
  });
}

}  // namespace korva::host
