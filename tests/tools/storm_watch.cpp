// tests/tools/storm_watch.cpp: watches the files that the nodes of a storm share, as often as it
// can, until STOPFILE appears; each look reads every file whole, as a program opening it at that
// moment would:
//   3RDPARTY.DAT  there, and read as LORD reads it: whole lines, a command line and a name line
//                 for every entry, KORVA's entry first (the head the install wrote)
//   3RDPARTY.KRV  there, whole lines, entries in pairs
//   LOGGER.DAT    whole records: the placeholder first, then each name once, a known name, no
//                 bytes past its length; a name's count never goes down from one look to the next
//   KORVA.LOG     lines ending in CR LF, each a launch of a known name; never shorter (a line
//                 being appended may show in part, but not at the last look)
//   LOG1.KRV, LOG2.KRV, LOG1.ASC, LOG2.ASC
//                 once there, always there and whole: the heading, then rows of known names
//
//   storm_watch LORDDIR KORVADIR STOPFILE
//
// Each kind of fault is printed the first few times it is seen, with the count of looks; the exit
// code is 1 when anything was seen, else 0.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr size_t kRecordSize = 83;
const std::set<std::string> kNames = {"The Dark Cave", "The Arena", "The Tavern"};

int64_t NowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The whole file in one go; false when it cannot be opened.
bool ReadWhole(const std::string& path, std::string& text) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  text.clear();
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return n == 0;
}

// The lines of a text that ends with CR LF; false when it does not, or a line holds a lone CR.
bool WholeLines(const std::string& text, std::vector<std::string>& lines) {
  lines.clear();
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) return false;
    lines.push_back(text.substr(at, end - at));
    if (lines.back().find('\r') != std::string::npos) return false;
    at = end + 2;
  }
  return true;
}

class Watch {
 public:
  Watch(std::string lord, std::string korva) : lord(std::move(lord)), korva(std::move(korva)) {}

  // last: the look after every node ended, when nothing is being written any more.
  void Look(bool last = false) {
    this->last = last;
    ++looks;
    ListDat();
    ListKrv();
    Counters();
    Log();
    for (const auto& [file, usage] : {std::pair{"LOG1.KRV", true}, std::pair{"LOG2.KRV", false},
                                      std::pair{"LOG1.ASC", true}, std::pair{"LOG2.ASC", false}}) {
      Report(file, usage);
    }
  }

  int faults = 0;
  long looks = 0;

 private:
  void Fault(const std::string& kind, const std::string& what) {
    ++faults;
    if (++seen[kind] <= 3) std::fprintf(stderr, "storm_watch: look %ld: %s\n", looks, what.c_str());
  }

  void ListDat() {
    std::string text;
    std::vector<std::string> lines;
    if (!ReadWhole(lord + "/3RDPARTY.DAT", text)) return Fault("dat", "3RDPARTY.DAT is missing");
    if (!WholeLines(text, lines)) return Fault("dat", "3RDPARTY.DAT ends inside a line");
    if (datHead.empty()) datHead = lines.empty() ? "" : lines[0];
    if (lines.size() < 2 || lines[0] != datHead || lines[0].find('*') == std::string::npos) {
      return Fault("dat", "3RDPARTY.DAT does not start with KORVA's entry: " + text.substr(0, 80));
    }
    Pairs("3RDPARTY.DAT", lines);
  }

  void ListKrv() {
    std::string text;
    std::vector<std::string> lines;
    if (!ReadWhole(korva + "/3RDPARTY.KRV", text)) return Fault("krv", "3RDPARTY.KRV is missing");
    if (!WholeLines(text, lines)) return Fault("krv", "3RDPARTY.KRV ends inside a line");
    Pairs("3RDPARTY.KRV", lines);
  }

  // As LORD takes a list: comments and empty lines passed over, then a command line and the
  // name line (a colour code first) of each entry.
  void Pairs(const std::string& file, const std::vector<std::string>& lines) {
    bool wantName = false;
    for (const std::string& line : lines) {
      if (line.empty() || line[0] == ';') continue;
      const bool isName = line[0] == '`';
      if (isName != wantName) return Fault(file, file + ": entries out of pairs at \"" + line + "\"");
      wantName = !wantName;
    }
    if (wantName) Fault(file, file + ": its last entry has no name");
  }

  void Counters() {
    std::string text;
    if (!ReadWhole(korva + "/LOGGER.DAT", text)) {
      if (!counts.empty()) Fault("logger", "LOGGER.DAT is gone");
      return;
    }
    if (text.size() % kRecordSize != 0) {
      return Fault("logger", "LOGGER.DAT is " + std::to_string(text.size()) + " bytes");
    }
    std::set<std::string> names;
    for (size_t at = 0; at < text.size(); at += kRecordSize) {
      const auto* record = reinterpret_cast<const unsigned char*>(text.data() + at);
      const size_t length = record[0];
      const unsigned uses = record[81] | record[82] << 8;
      const std::string name(text.data() + at + 1, std::min<size_t>(length, 80));
      bool padded = length <= 80;
      for (size_t i = 1 + length; padded && i < 81; ++i) padded = record[i] == 0;
      const std::string where = "LOGGER.DAT record " + std::to_string(at / kRecordSize);
      if (!padded) return Fault("logger", where + " is torn: length " + std::to_string(length));
      if (at == 0) {
        if (length != 0 || uses != 0) Fault("logger", where + " is not the placeholder");
        continue;
      }
      if (kNames.count(name) == 0) return Fault("logger", where + " holds \"" + name + "\"");
      if (!names.insert(name).second) return Fault("logger", where + ": \"" + name + "\" twice");
      unsigned& before = counts[name];
      if (uses < before) {
        Fault("logger", where + ": \"" + name + "\" went down from " + std::to_string(before) + " to " +
                            std::to_string(uses));
      }
      before = uses;
    }
  }

