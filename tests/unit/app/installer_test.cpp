// The sysop modes INSTALL and UNINSTAL.
#include "app/installer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/igm_list.h"
#include "app/launch.h"
#include "app/launch_log.h"
#include "app/settings.h"
#include "door/door_fixture.h"

namespace korva::app {
namespace {

namespace fs = std::filesystem;

// INSTALL closes with this notice, which takes two screen rows, so Screen() gives it back as two
// entries: this one and kMachine.
const std::string kNovell = "If you use NOVELL or LANtastic you may need to edit KORVA.BAT";
const std::string kMachine = "for your particular machine.";

// Drive C: holds LORD in \LORD and the program in \DOORS\KORVA; drive D: is empty.
class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The second drive has a host directory of its own, so tests can tell a rename within C: from
    // one that would have to cross drives.
    door.drives.Map('D', dDir.path.string());
    // Both directories must exist before Put writes into them, because an ofstream creates a file
    // but no directory, and a failed open passes without a word.
    fs::create_directories(lord);
    fs::create_directories(korva);
  }

  void Put(const fs::path& path, const std::string& content) {
    // Binary mode keeps each \r\n byte for byte. The unnamed stream closes at the end of the
    // statement, so the content is on disk before the program looks at it; an existing file is
    // replaced.
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives entries in no set order, so they are sorted before they are
    // compared with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Get(const fs::path& path) {
    // A file that is missing reads as an empty string, the same as an empty one. Where that
    // difference matters the tests ask fs::exists as well.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    // The last line gets its CR LF too, so Lines({""}) is one empty line of two bytes and not an
    // empty file.
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
  }
  // The lines on the local screen from the top down to the last one written.
  std::vector<std::string> Screen() {
    std::vector<std::string> rows;
    // Empty rows between written ones are kept, since the loop below drops them from the end of
    // the list and stops at the first row with text.
    for (int row = 1; row <= 24; ++row) rows.push_back(door.RowText(row));
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }
  int Install(const std::string& programPath, const std::vector<std::string>& parameters) {
    // The path of the program decides where KORVA.BAT and 3RDPARTY.KRV go, so a test moves the
    // program by passing another path; no program file has to exist there. The result is the exit
    // code of the run.
    door.program.SetParameters(programPath, parameters);
    return door.Run([&] { installer.Install(); });
  }
  int InstallFromKorva(const std::vector<std::string>& parameters) {
    return Install("C:\\DOORS\\KORVA\\KORVA.EXE", parameters);
  }

  // Members are built in the order of their declaration: the paths below are taken from the rig's
  // directory, and the log, launch and installer are given its kit. Moving the rig down would have
  // them use it before it is built.
  test::DoorRig door;
  test::TempDir dDir;
  const fs::path c = door.dir.path;
  const fs::path lord = c / "LORD";
  const fs::path korva = c / "DOORS" / "KORVA";
  // The objects below work on this same instance, so a test can set multiInstall after the
  // installer is built and still change what Install() does.
  Settings settings;
  FileNames names;
  LaunchLog log{door.kit, settings, names};
  Launch launch{door.kit, settings, names, log};
  Installer installer{door.kit, settings, names, launch};
};

// The batch for two directories on one drive: CD lines but no drive lines. IF ERRORLEVEL n is true
// for n and above, so the test for 1 has to stand before the one for 0; the other way round an
// exit code of 7 would go to END and no IGM would be run. With 3 as first parameter the CALL line
// runs KV3.BAT.
const std::vector<std::string> kKorvaBatFromKorvaToLord = {
    "@ECHO OFF",        ":KORVA",     "CD\\DOORS\\KORVA",
    " KORVA.EXE %1 %2", " IF ERRORLEVEL 1 GOTO RUN",
    " IF ERRORLEVEL 0 GOTO END",      " GOTO KORVA",
    ":RUN",             "CD\\LORD",   " CALL KV%1.BAT",
    " GOTO KORVA",      ":END",       "CD\\LORD"};

