// src/host/config/config.cpp: parsing and checking of the machine configuration variables.
#include "host/config/config.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace korva::host {

// The base class is initialized before the members, so the message is built while the parameters
// are still whole; only then are they moved into the fields of the same names. A bad COM1 value
// "x" reads as KORVA_COM1: "x": followed by the reason.
ConfigError::ConfigError(std::string variable, std::string value, const std::string& reason)
    : std::runtime_error(variable + ": \"" + value + "\": " + reason),
      variable(std::move(variable)),
      value(std::move(value)) {}

namespace {

// Works byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// the negative values a plain char can hold.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Keeps empty parts, so n separators give n + 1 parts: "C=/;" gives "C=/" and "". Even an empty
// text gives one part, which is why ParseLine may take parts[0] without a check.
std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Plain decimal digits only, within [low, high].
std::optional<int64_t> Decimal(std::string_view text, int64_t low, int64_t high) {
  // Ten digits at most keep the sum below 10^10, so it cannot overflow an int64_t before the range
  // is checked. Leading zeros count towards the ten.
  if (text.empty() || text.size() > 10) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

// Looks a name up in a table of (name, value) pairs, case-insensitively.
template <typename T, size_t N>
std::optional<T> Choose(std::string_view text, const std::pair<const char*, T> (&table)[N]) {
  std::string lower = Lower(text);
  for (const auto& [name, value] : table) {
    if (lower == Lower(name)) return value;
  }
  return std::nullopt;
}

// "a, b or c".
std::string Choices(const std::vector<std::string_view>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    // The separator goes before each name but the first, and " or " only before the last, so a
    // single name stands alone.
    if (i > 0) out += (i + 1 == names.size()) ? " or " : ", ";
    out += names[i];
  }
  return out;
}

// Takes the names out of a table that Choose searches, so an error message lists just what the
// lookup accepts.
template <typename T, size_t N>
std::string Choices(const std::pair<const char*, T> (&table)[N]) {
  std::vector<std::string_view> names;
  for (const auto& entry : table) names.push_back(entry.first);
  return Choices(names);
}

// Every value of an enumeration from its first to last, by the name the machine gives it.
template <typename T>
std::vector<std::string_view> NamesOf(T last, std::string_view (*name)(T)) {
  // Counts from 0 up to last, so the enumeration must be numbered without gaps; a value added
  // after the one the caller passes as last would not be listed.
  std::vector<std::string_view> names;
  for (int i = 0; i <= static_cast<int>(last); ++i) names.push_back(name(static_cast<T>(i)));
  return names;
}

std::vector<DriveMapping> ParseDrives(const std::string& value, const HostFacts& facts) {
  const std::string name = "KORVA_DRIVES";
  std::vector<DriveMapping> drives;
  for (const std::string& item : Split(value, ';')) {
    if (item.empty()) continue;  // "C=/;" and the like
    // The size is tested first, so item[1] and the first character of the directory exist. The
    // shortest item that passes is of the form "C=/"; "C:/" fails for want of the equals sign.
    if (item.size() < 3 || item[1] != '=' || !std::isalpha(static_cast<unsigned char>(item[0]))) {
      throw ConfigError(name, value, "\"" + item + "\" is not LETTER=DIRECTORY");
    }
    // Stored in upper case, so the check for duplicates below also catches "c=/a;C=/b".
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(item[0])));
    std::string dir = item.substr(2);
    if (dir[0] != '/') throw ConfigError(name, value, dir + " is not an absolute directory");
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    for (const DriveMapping& d : drives) {
      if (d.letter == letter) {
        throw ConfigError(name, value, std::string("drive ") + letter + ": is given twice");
      }
    }
    // Calling an empty std::function would throw std::bad_function_call, so facts without a
    // directory check refuse every directory with a ConfigError instead.
    if (!facts.isDirectory || !facts.isDirectory(dir)) {
      throw ConfigError(name, value, dir + " is not a directory");
    }
    drives.push_back({letter, dir});
  }
  // Reached with no drives when the value held nothing but separators, such as ";".
  if (drives.empty()) throw ConfigError(name, value, "no drive given");
  return drives;
}

