// Whole runs of the program with a host file call failing or cut off: for each run, every call
// in turn fails with each errno a disk gives (or the run is killed there). After each faulted
// run the program has ended through its end chain, every file is the one from before the run
// or the one an untouched run leaves, and a clean run after it leaves the tree that untouched
// runs leave, with no temporary file taken for data or left lying about.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/extender.h"
#include "app/launch_log.h"
#include "door/drop_file.h"
#include "door/remote_fixture.h"

namespace korva::app {
namespace {

using Tree = std::map<std::string, std::string>;  // path below the root -> content

constexpr int64_t kSecond = 1'000'000;
constexpr int kKill = 0;  // in the errno table: the run is cut off as by a kill

std::string DropFile(const std::string& minutes) {
  return test::TesterDropFile(minutes, "1", "FOSSIL");
}

std::string Counters(const std::vector<std::pair<std::string, uint16_t>>& records) {
  std::string file(kUsageRecordSize, '\0');
  for (const auto& [name, uses] : records) {
    UsageRecord record;
    record.SetName(name);
    record.uses = uses;
    const auto bytes = record.Encode();
    file.append(bytes.begin(), bytes.end());
  }
  return file;
}

Tree ReadTree(const std::filesystem::path& root) {
  Tree tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = std::filesystem::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      tree[name + "/"] = "";
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    tree[name] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return tree;
}

void WriteTree(const std::filesystem::path& root, const Tree& tree) {
  for (const auto& [name, content] : tree) {
    if (name.ends_with("/")) {
      std::filesystem::create_directories(root / name);
      continue;
    }
    std::filesystem::create_directories((root / name).parent_path());
    std::ofstream(root / name, std::ios::binary) << content;
  }
}

// What differs between two trees, by file name; empty when they are equal.
std::string Differences(const Tree& got, const Tree& want) {
  std::string text;
  for (const auto& [name, content] : got) {
    const auto other = want.find(name);
    if (other == want.end()) {
      text += " extra " + name;
    } else if (other->second != content) {
      text += " changed " + name + " (" + std::to_string(content.size()) + " bytes, not " +
              std::to_string(other->second.size()) + ")";
    }
  }
  for (const auto& [name, content] : want) {
    if (!got.contains(name)) text += " missing " + name;
  }
  return text;
}

std::string Names(const Tree& tree) {
  std::string names;
  for (const auto& [name, content] : tree) names += name + " ";
  return names;
}

// One kind of run: the tree it starts from, its command line and current directory, and what
// the caller or the sysop does meanwhile.
struct RunCase {
  std::string name;
  Tree before;
  std::vector<std::string> params;
  std::string currentDir;
  std::function<void(test::RemoteRig&)> script;
  bool repeatable = true;  // a second untouched run leaves the tree as the first did
  bool retried = true;     // a clean run after a failed one completes the work
};

// Files that a run rewrites with values of the moment (the minutes left, the flags of a held
// record): whole when they differ from the file before the run only where those values lie.
using WholeCheck = std::function<bool(const std::string& before, const std::string& got)>;

bool DropFileWhole(const std::string& before, const std::string& got) {
  auto lines = [](const std::string& text) {
    std::vector<std::string> split;
    size_t at = 0;
    for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
      split.push_back(text.substr(at, end - at));
    }
    if (at != text.size()) split.push_back(text.substr(at));  // a cut line
    return split;
  };
  std::vector<std::string> was = lines(before), is = lines(got);
  if (was.size() != is.size() || !got.ends_with("\r\n")) return false;
  for (size_t i = 0; i < was.size(); ++i) {
    if (i == 4) {
      if (is[i].empty() || is[i].find_first_not_of("0123456789") != std::string::npos) return false;
    } else if (is[i] != was[i]) {
      return false;
    }
  }
  return true;
}

bool PlayerFileWhole(const std::string& before, const std::string& got) {
  if (got.size() != before.size()) return false;
  for (size_t i = 0; i < got.size(); ++i) {
    // The two flag bytes of the caller's record (record 0) that holding it sets.
    if (got[i] != before[i] && i != 155 && i != 170) return false;
  }
  return true;
}

const std::map<std::string, WholeCheck> kWholeChecks = {{"LORD/INFO.1", DropFileWhole},
                                                        {"LORD/PLAYER.DAT", PlayerFileWhole}};

// LORD in C:\LORD with the program installed in C:\KORVA.
struct SweepRig : test::RemoteRig {
  SweepRig() : RemoteRig(test::Driver::kFossil, Port::kClosed) {
    state = door::DoorState{};
    faulty.flushToDisk = false;
    drives.Map('C', root.path.string());
  }

