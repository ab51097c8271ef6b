/*
 * The tests put an a.txt with a chosen mode and owner into a left and a right folder of a
 * temporary tree, run CompareFileSecurityOfPair on the pair and check the entry's Action and its
 * source bit in State. The fixture points the thread's run log at a file in the same tree, so that
 * a test can read back what was logged. The parent cache belongs to the fixture, so the calls
 * within one test share it, while the next test starts with a new one.
 */
#include "base/PairSecurity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/ThreadRunLog.h"
#include "platform/win/TempFolder.h"
#include "platform/win/Text.h"
#include "testing/TempTree.h"

namespace base {
namespace {

namespace win = platform::win;

class PairSecurity : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.MakeFolder("left");
    folder_.MakeFolder("right");
    ThreadRunLog().File.Assign(folder_.Path("run.log"));
    ThreadRunLog().File.Rewrite();
    // Open goes up after Rewrite has created the file, and TearDown takes it down before it closes
    // the file.
    ThreadRunLog().Open = true;
  }
  void TearDown() override {
    ThreadRunLog().Open = false;
    ThreadRunLog().File.Close();
  }

  // The file is closed first so that everything written so far can be read, then opened again for
  // appending, because later messages and the Close in TearDown expect an open file.
  std::string RunLog() {
    ThreadRunLog().File.Close();
    auto text = folder_.ReadFile("run.log").value_or("");
    ThreadRunLog().File.Append();
    return text;
  }

  // One side's file with the given mode and owner.
  void Put(const std::string& side, mode_t mode, uid_t uid, gid_t gid) {
    const std::string name = side + "/a.txt";
    folder_.WriteFile(name, "x");
    // The mode is set by chmod after writing because the umask does not apply to it. A failing
    // ASSERT leaves only this helper: the calling test is marked as failed but runs on.
    ASSERT_EQ(::chmod(folder_.Host(name).c_str(), mode), 0);
    ASSERT_EQ(::chown(folder_.Host(name).c_str(), uid, gid), 0);
  }

  // Action starts as cmLeftToRight so that an entry the comparison left alone can be told from one
  // that was given a security action.
  TFileListEntry Entry() {
    TFileListEntry entry;
    entry.SetName(u"a.txt");
    entry.Action = cmLeftToRight;
    return entry;
  }

  test_support::TempTree folder_{win::PrivateTempFolder()};
  KZFileSecurityObject parentCache_;
};

TEST_F(PairSecurity, TheActionNamesWhatDiffers) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files other owners needs root";
  // Owner and group stand in the mapped access list too, so changing either
  // changes the permissions unless they are left out of the comparison.
  struct Case {
    const char* what;
    mode_t rightMode;
    uid_t rightOwner;
    gid_t rightGroup;
    bool comparePermissions;
    BYTE action;
  } cases[] = {
      {"all equal: the action stays", 0640, 0, 0, true, cmLeftToRight},
      {"mode", 0600, 0, 0, true, cmPermissions},
      {"no write permission anywhere", 0400, 0, 0, true, cmPermissions},
      {"group, permissions equal", 0640, 0, 4712, false, cmGroup},
      {"group and permissions", 0640, 0, 4712, true, cmGrpPerm},
      {"owner and group, permissions equal: the group is not shown", 0640, 4711, 4712, false,
       cmOwner},
      {"owner and permissions", 0640, 4711, 0, true, cmOwnPerm},
  };
  TPairSecurityOptions options;
  options.CompareOwner = options.CompareGroup = true;
  for (const auto& c : cases) {
    // Both files are set up anew for each row, as the row before may have left the right one with
    // another owner or mode. Root can write even to the file that was left at 0400.
    Put("left", 0640, 0, 0);
    Put("right", c.rightMode, c.rightOwner, c.rightGroup);
    options.ComparePermissions = c.comparePermissions;
    // A new entry for each row keeps the action of the row before from passing for a result of
    // this one.
    auto entry = Entry();
    CompareFileSecurityOfPair(folder_.Path("left"), folder_.Path("right"), entry, options,
                              parentCache_);
    EXPECT_EQ(entry.Action, c.action) << c.what;
    EXPECT_EQ(entry.State & kStateSecurityFromRight, 0) << c.what;
  }
}

