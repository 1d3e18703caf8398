// DOS paths on host directories: drive mapping, separators, case-insensitive lookup.
#include "dos/drives.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dos/errors.h"
#include "dos/text_file.h"
#include "host/run/posix_files.h"
#include "temp_drives.h"

namespace korva::dos {
namespace {

using test::TempDrives;

class DrivesTest : public TempDrives {};

TEST_F(DrivesTest, ResolvesComponentsCaseInsensitivelyWithAnExactMatchWinning) {
  Put(cRoot + "/Lord/Player.DAT", "");
  Put(cRoot + "/Lord/same.txt", "");
  Put(cRoot + "/Lord/SAME.TXT", "");
  Put(cRoot + "/Lord/Same.Txt", "");

  struct Case {
    const char* path;
    std::string hostPath;
  };
  const Case cases[] = {
      {"C:\\LORD\\PLAYER.DAT", cRoot + "/Lord/Player.DAT"},
      {"c:/lord/player.dat", cRoot + "/Lord/Player.DAT"},
      {"C:\\lord/Player.dat", cRoot + "/Lord/Player.DAT"},
      {"C:\\LORD\\.\\..\\lord\\\\PLAYER.DAT", cRoot + "/Lord/Player.DAT"},
      {"C:\\..\\..\\LORD\\PLAYER.DAT", cRoot + "/Lord/Player.DAT"},  // ".." stops at the root
      {"C:\\LORD\\same.txt", cRoot + "/Lord/same.txt"},
      {"C:\\LORD\\SAME.TXT", cRoot + "/Lord/SAME.TXT"},
      {"C:\\LORD\\Same.Txt", cRoot + "/Lord/Same.Txt"},
      {"C:\\LORD\\sAME.TXT", cRoot + "/Lord/SAME.TXT"},  // no exact match: the first by bytes
      {"C:\\LORD\\", cRoot + "/Lord"},
      {"C:\\", cRoot},
  };
  for (const Case& c : cases) {
    ResolvedPath resolved = drives.Resolve(c.path);
    EXPECT_EQ(resolved.error, 0) << c.path;
    EXPECT_TRUE(resolved.exists) << c.path;
    EXPECT_EQ(resolved.hostPath, c.hostPath) << c.path;
  }
}

TEST_F(DrivesTest, AMissingLastComponentKeepsTheCaseWritten) {
  Put(cRoot + "/Lord/x", "");
  ResolvedPath resolved = drives.Resolve("c:\\LORD\\New.Txt");
  EXPECT_EQ(resolved.error, 0);
  EXPECT_FALSE(resolved.exists);
  EXPECT_EQ(resolved.hostPath, cRoot + "/Lord/New.Txt");
}

TEST_F(DrivesTest, AMissingDirectoryOrDriveIsAnError) {
  Put(cRoot + "/Lord/FILE.TXT", "");
  struct Case {
    const char* path;
    uint16_t error;
  };
  const Case cases[] = {
      {"C:\\NOPE\\FILE.TXT", error::kPathNotFound},
      {"C:\\LORD\\NOPE\\FILE.TXT", error::kPathNotFound},
      {"C:\\LORD\\FILE.TXT\\X", error::kPathNotFound},  // a file is no directory
      {"Q:\\FILE.TXT", error::kInvalidDrive},
      {"C:\\LORD\\MISSING.TXT", error::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(drives.Resolve(c.path).error, c.error) << c.path;
}

TEST_F(DrivesTest, RelativePathsStartAtTheDrivesCurrentDirectory) {
  Put(cRoot + "/Doors/Lord/INFO.1", "");
  Put(dRoot + "/Korva/KORVA.BAT", "");

  EXPECT_EQ(drives.ChangeDirectory("doors\\lord"), 0);
  EXPECT_EQ(drives.CurrentDirectory('C'), "\\DOORS\\LORD");
  EXPECT_EQ(drives.ChangeDirectory("D:\\korva"), 0);  // another drive's directory only
  EXPECT_EQ(drives.CurrentDrive(), 'C');
  EXPECT_EQ(drives.CurrentDirectory('D'), "\\KORVA");

  EXPECT_EQ(drives.Resolve("info.1").hostPath, cRoot + "/Doors/Lord/INFO.1");
  EXPECT_EQ(drives.Resolve("..\\LORD\\info.1").hostPath, cRoot + "/Doors/Lord/INFO.1");
  EXPECT_EQ(drives.Resolve("d:korva.bat").hostPath, dRoot + "/Korva/KORVA.BAT");
  EXPECT_EQ(drives.FullPath("info.1"), "C:\\DOORS\\LORD\\INFO.1");
  EXPECT_EQ(drives.FullPath("d:..\\x\\.\\y.txt"), "D:\\X\\Y.TXT");
  EXPECT_EQ(drives.FullPath("\\"), "C:\\");

  EXPECT_EQ(drives.ChangeDrive('d'), 0);
  EXPECT_EQ(drives.CurrentDrive(), 'D');
  EXPECT_EQ(drives.Resolve("korva.bat").hostPath, dRoot + "/Korva/KORVA.BAT");
  EXPECT_EQ(drives.ChangeDrive('Q'), error::kInvalidDrive);
  EXPECT_EQ(drives.ChangeDirectory("\\NOWHERE"), error::kPathNotFound);
  EXPECT_EQ(drives.ChangeDirectory("\\KORVA\\KORVA.BAT"), error::kPathNotFound);
  EXPECT_EQ(drives.CurrentDirectory('D'), "\\KORVA");
}

TEST(DrivesMapping, HostPathsInDosFormThroughTheLongestRoot) {
  host::PosixFiles host;
  Drives drives(host);
  EXPECT_EQ(drives.ToDos("/srv/bbs/korva"), "C:\\SRV\\BBS\\KORVA");
  EXPECT_EQ(drives.ToDos("/"), "C:\\");

  drives.Map('D', "/srv/bbs/");
  struct Case {
    const char* hostPath;
    const char* dos;
  };
  const Case cases[] = {
      {"/srv/bbs/korva", "D:\\KORVA"},
      {"/srv/bbs", "D:\\"},
      {"/srv/bbs//lord/./x/../Player.dat", "D:\\LORD\\PLAYER.DAT"},
      {"/srv/bbsx", "C:\\SRV\\BBSX"},
      {"/etc", "C:\\ETC"},
  };
  for (const Case& c : cases) EXPECT_EQ(drives.ToDos(c.hostPath), c.dos) << c.hostPath;

  drives.StartInHostDirectory("/srv/bbs/korva/");
  EXPECT_EQ(drives.CurrentDrive(), 'D');
  EXPECT_EQ(drives.CurrentDirectory('D'), "\\KORVA");
  EXPECT_EQ(drives.FullPath("KORVA.EXE"), "D:\\KORVA\\KORVA.EXE");
  drives.StartInHostDirectory("/tmp");
  EXPECT_EQ(drives.CurrentDrive(), 'C');
  EXPECT_EQ(drives.CurrentDirectory('C'), "\\TMP");
}

// Another process's changes between two calls, on the host's own file calls and clock.
TEST_F(DrivesTest, ACreateRenameOrRemoveByAnotherProcessIsSeenAtTheNextCall) {
  namespace fs = std::filesystem;
  Put(cRoot + "/Lord/Player.DAT", "");
  auto resolve = [&](const char* path) { return drives.Resolve(path); };

  EXPECT_FALSE(resolve("C:\\LORD\\NEW.DAT").exists);
  Put(cRoot + "/Lord/new.dat", "");
  EXPECT_EQ(resolve("C:\\LORD\\NEW.DAT").hostPath, cRoot + "/Lord/new.dat");

  fs::rename(cRoot + "/Lord/new.dat", cRoot + "/Lord/Other.Dat");
  EXPECT_FALSE(resolve("C:\\LORD\\NEW.DAT").exists);
  EXPECT_EQ(resolve("C:\\LORD\\OTHER.DAT").hostPath, cRoot + "/Lord/Other.Dat");

  Put(cRoot + "/Lord/OTHER.DAT", "");  // now an exact match wins over the first in any case
  EXPECT_EQ(resolve("C:\\LORD\\OTHER.DAT").hostPath, cRoot + "/Lord/OTHER.DAT");
  fs::remove(cRoot + "/Lord/OTHER.DAT");
  fs::remove(cRoot + "/Lord/Other.Dat");
  EXPECT_FALSE(resolve("C:\\LORD\\OTHER.DAT").exists);

  fs::rename(cRoot + "/Lord", cRoot + "/lord2");
  EXPECT_EQ(resolve("C:\\LORD\\PLAYER.DAT").error, error::kPathNotFound);
  EXPECT_EQ(resolve("C:\\LORD2\\PLAYER.DAT").hostPath, cRoot + "/lord2/Player.DAT");
}

// The host as a test sets it: the wall clock, and the change time that each directory's stamp
// shows (the real one otherwise); every listing counted.
class SteppedFiles : public test::FaultyFiles {
 public:
  using FaultyFiles::FaultyFiles;
  int List(const std::string& dir, std::vector<HostEntry>& entries) override {
    ++lists;
    return FaultyFiles::List(dir, entries);
  }
  int Stamp(const std::string& dir, DirectoryStamp& stamp) override {
    const int err = FaultyFiles::Stamp(dir, stamp);
    if (auto set = changed.find(dir); set != changed.end()) {
      stamp.changedNanos = stamp.modifiedNanos = set->second;
    }
    return err;
  }
  int64_t NowNanos() override { return now; }

  int64_t now = 0;
  std::map<std::string, int64_t> changed;
  int lists = 0;
};

constexpr int64_t kSecond = 1'000'000'000;

class DrivesCacheTest : public TempDrives {
 protected:
  void SetUp() override {
    TempDrives::SetUp();
    cached.Map('C', cRoot);
    Put(cRoot + "/Lord/Player.DAT", "");
    stepped.now = 3600 * kSecond;
    stepped.changed[cRoot] = 0;
    stepped.changed[cRoot + "/Lord"] = 0;
  }
  std::string Found(const char* path) {
    const ResolvedPath resolved = cached.Resolve(path);
    return resolved.exists ? resolved.hostPath.substr(cRoot.size()) : "-";
  }

  SteppedFiles stepped{host};
  Drives cached{stepped};
};

TEST_F(DrivesCacheTest, ADirectoryThatStandsUnchangedIsListedOnce) {
  EXPECT_EQ(Found("C:\\LORD\\PLAYER.DAT"), "/Lord/Player.DAT");
  const int lists = stepped.lists;
  EXPECT_EQ(lists, 2);  // the root for LORD, then Lord for PLAYER.DAT
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Found("c:\\lord\\player.dat"), "/Lord/Player.DAT");
  EXPECT_EQ(Found("C:\\LORD\\NONE.DAT"), "-");
  EXPECT_EQ(stepped.lists, lists);
}

// A change moves the directory's stamp: the next call lists it again and sees the change.
TEST_F(DrivesCacheTest, AChangeThatMovesTheStampIsSeenAtTheNextCall) {
  EXPECT_EQ(Found("C:\\LORD\\NEW.DAT"), "-");
  struct Step {
    std::function<void()> change;
    const char* path;
    const char* found;
  };
  const std::string lord = cRoot + "/Lord";
  const Step steps[] = {
      {[&] { Put(lord + "/new.dat", ""); }, "C:\\LORD\\NEW.DAT", "/Lord/new.dat"},
      {[&] { std::filesystem::rename(lord + "/new.dat", lord + "/Old.Dat"); }, "C:\\LORD\\NEW.DAT",
       "-"},
      {[] {}, "C:\\LORD\\OLD.DAT", "/Lord/Old.Dat"},
      {[&] { std::filesystem::remove(lord + "/Old.Dat"); }, "C:\\LORD\\OLD.DAT", "-"},
  };
  int64_t stamp = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.path);
    step.change();
    stepped.changed[lord] = ++stamp;  // as the host stamps the change, long before now
    EXPECT_EQ(Found(step.path), step.found);
  }
}

// A directory changed shortly before it was listed may change again within the same step of
// its clock, leaving the stamp as it was: such a listing is never trusted.
TEST_F(DrivesCacheTest, AListingOfARecentlyChangedDirectoryIsNotKept) {
  const std::string lord = cRoot + "/Lord";
  stepped.changed[lord] = stepped.now - kSecond;
  EXPECT_EQ(Found("C:\\LORD\\PLAYER.DAT"), "/Lord/Player.DAT");
  EXPECT_EQ(Found("C:\\LORD\\NEW.DAT"), "-");
  Put(lord + "/NEW.dat", "");  // the stamp stays where it was
  EXPECT_EQ(Found("C:\\LORD\\NEW.DAT"), "/Lord/NEW.dat");
  std::filesystem::remove(lord + "/NEW.dat");
  EXPECT_EQ(Found("C:\\LORD\\NEW.DAT"), "-");
  // Once the clock has moved on, a fresh listing is kept (a name in no case at all is looked
  // up there).
  stepped.now += 3 * kSecond;
  const int lists = stepped.lists;
  EXPECT_EQ(Found("C:\\LORD\\NONE.DAT"), "-");
  EXPECT_EQ(Found("C:\\LORD\\NONE.DAT"), "-");
  EXPECT_EQ(stepped.lists, lists + 1);
}

// In a directory that changes all the time (/tmp, a busy board) no listing is ever kept; a name
// found in another case stays found while its entry is there, and what another process changes
// is still seen at the next call.
TEST_F(DrivesCacheTest, ANameFoundInAnotherCaseInABusyDirectoryIsNotListedAgain) {
  const std::string lord = cRoot + "/Lord";
  stepped.changed[cRoot] = stepped.changed[lord] = stepped.now - 1;
  EXPECT_EQ(Found("C:\\LORD\\PLAYER.DAT"), "/Lord/Player.DAT");
  const int lists = stepped.lists;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Found("c:\\lord\\player.dat"), "/Lord/Player.DAT");
  EXPECT_EQ(stepped.lists, lists);