// The rates that the baud option takes; a number between two of them is refused, not rounded.
constexpr uint32_t kStandardRates[] = {110,  150,  300,   600,   1200,  2400,
                                       4800, 9600, 19200, 38400, 57600, 115200};

// HOST:PORT; the host may be an address in brackets. A listener (listen) may leave the host
// out, and may ask for port 0: any free port, announced when it waits.
void ParseHostPort(const std::string& name, const std::string& value, const std::string& text,
                   bool listen, LineConfig& line) {
  // The last colon divides host from port, because an IPv6 address has colons of its own:
  // "[::1]:23" splits into "[::1]" and "23", and the brackets then come off to leave "::1".
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) throw ConfigError(name, value, "HOST:PORT expected");
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  auto port = Decimal(std::string_view(text).substr(colon + 1), listen ? 0 : 1, 65535);
  if (!port) {
    throw ConfigError(name, value,
                      listen ? "the port must be a number from 0 to 65535"
                             : "the port must be a number from 1 to 65535");
  }
  // Tested after the brackets are removed, so "[]:2323" counts as having no host just as ":2323"
  // does.
  if (host.empty()) {
    if (!listen) throw ConfigError(name, value, "a host is needed to connect to");
    host = "127.0.0.1";  // a listener without an address binds to loopback only
  }
  line.host = host;
  line.port = static_cast<uint16_t>(*port);
}

// Reads KIND[:ADDRESS][,OPTION...]. The kind is settled from the first part before the options are
// read, because several options are checked against it. The first problem found throws, so no
// half-filled line is returned.
LineConfig ParseLine(const std::string& name, const std::string& value) {
  LineConfig line;
  std::vector<std::string> parts = Split(value, ',');
  const std::string& kindAndAddress = parts[0];
  // The first colon ends the kind; later ones belong to the address, so "telnet-connect:[::1]:23"
  // leaves "[::1]:23" for ParseHostPort. Without a colon, substr takes the whole part as the kind.
  size_t colon = kindAndAddress.find(':');
  std::string kind = Lower(kindAndAddress.substr(0, colon));
  std::string rest = colon == std::string::npos ? "" : kindAndAddress.substr(colon + 1);
  // Kept apart from rest being empty, so that noRest can tell "stdio:" (refused) from "stdio"
  // (accepted).
  bool hasRest = colon != std::string::npos;

  auto descriptor = [&]() {
    auto fd = Decimal(rest, 0, 1'000'000);
    if (!fd) throw ConfigError(name, value, "a descriptor number is expected after the colon");
    return static_cast<int>(*fd);
  };
  auto noRest = [&]() {
    if (hasRest) throw ConfigError(name, value, kind + " takes nothing after it");
  };

  // The kind needs no assignment here, as LineConfig starts out as kNone.
  if (kind == "none") {
    noRest();
  } else if (kind == "stdio") {
    noRest();
    line.kind = LineKind::kStdio;
  } else if (kind == "telnet-listen") {
    line.kind = LineKind::kTelnetListen;
    ParseHostPort(name, value, rest, true, line);
  } else if (kind == "telnet-connect") {
    line.kind = LineKind::kTelnetConnect;
    ParseHostPort(name, value, rest, false, line);
  } else if (kind == "telnet-fd") {
    line.kind = LineKind::kTelnetFd;
    line.fd = descriptor();
  } else if (kind == "fd") {
    line.kind = LineKind::kFd;
    line.fd = descriptor();
  } else if (kind == "tty") {
    if (rest.empty()) throw ConfigError(name, value, "a device is expected after tty:");
    line.kind = LineKind::kTty;
    line.device = rest;
  } else {
    throw ConfigError(name, value,
                      "expected telnet-listen:HOST:PORT, telnet-connect:HOST:PORT, telnet-fd:N, "
                      "fd:N, stdio, tty:DEVICE or none");
  }

  // Part 0 was the kind. Options may come in any order, and when one is repeated the later value
  // replaces the earlier. An empty option, as after a trailing comma, is refused as unknown.
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string& option = parts[i];
    // Only the option's name is lowered for the comparison. substr stops at the end of a shorter
    // option, so a short one simply fails to match.
    if (Lower(option.substr(0, 5)) == "baud=") {
      auto rate = Decimal(std::string_view(option).substr(5), 1, 115200);
      if (!rate || std::find(std::begin(kStandardRates), std::end(kStandardRates), *rate) ==
                       std::end(kStandardRates)) {
        throw ConfigError(name, value, "baud must be a standard rate from 110 to 115200");
      }
      line.baud = static_cast<uint32_t>(*rate);
    } else if (Lower(option.substr(0, 6)) == "ahead=") {
      auto fd = Decimal(std::string_view(option).substr(6), 0, 1 << 20);
      if (!fd) throw ConfigError(name, value, "ahead must be a descriptor number");
      line.aheadFd = static_cast<int>(*fd);
    } else if (Lower(option.substr(0, 3)) == "fd=") {
      // The device held open by whoever started the program, handed on as a descriptor.
      auto fd = Decimal(std::string_view(option).substr(3), 0, 1'000'000);
      // The kind is checked before the number, so fd= on another kind is reported as misplaced
      // even when its number is bad too. On a tty line the device name stays set beside the
      // descriptor.
      if (line.kind != LineKind::kTty) {
        throw ConfigError(name, value, "fd= is an option of tty only");
      }
      if (!fd) throw ConfigError(name, value, "a descriptor number is expected after fd=");
      line.fd = static_cast<int>(*fd);
    } else if (Lower(option) == "negotiated") {
      if (line.kind != LineKind::kTelnetFd) {
        throw ConfigError(name, value, "negotiated is an option of telnet-fd only");
      }
      line.negotiated = true;
    } else if (Lower(option) == "utf8") {
      if (line.kind == LineKind::kNone) throw ConfigError(name, value, "utf8 needs a line");
      line.utf8 = true;
    } else {
      throw ConfigError(name, value, "unknown option \"" + option + "\"");
    }
  }
  return line;
}

