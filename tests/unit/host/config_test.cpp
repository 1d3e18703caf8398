// The machine configuration from a scripted environment.
#include "host/config/config.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace korva::host {
namespace {

using Env = std::map<std::string, std::string>;

// Stands in for the host: the terminal flags come from the caller and just three directories
// exist, so the results don't depend on the machine that runs the test. The path set matches exact
// strings, without trailing slashes.
HostFacts Facts(bool stdinTty = false, bool stdoutTty = false) {
  HostFacts facts;
  facts.stdinIsTerminal = stdinTty;
  facts.stdoutIsTerminal = stdoutTty;
  facts.isDirectory = [](const std::string& path) {
    static const std::set<std::string> dirs = {"/", "/srv/bbs", "/srv/lord"};
    return dirs.count(path) > 0;
  };
  return facts;
}

// Runs the parser on a map in place of the process environment. A name missing from the map
// answers nullopt, while one mapped to "" answers a present, empty string, so treating empty as
// unset is left to the parser. The lookup captures env by reference, which holds because the map
// outlives the call.
MachineConfig Parse(const Env& env, const HostFacts& facts = Facts()) {
  return ParseMachineConfig(
      [&](const std::string& name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
      },
      facts);
}

TEST(MachineConfig, Defaults) {
  MachineConfig config = Parse({{"KORVA_UART", ""}});  // empty counts as unset
  // An ASSERT, since the next lines index drives[0] and would read past the end of an empty list.
  ASSERT_EQ(config.drives.size(), 1u);
  EXPECT_EQ(config.drives[0].letter, 'C');
  EXPECT_EQ(config.drives[0].hostDirectory, "/");
  for (const LineConfig& line : config.lines) EXPECT_EQ(line.kind, LineKind::kNone);
  EXPECT_EQ(config.uart, pc::UartModel::k16550A);
  EXPECT_TRUE(config.fossil);
  EXPECT_EQ(config.console, ConsoleKind::kNone);
  EXPECT_EQ(config.dos, dos::DosKind::kDos6);
  EXPECT_FALSE(config.clockStart.has_value());
  EXPECT_FALSE(config.traceIo);
  EXPECT_EQ(config.traceFile, "");
}

TEST(MachineConfig, GoodValues) {
  // Letter case is mixed on purpose in drive letters, line kinds, options and choices, since the
  // parser must ignore it there. The closing semicolon of KORVA_DRIVES must not count as a
  // further, empty drive.
  MachineConfig config = Parse({
      {"KORVA_DRIVES", "c=/;D=/srv/bbs/;e=/srv/lord;"},
      {"KORVA_COM1", "telnet-listen::2323"},
      {"KORVA_COM2", "telnet-listen:0.0.0.0:23,baud=38400"},
      {"KORVA_COM3", "telnet-connect:bbs.example.org:2323"},
      {"KORVA_COM4", "TELNET-FD:3,negotiated,ahead=9,UTF8"},
      {"KORVA_COM5", "fd:0,BAUD=115200"},
      {"KORVA_COM6", "tty:/dev/ttyS0,baud=110,fd=6"},
      {"KORVA_COM7", "telnet-listen:[::1]:0"},
      {"KORVA_COM8", "none"},
      {"KORVA_UART", "8250b"},
      {"KORVA_FOSSIL", "OFF"},
      {"KORVA_DOS", "desqview"},
      {"KORVA_CLOCK", "2024-02-29T23:59:58"},
      {"KORVA_TRACE", "IO"},
      {"KORVA_TRACE_FILE", "/tmp/korva.trace"},
  });
  ASSERT_EQ(config.drives.size(), 3u);
  EXPECT_EQ(config.drives[1].letter, 'D');
  // The value was "/srv/bbs/". The trailing slash has to go before the directory check too,
  // because the faked host knows the path just as "/srv/bbs".
  EXPECT_EQ(config.drives[1].hostDirectory, "/srv/bbs");
  EXPECT_EQ(config.drives[2].letter, 'E');

  // Index i holds KORVA_COM(i+1), so l[0] is COM1 and l[7] is COM8.
  const auto& l = config.lines;
  EXPECT_EQ(l[0].kind, LineKind::kTelnetListen);
  EXPECT_EQ(l[0].host, "127.0.0.1");  // no address: loopback only
  EXPECT_EQ(l[0].port, 2323);
  // Zero stands for a line whose value named no baud rate.
  EXPECT_EQ(l[0].baud, 0u);
  EXPECT_EQ(l[1].host, "0.0.0.0");
  EXPECT_EQ(l[1].baud, 38400u);
  EXPECT_EQ(l[2].kind, LineKind::kTelnetConnect);
  EXPECT_EQ(l[2].host, "bbs.example.org");
  EXPECT_EQ(l[3].kind, LineKind::kTelnetFd);
  EXPECT_EQ(l[3].fd, 3);
  EXPECT_TRUE(l[3].negotiated);
  EXPECT_EQ(l[3].aheadFd, 9);
  // Descriptors that were not given read -1, because 0 is a usable one, as COM5 shows with fd:0.
  EXPECT_EQ(l[0].aheadFd, -1);
  EXPECT_FALSE(l[0].negotiated);
  EXPECT_TRUE(l[3].utf8);
  EXPECT_FALSE(l[4].utf8);
  EXPECT_EQ(l[4].kind, LineKind::kFd);
  EXPECT_EQ(l[4].fd, 0);
  EXPECT_EQ(l[4].baud, 115200u);
  EXPECT_EQ(l[5].kind, LineKind::kTty);
  EXPECT_EQ(l[5].device, "/dev/ttyS0");
  EXPECT_EQ(l[5].fd, 6);  // held open by whoever started the program
  EXPECT_EQ(l[1].fd, -1);
  // The brackets keep the colons of an IPv6 address apart from the one before the port: "[::1]:0"
  // gives host "::1" and port 0.
  EXPECT_EQ(l[6].host, "::1");
  EXPECT_EQ(l[6].port, 0);  // any free port
  EXPECT_EQ(l[7].kind, LineKind::kNone);

  EXPECT_EQ(config.uart, pc::UartModel::k8250B);
  EXPECT_FALSE(config.fossil);
  EXPECT_EQ(config.dos, dos::DosKind::kDesqview);
  // Reading through an empty optional is undefined, so the test stops here if no clock was parsed.
  // The date is a leap day; the same day in 2023 is among the refused values below.
  ASSERT_TRUE(config.clockStart.has_value());
  EXPECT_EQ(config.clockStart->year, 2024);
  EXPECT_EQ(config.clockStart->day, 29);
  EXPECT_EQ(config.clockStart->second, 58);
  EXPECT_TRUE(config.traceIo);
  EXPECT_EQ(config.traceFile, "/tmp/korva.trace");
}

TEST(MachineConfig, BadValuesNameVariableAndValue) {
  // Several rows sit just beside a good value. Port 0 and an empty host suit telnet-listen but not
  // telnet-connect, 65536 is one above the highest port, and C and c name the same drive. A
  // trailing semicolon is fine after a drive, but ";" alone maps none. DOS dates begin in 1980, so
  // the last second of 1979 is refused.
  const std::pair<const char*, const char*> cases[] = {
      {"KORVA_DRIVES", "C"},
      {"KORVA_DRIVES", "1=/"},
      {"KORVA_DRIVES", "C=srv/bbs"},
      {"KORVA_DRIVES", "C=/;c=/srv/bbs"},
      {"KORVA_DRIVES", "C=/srv/missing"},
      {"KORVA_DRIVES", ";"},
      {"KORVA_COM1", "telnet-listen:2323"},
      {"KORVA_COM1", "telnet-connect:localhost:0"},
      {"KORVA_COM1", "telnet-listen::65536"},
      {"KORVA_COM1", "telnet-connect::23"},
      {"KORVA_COM2", "fd:"},
      {"KORVA_COM2", "fd:x"},
      {"KORVA_COM2", "telnet-fd:-1"},
      {"KORVA_COM3", "tty:"},
      {"KORVA_COM4", "serial"},
      {"KORVA_COM5", "stdio:1"},
      {"KORVA_COM6", "stdio,baud=1234"},
      {"KORVA_COM7", "fd:3,speed=9600"},
      {"KORVA_COM8", "none,baud=fast"},
      {"KORVA_COM8", "telnet-listen::23,negotiated"},
      {"KORVA_COM8", "fd:3,fd=4"},
      {"KORVA_COM8", "tty:/dev/ttyS0,fd=x"},
      {"KORVA_UART", "16550B"},
      {"KORVA_FOSSIL", "yes"},
      {"KORVA_CONSOLE", "screen"},
      {"KORVA_DOS", "dos5"},
      {"KORVA_CLOCK", "2024-13-01T00:00:00"},
      {"KORVA_CLOCK", "2023-02-29T00:00:00"},
      {"KORVA_CLOCK", "2024-01-01 00:00:00"},
      {"KORVA_CLOCK", "1979-12-31T23:59:59"},
      {"KORVA_CLOCK", "2024-01-01T24:00:00"},
      {"KORVA_CLOCK", "2024-01-01T00:60:00"},
      {"KORVA_CLOCK", "2024-1-01T00:00:00"},
      {"KORVA_TRACE", "ports"},
      {"KORVA_TRACE_FILE", "korva.trace"},
  };
  for (const auto& [name, value] : cases) {
    try {
      // Each row is parsed alone, so an error can come from no other variable. ADD_FAILURE, unlike
      // FAIL, lets the remaining rows run.
      Parse({{name, value}});
      ADD_FAILURE() << name << "=" << value << " was taken";
    } catch (const ConfigError& e) {
      // For KORVA_COM2 set to fd:x the message has to begin with KORVA_COM2: "fd:x": and then go
      // on to the reason.
      const std::string prefix = std::string(name) + ": \"" + value + "\": ";
      // Searching backwards from position 0 can match just at the start, so the result is 0 for a
      // message with this prefix and npos otherwise.
      EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
      EXPECT_GT(std::string(e.what()).size(), prefix.size()) << e.what();  // and says why
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
  }
}

// Compares whole messages, so adding or renaming a choice means changing the text here as well.
// The value 8250 also shows that a chip name without its letter is not taken for 8250B.
TEST(MachineConfig, AWrongChoiceNamesTheChoices) {
  const std::pair<const char*, const char*> cases[] = {
      {"KORVA_UART", "KORVA_UART: \"8250\": expected 8250B, 16450, 16550 or 16550A"},
      {"KORVA_DOS", "KORVA_DOS: \"8250\": expected dos6, dos3, os2, desqview, windows or nt"},
      {"KORVA_TRACE", "KORVA_TRACE: \"8250\": expected io or off"},
  };
  for (const auto& [name, message] : cases) {
    try {
      Parse({{name, "8250"}});
      ADD_FAILURE() << name << " took 8250";
    } catch (const ConfigError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

TEST(MachineConfig, ConsoleDefaultAndChoice) {
  struct ConsoleCase {
    bool stdinTty, stdoutTty;
    const char* com1;     // nullptr: unset
    const char* console;  // nullptr: unset
    ConsoleKind expected;
  };
  // Without KORVA_CONSOLE the terminal becomes the console if both stdin and stdout are terminals
  // and COM1 is not stdio. An explicit choice overrides that both ways: "none" on a full terminal,
  // "TTY" with no terminal at all.
  const ConsoleCase cases[] = {
      {true, true, nullptr, nullptr, ConsoleKind::kTty},
      {true, false, nullptr, nullptr, ConsoleKind::kNone},
      {false, true, nullptr, nullptr, ConsoleKind::kNone},
      {true, true, "stdio", nullptr, ConsoleKind::kNone},  // the caller's bytes use the terminal
      {true, true, "fd:5", nullptr, ConsoleKind::kTty},
      {true, true, nullptr, "none", ConsoleKind::kNone},
      {false, false, nullptr, "TTY", ConsoleKind::kTty},
  };
  for (const ConsoleCase& c : cases) {
    Env env;
    // A null pointer leaves the variable out of the map, which tests unset rather than empty.
    if (c.com1) env["KORVA_COM1"] = c.com1;
    if (c.console) env["KORVA_CONSOLE"] = c.console;
    EXPECT_EQ(Parse(env, Facts(c.stdinTty, c.stdoutTty)).console, c.expected)
        << c.stdinTty << c.stdoutTty << (c.com1 ? c.com1 : "-") << (c.console ? c.console : "-");
  }
}

// Ties each accepted spelling to its own enumerator, so two choices swapped in the parser would
// show here.
TEST(MachineConfig, EveryChoiceOfTheChoiceVariables) {
  using pc::UartModel;
  const std::pair<const char*, UartModel> uarts[] = {{"8250B", UartModel::k8250B},
                                                     {"16450", UartModel::k16450},
                                                     {"16550", UartModel::k16550},
                                                     {"16550A", UartModel::k16550A}};
  for (const auto& [text, chip] : uarts) EXPECT_EQ(Parse({{"KORVA_UART", text}}).uart, chip);
  using dos::DosKind;
  const std::pair<const char*, DosKind> kinds[] = {
      {"dos6", DosKind::kDos6}, {"dos3", DosKind::kDos3},         {"os2", DosKind::kOs2},
      {"DESQview", DosKind::kDesqview}, {"windows", DosKind::kWindows}, {"nt", DosKind::kNt}};
  for (const auto& [text, dos] : kinds) EXPECT_EQ(Parse({{"KORVA_DOS", text}}).dos, dos);
}

TEST(MachineConfig, TheRunDirectoryOfTheWatchSockets) {
  struct RunDirCase {
    std::vector<std::pair<const char*, const char*>> env;
    // Reaches the parser through HostFacts, not the environment, and serves when HOME is unset,
    // empty or relative.
    const char* accountHome;
    const char* expected;
    bool wanted = true;  // a run without a console is to offer a watch socket
  };
  // The order is KORVA_RUNDIR, XDG_RUNTIME_DIR, XDG_STATE_HOME, HOME, then the account's home.
  // KORVA_RUNDIR is used as given, less a trailing slash, while the others get a korva directory
  // below them, under .local/state for a home. "none" clears the wanted flag; finding no place
  // leaves it set with an empty path.
  const RunDirCase cases[] = {
      {{{"XDG_RUNTIME_DIR", "/run/user/1000"}}, "/home/bbs", "/run/user/1000/korva"},
      {{{"KORVA_RUNDIR", "/srv/bbs/run/"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}}, "",
       "/srv/bbs/run"},
      {{{"KORVA_RUNDIR", "none"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}}, "", "", false},
      {{{"KORVA_RUNDIR", "NONE"}}, "/home/bbs", "", false},
      // Without a runtime directory, the user's own state directory: none of /tmp, where any
      // user could make it first.
      {{{"XDG_STATE_HOME", "/home/bbs/state"}, {"HOME", "/home/other"}}, "",
       "/home/bbs/state/korva"},
      {{{"HOME", "/home/bbs"}}, "/home/passwd", "/home/bbs/.local/state/korva"},
      {{}, "/home/passwd", "/home/passwd/.local/state/korva"},
      {{{"XDG_RUNTIME_DIR", "run/user"}, {"XDG_STATE_HOME", "state"}, {"HOME", "home"}}, "/h",
       "/h/.local/state/korva"},  // relative ones are no place
      {{{"KORVA_RUNDIR", ""}, {"XDG_RUNTIME_DIR", ""}}, "/h", "/h/.local/state/korva"},
      {{}, "", ""},  // no home at all: nowhere, which the run says
  };
  for (const RunDirCase& c : cases) {
    Env env;
    for (const auto& [name, value] : c.env) env[name] = value;
    HostFacts facts = Facts();
    facts.accountHome = c.accountHome;
    const MachineConfig config = Parse(env, facts);
    EXPECT_EQ(config.runDirectory, c.expected) << testing::PrintToString(c.env);
    EXPECT_EQ(config.runDirectoryWanted, c.wanted) << testing::PrintToString(c.env);
  }
  // A relative path in KORVA_RUNDIR is an error, whereas the relative XDG and HOME values above
  // are passed over for the next candidate.
  try {
    Parse({{"KORVA_RUNDIR", "run/korva"}});
    FAIL() << "a relative run directory was taken";
  } catch (const ConfigError& e) {
    EXPECT_EQ(e.variable, "KORVA_RUNDIR");
  }
}

}  // namespace
}  // namespace korva::host