  struct Step {
    std::function<void()> change;
    const char* found;
  };
  const Step steps[] = {
      {[&] { Put(lord + "/PLAYER.DAT", ""); }, "/Lord/PLAYER.DAT"},  // an exact match wins
      {[&] { std::filesystem::remove(lord + "/PLAYER.DAT"); }, "/Lord/Player.DAT"},
      {[&] { std::filesystem::rename(lord + "/Player.DAT", lord + "/player.dat"); },
       "/Lord/player.dat"},
      {[&] { std::filesystem::remove(lord + "/player.dat"); }, "-"},
      {[&] { Put(lord + "/Player.Dat", ""); }, "/Lord/Player.Dat"},
      {[&] { std::filesystem::rename(lord, cRoot + "/lord"); }, "/lord/Player.Dat"},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(Found("C:\\LORD\\PLAYER.DAT"), step.found);
  }
}

// An open goes by the path it finds likely; what another process changed still decides which
// file it reads at the next call, an exact match on the way winning as it does in Resolve.
TEST_F(DrivesCacheTest, AnOpenReadsTheFileAnotherProcessLeftAtTheNextCall) {
  FileSystem files(stepped, cached);
  auto read = [&files]() -> std::string {
    TextFile text(files);
    if (const uint16_t code = text.Reset("C:\\LORD\\PLAYER.DAT"); code != 0) {
      return "error " + std::to_string(code);
    }
    std::string line;
    text.ReadLine(line);
    return line;
  };
  const std::string lord = cRoot + "/Lord";
  Put(lord + "/Player.DAT", "in Lord");
  EXPECT_EQ(Found("C:\\LORD\\NONE.DAT"), "-");  // the listings are kept from here on
  struct Step {
    std::function<void()> change;
    std::string changedDir;
    const char* read;
  };
  const Step steps[] = {
      {[] {}, "", "in Lord"},
      {[&] { Put(cRoot + "/LORD/PLAYER.DAT", "in LORD"); }, cRoot, "in LORD"},
      {[&] { std::filesystem::remove_all(cRoot + "/LORD"); }, cRoot, "in Lord"},
      {[&] { Put(lord + "/PLAYER.DAT", "exact"); }, lord, "exact"},
      {[&] { std::filesystem::remove(lord + "/PLAYER.DAT"); }, lord, "in Lord"},
      {[&] { std::filesystem::rename(lord + "/Player.DAT", lord + "/player.dat"); }, lord,
       "in Lord"},
      {[&] { std::filesystem::remove(lord + "/player.dat"); }, lord, "error 2"},
      {[&] { std::filesystem::rename(lord, cRoot + "/Other"); }, cRoot, "error 3"},
  };
  int64_t stamp = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.read);
    step.change();
    if (!step.changedDir.empty()) stepped.changed[step.changedDir] = ++stamp;
    EXPECT_EQ(read(), step.read);
  }
}

}  // namespace
}  // namespace korva::dos
