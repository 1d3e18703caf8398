// Text files, record files and the directory calls, with their DOS error codes.
#include "dos/exclusive_lock.h"
#include "dos/file_system.h"
#include "dos/record_file.h"
#include "dos/text_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "dos/errors.h"
#include "temp_drives.h"

namespace korva::dos {
namespace {

using test::TempDrives;

class FilesTest : public TempDrives {
 protected:
  std::vector<std::string> ReadLines(const char* path, size_t maxLength = 255) {
    std::vector<std::string> lines;
    TextFile file(fs);
    EXPECT_EQ(file.Reset(path), 0);
    while (!file.Eof()) {
      std::string line;
      EXPECT_EQ(file.ReadLine(line, maxLength), 0);
      lines.push_back(line);
    }
    std::string after = "x";
    EXPECT_EQ(file.ReadLine(after, maxLength), 0);  // at the end: an empty line, no error
    EXPECT_EQ(after, "");
    EXPECT_EQ(file.Close(), 0);
    return lines;
  }
};

TEST_F(FilesTest, TextLinesEndAtCrLfOrLf) {
  struct Case {
    std::string content;
    size_t maxLength;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"one\r\ntwo\r\n", 255, {"one", "two"}},
      {"one\ntwo\n", 255, {"one", "two"}},
      {"one\r\ntwo", 255, {"one", "two"}},
      {"", 255, {}},
      {"\r\n", 255, {""}},
      {"a\r\n\r\nb\r\n", 255, {"a", "", "b"}},
      {"a\rb\r\n", 255, {"a\rb"}},
      {"a\r", 255, {"a"}},
      {"text\r\n\x1a", 255, {"text"}},
      {"a\r\nb\x1a\r\nsauce", 255, {"a", "b"}},
      {"abcdefgh\r\nij\r\n", 5, {"abcde", "ij"}},
      {"abcdefgh", 5, {"abcde"}},
      {"abcde\r\nf", 5, {"abcde", "f"}},
      {std::string(5000, 'x') + "\r\ny", 255, {std::string(255, 'x'), "y"}},
  };
  for (const Case& c : cases) {
    Put(cRoot + "/T.TXT", c.content);
    EXPECT_EQ(ReadLines("C:\\t.txt", c.maxLength), c.lines) << testing::PrintToString(c.content);
  }
}

TEST_F(FilesTest, TextCharactersComeWithTheirLineEndsUpToCtrlZ) {
  Put(cRoot + "/T.TXT", std::string("a\r\nb\x1a" "after"));
  TextFile file(fs);
  ASSERT_EQ(file.Reset("C:\\T.TXT"), 0);
  std::string read;
  uint16_t code = 99;
  while (!file.Eof(code)) {
    uint8_t c = 0;
    EXPECT_EQ(file.ReadChar(c), 0);
    read += static_cast<char>(c);
  }
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read, "a\r\nb");
  uint8_t past = 0;
  EXPECT_EQ(file.ReadChar(past), 0);  // past the end: Ctrl-Z, as DOS gives it
  EXPECT_EQ(past, 0x1a);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(file.ReadChar(past), error::kFileNotOpen);
  ASSERT_EQ(file.Rewrite("C:\\OUT.TXT"), 0);
  EXPECT_EQ(file.ReadChar(past), error::kFileNotOpenForInput);
}

TEST_F(FilesTest, TextWritingRewritesAndAppendsWithCrLf) {
  TextFile file(fs);
  ASSERT_EQ(file.Rewrite("C:\\Korva.Log"), 0);
  EXPECT_EQ(file.WriteLine("one"), 0);
  EXPECT_EQ(file.Write("tw"), 0);
  EXPECT_EQ(file.WriteLine("o"), 0);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(Names(cRoot), std::vector<std::string>{"Korva.Log"});  // the name as written
  EXPECT_EQ(Get(cRoot + "/Korva.Log"), "one\r\ntwo\r\n");

  ASSERT_EQ(file.Append("c:\\KORVA.LOG"), 0);
  EXPECT_EQ(file.WriteLine("three"), 0);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(Get(cRoot + "/Korva.Log"), "one\r\ntwo\r\nthree\r\n");

  Put(cRoot + "/Korva.Log", "old\r\n\x1a");  // what is appended must not hide behind a Ctrl-Z
  ASSERT_EQ(file.Append("KORVA.LOG"), 0);
  EXPECT_EQ(file.WriteLine("new"), 0);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(Get(cRoot + "/Korva.Log"), "old\r\nnew\r\n");

  ASSERT_EQ(file.Rewrite("KORVA.LOG"), 0);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(Get(cRoot + "/Korva.Log"), "");
}