  // The program's exit code, or -1 when the run was cut off. The fault is put in once the
  // run is set up, so that the calls are counted from the program's start.
  int Start(const RunCase& c, const Tree& tree,
            const std::function<void(test::FaultyFiles&)>& fault = nullptr) {
    WriteTree(root.path, tree);
    if (!c.currentDir.empty()) drives.ChangeDirectory(c.currentDir);
    crt.Window(1, 1, 80, 25);
    program.SetParameters("C:\\KORVA\\KORVA.EXE", c.params);
    if (c.script) c.script(*this);
    first = faulty.Calls();
    if (fault) fault(faulty);
    try {
      return Run([&] { extender.mainFlow.ProgramStart(); });
    } catch (const test::FaultyFiles::Killed&) {
      return -1;
    }
  }
  uint64_t CallsOfTheRun() const { return faulty.Calls() - first; }
  Tree Files() const { return ReadTree(root.path); }

  const test::MemoryDir root;
  Extender extender{kit};
  uint64_t first = 0;
};
struct Untouched {
  int code;
  uint64_t calls;
  std::vector<test::FaultyFiles::Call> log;
  Tree after;
  Tree twice;  // after a second untouched run
};

Untouched RunUntouched(const RunCase& c) {
  Untouched u;
  {
    SweepRig rig;
    u.code = rig.Start(c, c.before, [](test::FaultyFiles& f) { f.keepLog = true; });
    u.calls = rig.CallsOfTheRun();
    u.log = rig.faulty.log;
    u.log.erase(u.log.begin(), u.log.end() - static_cast<ptrdiff_t>(u.calls));
    u.after = rig.Files();
  }
  SweepRig again;
  const int code = again.Start(c, u.after);
  u.twice = again.Files();
  if (c.repeatable) {
    EXPECT_EQ(code, u.code) << c.name << ": second untouched run";
    EXPECT_EQ(Differences(u.twice, u.after), "") << c.name;
  }
  return u;
}

// Each file of the tree is whole: as one of the trees of whole states holds it (the one before
// the run, the one an untouched run leaves, and those between the steps of a run that commits
// in steps). A lock file is left out: what it holds is a note that is only ever taken whole.
void ExpectWhole(const Tree& got, const std::vector<const Tree*>& whole, bool killed,
                 const std::string& where) {
  for (const auto& [name, content] : got) {
    if (name.ends_with(".LCK")) continue;
    const auto check = kWholeChecks.find(name);
    const auto before = whole.front()->find(name);
    if (check != kWholeChecks.end() && before != whole.front()->end() &&
        check->second(before->second, content)) {
      continue;
    }
    bool known = false;
    bool same = false;
    std::string offsets;  // where it first differs from each whole state, to read the failure
    for (const Tree* tree : whole) {
      const auto found = tree->find(name);
      if (found == tree->end()) continue;
      known = true;
      same = same || found->second == content;
      const std::string& other = found->second;
      size_t at = 0;
      while (at < content.size() && at < other.size() && content[at] == other[at]) ++at;
      offsets += " " + std::to_string(at);
    }
    if (!known) {
      // A killed run may leave a temporary file; a run that ended must not.
      EXPECT_TRUE(killed) << where << ": left " << name;
      continue;
    }
    EXPECT_TRUE(same) << where << ": " << name << " is not whole (" << content.size()
                      << " bytes, differs at" << offsets << ")";
  }
}

void Sweep(const RunCase& c, std::set<int> allowedCodes, const std::vector<Tree>& between = {}) {
  const Untouched u = RunUntouched(c);
  std::vector<const Tree*> whole = {&c.before, &u.after};
  for (const Tree& tree : between) whole.push_back(&tree);
  ASSERT_GT(u.calls, 0u) << c.name;
  allowedCodes.insert(u.code);
  for (int err : {ENOSPC, EIO, EROFS, EACCES, kKill}) {
    for (uint64_t n = 1; n <= u.calls; ++n) {
      const test::FaultyFiles::Call& call = u.log[n - 1];
      // A full disk differs from the other errors only where something is written; EIO,
      // EROFS and EACCES take the calls in turn.
      if (err == ENOSPC && call.op != test::FaultyFiles::Op::kWrite) continue;
      if ((err == EIO || err == EROFS || err == EACCES) &&
          err != std::array{EIO, EROFS, EACCES}[n % 3]) {
        continue;
      }
      const std::string where = c.name + ", errno " + std::to_string(err) + " at call " +
                                std::to_string(n) + " (op " + std::to_string(int(call.op)) +
                                " " + call.path + ")";
      Tree left;
      {
        SweepRig rig;
        const int code = rig.Start(c, c.before, [&](test::FaultyFiles& f) {
          if (err == kKill) {
            f.KillAt(n);
          } else {
            f.FailAt(n, err);
          }
        });
        rig.faulty.Heal();
        // A kill that strikes a close or an unlock (which destructors make) lets the run go
        // on with every later call failing.
        if (err != kKill || code != -1) {
          EXPECT_TRUE(allowedCodes.contains(code)) << where << ": ended with " << code;
        }
        left = rig.Files();
      }
      ExpectWhole(left, whole, err == kKill, where);
      if (!c.retried) {
        if (::testing::Test::HasFailure()) return;
        continue;
      }
      // A clean run from what was left.
      SweepRig next;
      const int code = next.Start(c, left);
      const Tree done = next.Files();
      EXPECT_EQ(Names(done), Names(u.after)) << where << ": after a clean run";
      if (c.repeatable) {
        EXPECT_EQ(code, u.code) << where;
        EXPECT_EQ(Differences(done, u.after), "") << where << ": after a clean run";
      } else {
        std::vector<const Tree*> wholeAgain = whole;
        wholeAgain.push_back(&u.twice);
        ExpectWhole(done, wholeAgain, false, where + ", then a clean run");
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

const std::string kOwnEntry = "CALL C:\\KORVA\\KORVA.BAT * C:\\LORD\\\r\n`2KORVA 2.02\r\n";
const std::string kIgms = "ARENA.EXE *\r\n`4Arena\r\nCAVE.EXE * /X\r\n`3The Cave\r\n";

// The fatal file error path ends with the DOS code; a drop file that cannot be read or written
// ends the door with 0.
const std::set<int> kFileCodes = {2, 3, 5, 101};
const std::set<int> kDoorCodes = {0, 2, 3, 5, 101};

Tree Installed() {
  return {{"LORD/", ""},
          {"KORVA/", ""},
          {"LORD/INFO.1", DropFile("20")},
          {"LORD/PLAYER.DAT", std::string(2 * door::kPlayerRecordSize, '\x11')},
          {"LORD/3RDPARTY.DAT", kOwnEntry},
          {"KORVA/3RDPARTY.KRV", kIgms},
          {"KORVA/LOGGER.DAT", Counters({{"Arena", 3}, {"The Cave", 40000}})}};
}

// A caller who picks the second IGM: the list is read, the count and the log line written, the
// launch file made, the drop file written back, the reports of the run written.
TEST(FaultSweep, LaunchWithCountAndLogLine) {
  Tree before = Installed();
  before["KORVA/KORVA.LOG"] = "On 07/03/1996 at 22:10:00, Tester entered Arena\r\n";
  RunCase c{"launch", before, {"1", "C:\\LORD", "/L"}, "\\KORVA",
            [](test::RemoteRig& rig) { rig.CallerTypesAt(kSecond / 10, "2"); }, false};
  // A run that ends before the count writes the reports of the counts as they were.
  RunCase leaving = c;
  leaving.script = [](test::RemoteRig& rig) { rig.CallerTypesAt(kSecond / 10, "q"); };
  Sweep(c, kDoorCodes, {RunUntouched(leaving).after});
}

// A caller who leaves from the menu after an IGM list update is due: UpdateIgmList moves a
// new entry of LORD's list into ours.
TEST(FaultSweep, DoorRunThatUpdatesTheList) {
  Tree before = Installed();
  before["LORD/3RDPARTY.DAT"] = kOwnEntry + "D:\\IGMS\\NEW.EXE *\r\n`5New\r\n";
  RunCase c{"update", before, {"1", "C:\\LORD"}, "\\KORVA",
            [](test::RemoteRig& rig) { rig.CallerTypesAt(kSecond / 10, "q"); }, false};
  // Cut off between its two renames, the update leaves our new list staged beside the old one
  // for the next run to put in place.
  Sweep(c, kDoorCodes,
        {{{"KORVA/3RDPARTY.KRN", kIgms + "D:\\IGMS\\NEW.EXE *\r\n`5New\r\n"},
          {"LORD/3RDPARTY.TMP", kOwnEntry}}});
}

TEST(FaultSweep, Installer) {
  Tree before = {{"LORD/", ""},
                 {"KORVA/", ""},
                 {"LORD/3RDPARTY.DAT", "ARENA.EXE *\r\n`4Arena\r\n"},
                 {"LORD/3RDPARTY.DA1", "ONE.EXE *\r\n`2One\r\n"}};
  // A second install stops at the move by design, so a failed one is not simply run again.
  RunCase c{"install", before, {"INSTALL", "C:\\LORD"}, "\\KORVA", nullptr, false, false};
  // The first step puts the other extender's list in place of LORD's, to be moved with it.
  Sweep(c, kFileCodes, {{{"LORD/3RDPARTY.DAT", "ONE.EXE *\r\n`2One\r\n"}}});
}

// INSTALL MULTI adds the entry to LORD's list where it stands and writes the batch loop.
TEST(FaultSweep, MultiInstaller) {
  Tree before = {{"LORD/", ""},
                 {"KORVA/", ""},
                 {"LORD/3RDPARTY.DAT", "ARENA.EXE *\r\n`4Arena\r\n"},
                 {"KORVA/KORVA.BAT", "an older loop\r\n"}};
  RunCase c{"multi", before, {"INSTALL", "C:\\LORD", "MULTI"}, "\\KORVA", nullptr};
  Sweep(c, kFileCodes,
        {{{"LORD/3RDPARTY.DAT", "ARENA.EXE *\r\n`4Arena\r\n" + kOwnEntry}}});
}

TEST(FaultSweep, Uninstaller) {
  Tree before = {{"LORD/", ""},
                 {"LORD/3RDPARTY.DAT", kOwnEntry},
                 {"LORD/3RDPARTY.KRV", kIgms}};
  RunCase c{"uninstall", before, {"UNINSTAL", "C:\\LORD"}, "\\LORD", nullptr};
  Sweep(c, kFileCodes);
}

TEST(FaultSweep, LogsReports) {
  Tree before = {{"KORVA/", ""},
                 {"KORVA/LOGGER.DAT", Counters({{"P", 5}, {"Q", 9}, {"R", 2}})},
                 {"KORVA/LOG1.ASC", "an older report\r\n"}};
  RunCase c{"logs", before, {"LOGS", "C:\\LORD"}, "\\KORVA", nullptr};
  Sweep(c, kFileCodes);
}

TEST(FaultSweep, CounterEditor) {
  Tree before = {{"KORVA/", ""},
                 {"KORVA/LOGGER.DAT", Counters({{"Arena", 12}, {"Cave", 40000}})}};
  // The sysop's keys, a tenth of a second apart; \x4d stands for the right arrow.
  auto keys = [](std::string typed) {
    return [typed](test::RemoteRig& rig) {
      int64_t at = 0;
      for (char key : typed) {
        const uint16_t word = key == '\x4d' ? pc::KeyWord(0, 0x4D) : pc::KeyWord(uint8_t(key), 0);
        rig.rig.KeysAt(at += 100'000, word);
      }
    };
  };
  RunCase c{"edit", before, {"EDIT", "C:\\LORD"}, "\\KORVA", keys("27\r\x4d" "1Dark Cave\r\x1b")};
  // Each entry is written when it is made.
  RunCase first = c;
  first.script = keys("27\r\x1b");
  Sweep(c, kFileCodes, {RunUntouched(first).after});
}

}  // namespace
}  // namespace korva::app