// Within the accepted years, 2000 is a leap year through the rule for 400.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must be 1 to 12, as it indexes the table; ParseClock checks that before it calls.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

pc::LocalDateTime ParseClock(const std::string& value) {
  const std::string name = "KORVA_CLOCK";
  const std::string_view v = value;
  const std::string_view shape = "dddd-dd-ddTdd:dd:dd";
  // In the shape, d stands for a digit and every other character for itself. The length is
  // compared first, and the loop stops at the first mismatch, so v[i] stays in range.
  bool shaped = v.size() == shape.size();
  for (size_t i = 0; shaped && i < shape.size(); ++i) {
    shaped = shape[i] == 'd' ? (v[i] >= '0' && v[i] <= '9') : v[i] == shape[i];
  }
  if (!shaped) throw ConfigError(name, value, "expected YYYY-MM-DDTHH:MM:SS");
  // The shape check has left only digits here, and no field is longer than four, so Decimal always
  // has a value to dereference.
  auto field = [&](size_t pos, size_t len) {
    return static_cast<int>(*Decimal(v.substr(pos, len), 0, 9999));
  };
  int year = field(0, 4), month = field(5, 2), day = field(8, 2);
  int hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
  // DOS dates run from 1980 to 2099.
  if (year < 1980 || year > 2099) throw ConfigError(name, value, "the year must be 1980 to 2099");
  // The month is tested before DaysInMonth is called, and the short circuit keeps a month of 0 or
  // 13 away from its table. 2024-02-29 passes, 2023-02-29 does not.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    throw ConfigError(name, value, "no such date");
  }
  // No lower bounds are needed, since digits alone cannot give a negative number. Second 60 is
  // refused.
  if (hour > 23 || minute > 59 || second > 59) throw ConfigError(name, value, "no such time");
  pc::LocalDateTime when;
  when.year = static_cast<uint16_t>(year);
  when.month = static_cast<uint16_t>(month);
  when.day = static_cast<uint16_t>(day);
  when.hour = static_cast<uint16_t>(hour);
  when.minute = static_cast<uint16_t>(minute);
  when.second = static_cast<uint16_t>(second);
  return when;
}