// The reader counts a last line without its line end as a line: what is appended to such a
// text starts on a line of its own, and a text that is ended is left as it is.
TEST_F(FilesTest, AppendingEndsAnOpenLastLineFirst) {
  struct Case {
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"", "new\r\n"},
      {"old", "old\r\nnew\r\n"},
      {"old\r", "old\r\nnew\r\n"},
      {"old\n", "old\nnew\r\n"},
      {"old\r\n", "old\r\nnew\r\n"},
      {"old\x1a", "old\r\nnew\r\n"},
  };
  for (const Case& c : cases) {
    Put(cRoot + "/LIST.DAT", c.before);
    TextFile file(fs);
    ASSERT_EQ(file.Append("LIST.DAT"), 0);
    EXPECT_EQ(file.WriteLine("new"), 0);
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(Get(cRoot + "/LIST.DAT"), c.after) << testing::PrintToString(c.before);
  }
  Put(cRoot + "/LIST.DAT", "old");
  TextFile file(fs);
  ASSERT_EQ(file.Append("LIST.DAT"), 0);
  EXPECT_EQ(file.Write("n"), 0);
  EXPECT_EQ(file.Write("ew"), 0);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(Get(cRoot + "/LIST.DAT"), "old\r\nnew");
}

TEST_F(FilesTest, TextFileErrors) {
  Put(cRoot + "/Lord/INFO.1", "1\r\n");
  struct Case {
    const char* what;
    uint16_t (*open)(TextFile&, const char*);
    const char* path;
    uint16_t code;
  };
  auto reset = [](TextFile& f, const char* p) { return f.Reset(p); };
  auto rewrite = [](TextFile& f, const char* p) { return f.Rewrite(p); };
  auto append = [](TextFile& f, const char* p) { return f.Append(p); };
  const Case cases[] = {
      {"reset missing file", reset, "C:\\LORD\\INFO.2", error::kFileNotFound},
      {"reset missing directory", reset, "C:\\NOPE\\INFO.1", error::kPathNotFound},
      {"reset a directory", reset, "C:\\LORD", error::kAccessDenied},
      {"reset unmapped drive", reset, "Q:\\INFO.1", error::kInvalidDrive},
      {"rewrite missing directory", rewrite, "C:\\NOPE\\INFO.1", error::kPathNotFound},
      {"append missing file", append, "C:\\LORD\\INFO.2", error::kFileNotFound},
      {"append missing directory", append, "C:\\NOPE\\INFO.1", error::kPathNotFound},
  };
  for (const Case& c : cases) {
    TextFile file(fs);
    EXPECT_EQ(c.open(file, c.path), c.code) << c.what;
    EXPECT_FALSE(file.IsOpen()) << c.what;
  }

  TextFile file(fs);
  std::string line;
  EXPECT_EQ(file.Close(), error::kFileNotOpen);
  EXPECT_EQ(file.ReadLine(line), error::kFileNotOpen);
  EXPECT_EQ(file.WriteLine("x"), error::kFileNotOpen);
  ASSERT_EQ(file.Reset("C:\\LORD\\INFO.1"), 0);
  EXPECT_EQ(file.WriteLine("x"), error::kFileNotOpenForOutput);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(file.Close(), error::kFileNotOpen);
  ASSERT_EQ(file.Rewrite("C:\\LORD\\OUT.TXT"), 0);
  EXPECT_EQ(file.ReadLine(line), error::kFileNotOpenForInput);
}

