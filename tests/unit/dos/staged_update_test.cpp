// Files replaced together under one lock: the old set or the new one, whatever call fails or
// cuts the run off, and the next update on the lock finishes or drops what was left.
#include "dos/staged_update.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/errors.h"
#include "temp_drives.h"

namespace korva::dos {
namespace {

using Lines = std::vector<std::string>;

// ONE.DAT in C:\A and TWO.DAT in C:\B, installed in that order, under C:\A\SET.LCK.
class StagedUpdateTest : public test::TempDrives {
 protected:
  void SetUp() override {
    TempDrives::SetUp();
    Reset();
  }
  void Reset() {
    std::filesystem::remove_all(cRoot + "/A");
    std::filesystem::remove_all(cRoot + "/B");
    Put(cRoot + "/A/ONE.DAT", "old one");
    Put(cRoot + "/B/TWO.DAT", "old two");
  }
  static UpdatePlan Plan() {
    return {"C:\\A\\SET.LCK",
            "SET COMPLETE\r\n",
            {{"C:\\A\\ONE.DAT", "C:\\A\\ONE.TMP"}, {"C:\\B\\TWO.DAT", "C:\\B\\TWO.NEW"}}};
  }
  // What an update answers, or -1 when it was cut off.
  int Update(const std::vector<std::string>& contents) {
    try {
      StagedUpdate update(fs, Plan());
      uint16_t code = update.error;
      if (code == 0) code = update.FinishEarlier();
      if (code == 0) code = update.Replace(contents);
      return code;
    } catch (const test::FaultyFiles::Killed&) {
      return -1;
    }
  }
  std::string One() { return Get(cRoot + "/A/ONE.DAT"); }
  std::string Two() { return Get(cRoot + "/B/TWO.DAT"); }
};

TEST_F(StagedUpdateTest, CutOffAnywhereLeavesTheOldSetOrTheNewOneAndTheNextUpdateEndsIt) {
  const uint64_t first = faulty.Calls();
  ASSERT_EQ(Update({"new one", "new two"}), 0);
  const uint64_t calls = faulty.Calls() - first;
  ASSERT_GT(calls, 10u);
  const int kKill = 0;
  for (int err : {kKill, ENOSPC, EIO, EACCES}) {
    for (uint64_t n = 1; n <= calls; ++n) {
      const std::string where = "errno " + std::to_string(err) + " at call " + std::to_string(n);
      Reset();
      if (err == kKill) {
        faulty.KillAt(n);
      } else {
        faulty.FailAt(n, err);
      }
      const int code = Update({"new one", "new two"});
      faulty.Heal();
      const bool oldSet = One() == "old one" && Two() == "old two";
      const bool newSet = One() == "new one" && Two() == "new two";
      // Cut off between the two renames: the second file waits, complete, beside its target.
      const bool waiting = One() == "new one" && Get(cRoot + "/B/TWO.NEW") == "new two" &&
                           Get(cRoot + "/A/SET.LCK") == "SET COMPLETE\r\n";
      EXPECT_TRUE(oldSet || newSet || waiting) << where << ": " << One() << ", " << Two();
      if (code == 0) {
        EXPECT_TRUE(newSet) << where;
        continue;
      }
      {
        // An update that only looks: the set is the old one or the new one, never between.
        StagedUpdate next(fs, Plan());
        ASSERT_EQ(next.error, 0) << where;
        ASSERT_EQ(next.FinishEarlier(), 0) << where;
        EXPECT_EQ(One() == "new one", Two() == "new two") << where;
      }
      ASSERT_EQ(Update({"new one", "new two"}), 0) << where;
      EXPECT_TRUE(One() == "new one" && Two() == "new two") << where;
      EXPECT_EQ(Names(cRoot + "/A"), (Lines{"ONE.DAT", "SET.LCK"})) << where;
      EXPECT_EQ(Names(cRoot + "/B"), Lines{"TWO.DAT"}) << where;
      EXPECT_EQ(Get(cRoot + "/A/SET.LCK"), "") << where;
      if (HasFailure()) return;
    }
  }
}

// What an update cut off before it left: a set with its note is installed, even with one
// file of it already in place; one without the note is dropped, with the temporaries of its
// writes, which under the lock are no one's.
TEST_F(StagedUpdateTest, AnEarlierSetIsInstalledWithItsNoteAndDroppedWithout) {
  const struct {
    const char* what;
    const char* note;
    bool oneStaged;
    const char* one;
  } cases[] = {
      {"complete", "SET COMPLETE\r\n", true, "left one"},
      {"first one in place", "SET COMPLETE\r\n", false, "old one"},
      {"no note", "", true, "old one"},
      {"half a note", "SET COMP", true, "old one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    Put(cRoot + "/A/SET.LCK", c.note);
    if (c.oneStaged) Put(cRoot + "/A/ONE.TMP", "left one");
    Put(cRoot + "/B/TWO.NEW", "left two");
    Put(cRoot + "/B/TWO.NEW.~1-1@another.machine", "half");
    {
      StagedUpdate update(fs, Plan());
      ASSERT_EQ(update.error, 0);
      EXPECT_EQ(update.FinishEarlier(), 0);
    }
    const bool complete = std::string(c.note) == "SET COMPLETE\r\n";
    EXPECT_EQ(One(), c.one);
    EXPECT_EQ(Two(), complete ? "left two" : "old two");
    EXPECT_EQ(Names(cRoot + "/A"), (Lines{"ONE.DAT", "SET.LCK"}));
    EXPECT_FALSE(std::filesystem::exists(cRoot + "/B/TWO.NEW"));
    if (!complete) {
      EXPECT_EQ(Names(cRoot + "/B"), Lines{"TWO.DAT"});
    }
    EXPECT_EQ(Get(cRoot + "/A/SET.LCK"), complete ? "" : c.note);
  }
}

// A target that is a link into another directory: its new content is staged beside the file
// it names, so that the rename stays in one directory, and the link stays a link.
TEST_F(StagedUpdateTest, ALinkedTargetIsReplacedThroughTheLink) {
  Put(dRoot + "/REAL/TWO.DAT", "old two");
  std::filesystem::remove(cRoot + "/B/TWO.DAT");
  std::filesystem::create_symlink(dRoot + "/REAL/TWO.DAT", cRoot + "/B/TWO.DAT");
  ASSERT_EQ(Update({"new one", "new two"}), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(cRoot + "/B/TWO.DAT"));
  EXPECT_EQ(Two(), "new two");
  EXPECT_EQ(Names(cRoot + "/B"), Lines{"TWO.DAT"});
  EXPECT_EQ(Names(dRoot + "/REAL"), Lines{"TWO.DAT"});
}

// Without its lock an update changes nothing; a directory in the way of a staged file fails
// the update and leaves the old set, as often as it is tried.
TEST_F(StagedUpdateTest, FailuresBeforeTheNoteChangeNothing) {
  {
    UpdatePlan plan = Plan();
    plan.lockPath = "C:\\NOPE\\SET.LCK";
    StagedUpdate update(fs, plan);
    EXPECT_EQ(update.error, error::kPathNotFound);
    EXPECT_EQ(update.FinishEarlier(), error::kPathNotFound);
    EXPECT_EQ(update.Replace({"new one", "new two"}), error::kPathNotFound);
  }
  std::filesystem::create_directory(cRoot + "/B/TWO.NEW");
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(Update({"new one", "new two"}), error::kAccessDenied);
    EXPECT_EQ(One(), "old one");
    EXPECT_EQ(Two(), "old two");
    EXPECT_EQ(Names(cRoot + "/A"), (Lines{"ONE.DAT", "SET.LCK"}));
  }
}

}  // namespace
}  // namespace korva::dos