TEST_F(PairSecurity, OnlyTheAskedPartsCountAndTheRightCanBeTheSource) {
  // The user's own ids let this test run without root, since chown to them changes nothing.
  Put("left", 0640, ::geteuid(), ::getegid());
  Put("right", 0604, ::geteuid(), ::getegid());
  TPairSecurityOptions options;
  options.CompareOwner = options.CompareGroup = true;
  options.LeftToRight = false;
  auto entry = Entry();
  CompareFileSecurityOfPair(folder_.Path("left"), folder_.Path("right"), entry, options,
                            parentCache_);
  // The modes 0640 and 0604 differ, but permissions were not asked for. The source bit is set all
  // the same, so it does not depend on a difference being found.
  EXPECT_EQ(entry.Action, cmLeftToRight);
  EXPECT_NE(entry.State & kStateSecurityFromRight, 0);

  options.ComparePermissions = true;
  // The same entry goes in again with its source bit still set, which shows that the call also
  // clears the bit.
  options.LeftToRight = true;
  CompareFileSecurityOfPair(folder_.Path("left"), folder_.Path("right"), entry, options,
                            parentCache_);
  EXPECT_EQ(entry.Action, cmPermissions);
  EXPECT_EQ(entry.State & kStateSecurityFromRight, 0);
}

TEST_F(PairSecurity, FoldersAndEntriesWithoutANameCompareTheTwoPathsThemselves) {
  ASSERT_EQ(::chmod(folder_.Host("left").c_str(), 0750), 0);
  ASSERT_EQ(::chmod(folder_.Host("right").c_str(), 0700), 0);
  // The entry has no name, so the folders left and right are compared, here 0750 against 0700.
  TFileListEntry entry;
  entry.LeftIsFolder = entry.RightIsFolder = true;
  TPairSecurityOptions options;
  options.ComparePermissions = true;
  CompareFileSecurityOfPair(folder_.Path("left"), folder_.Path("right"), entry, options,
                            parentCache_);
  EXPECT_EQ(entry.Action, cmPermissions);
  EXPECT_EQ(RunLog().find("Unable to read"), std::string::npos);
}

TEST_F(PairSecurity, AFileThatCannotBeOpenedIsLoggedAndLeavesTheEntryAlone) {
  // Only the left file exists, so opening the right one is what fails.
  Put("left", 0640, ::geteuid(), ::getegid());
  TPairSecurityOptions options;
  options.ComparePermissions = true;
  auto entry = Entry();
  CompareFileSecurityOfPair(folder_.Path("left"), folder_.Path("right"), entry, options,
                            parentCache_);
  EXPECT_EQ(entry.Action, cmLeftToRight);
  const std::string log = RunLog();
  EXPECT_NE(log.find("Unable to read attributes for " +
                     win::WideToUtf8(folder_.Path("right") + u"\\a.txt")),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Error Code = 2, Msg=The system cannot find the file specified."),
            std::string::npos)
      << log;
  // The left file could be opened and must not be mentioned. The search is for the bare word, so
  // it would also trip over a message that contains it for another reason.
  EXPECT_EQ(log.find("left"), std::string::npos);
}

TEST_F(PairSecurity, InheritingReadsTheTargetFolderOnceIntoTheCache) {
  Put("left", 0640, ::geteuid(), ::getegid());
  Put("right", 0640, ::geteuid(), ::getegid());
  TPairSecurityOptions options;
  options.ComparePermissions = options.Inherit = true;
  auto entry = Entry();
  CompareFileSecurityOfPair(folder_.Path("left"), folder_.Path("right"), entry, options,
                            parentCache_);
  ASSERT_FALSE(FileSecurityIsEmpty(parentCache_));
  // LeftToRight is true by default, so the right folder is the target whose security is inherited.
  EXPECT_EQ(parentCache_.Path, folder_.Path("right"));
  // A cache already filled is used as it is, whatever folder the pair is in.
  const WideString cachedPath = parentCache_.Path;
  // With the left folder on both sides the target would now be that folder. The cached path
  // staying at the right one shows that it was not read.
  CompareFileSecurityOfPair(folder_.Path("left"), folder_.Path("left"), entry, options,
                            parentCache_);
  EXPECT_EQ(parentCache_.Path, cachedPath);
}

}  // namespace
}  // namespace base