TEST_F(FilesTest, ANewFileReplacesOneThatExistsInAnotherCase) {
  Put(cRoot + "/Lord/info.1", "old\r\n");
  TextFile file(fs);
  ASSERT_EQ(file.Rewrite("C:\\LORD\\INFO.1"), 0);
  EXPECT_EQ(file.WriteLine("new"), 0);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(Names(cRoot + "/Lord"), std::vector<std::string>{"info.1"});
  EXPECT_EQ(Get(cRoot + "/Lord/info.1"), "new\r\n");

  EXPECT_EQ(fs.ReplaceLinesAtomically("c:\\lord\\INFO.1", {"a", "b"}), 0);
  EXPECT_EQ(fs.ReplaceAtomically("C:\\LORD\\Fresh.Dat", "xyz"), 0);
  EXPECT_EQ(Names(cRoot + "/Lord"), (std::vector<std::string>{"Fresh.Dat", "info.1"}));
  EXPECT_EQ(Get(cRoot + "/Lord/info.1"), "a\r\nb\r\n");
  EXPECT_EQ(Get(cRoot + "/Lord/Fresh.Dat"), "xyz");
}

TEST_F(FilesTest, AFailedAtomicReplacementLeavesNoTemporary) {
  std::filesystem::create_directories(cRoot + "/Lord/3RDPARTY.DAT");  // a directory in the way
  EXPECT_EQ(fs.ReplaceAtomically("C:\\LORD\\3rdparty.dat", "x"), error::kAccessDenied);
  EXPECT_EQ(Names(cRoot + "/Lord"), std::vector<std::string>{"3RDPARTY.DAT"});
  EXPECT_EQ(fs.ReplaceAtomically("C:\\NOPE\\3RDPARTY.DAT", "x"), error::kPathNotFound);
}

// A replacement fails at any host call with any of the errors a disk gives: the old file
// stays whole and no temporary is left; at every call before the rename the new content is
// flushed, the directory after it.
TEST_F(FilesTest, AFailedReplacementKeepsTheOldFileWhole) {
  Put(cRoot + "/INFO.1", "old\r\n");
  faulty.keepLog = true;
  ASSERT_EQ(fs.ReplaceAtomically("C:\\INFO.1", "new\r\n"), 0);
  std::vector<test::FaultyFiles::Op> ops;
  for (const auto& call : faulty.log) ops.push_back(call.op);
  using Op = test::FaultyFiles::Op;
  const auto at = [&](Op op) { return std::find(ops.begin(), ops.end(), op) - ops.begin(); };
  EXPECT_LT(at(Op::kWrite), at(Op::kSync));
  EXPECT_LT(at(Op::kSync), at(Op::kRenameOver));
  EXPECT_LT(at(Op::kRenameOver), at(Op::kSyncDirectory));
  // Last, the directory is looked through for what killed writers left.
  EXPECT_EQ(faulty.log.back().op, Op::kList);
  const uint64_t beforeFlush = static_cast<uint64_t>(at(Op::kSyncDirectory));
  faulty.keepLog = false;

  for (int err : {ENOSPC, EIO, EROFS, EACCES}) {
    // The directory's flush comes after the rename: there the new file is in place already.
    for (uint64_t n = 1; n <= beforeFlush; ++n) {
      Put(cRoot + "/INFO.1", "old\r\n");
      faulty.FailAt(n, err);
      const uint16_t code = fs.ReplaceAtomically("C:\\INFO.1", "new\r\n");
      faulty.Heal();
      // A call that has a way around it (looking a name up) may fail without harm.
      EXPECT_EQ(Get(cRoot + "/INFO.1"), code == 0 ? "new\r\n" : "old\r\n") << err << " at " << n;
      EXPECT_EQ(Names(cRoot), std::vector<std::string>{"INFO.1"}) << err << " at " << n;
    }
  }
}

// What a killed writer left (a temporary of a process of this machine that is gone, or of this
// process, which keeps none between writes) is removed by the next replacement of that file; a
// temporary of a process that still runs, of another machine (whose processes this one cannot
// see) or of another file is left alone.
TEST_F(FilesTest, AReplacementRemovesTheTemporariesOfKilledWriters) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  // The temporaries this machine writes carry its name.
  const std::string suffix = host.UniqueSuffix();
  ASSERT_NE(suffix.find('@'), std::string::npos);
  const std::string here = suffix.substr(suffix.find('@'));
  ASSERT_GT(here.size(), 1u);
  const std::string mine = std::to_string(getpid());
  const std::string dead = std::to_string(gone);
  const std::vector<std::string> left = {
      "LOG2.KRV.~" + dead + "-7" + here, "LOG2.KRV.~" + mine + "-1" + here,
      "LOG2.KRV.~" + dead + "-8",  // named before machines were
      "LOG2.KRV.~" + dead + "-9@another.machine", "LOG2.KRV.~1-3" + here,
      "LOG1.KRV.~" + dead + "-2" + here, "LOG2.KRV.~notmine"};
  for (const std::string& name : left) {
    Put(cRoot + "/" + name, "half a rep");
  }
  ASSERT_EQ(fs.ReplaceAtomically("C:\\LOG2.KRV", "report\r\n"), 0);
  EXPECT_EQ(Get(cRoot + "/LOG2.KRV"), "report\r\n");
  const std::vector<std::string> names = Names(cRoot);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"LOG1.KRV.~" + dead + "-2" + here, "LOG2.KRV",
                                   "LOG2.KRV.~" + dead + "-9@another.machine",
                                   "LOG2.KRV.~1-3" + here, "LOG2.KRV.~notmine"}));
}