TEST_F(InstallerTest, OneParameterShowsTheUsageAndChangesNothing) {
  Put(lord / "3RDPARTY.DAT", "ARENA.EXE *\r\n`4Arena\r\n");
  door.state.programName = "KORVA";
  // Text already on the screen shows that the usage starts on a cleared one: it must be gone from
  // the rows compared below.
  door.crt.Write("left from before");
  const int64_t start = door.clock.NowMicros();
  EXPECT_EQ(InstallFromKorva({"INSTALL"}), 0);
  // The usage stays up for 1.5 seconds, measured on the rig's clock in microseconds.
  EXPECT_EQ(door.clock.NowMicros() - start, 1'500'000);
  const std::vector<std::string> usage = {
      "**** One or more of the required param strings are missing!!!! ****",
      "Proper usage for KORVA is :", "KORVA  C:\\LORDs\\Directory", " OR to install KORVA",
      "KORVA INSTALL C:\\LORDs\\Directory"};
  EXPECT_EQ(Screen(), usage);
  EXPECT_EQ(door.crt.WhereY(), 7);  // after the empty sixth line
  EXPECT_EQ(Get(lord / "3RDPARTY.DAT"), "ARENA.EXE *\r\n`4Arena\r\n");
  EXPECT_TRUE(fs::is_empty(korva));
}

TEST_F(InstallerTest, FirstInstallMovesTheListAndWritesEntryAndBatch) {
  // The list has a comment line and no line end after its last line, two things that reading and
  // rewriting it could change.
  const std::string former = "ARENA.EXE *\r\n`4Arena\r\n;comment\r\nCAVE.EXE *\r\n`2Cave";
  Put(lord / "3RDPARTY.DAT", former);
  // The directory comes in lower case and without a closing backslash; the entry below has it as
  // C:\LORD\.
  EXPECT_EQ(InstallFromKorva({"INSTALL", "c:\\lord"}), 0);
  const std::vector<std::string> said = {"Renaming 3RDPARTY.DAT to 3RDPARTY.KRV!",
                                         "Creating a new 3RDPARTY.DAT to run KORVA!",
                                         "Creating KORVA.BAT file!", kNovell, kMachine};
  EXPECT_EQ(Screen(), said);
  // The list is moved as it stands, so even the missing line end at its close is kept. Gathered
  // lists are rewritten line by line instead.
  EXPECT_EQ(Get(korva / "3RDPARTY.KRV"), former);
  EXPECT_EQ(Get(lord / "3RDPARTY.DAT"),
            Lines({"CALL C:\\DOORS\\KORVA\\KORVA.BAT * C:\\LORD\\", "`2KORVA 2.02"}));
  EXPECT_EQ(Get(korva / "KORVA.BAT"), Lines(kKorvaBatFromKorvaToLord));
}

TEST_F(InstallerTest, GathersTheOtherExtendersListsPastAGap) {
  Put(lord / "3RDPARTY.DAT", "OLD.EXE\r\n`1Old\r\n");
  Put(lord / "3RDPARTY.DA1", "ONE.EXE *\r\n`2One\r\n" + std::string(100, 'L') + "\r\n");
  // Number 2 is missing, so a search that stopped at the first gap would lose this list and the
  // tenth.
  Put(lord / "3RDPARTY.DA3", "THREE.EXE\r\n`3Three");
  Put(lord / "3RDPARTY.DA10", "");
  // A closing backslash that is already there is not doubled in the entry.
  EXPECT_EQ(InstallFromKorva({"INSTALL", "C:\\LORD\\"}), 0);
  const std::vector<std::string> said = {
      "Getting other extender info",
      "This program will NOT erase the other extender information!",
      "Renaming 3RDPARTY.DAT to 3RDPARTY.KRV!",
      "Creating a new 3RDPARTY.DAT to run KORVA!",
      "Creating KORVA.BAT file!",
      kNovell,
      kMachine};
  EXPECT_EQ(Screen(), said);
  // Each line cut to 80; the empty tenth list gives one empty line; the former list is gone.
  EXPECT_EQ(Get(korva / "3RDPARTY.KRV"),
            Lines({"ONE.EXE *", "`2One", std::string(80, 'L'), "THREE.EXE", "`3Three", ""}));
  // The gathered lists are read and left in place: this one still lacks its last line end, while
  // its copy in 3RDPARTY.KRV has one.
  EXPECT_EQ(Get(lord / "3RDPARTY.DA3"), "THREE.EXE\r\n`3Three");
  EXPECT_EQ(Get(lord / "3RDPARTY.DAT"),
            Lines({"CALL C:\\DOORS\\KORVA\\KORVA.BAT * C:\\LORD\\", "`2KORVA 2.02"}));
}