  void Log() {
    static const std::regex kLine(
        "On [0-9]{2}/[0-9]{2}/[0-9]{4} at [0-9]{2}:[0-9]{2}:[0-9]{2}, Gwen entered (.*)");
    std::string text;
    std::vector<std::string> lines;
    if (!ReadWhole(korva + "/KORVA.LOG", text)) {
      if (logLines > 0) Fault("log gone", "KORVA.LOG is gone");
      return;
    }
    // The log is appended to in place: a line that is being written may show in part until the
    // write is done (the last look, after every node ended, must see it whole).
    const size_t whole = text.rfind("\r\n") == std::string::npos ? 0 : text.rfind("\r\n") + 2;
    if (last && whole != text.size()) return Fault("log end", "KORVA.LOG ends inside a line");
    text.resize(whole);
    if (text.size() < logBytes) return Fault("log lost", "KORVA.LOG lost lines");
    if (text.size() == logBytes) return;  // only appended to: what was checked stays so
    if (!WholeLines(text, lines)) return Fault("log cr", "KORVA.LOG has a lone CR");
    for (size_t i = logLines; i < lines.size(); ++i) {
      std::smatch match;
      if (!std::regex_match(lines[i], match, kLine) || kNames.count(match[1]) == 0) {
        return Fault("log line", "KORVA.LOG line " + std::to_string(i + 1) + ": \"" + lines[i] + "\"");
      }
    }
    logLines = lines.size();
    logBytes = text.size();
  }

  // A report of the usage (the counts, then the names) or of the Top Ten (the ranks too); the
  // .KRV files carry a colour code in front of each line.
  void Report(const std::string& file, bool usage) {
    static const std::regex kKrvUsage("`[41] {0,5}[0-9]{1,5}  (.*)");
    static const std::regex kAscUsage(" {0,5}[0-9]{1,5}   (.*)");
    static const std::regex kKrvTop("`[41][ 1][0-9]\\.  {0,5}[0-9]{1,5} (.*)");
    static const std::regex kAscTop("[ 1][0-9]\\.  {0,5}[0-9]{1,5} (.*)");
    const bool krv = file.find(".KRV") != std::string::npos;
    std::string text;
    std::vector<std::string> lines;
    if (!ReadWhole(korva + "/" + file, text)) {
      if (reports.count(file) != 0) Fault(file, file + " is gone");
      return;
    }
    reports.insert(file);
    if (!WholeLines(text, lines)) return Fault(file, file + " ends inside a line");
    const std::string code = krv ? "`3" : "", rule = std::string(krv ? "`0" : "") + Rule();
    const std::vector<std::string> heading =
        usage ? std::vector<std::string>{code + " KORVA's IGMs usage.", rule,
                                           code + (krv ? "   Use  IGM" : "   Use   IGM"), ""}
              : std::vector<std::string>{code + " KORVA's Top Ten IGMs.", rule, code + " #     Use IGM", ""};
    if (lines.size() < heading.size() || !std::equal(heading.begin(), heading.end(), lines.begin())) {
      return Fault(file, file + " has no whole heading");
    }
    const std::regex& row = usage ? (krv ? kKrvUsage : kAscUsage) : (krv ? kKrvTop : kAscTop);
    std::set<std::string> names;
    for (size_t i = heading.size(); i < lines.size(); ++i) {
      std::smatch match;
      if (!std::regex_match(lines[i], match, row) || kNames.count(match[1]) == 0 ||
          !names.insert(match[1]).second) {
        return Fault(file, file + " row: " + lines[i]);
      }
    }
    if (lines.size() == heading.size()) Fault(file, file + " has no rows");
  }

  static std::string Rule() {
    std::string rule;
    for (int i = 0; i < 38; ++i) rule += "-=";
    return rule + "-";
  }

  std::string lord, korva, datHead;
  std::map<std::string, int> seen;
  std::map<std::string, unsigned> counts;
  std::set<std::string> reports;
  size_t logLines = 0, logBytes = 0;
  bool last = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: storm_watch LORDDIR KORVADIR STOPFILE\n");
    return 2;
  }
  Watch watch(argv[1], argv[2]);
  const std::string stop = argv[3];
  const int64_t start = NowMillis();
  do {
    watch.Look();
    usleep(2000);
  } while (access(stop.c_str(), F_OK) != 0);
  watch.Look(true);  // once more, after the last node ended
  const double seconds = static_cast<double>(NowMillis() - start) / 1000.0;
  std::printf("storm_watch: %ld looks in %.1f s (%.0f a second), %d faults\n", watch.looks, seconds,
              seconds > 0 ? static_cast<double>(watch.looks) / seconds : 0.0, watch.faults);
  return watch.faults == 0 ? 0 : 1;
}