// A file kept as a link elsewhere stays a link: the file it names gets the new content, and the
// temporary is written beside that file, so the rename stays on its file system.
TEST_F(FilesTest, ReplacementThroughALinkReachesTheLinkedFile) {
  Put(dRoot + "/kept/usage.txt", "old");
  std::filesystem::create_symlink(dRoot + "/kept/usage.txt", cRoot + "/LOG1.KRV");
  std::filesystem::create_symlink("LOG1.KRV", cRoot + "/TWICE.KRV");  // a link to the link
  ASSERT_EQ(fs.ReplaceAtomically("C:\\TWICE.KRV", "new"), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(cRoot + "/LOG1.KRV"));
  EXPECT_TRUE(std::filesystem::is_symlink(cRoot + "/TWICE.KRV"));
  EXPECT_EQ(Get(dRoot + "/kept/usage.txt"), "new");
  EXPECT_EQ(Names(dRoot + "/kept"), std::vector<std::string>{"usage.txt"});

  // A link that names no file yet: the file is created where it points.
  std::filesystem::create_symlink("../" + std::filesystem::path(dRoot).filename().string() +
                                      "/kept/new.txt", cRoot + "/NEW.TXT");
  ASSERT_EQ(fs.ReplaceAtomically("C:\\NEW.TXT", "made"), 0);
  EXPECT_EQ(Get(dRoot + "/kept/new.txt"), "made");
  // A loop of links is a path that cannot be found, as on the host.
  std::filesystem::create_symlink("LOOP.B", cRoot + "/LOOP.A");
  std::filesystem::create_symlink("LOOP.A", cRoot + "/LOOP.B");
  EXPECT_EQ(fs.ReplaceAtomically("C:\\LOOP.A", "x"), error::kPathNotFound);
}

// A line or record that the disk cannot take whole is cut back to where it started: what the
// file held before stays, and the next line starts on a line of its own.
TEST_F(FilesTest, AWriteThatFailsLeavesNoPartOfItBehind) {
  for (int err : {ENOSPC, EIO}) {
    SCOPED_TRACE(err);
    Put(cRoot + "/KORVA.LOG", "one\r\n");
    TextFile log(fs);
    ASSERT_EQ(log.Append("C:\\KORVA.LOG"), 0);
    faulty.FailWhen(test::FaultyFiles::On(test::FaultyFiles::Op::kWrite), err);
    EXPECT_EQ(log.WriteLine("On 07/04/1996 at 09:05:03, Gwen entered The Arena"),
              error::kDiskWrite);
    EXPECT_EQ(log.Write("half"), error::kDiskWrite);
    faulty.Heal();
    EXPECT_EQ(log.WriteLine("two"), 0);
    EXPECT_EQ(log.Close(), 0);
    EXPECT_EQ(Get(cRoot + "/KORVA.LOG"), "one\r\ntwo\r\n");

    // A record past the end, and one in the middle: the file is as it was.
    Put(cRoot + "/LOGGER.DAT", "aaaabbbb");
    RecordFile records(fs, 4);
    ASSERT_EQ(records.Reset("C:\\LOGGER.DAT"), 0);
    faulty.FailWhen(test::FaultyFiles::On(test::FaultyFiles::Op::kWrite, "LOGGER"), err);
    for (uint32_t at : {2u, 1u}) {
      EXPECT_EQ(records.Seek(at), 0);
      EXPECT_EQ(records.Write(std::array<uint8_t, 4>{'x', 'x', 'x', 'x'}), error::kDiskWrite);
    }
    faulty.Heal();
    EXPECT_EQ(records.Close(), 0);
    EXPECT_EQ(Get(cRoot + "/LOGGER.DAT"), "aaaabbbb");
  }
}