TEST_F(InstallerTest, MoveNeverReplacesAnExistingList) {
  Put(korva / "3RDPARTY.KRV", "KEPT\r\n");
  Put(lord / "3RDPARTY.DAT", "CALL KORVA\r\n`2KORVA 2.02\r\n");
  Put(korva / "KORVA.BAT", "OLD\r\n");
  // Exit codes here are DOS error codes; 5 is access denied, from a rename onto a name that is
  // taken. It ends the run before the new list and the batch are written, so all three files keep
  // their content.
  EXPECT_EQ(InstallFromKorva({"INSTALL", "C:\\LORD"}), 5);
  const std::vector<std::string> said = {"Renaming 3RDPARTY.DAT to 3RDPARTY.KRV!", "I/O error 5"};
  EXPECT_EQ(Screen(), said);
  EXPECT_EQ(Get(korva / "3RDPARTY.KRV"), "KEPT\r\n");
  EXPECT_EQ(Get(lord / "3RDPARTY.DAT"), "CALL KORVA\r\n`2KORVA 2.02\r\n");
  EXPECT_EQ(Get(korva / "KORVA.BAT"), "OLD\r\n");
}

TEST_F(InstallerTest, MoveAcrossDrivesFails) {
  Put(lord / "3RDPARTY.DAT", "ARENA.EXE *\r\n`4Arena\r\n");
  // DOS error 17 is a rename to another device. There is no fallback to a copy: the list stays in
  // LORD's directory and D: gets neither list nor batch.
  EXPECT_EQ(Install("D:\\KORVA.EXE", {"INSTALL", "C:\\LORD"}), 17);
  EXPECT_EQ(Get(lord / "3RDPARTY.DAT"), "ARENA.EXE *\r\n`4Arena\r\n");
  EXPECT_TRUE(fs::is_empty(dDir.path));
}

TEST_F(InstallerTest, ProgramInLordsDirectoryWritesNoDriveOrDirectoryLines) {
  Put(lord / "3RDPARTY.DAT", "ARENA.EXE *\r\n`4Arena\r\n");
  // Both directories are the same here, so 3RDPARTY.KRV ends up beside the new 3RDPARTY.DAT and
  // the batch has nowhere to change to.
  EXPECT_EQ(Install("C:\\LORD\\KORVA.EXE", {"INSTALL", "C:\\LORD"}), 0);
  EXPECT_EQ(Get(lord / "3RDPARTY.KRV"), "ARENA.EXE *\r\n`4Arena\r\n");
  EXPECT_EQ(Get(lord / "3RDPARTY.DAT"),
            Lines({"CALL C:\\LORD\\KORVA.BAT * C:\\LORD\\", "`2KORVA 2.02"}));
  EXPECT_EQ(Get(lord / "KORVA.BAT"),
            Lines({"@ECHO OFF", ":KORVA", " KORVA.EXE %1 %2", " IF ERRORLEVEL 1 GOTO RUN",
                   " IF ERRORLEVEL 0 GOTO END", " GOTO KORVA", ":RUN", " CALL KV%1.BAT",
                   " GOTO KORVA", ":END"}));
}

TEST_F(InstallerTest, MultiAddsTheEntryAndMovesNothing) {
  // The tests of MULTI set this flag by hand besides passing the parameter.
  settings.multiInstall = true;
  // A list whose last line has no line end still gets the entry on lines of its own.
  for (const char* former : {"OTHER.BAT *\r\n`3Other\r\n", "OTHER.BAT *\r\n`3Other"}) {
    SCOPED_TRACE(former);
    Put(lord / "3RDPARTY.DAT", former);
    // The second round must start on an empty screen, or rows left by the first could pass for its
    // own output.
    door.machine.crt.ClrScr();
    EXPECT_EQ(InstallFromKorva({"INSTALL", "C:\\LORD", "MULTI"}), 0);
    const std::vector<std::string> said = {"Creating KORVA.BAT file!", kNovell, kMachine};
    EXPECT_EQ(Screen(), said);
    EXPECT_EQ(Get(lord / "3RDPARTY.DAT"),
              Lines({"OTHER.BAT *", "`3Other", "CALL C:\\DOORS\\KORVA\\KORVA.BAT * C:\\LORD\\",
                     "`2KORVA 2.02"}));
    // MULTI leaves the list to the other program that is already in it, so nothing is set aside
    // for KORVA.
    EXPECT_FALSE(fs::exists(korva / "3RDPARTY.KRV"));
    EXPECT_EQ(Get(korva / "KORVA.BAT"), Lines(kKorvaBatFromKorvaToLord));
  }
}