constexpr std::pair<const char*, bool> kOnOff[] = {{"on", true}, {"off", false}};
constexpr std::pair<const char*, ConsoleKind> kConsoles[] = {{"tty", ConsoleKind::kTty},
                                                             {"none", ConsoleKind::kNone}};
constexpr std::pair<const char*, bool> kTraces[] = {{"io", true}, {"off", false}};

template <typename T, size_t N>
T ParseChoice(const std::string& name, const std::string& value,
              const std::pair<const char*, T> (&table)[N]) {
  // For the on/off tables this is an optional bool: the test below asks whether a name was found,
  // not what it means, so "off" passes and yields false.
  auto chosen = Choose(value, table);
  if (!chosen) throw ConfigError(name, value, "expected " + Choices(table));
  return *chosen;
}

// The chips and the systems are named as the machine names them, in any case.
pc::UartModel ParseUart(const std::string& value) {
  if (auto model = pc::UartModelFromName(value)) return *model;
  throw ConfigError("KORVA_UART", value,
                    "expected " + Choices(NamesOf(pc::UartModel::k16550A, pc::UartModelName)));
}

dos::DosKind ParseDos(const std::string& value) {
  // Lowered before the lookup, while ParseUart hands its name over as given.
  if (auto kind = dos::ParseDosKind(Lower(value))) return *kind;
  throw ConfigError("KORVA_DOS", value,
                    "expected " + Choices(NamesOf(dos::DosKind::kNt, dos::DosKindName)));
}