// Created only when missing, never over a file that is there, even one that cannot be opened.
TEST_F(FilesTest, CreateIfAbsentNeverReplaces) {
  EXPECT_EQ(fs.CreateIfAbsent("C:\\LOGGER.DAT", "placeholder"), 0);
  EXPECT_EQ(Get(cRoot + "/LOGGER.DAT"), "placeholder");
  EXPECT_EQ(fs.CreateIfAbsent("C:\\logger.dat", "again"), 0);
  EXPECT_EQ(Get(cRoot + "/LOGGER.DAT"), "placeholder");
  faulty.FailWhen([](const test::FaultyFiles::Call& call) {
    return call.op == test::FaultyFiles::Op::kOpen && call.path.ends_with("/LOGGER.DAT");
  }, EACCES);
  EXPECT_EQ(fs.CreateIfAbsent("C:\\LOGGER.DAT", "again"), 0);
  faulty.Heal();
  EXPECT_EQ(Get(cRoot + "/LOGGER.DAT"), "placeholder");
  EXPECT_EQ(Names(cRoot), std::vector<std::string>{"LOGGER.DAT"});
}

TEST_F(FilesTest, RecordsOfAFixedSize) {
  RecordFile file(fs, 4);
  EXPECT_EQ(file.Reset("C:\\PLAYER.DAT"), error::kFileNotFound);
  ASSERT_EQ(file.Rewrite("C:\\Player.Dat"), 0);
  for (uint8_t r = 0; r < 3; ++r) {
    std::array<uint8_t, 4> record{r, r, r, r};
    EXPECT_EQ(file.Write(record), 0);
  }
  EXPECT_EQ(file.Close(), 0);
  Put(cRoot + "/Player.Dat", Get(cRoot + "/Player.Dat") + "zz");  // half a record at the end

  ASSERT_EQ(file.Reset("c:\\player.dat"), 0);
  uint32_t records = 0;
  EXPECT_EQ(file.FileSize(records), 0);
  EXPECT_EQ(records, 3u);

  std::array<uint8_t, 4> record{};
  EXPECT_EQ(file.Seek(1), 0);
  EXPECT_EQ(file.Read(record), 0);
  EXPECT_EQ(record, (std::array<uint8_t, 4>{1, 1, 1, 1}));
  EXPECT_EQ(file.Position(), 2u);
  EXPECT_EQ(file.Read(record), 0);
  EXPECT_EQ(file.Read(record), error::kReadPastEnd);  // only "zz" is left
  EXPECT_EQ(file.Seek(7), 0);
  EXPECT_EQ(file.Read(record), error::kReadPastEnd);

  std::array<uint8_t, 4> changed{9, 8, 7, 6};
  EXPECT_EQ(file.Seek(0), 0);
  EXPECT_EQ(file.Write(changed), 0);
  EXPECT_EQ(file.Seek(0), 0);
  EXPECT_EQ(file.Read(record), 0);
  EXPECT_EQ(record, changed);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(file.Close(), error::kFileNotOpen);
  EXPECT_EQ(file.Read(record), error::kFileNotOpen);
  EXPECT_EQ(Names(cRoot), std::vector<std::string>{"Player.Dat"});
}

TEST_F(FilesTest, PresentEraseAndMakeDirectory) {
  Put(cRoot + "/Lord/3rdParty.Dat", "x");
  EXPECT_TRUE(fs.Present("C:\\LORD\\3RDPARTY.DAT"));
  EXPECT_FALSE(fs.Present("C:\\LORD\\3RDPARTY.KRV"));
  EXPECT_FALSE(fs.Present("C:\\LORD"));
  EXPECT_FALSE(fs.Present("C:\\NOPE\\3RDPARTY.DAT"));

  EXPECT_EQ(fs.Erase("C:\\LORD\\3RDPARTY.KRV"), error::kFileNotFound);
  EXPECT_EQ(fs.Erase("C:\\NOPE\\3RDPARTY.DAT"), error::kPathNotFound);
  EXPECT_EQ(fs.Erase("c:\\lord\\3rdparty.dat"), 0);
  EXPECT_FALSE(fs.Present("C:\\LORD\\3RDPARTY.DAT"));

  EXPECT_EQ(fs.MakeDirectory("C:\\Korva"), 0);
  EXPECT_EQ(fs.MakeDirectory("C:\\KORVA"), error::kAccessDenied);
  EXPECT_EQ(fs.MakeDirectory("C:\\NOPE\\KORVA"), error::kPathNotFound);
  EXPECT_EQ(Names(cRoot), (std::vector<std::string>{"Korva", "Lord"}));
}