// Run again, say after a first run that failed once the entry was in, MULTI adds no second
// entry; an entry of another directory is another entry.
TEST_F(InstallerTest, MultiRunAgainAddsNoSecondEntry) {
  settings.multiInstall = true;
  const std::vector<std::string> own = {"CALL C:\\DOORS\\KORVA\\KORVA.BAT * C:\\LORD\\",
                                        "`2KORVA 2.02"};
  // The second line is the same in both entries, so the command line has to decide whether an
  // entry is already there.
  const std::vector<std::string> elsewhere = {"CALL C:\\KORVA\\KORVA.BAT * C:\\LORD\\",
                                              "`2KORVA 2.02"};
  Put(lord / "3RDPARTY.DAT", Lines({"OTHER.BAT *", "`3Other", elsewhere[0], elsewhere[1]}));
  // The first run appends the entry and the second finds it, so the same content is expected after
  // both.
  for (int run = 1; run <= 2; ++run) {
    EXPECT_EQ(InstallFromKorva({"INSTALL", "C:\\LORD", "MULTI"}), 0) << run;
    EXPECT_EQ(Get(lord / "3RDPARTY.DAT"),
              Lines({"OTHER.BAT *", "`3Other", elsewhere[0], elsewhere[1], own[0], own[1]}))
        << run;
  }
}

TEST_F(InstallerTest, MultiWithoutAListEndsWithItsCode) {
  settings.multiInstall = true;
  // DOS error 2 is file not found. MULTI adds to a list that exists, where a plain INSTALL would
  // create one, and the failure comes before the batch is written.
  EXPECT_EQ(InstallFromKorva({"INSTALL", "C:\\LORD", "MULTI"}), 2);
  EXPECT_FALSE(fs::exists(korva / "KORVA.BAT"));
}

TEST_F(InstallerTest, LordDirectoryWithoutDriveIsTakenOnTheCurrentDrive) {
  const struct {
    const char* currentDirectory;
    const char* parameter;
    const char* lordDir;
    fs::path list;
    const char* lordLine;
  } cases[] = {
      {"\\", "\\lord", "C:\\LORD\\", lord / "3RDPARTY.DAT", "CD\\LORD"},
      {"\\DOORS", "..\\lord", "C:\\LORD\\", lord / "3RDPARTY.DAT", "CD\\LORD"},
      {"\\", "c:\\", "C:\\", c / "3RDPARTY.DAT", "CD\\"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.parameter);
    // The first two cases share one list. Left in place, the list written by the first would be
    // moved to 3RDPARTY.KRV by the second, and the check for that file would fail.
    fs::remove(t.list);
    // The parameter is resolved against this directory: from \DOORS, ..\lord goes up to the root
    // and down again to C:\LORD\.
    ASSERT_EQ(door.drives.ChangeDirectory(t.currentDirectory), 0);
    // No list yet: nothing is moved, and a new one is written.
    EXPECT_EQ(InstallFromKorva({"INSTALL", t.parameter}), 0);
    EXPECT_EQ(Get(t.list), Lines({std::string("CALL C:\\DOORS\\KORVA\\KORVA.BAT * ") + t.lordDir,
                                  "`2KORVA 2.02"}));
    EXPECT_FALSE(fs::exists(korva / "3RDPARTY.KRV"));
    const std::string batch = Get(korva / "KORVA.BAT");
    // The label and the CD line are searched as one piece, which also shows that no drive line
    // stands between them when both directories are on C:. The root keeps its backslash as CD\.
    EXPECT_NE(batch.find(":RUN\r\n" + std::string(t.lordLine) + "\r\n"), std::string::npos);
    EXPECT_NE(batch.find(":END\r\n" + std::string(t.lordLine) + "\r\n"), std::string::npos);
  }
}

// A drive with a path below its current directory, as DOS takes it: D:LORD on a drive that
// stands in \BBS is D:\BBS\LORD\, and the batch changes to it with a full path.
TEST_F(InstallerTest, LordDirectoryBelowADrivesCurrentDirectory) {
  fs::create_directories(dDir.path / "BBS" / "LORD");
  // DOS keeps a current directory for each drive, so D: can stand in \BBS while the program is
  // started from C:.
  ASSERT_EQ(door.drives.ChangeDirectory("D:\\BBS"), 0);
  EXPECT_EQ(InstallFromKorva({"INSTALL", "d:lord"}), 0);
  EXPECT_EQ(Get(dDir.path / "BBS" / "LORD" / "3RDPARTY.DAT"),
            Lines({"CALL C:\\DOORS\\KORVA\\KORVA.BAT * D:\\BBS\\LORD\\", "`2KORVA 2.02"}));
  const std::string batch = Get(korva / "KORVA.BAT");
  // CD alone does not switch drives in DOS, so the D: line has to come with it for LORD's
  // directory to become the current one.
  EXPECT_NE(batch.find(":RUN\r\nD:\r\nCD\\BBS\\LORD\r\n"), std::string::npos) << batch;
  // CDLORD is what would come out if the parameter were put behind CD without being resolved
  // first.
  EXPECT_EQ(batch.find("CDLORD"), std::string::npos);
}

