// The IGM list: moving appended entries out of 3RDPARTY.DAT, and the pages of 3RDPARTY.KRV.
#include "app/igm_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "door/door_fixture.h"

namespace korva::app {
namespace {

using Lines = std::vector<std::string>;

std::string Join(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// KORVA's own entry, as the installer writes it.
const Lines kOwnEntry = {"CALL C:\\KORVA\\KORVA.BAT * C:\\LORD\\", "`2KORVA, many other places"};

Lines Plus(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A list of n IGMs, two lines each.
Lines Igms(int n) {
  Lines lines;
  for (int i = 1; i <= n; ++i) {
    lines.push_back("IGM" + std::to_string(i) + ".EXE *");
    lines.push_back("`%IGM " + std::to_string(i));
  }
  return lines;
}

// LORD in C:\LORD, the program in C:\KORVA.
class IgmListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    door.MakeLordAndProgramDirs();
    names.igmListDat = "C:\\LORD\\3RDPARTY.DAT";
    names.igmListTmp = "C:\\LORD\\3RDPARTY.TMP";
    names.igmListKrv = "C:\\KORVA\\3RDPARTY.KRV";
  }

  std::filesystem::path Host(const std::string& name) { return root / name; }
  void Put(const std::string& name, const Lines& lines) {
    std::ofstream(Host(name), std::ios::binary) << Join(lines);
  }
  std::optional<std::string> Get(const std::string& name) {
    if (!std::filesystem::exists(Host(name))) return std::nullopt;
    std::ifstream in(Host(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  Lines Names(const std::string& dir) {
    Lines names;
    for (const auto& entry : std::filesystem::directory_iterator(Host(dir))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // A time stamp no rewrite can keep.
  void Age(const std::string& name) {
    std::filesystem::last_write_time(Host(name), std::filesystem::file_time_type{});
  }
  bool Aged(const std::string& name) {
    return std::filesystem::last_write_time(Host(name)) == std::filesystem::file_time_type{};
  }
  int Update() {
    return door.Run([&] { list.UpdateIgmList(); });
  }
  // The page counts and first names of the next few pages.
  void ExpectPages(const std::vector<int>& counts, const Lines& firstNames) {
    for (size_t page = 0; page < counts.size(); ++page) {
      list.NextMenuPage();
      EXPECT_EQ(list.pageCount, counts[page]) << "page " << page + 1;
      EXPECT_EQ(list.pageEntries[0].displayName, firstNames[page]) << "page " << page + 1;
    }
  }

  test::DoorRig door;
  const std::filesystem::path& root = door.dir.path;
  Settings settings;
  FileNames names;
  IgmList list{door.kit, settings, names};
};

struct UpdateCase {
  const char* what;
  uint8_t ownEntryCount;
  Lines dat;
  std::optional<Lines> tmpBefore;  // left from an earlier run
  std::optional<Lines> datAfter;   // none: 3RDPARTY.DAT is not rewritten
  Lines krvAfter;                  // 3RDPARTY.KRV held one IGM before
  int32_t listLines;
  int32_t listEntryLines;
};

TEST_F(IgmListTest, UpdateMovesTheTailAndKeepsTheHead) {
  const Lines before = {"ARENA.EXE *", "`4Arena"};
  const Lines cave = {"D:\\IGMS\\CAVE.EXE *", "`3The Cave"};
  const std::vector<UpdateCase> cases = {
      {"plain install", 1, kOwnEntry, std::nullopt, std::nullopt, before, 2, 2},
      {"appended entry", 1, Plus(kOwnEntry, cave), std::nullopt, kOwnEntry, Plus(before, cave), 4,
       4},
      {"comment in the tail", 1, Plus(kOwnEntry, Plus({"; the cave"}, cave)), std::nullopt,
       kOwnEntry, Plus(before, cave), 4, 4},
      {"only comments in the tail", 1, Plus(kOwnEntry, {";one", ";two"}), std::nullopt,
       std::nullopt, before, 2, 2},
      {"/H3 and seven lines", 3, Plus(Igms(3), {"LAST.EXE"}), std::nullopt, Igms(3),
       Plus(before, {"LAST.EXE"}), 3, 3},
      // Head comments stay, head blanks go; tail blanks move, tail comments go.
      {"blanks and comments", 2, Plus({";mine", ""}, Plus(kOwnEntry, Plus({"", ";x"}, cave))),
       std::nullopt, Plus({";mine"}, kOwnEntry), Plus(before, Plus({""}, cave)), 5, 4},
      // Not known to be complete: a run cut off while writing it left it.
      {"left-over 3RDPARTY.TMP dropped", 1, kOwnEntry, Lines{"LEFT.EXE", "`1Left"},
       std::nullopt, before, 2, 2},
      // A left-over file is written anew, not appended to: the head appears once.
      {"left-over 3RDPARTY.TMP rewritten", 1, Plus(kOwnEntry, cave), kOwnEntry, kOwnEntry,
       Plus(before, cave), 4, 4},
  };
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(c.what);
    settings.ownEntryCount = c.ownEntryCount;
    Put("LORD/3RDPARTY.DAT", c.dat);
    Age("LORD/3RDPARTY.DAT");
    Put("KORVA/3RDPARTY.KRV", before);
    std::filesystem::remove(Host("LORD/3RDPARTY.TMP"));
    if (c.tmpBefore) Put("LORD/3RDPARTY.TMP", *c.tmpBefore);

    EXPECT_EQ(door.Run([&] {
      list.UpdateIgmList();
      door.program.Halt(7);  // got through
    }), 7);

    if (c.datAfter) {
      EXPECT_EQ(Get("LORD/3RDPARTY.DAT"), Join(*c.datAfter));
    } else {
      EXPECT_TRUE(Aged("LORD/3RDPARTY.DAT"));
      EXPECT_EQ(Get("LORD/3RDPARTY.DAT"), Join(c.dat));
    }
    EXPECT_EQ(Get("LORD/3RDPARTY.TMP"), std::nullopt);
    EXPECT_EQ(Get("KORVA/3RDPARTY.KRV"), Join(c.krvAfter));
    EXPECT_EQ(list.listLines, c.listLines);
    EXPECT_EQ(list.listEntryLines, c.listEntryLines);
  }
  // The nodes serialise the update on a lock file beside the list.
  EXPECT_EQ(list.LockFileName(), "C:\\LORD\\3RDPARTY.LCK");
  EXPECT_TRUE(std::filesystem::exists(Host("LORD/3RDPARTY.LCK")));
}

// A hand-edited list often ends without a line end: what is moved starts on a line of its
// own, and a list that gets nothing is left as it is.
TEST_F(IgmListTest, MovedLinesStartOnALineOfTheirOwn) {
  const std::string open = "ARENA.EXE *\r\n`4Arena";
  const struct {
    const char* what;
    Lines dat;
    std::string krvBefore;
    std::string krvAfter;
  } cases[] = {
      {"no line end", Plus(kOwnEntry, {"CAVE.EXE *", "`3Cave"}), open,
       open + "\r\nCAVE.EXE *\r\n`3Cave\r\n"},
      {"Ctrl-Z after the last line", Plus(kOwnEntry, {"CAVE.EXE *", "`3Cave"}), open + "\x1A",
       open + "\r\nCAVE.EXE *\r\n`3Cave\r\n"},
      // Every reader stops at the first Ctrl-Z: what lay behind it was never part of the list,
      // and moved lines put behind it would be lost to every reader.
      {"Ctrl-Z inside", Plus(kOwnEntry, {"CAVE.EXE *", "`3Cave"}), open + "\x1A" + "P\r\n",
       open + "\r\nCAVE.EXE *\r\n`3Cave\r\n"},
      {"nothing moved", kOwnEntry, open, open},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Put("LORD/3RDPARTY.DAT", c.dat);
    std::ofstream(Host("KORVA/3RDPARTY.KRV"), std::ios::binary) << c.krvBefore;
    ASSERT_EQ(door.Run([&] {
      list.UpdateIgmList();
      door.program.Halt(7);
    }), 7);
    EXPECT_EQ(Get("KORVA/3RDPARTY.KRV"), c.krvAfter);
  }
  EXPECT_EQ(list.listLines, 2);
}

// Whatever host file call of an update fails, or cuts the run off, the two lists are the old
// pair or the new pair (or the new one of LORD's and the new one of ours waiting), never both
// holding the moved entry; and the next run completes the update without doing it twice.
TEST_F(IgmListTest, UpdateCutOffAnywhereIsCompletedOnceByTheNextRun) {
  const Lines before = {"ARENA.EXE *", "`4Arena"};
  const Lines cave = {"D:\\IGMS\\CAVE.EXE *", "`3The Cave"};
  auto reset = [&] {
    Put("LORD/3RDPARTY.DAT", Plus(kOwnEntry, cave));
    Put("KORVA/3RDPARTY.KRV", before);
  };
  auto run = [&] {
    try {
      return door.Run([&] {
        list.UpdateIgmList();
        door.program.Halt(7);
      });
    } catch (const test::FaultyFiles::Killed&) {
      return -1;
    }
  };
  auto expectOldOrNewPair = [&](const std::string& where) {
    const bool oldPair = Get("LORD/3RDPARTY.DAT") == Join(Plus(kOwnEntry, cave)) &&
                         Get("KORVA/3RDPARTY.KRV") == Join(before);
    const bool newPair = Get("LORD/3RDPARTY.DAT") == Join(kOwnEntry) &&
                         Get("KORVA/3RDPARTY.KRV") == Join(Plus(before, cave));
    // Cut off between the two renames: LORD's list is new, and the new 3RDPARTY.KRV waits
    // beside the old one for the next run.
    const bool pending = Get("LORD/3RDPARTY.DAT") == Join(kOwnEntry) &&
                         Get("KORVA/3RDPARTY.KRN") == Join(Plus(before, cave));
    EXPECT_TRUE(oldPair || newPair || pending) << where << "\nDAT: " << *Get("LORD/3RDPARTY.DAT")
                                    << "\nKRV: " << *Get("KORVA/3RDPARTY.KRV");
  };

  reset();
  test::FaultyFiles& faulty = door.faulty;
  const uint64_t first = faulty.Calls();
  ASSERT_EQ(run(), 7);
  const uint64_t calls = faulty.Calls() - first;
  ASSERT_GT(calls, 10u);

  const int kKill = 0;
  for (int err : {kKill, ENOSPC, EIO, EROFS, EACCES}) {
    for (uint64_t n = 1; n <= calls; ++n) {
      const std::string where = "errno " + std::to_string(err) + " at call " + std::to_string(n);
      reset();
      if (err == kKill) {
        faulty.KillAt(n);
      } else {
        faulty.FailAt(n, err);
      }
      const int code = run();
      faulty.Heal();
      expectOldOrNewPair(where);
      if (code == 7) continue;  // the call's failure did not matter
      ASSERT_EQ(run(), 7) << where;
      EXPECT_EQ(Get("LORD/3RDPARTY.DAT"), Join(kOwnEntry)) << where;
      EXPECT_EQ(Get("KORVA/3RDPARTY.KRV"), Join(Plus(before, cave))) << where;
      EXPECT_EQ(Names("LORD"), (Lines{"3RDPARTY.DAT", "3RDPARTY.LCK"})) << where;
      EXPECT_EQ(Names("KORVA"), Lines{"3RDPARTY.KRV"}) << where;
      if (HasFailure()) return;
    }
  }
}

// A directory where 3RDPARTY.TMP goes: the update fails with access denied and changes
// nothing, as often as it is tried; once the directory is gone, the entry moves once.
TEST_F(IgmListTest, DirectoryInTheWayOfTheNewListChangesNothing) {
  const Lines before = {"ARENA.EXE *", "`4Arena"};
  const Lines cave = {"CAVE.EXE *", "`3The Cave"};
  Put("LORD/3RDPARTY.DAT", Plus(kOwnEntry, cave));
  Put("KORVA/3RDPARTY.KRV", before);
  std::filesystem::create_directory(Host("LORD/3RDPARTY.TMP"));
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(Update(), 5);
    EXPECT_EQ(Get("LORD/3RDPARTY.DAT"), Join(Plus(kOwnEntry, cave)));
    EXPECT_EQ(Get("KORVA/3RDPARTY.KRV"), Join(before));
    EXPECT_EQ(Names("KORVA"), Lines{"3RDPARTY.KRV"});
  }
  std::filesystem::remove(Host("LORD/3RDPARTY.TMP"));
  EXPECT_EQ(door.Run([&] {
    list.UpdateIgmList();
    door.program.Halt(7);
  }), 7);
  EXPECT_EQ(Get("LORD/3RDPARTY.DAT"), Join(kOwnEntry));
  EXPECT_EQ(Get("KORVA/3RDPARTY.KRV"), Join(Plus(before, cave)));
}

// Lists that the sysop keeps as links elsewhere stay links; the files they name get the update.
TEST_F(IgmListTest, LinkedListsAreUpdatedWhereTheyPoint) {
  const Lines before = {"ARENA.EXE *", "`4Arena"};
  const Lines cave = {"CAVE.EXE *", "`3The Cave"};
  std::filesystem::create_directory(Host("KEPT"));
  Put("KEPT/lord.lst", Plus(kOwnEntry, cave));
  Put("KEPT/korva.lst", before);
  std::filesystem::create_symlink("../KEPT/lord.lst", Host("LORD/3RDPARTY.DAT"));
  std::filesystem::create_symlink(Host("KEPT/korva.lst"), Host("KORVA/3RDPARTY.KRV"));
  EXPECT_EQ(door.Run([&] {
    list.UpdateIgmList();
    door.program.Halt(7);
  }), 7);
  EXPECT_TRUE(std::filesystem::is_symlink(Host("LORD/3RDPARTY.DAT")));
  EXPECT_TRUE(std::filesystem::is_symlink(Host("KORVA/3RDPARTY.KRV")));
  EXPECT_EQ(Get("KEPT/lord.lst"), Join(kOwnEntry));
  EXPECT_EQ(Get("KEPT/korva.lst"), Join(Plus(before, cave)));
  EXPECT_EQ(Names("KEPT"), (Lines{"korva.lst", "lord.lst"}));
}

TEST_F(IgmListTest, MissingListIsCreatedEmpty) {
  Put("LORD/3RDPARTY.DAT", kOwnEntry);
  EXPECT_EQ(door.Run([&] {
    list.UpdateIgmList();
    door.program.Halt(7);
  }), 7);
  EXPECT_EQ(Get("KORVA/3RDPARTY.KRV"), "");
  EXPECT_EQ(list.listLines, 0);
  list.NextMenuPage();
  EXPECT_EQ(list.pageCount, 0);
}

TEST_F(IgmListTest, NoLordListShowsMajorErrorAndEndsWithZero) {
  door.UseCaller();
  const int64_t start = door.clock.NowMicros();
  EXPECT_EQ(Update(), 0);
  EXPECT_EQ(door.TakeSent(),
            "\x0C"
            "Major Error\r\n"
            "Please notify the sysop of this board\r\n"
            "There is NO 3RDPARTY.DAT file as is needed for the proper\r\n"
            "operation of LORD IGMs and this Xtender!\r\n");
  EXPECT_GE(door.clock.NowMicros() - start, 1'500'000);
  EXPECT_EQ(Get("KORVA/3RDPARTY.KRV"), "");  // created before the check
}

TEST_F(IgmListTest, ListThatCannotBeCreatedIsAFatalError) {
  names.igmListKrv = "C:\\NOWHERE\\3RDPARTY.KRV";
  Put("LORD/3RDPARTY.DAT", Plus(kOwnEntry, Igms(1)));
  EXPECT_EQ(Update(), 3);  // path not found
  EXPECT_EQ(Get("LORD/3RDPARTY.DAT"), Join(Plus(kOwnEntry, Igms(1))));
}

// A list that is there but cannot be looked at ends the program with the host's error: taken
// for a missing list, the menu would offer nothing and LORD's new entries would stay where
// they are without a word.
TEST_F(IgmListTest, ListThatCannotBeLookedAtIsAFatalError) {
  struct Case {
    const char* file;
    bool update;  // else the next menu page
  };
  for (const Case& c : {Case{"3RDPARTY.DAT", true}, Case{"3RDPARTY.KRV", true},
                        Case{"3RDPARTY.KRV", false}}) {
    SCOPED_TRACE(std::string(c.file) + (c.update ? " in the update" : " for a page"));
    Put("LORD/3RDPARTY.DAT", Plus(kOwnEntry, Igms(1)));
    Put("KORVA/3RDPARTY.KRV", Igms(2));
    door.faulty.FailWhen(test::FaultyFiles::On(test::FaultyFiles::Op::kOpen, c.file), EIO);
    const int code = door.Run([&] {
      if (c.update) {
        list.UpdateIgmList();
      } else {
        list.NextMenuPage();
      }
      door.program.Halt(7);
    });
    door.faulty.Heal();
    EXPECT_EQ(code, 101);  // the host's EIO
    EXPECT_TRUE(door.ScreenShows("I/O error 101"));
    EXPECT_EQ(Get("LORD/3RDPARTY.DAT"), Join(Plus(kOwnEntry, Igms(1))));
    EXPECT_EQ(Get("KORVA/3RDPARTY.KRV"), Join(Igms(2)));
  }
}

struct PageCase {
  const char* what;
  Lines krv;
  std::vector<int> counts;
  Lines firstNames;
};

TEST_F(IgmListTest, PagesOfNineStartingOverAfterTheLast) {
  const std::vector<PageCase> cases = {
      {"20 IGMs", Igms(20), {9, 9, 2, 9}, {"`%IGM 1", "`%IGM 10", "`%IGM 19", "`%IGM 1"}},
      {"4 IGMs", Igms(4), {4, 4}, {"`%IGM 1", "`%IGM 1"}},
      {"9 IGMs", Igms(9), {9, 9}, {"`%IGM 1", "`%IGM 1"}},
      {"10 IGMs", Igms(10), {9, 1, 9}, {"`%IGM 1", "`%IGM 10", "`%IGM 1"}},
      {"9 IGMs and a comment", Plus(Igms(9), {";end"}), {9, 9}, {"`%IGM 1", "`%IGM 1"}},
      {"empty list", {}, {0, 0}, {"", ""}},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.what);
    Put("LORD/3RDPARTY.DAT", kOwnEntry);
    Put("KORVA/3RDPARTY.KRV", c.krv);
    list.pagePosition = 0;
    list.entryLinesShown = 0;
    ASSERT_EQ(door.Run([&] {
      list.UpdateIgmList();
      door.program.Halt(7);
    }), 7);
    ExpectPages(c.counts, c.firstNames);
  }
}

TEST_F(IgmListTest, PageEntriesAsRead) {
  const std::string longCommand(100, 'X');
  Put("LORD/3RDPARTY.DAT", kOwnEntry);
  Put("KORVA/3RDPARTY.KRV",
      {";comment", "OLD.EXE", "A.EXE *", "`1A", "", "`2B", longCommand, "`3C", "DANGLING.EXE"});
  ASSERT_EQ(door.Run([&] {
    list.UpdateIgmList();
    door.program.Halt(7);
  }), 7);
  EXPECT_EQ(list.listLines, 9);
  EXPECT_EQ(list.listEntryLines, 7);

  list.NextMenuPage();
  ASSERT_EQ(list.pageCount, 3);
  // A later command line replaces an earlier one; a name after a name has no command line.
  EXPECT_EQ(list.pageEntries[0].commandLine, "A.EXE *");
  EXPECT_EQ(list.pageEntries[0].displayName, "`1A");
  EXPECT_EQ(list.pageEntries[1].commandLine, "");
  EXPECT_EQ(list.pageEntries[1].displayName, "`2B");
  EXPECT_EQ(list.pageEntries[2].commandLine, std::string(80, 'X'));
  // The command line left at the end is no entry.
  for (int slot = 3; slot < IgmList::kPageSize; ++slot) {
    EXPECT_EQ(list.pageEntries[slot].commandLine, "");
    EXPECT_EQ(list.pageEntries[slot].displayName, "");
  }
  EXPECT_EQ(list.pagePosition, 9);
  EXPECT_EQ(list.entryLinesShown, 7);

  list.NextMenuPage();  // everything shown: the same page again
  EXPECT_EQ(list.pageCount, 3);
  EXPECT_EQ(list.pageEntries[0].displayName, "`1A");
}

TEST_F(IgmListTest, PageOfAMissingListIsEmpty) {
  list.listLines = 4;
  list.listEntryLines = 4;
  list.pageEntries[0] = {"OLD.EXE", "`1Old"};
  list.pageCount = 1;
  list.NextMenuPage();
  EXPECT_EQ(list.pageCount, 0);
  EXPECT_EQ(list.pageEntries[0].displayName, "");
}

}  // namespace
}  // namespace korva::app