TEST_F(FilesTest, RenameNeverReplaces) {
  Put(cRoot + "/Lord/3RDPARTY.DAT", "list");
  Put(cRoot + "/Korva/3rdparty.krv", "kept");
  struct Case {
    const char* from;
    const char* to;
    uint16_t code;
  };
  const Case cases[] = {
      {"C:\\LORD\\3RDPARTY.DAT", "C:\\KORVA\\3RDPARTY.KRV", error::kAccessDenied},
      {"C:\\LORD\\3RDPARTY.DAT", "C:\\LORD\\3rdparty.dat", error::kAccessDenied},
      {"C:\\LORD\\3RDPARTY.DAT", "D:\\3RDPARTY.KRV", error::kNotSameDevice},
      {"C:\\LORD\\MISSING.DAT", "C:\\KORVA\\X.DAT", error::kFileNotFound},
      {"C:\\NOPE\\3RDPARTY.DAT", "C:\\KORVA\\X.DAT", error::kPathNotFound},
      {"C:\\LORD\\3RDPARTY.DAT", "C:\\NOPE\\X.DAT", error::kPathNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fs.Rename(c.from, c.to), c.code) << c.from << " -> " << c.to;
  }
  EXPECT_EQ(Get(cRoot + "/Lord/3RDPARTY.DAT"), "list");
  EXPECT_EQ(Get(cRoot + "/Korva/3rdparty.krv"), "kept");

  EXPECT_EQ(fs.Rename("c:\\lord\\3rdparty.dat", "C:\\Korva\\3RDPARTY.BAK"), 0);
  EXPECT_EQ(Names(cRoot + "/Lord"), std::vector<std::string>{});
  EXPECT_EQ(Get(cRoot + "/Korva/3RDPARTY.BAK"), "list");
}