// Names that would be cut at 80 characters are refused before anything is written: cut, the
// lists of a long LORD directory would all be one file, appended to itself without end.
TEST_F(InstallerTest, DirectoriesOrEntriesTooLongAreRefusedAndNothingIsWritten) {
  const std::string letters(200, 'L');
  // C:\, 60 letters and a backslash make 64 characters, which fits. The entry adds CALL and a
  // space (5), the batch path (24) and the star between two spaces (3): 5 + 24 + 3 + 64 = 96, over
  // the 80 that LORD reads.
  const std::string longer(60, 'M');
  fs::create_directories(c / longer);
  const struct {
    const char* what;
    std::string program;
    std::string lordDir;
    int code;
    std::string line;
  } cases[] = {
      {"LORD directory", "C:\\DOORS\\KORVA\\KORVA.EXE", "C:\\" + letters, 3,
       "The directory C:\\" + letters + "\\ is too long"},
      {"program directory", "C:\\" + letters + "\\KORVA.EXE", "C:\\LORD", 3,
       "The directory C:\\" + letters + "\\ is too long"},
      // Each directory fits, but LORD would read the entry's command line cut.
      {"entry", "C:\\DOORS\\KORVA\\KORVA.EXE", "C:\\" + longer, 1,
       "The entry for 3RDPARTY.DAT would be 96 characters long, but LORD reads 80: CALL "
       "C:\\DOORS\\KORVA\\KORVA.BAT * C:\\" + longer + "\\"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    // The second attempt must be refused in the same way, which it would not be if the first had
    // left something behind.
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::vector<std::string> reported;
      // The callback writes to the vector of this attempt, so it has to be set anew in each one.
      door.program.reportError = [&](const std::string& line) { reported.push_back(line); };
      EXPECT_EQ(Install(t.program, {"INSTALL", t.lordDir}), t.code);
      ASSERT_EQ(reported.size(), 1u);
      // The start of the line is compared, so a reason may follow it.
      EXPECT_EQ(reported[0].substr(0, t.line.size()), t.line);
      std::vector<std::string> names;
      // The whole of drive C: is listed, so a file written to any directory there would show up.
      // PLAYER.DAT is not written by this test; it comes with the rig.
      for (const auto& entry : fs::recursive_directory_iterator(c)) {
        names.push_back(entry.path().lexically_relative(c).string());
      }
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{"DOORS", "DOORS/KORVA", "LORD", longer,
                                                 "PLAYER.DAT"}));
    }
  }
}