// An empty value counts as unset.
std::optional<std::string> Get(const EnvLookup& env, const std::string& name) {
  // Since an empty value is dropped here, callers may read the first character of what they get
  // without checking the length.
  auto value = env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

// The first usable source wins. A relative KORVA_RUNDIR throws, but a relative path in one of the
// general variables is passed over for the next source. KORVA_RUNDIR is used as it stands, with no
// korva subdirectory added; the directory is neither created nor looked for here.
std::string ParseRunDirectory(const EnvLookup& env, const std::string& accountHome) {
  auto absolute = [&](const char* name) {
    auto v = Get(env, name);
    return v && (*v)[0] == '/' ? v : std::nullopt;
  };
  std::string dir;
  if (auto v = Get(env, "KORVA_RUNDIR")) {
    if (Lower(*v) == "none") return {};
    if ((*v)[0] != '/') {
      throw ConfigError("KORVA_RUNDIR", *v, "expected an absolute directory or none");
    }
    dir = *v;
  } else if (auto runtime = absolute("XDG_RUNTIME_DIR")) {
    dir = *runtime + "/korva";
  } else if (auto state = absolute("XDG_STATE_HOME")) {
    dir = *state + "/korva";
  } else if (auto home = absolute("HOME")) {
    dir = *home + "/.local/state/korva";
  } else if (!accountHome.empty() && accountHome[0] == '/') {
    dir = accountHome + "/.local/state/korva";
  } else {
    return {};
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// The reverse of ParseDrives, in the order of the table. Directories that came from ParseDrives
// cannot hold a semicolon, since it splits on them, so its drives survive the round trip.
std::string DrivesSetting(const MachineConfig& config) {
  std::string table;
  for (const DriveMapping& drive : config.drives) {
    table += (table.empty() ? "" : ";") + std::string(1, drive.letter) + "=" + drive.hostDirectory;
  }
  return table;
}

MachineConfig ParseMachineConfig(const EnvLookup& env, const HostFacts& facts) {
  auto get = [&](const std::string& name) { return Get(env, name); };

  MachineConfig config;
  if (auto v = get("KORVA_DRIVES")) {
    config.drives = ParseDrives(*v, facts);
  } else {
    // The default does not go through ParseDrives, so facts.isDirectory is not asked about it.
    config.drives = {{'C', "/"}};
  }

  // Gathered over all the ports before the console is chosen, because one stdio line on any port
  // rules out the terminal as the default console.
  bool stdioLine = false;
  for (int i = 0; i < kComPorts; ++i) {
    std::string name = "KORVA_COM" + std::to_string(i + 1);
    // A port whose variable is unset keeps the default line, of kind kNone. Index 0 is KORVA_COM1.
    if (auto v = get(name)) config.lines[i] = ParseLine(name, *v);
    if (config.lines[i].kind == LineKind::kStdio) stdioLine = true;
  }

  if (auto v = get("KORVA_UART")) config.uart = ParseUart(*v);
  if (auto v = get("KORVA_FOSSIL")) config.fossil = ParseChoice("KORVA_FOSSIL", *v, kOnOff);
  if (auto v = get("KORVA_CONSOLE")) {
    config.console = ParseChoice("KORVA_CONSOLE", *v, kConsoles);
  } else {
    // The terminal is the sysop's only when nobody else's bytes travel over it.
    bool terminal = facts.stdinIsTerminal && facts.stdoutIsTerminal && !stdioLine;
    // Only the default is worked out this way; a KORVA_CONSOLE that is set is taken as given, even
    // beside a stdio line.
    config.console = terminal ? ConsoleKind::kTty : ConsoleKind::kNone;
  }
  if (auto v = get("KORVA_DOS")) config.dos = ParseDos(*v);
  if (auto v = get("KORVA_CLOCK")) config.clockStart = ParseClock(*v);
  config.runDirectory = ParseRunDirectory(env, facts.accountHome);
  const auto runDir = get("KORVA_RUNDIR");
  // Stays true when no place was found, so an empty runDirectory can be told apart from one turned
  // off with "none".
  config.runDirectoryWanted = !runDir || Lower(*runDir) != "none";
  if (auto v = get("KORVA_TRACE")) config.traceIo = ParseChoice("KORVA_TRACE", *v, kTraces);
  if (auto v = get("KORVA_TRACE_FILE")) {
    // Each program of a batch loop runs in a directory of its own choosing.
    if ((*v)[0] != '/') throw ConfigError("KORVA_TRACE_FILE", *v, "expected an absolute file name");
    config.traceFile = *v;
  }
  if (auto v = get(kEndReportVariable)) {
    // An unset variable leaves endReportFd at -1; a negative number cannot be given, as Decimal
    // takes no sign.
    auto fd = Decimal(*v, 0, 65535);
    if (!fd) throw ConfigError(kEndReportVariable, *v, "expected a descriptor number");
    config.endReportFd = static_cast<int>(*fd);
  }
  return config;
}

std::string AccountHome() {
  // getpwuid_r puts the strings of the entry in this buffer, so it must outlive every use of
  // found; returning pw_dir as a std::string copies it out in time.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is no error to getpwuid_r: it returns 0 and leaves found null, so both
  // have to be tested.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr) {
    return {};
  }
  return found->pw_dir;
}

EnvLookup ProcessEnvironment() {
  // The value is copied into a string at once, because a later change to the environment may
  // invalidate the pointer that getenv returns.
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

// Gathers the facts from the real host and leaves all parsing and checking to ParseMachineConfig,
// whose ConfigError passes through to the caller.
MachineConfig MachineConfigFromEnvironment() {
  EnvLookup env = ProcessEnvironment();
  HostFacts facts;
  facts.accountHome = AccountHome();
  facts.stdinIsTerminal = isatty(STDIN_FILENO) == 1;
  facts.stdoutIsTerminal = isatty(STDOUT_FILENO) == 1;
  facts.isDirectory = [](const std::string& path) {
    // stat follows symbolic links, so a link to a directory counts as one; a path that cannot be
    // examined counts as no directory.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  return ParseMachineConfig(env, facts);
}

}  // namespace korva::host