// fcntl locks belong to the process, so only another process can show that one is held.
bool HeldByAnotherProcess(const std::string& hostPath) {
  pid_t child = fork();
  if (child == 0) {
    int fd = open(hostPath.c_str(), O_RDWR);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    int result = fd < 0 ? -1 : fcntl(fd, F_GETLK, &probe);
    _exit(result < 0 ? 2 : probe.l_type == F_UNLCK ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 2);
  return WEXITSTATUS(status) == 1;
}

TEST_F(FilesTest, AdvisoryLocksHoldOffOtherProcesses) {
  RecordFile file(fs, 83);
  ASSERT_EQ(file.Rewrite("C:\\LOGGER.DAT"), 0);
  EXPECT_FALSE(HeldByAnotherProcess(cRoot + "/LOGGER.DAT"));
  EXPECT_EQ(file.LockExclusive(), 0);
  EXPECT_TRUE(HeldByAnotherProcess(cRoot + "/LOGGER.DAT"));
  EXPECT_EQ(file.Unlock(), 0);
  EXPECT_FALSE(HeldByAnotherProcess(cRoot + "/LOGGER.DAT"));
  EXPECT_EQ(file.LockExclusive(), 0);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_FALSE(HeldByAnotherProcess(cRoot + "/LOGGER.DAT"));

  {
    ExclusiveLock lock(fs, "c:\\Korva.Lck");
    EXPECT_EQ(lock.error, 0);
    EXPECT_TRUE(HeldByAnotherProcess(cRoot + "/Korva.Lck"));
  }
  EXPECT_FALSE(HeldByAnotherProcess(cRoot + "/Korva.Lck"));
  ExclusiveLock missing(fs, "C:\\NOPE\\KORVA.LCK");
  EXPECT_EQ(missing.error, error::kPathNotFound);

  // An append holds its file from before it looks at the last byte until Close: an append of
  // another node in between would change what the text lacks of its line end, and a write cut
  // back after a failure would cut off the other node's line.
  Put(cRoot + "/KORVA.LOG", "one\r\n");
  faulty.keepLog = true;
  TextFile log(fs);
  ASSERT_EQ(log.Append("C:\\KORVA.LOG"), 0);
  EXPECT_TRUE(HeldByAnotherProcess(cRoot + "/KORVA.LOG"));
  const auto first = std::find_if(faulty.log.begin(), faulty.log.end(), [](const auto& call) {
    return call.op == test::FaultyFiles::Op::kLock || call.op == test::FaultyFiles::Op::kSize ||
           call.op == test::FaultyFiles::Op::kRead;
  });
  ASSERT_NE(first, faulty.log.end());
  EXPECT_EQ(first->op, test::FaultyFiles::Op::kLock);
  EXPECT_EQ(log.WriteLine("two"), 0);
  EXPECT_TRUE(HeldByAnotherProcess(cRoot + "/KORVA.LOG"));
  EXPECT_EQ(log.Close(), 0);
  EXPECT_FALSE(HeldByAnotherProcess(cRoot + "/KORVA.LOG"));

  // A lock that cannot be had is an append that failed: closed again, the file untouched.
  faulty.FailWhen(test::FaultyFiles::On(test::FaultyFiles::Op::kLock, "KORVA.LOG"), ENOLCK);
  EXPECT_NE(log.Append("C:\\KORVA.LOG"), 0);
  EXPECT_FALSE(log.IsOpen());
  faulty.Heal();
  EXPECT_EQ(Get(cRoot + "/KORVA.LOG"), "one\r\ntwo\r\n");
}

// A holder removes the lock file (the last change under it) while another node, which had
// opened the file before, waits for its lock: once that node has the lock, it holds it on the
// file that the name names, a new one, so a third node that comes now waits for it.
TEST_F(FilesTest, ALockTakenOnARemovedLockFileIsTakenAgainOnTheNewOne) {
  const std::string path = cRoot + "/3RDPARTY.LCK";
  for (const bool othersMadeANewOne : {false, true}) {
    SCOPED_TRACE(othersMadeANewOne);
    Put(path, "");
    bool removed = false;
    // The holder gives its lock up only once it has removed the file: this node's lock comes
    // after that.
    faulty.beforeCall = [&](const test::FaultyFiles::Call& call) {
      if (call.op != test::FaultyFiles::Op::kLock || removed) return;
      removed = true;
      std::filesystem::remove(path);
      if (othersMadeANewOne) Put(path, "");
    };
    {
      ExclusiveLock lock(fs, "C:\\3RDPARTY.LCK");
      faulty.Heal();
      ASSERT_EQ(lock.error, 0);
      EXPECT_TRUE(removed);
      EXPECT_TRUE(HeldByAnotherProcess(path));
      EXPECT_EQ(lock.WriteNote("noted"), 0);
      EXPECT_EQ(Get(path), "noted");
      // Removed by this holder: a later node creates the file anew.
      EXPECT_EQ(lock.RemoveLockFile(), 0);
      EXPECT_FALSE(std::filesystem::exists(path));
    }
    ExclusiveLock later(fs, "C:\\3RDPARTY.LCK");
    EXPECT_EQ(later.error, 0);
    EXPECT_TRUE(HeldByAnotherProcess(path));
    std::string note = "x";
    EXPECT_EQ(later.ReadNote(note), 0);
    EXPECT_EQ(note, "");
  }
}

// A lock file that is there is opened as it stands: the note of a node that has just created
// it is never cut away by another that finds it missing a moment before.
TEST_F(FilesTest, TakingALockKeepsTheNoteInTheLockFile) {
  Put(cRoot + "/3rdparty.lck", "NOTE\r\n");
  faulty.keepLog = true;
  ExclusiveLock lock(fs, "C:\\3RDPARTY.LCK");
  ASSERT_EQ(lock.error, 0);
  std::string note;
  EXPECT_EQ(lock.ReadNote(note), 0);
  EXPECT_EQ(note, "NOTE\r\n");
  EXPECT_EQ(Names(cRoot), std::vector<std::string>{"3rdparty.lck"});
  for (const test::FaultyFiles::Call& call : faulty.log) {
    EXPECT_NE(call.op, test::FaultyFiles::Op::kTruncate);
  }
}

}  // namespace
}  // namespace korva::dos