// INSTALL cut off at any host file call, as by a kill: LORD's list is there, the old one or
// the new one, and 3RDPARTY.KRV is missing or holds the gathered lists (or the old list) whole.
TEST_F(InstallerTest, InstallCutOffAnywhereLeavesWholeLists) {
  const std::string former = "OLD.EXE\r\n`1Old\r\n";
  const std::string gathered = Lines({"ONE.EXE *", "`2One", "TWO.EXE", "`3Two"});
  const std::string entry =
      Lines({"CALL C:\\DOORS\\KORVA\\KORVA.BAT * C:\\LORD\\", "`2KORVA 2.02"});
  auto reset = [&] {
    // A 3RDPARTY.KRV left by the round before would make the rename fail, since the move does not
    // replace a file, so the program's directory starts out empty.
    fs::remove_all(korva);
    fs::create_directories(korva);
    Put(lord / "3RDPARTY.DAT", former);
    Put(lord / "3RDPARTY.DA1", "ONE.EXE *\r\n`2One\r\n");
    Put(lord / "3RDPARTY.DA2", "TWO.EXE\r\n`3Two\r\n");
  };
  for (bool gather : {true, false}) {
    SCOPED_TRACE(gather);
    auto resetFor = [&] {
      reset();
      // Without the first numbered list nothing is gathered, although 3RDPARTY.DA2 is still there;
      // the old list itself is then what 3RDPARTY.KRV must hold.
      if (!gather) fs::remove(lord / "3RDPARTY.DA1");
    };
    const std::string kept = gather ? gathered : former;
    resetFor();
    // The counter runs on through the test, so the calls of one undisturbed run are the difference
    // of two readings. That number is how many places there are to cut the run off.
    const uint64_t first = door.faulty.Calls();
    ASSERT_EQ(InstallFromKorva({"INSTALL", "C:\\LORD"}), 0);
    const uint64_t calls = door.faulty.Calls() - first;
    for (uint64_t n = 1; n <= calls; ++n) {
      resetFor();
      door.faulty.KillAt(n);
      try {
        InstallFromKorva({"INSTALL", "C:\\LORD"});
      } catch (const test::FaultyFiles::Killed&) {
      }
      door.faulty.Heal();
      const std::string dat = Get(lord / "3RDPARTY.DAT");
      // A missing list would read as an empty string and fail here too, so there may be no moment
      // at which LORD has no list.
      EXPECT_TRUE(dat == former || dat == entry) << n << ": " << dat;
      if (fs::exists(korva / "3RDPARTY.KRV")) {
        EXPECT_EQ(Get(korva / "3RDPARTY.KRV"), kept) << n;
      } else {
        // As long as nothing is set aside, LORD must still have the old list. This fixes the
        // order: 3RDPARTY.KRV has to be complete before 3RDPARTY.DAT changes.
        EXPECT_EQ(dat, former) << n;
      }
    }
  }
}

// A door run's list update that was cut off after writing its new lists in full is finished
// before INSTALL or UNINSTAL changes the lists, so it never lands on theirs later.
TEST_F(InstallerTest, AnUpdateLeftFromACutOffRunIsFinishedFirst) {
  for (bool uninstall : {false, true}) {
    SCOPED_TRACE(uninstall);
    // Uninstall() takes no directory and works in the current one, so for that round the program's
    // files lie in LORD's directory.
    const fs::path programDir = uninstall ? lord : korva;
    Put(lord / "3RDPARTY.DAT", "CALL KORVA\r\n`2KORVA 2.02\r\nCAVE.EXE\r\n`3Cave\r\n");
    Put(programDir / "3RDPARTY.KRV", "ARENA.EXE\r\n`4Arena\r\n");
    // The new pair, complete, and the note that says so.
    Put(lord / "3RDPARTY.TMP", "CALL KORVA\r\n`2KORVA 2.02\r\n");
    Put(programDir / "3RDPARTY.KRN", "ARENA.EXE\r\n`4Arena\r\nCAVE.EXE\r\n`3Cave\r\n");
    Put(lord / "3RDPARTY.LCK", "NEW LISTS COMPLETE\r\n");
    if (uninstall) {
      ASSERT_EQ(door.drives.ChangeDirectory("\\LORD"), 0);
      EXPECT_EQ(door.Run([&] { installer.Uninstall(); }), 0);
      // CAVE.EXE is in the list put back because the update was finished first; the old
      // 3RDPARTY.KRV had ARENA.EXE alone.
      EXPECT_EQ(Get(lord / "3RDPARTY.DAT"), "ARENA.EXE\r\n`4Arena\r\nCAVE.EXE\r\n`3Cave\r\n");
    } else {
      settings.multiInstall = true;
      EXPECT_EQ(InstallFromKorva({"INSTALL", "C:\\LORD", "MULTI"}), 0);
      // The entry CALL KORVA has another command line, so it does not count as the one to be added
      // and both stand in the list.
      EXPECT_EQ(Get(lord / "3RDPARTY.DAT"),
                Lines({"CALL KORVA", "`2KORVA 2.02",
                       "CALL C:\\DOORS\\KORVA\\KORVA.BAT * C:\\LORD\\", "`2KORVA 2.02"}));
      EXPECT_EQ(Get(korva / "3RDPARTY.KRV"), "ARENA.EXE\r\n`4Arena\r\nCAVE.EXE\r\n`3Cave\r\n");
    }
    EXPECT_FALSE(fs::exists(lord / "3RDPARTY.TMP"));
    EXPECT_FALSE(fs::exists(programDir / "3RDPARTY.KRN"));
    EXPECT_EQ(Get(lord / "3RDPARTY.LCK"), "");
    // The check above passes for an empty file and for none. This one tells them apart: INSTALL
    // leaves the emptied lock file, UNINSTAL removes it.
    EXPECT_EQ(fs::exists(lord / "3RDPARTY.LCK"), !uninstall);
  }
}

