// DOS paths on host directories: drive mapping, separators, case-insensitive lookup.
#include "dos/drives.h"

#include <gtest/gtest.h>

#include "dos/errors.h"
#include "host/posix_files.h"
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

}  // namespace
}  // namespace korva::dos