// UNINSTAL cut off anywhere leaves LORD a list, and a second run finishes the job.
TEST_F(InstallerTest, UninstallCutOffAnywhereLeavesLordAList) {
  ASSERT_EQ(door.drives.ChangeDirectory("\\LORD"), 0);
  auto reset = [&] {
    Put(lord / "3RDPARTY.KRV", "SYSOP LIST\r\n");
    Put(lord / "3RDPARTY.DAT", "KORVA ENTRY\r\n");
  };
  reset();
  const uint64_t first = door.faulty.Calls();
  ASSERT_EQ(door.Run([&] { installer.Uninstall(); }), 0);
  const uint64_t calls = door.faulty.Calls() - first;
  for (uint64_t n = 1; n <= calls; ++n) {
    // The second run of the round before has used up 3RDPARTY.KRV, so both files are written
    // again.
    reset();
    door.faulty.KillAt(n);
    try {
      door.Run([&] { installer.Uninstall(); });
    } catch (const test::FaultyFiles::Killed&) {
    }
    // The host file calls must work again before the second run, which has to get through to its
    // end.
    door.faulty.Heal();
    const std::string dat = Get(lord / "3RDPARTY.DAT");
    EXPECT_TRUE(dat == "SYSOP LIST\r\n" || dat == "KORVA ENTRY\r\n") << n;
    // If the cut came after the list was put back, this run finds no 3RDPARTY.KRV and leaves the
    // list alone; otherwise it does the whole job. It ends with 0 either way.
    EXPECT_EQ(door.Run([&] { installer.Uninstall(); }), 0);
    EXPECT_EQ(Get(lord / "3RDPARTY.DAT"), "SYSOP LIST\r\n") << n;
    EXPECT_FALSE(fs::exists(lord / "3RDPARTY.KRV")) << n;
    EXPECT_FALSE(fs::exists(lord / "3RDPARTY.LCK")) << n;
  }
}

// UNINSTAL leaves no lock file of the lists' changes, whether it puts the list back or finds
// nothing to do, and whether a door run or INSTALL had left one or not.
TEST_F(InstallerTest, UninstallLeavesNoLockFile) {
  ASSERT_EQ(door.drives.ChangeDirectory("\\LORD"), 0);
  for (const bool lists : {true, false}) {
    for (const bool lockLeft : {true, false}) {
      SCOPED_TRACE(std::to_string(lists) + std::to_string(lockLeft));
      if (lists) {
        Put(lord / "3RDPARTY.KRV", "SYSOP LIST\r\n");
        Put(lord / "3RDPARTY.DAT", "KORVA ENTRY\r\n");
      }
      if (lockLeft) Put(lord / "3RDPARTY.LCK", "");
      EXPECT_EQ(door.Run([&] { installer.Uninstall(); }), 0);
      EXPECT_FALSE(fs::exists(lord / "3RDPARTY.LCK"));
      // The full listing also shows that no temporary file stays behind under another name.
      EXPECT_EQ(Names(lord), lists ? std::vector<std::string>{"3RDPARTY.DAT"}
                                   : std::vector<std::string>{});
      // The list that was put back has to go, or the rounds without lists would start with one.
      // Removing a file that is not there is no error.
      fs::remove(lord / "3RDPARTY.DAT");
    }
  }
}

// INSTALL with the program in LORD's directory, door runs that move a new IGM into the list,
// then UNINSTAL: LORD's directory holds what it held before, with that IGM in its list, and
// the batch loop beside the program.
TEST_F(InstallerTest, AfterUninstallLordsDirectoryHoldsWhatItHeldBeforeInstall) {
  Put(lord / "3RDPARTY.DAT", "ARENA.EXE *\r\n`4Arena\r\n");
  Put(lord / "INFO.1", "a drop file\r\n");
  EXPECT_EQ(Install("C:\\LORD\\KORVA.EXE", {"INSTALL", "C:\\LORD"}), 0);
  // A new IGM is appended behind KORVA's entry, in the list that LORD reads.
  std::ofstream(lord / "3RDPARTY.DAT", std::ios::binary | std::ios::app)
      << "CAVE.EXE *\r\n`3Cave\r\n";
  IgmList list(door.kit, settings, names);
  // The first run moves the new IGM over to the kept list. The second finds nothing new and must
  // not add it again: it stands once in the final list.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(door.Run([&] {
      list.UpdateIgmList();
      door.program.Halt(7);
    }), 7);
  }
  // The door runs must have left a lock file, or its absence after UNINSTAL would prove nothing.
  ASSERT_TRUE(fs::exists(lord / "3RDPARTY.LCK"));
  ASSERT_EQ(door.drives.ChangeDirectory("\\LORD"), 0);
  EXPECT_EQ(door.Run([&] { installer.Uninstall(); }), 0);
  EXPECT_EQ(Names(lord), (std::vector<std::string>{"3RDPARTY.DAT", "INFO.1", "KORVA.BAT"}));
  EXPECT_EQ(Get(lord / "3RDPARTY.DAT"), "ARENA.EXE *\r\n`4Arena\r\nCAVE.EXE *\r\n`3Cave\r\n");
}

TEST(LoopBatchLines, DriveAndDirectoryLinesAsTheDirectoriesDiffer) {
  const struct {
    const char* programDir;
    const char* lordDir;
    std::vector<std::string> lines;
  } cases[] = {
      {"E:\\DOORS\\KORVA\\", "D:\\LORD\\",
       {"@ECHO OFF", ":KORVA", "E:", "CD\\DOORS\\KORVA", " KORVA.EXE %1 %2",
        " IF ERRORLEVEL 1 GOTO RUN", " IF ERRORLEVEL 0 GOTO END", " GOTO KORVA", ":RUN", "D:",
        "CD\\LORD", " CALL KV%1.BAT", " GOTO KORVA", ":END", "D:", "CD\\LORD"}},
      {"C:\\KORVA\\", "D:\\",
       {"@ECHO OFF", ":KORVA", "C:", "CD\\KORVA", " KORVA.EXE %1 %2", " IF ERRORLEVEL 1 GOTO RUN",
        " IF ERRORLEVEL 0 GOTO END", " GOTO KORVA", ":RUN", "D:", "CD\\", " CALL KV%1.BAT",
        " GOTO KORVA", ":END", "D:", "CD\\"}},
      {"D:\\LORD\\", "D:\\LORD\\",
       {"@ECHO OFF", ":KORVA", " KORVA.EXE %1 %2", " IF ERRORLEVEL 1 GOTO RUN",
        " IF ERRORLEVEL 0 GOTO END", " GOTO KORVA", ":RUN", " CALL KV%1.BAT", " GOTO KORVA",
        ":END"}},
  };
  for (const auto& t : cases) {
    EXPECT_EQ(Installer::LoopBatchLines(t.programDir, t.lordDir), t.lines) << t.programDir;
  }
}

TEST_F(InstallerTest, UninstallPutsTheListBackOnlyWhenBothFilesAreThere) {
  const struct {
    bool kept, list;
  } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  ASSERT_EQ(door.drives.ChangeDirectory("\\LORD"), 0);
  for (const auto& t : cases) {
    SCOPED_TRACE(std::to_string(t.kept) + std::to_string(t.list));
    // Each case starts without either file, so what an earlier one left cannot count as its own.
    fs::remove(lord / "3RDPARTY.KRV");
    fs::remove(lord / "3RDPARTY.DAT");
    if (t.kept) Put(lord / "3RDPARTY.KRV", "SYSOP LIST\r\n");
    if (t.list) Put(lord / "3RDPARTY.DAT", "KORVA ENTRY\r\n");
    EXPECT_EQ(door.Run([&] { installer.Uninstall(); }), 0);
    if (t.kept && t.list) {
      EXPECT_FALSE(fs::exists(lord / "3RDPARTY.KRV"));
      EXPECT_EQ(Get(lord / "3RDPARTY.DAT"), "SYSOP LIST\r\n");
    } else {
      // With one file missing there is nothing to exchange: UNINSTAL still ends with 0 and leaves
      // the other file as it is.
      EXPECT_EQ(fs::exists(lord / "3RDPARTY.KRV"), t.kept);
      EXPECT_EQ(fs::exists(lord / "3RDPARTY.DAT"), t.list);
      if (t.list) {
        EXPECT_EQ(Get(lord / "3RDPARTY.DAT"), "KORVA ENTRY\r\n");
      }
    }
  }
  // UNINSTAL writes nothing to the screen in any of the four cases.
  EXPECT_TRUE(Screen().empty());
}

}  // namespace
}  // namespace korva::app
