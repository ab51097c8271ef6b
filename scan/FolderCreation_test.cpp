// Folders made with their parents and matched to their source, checked with stat and
// the access lists as Linux keeps them.
#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "base/WideFiles.h"
#include "scan/SyncActions.h"
#include "testing/RunLogCapture.h"
#include "testing/SyncProfilePrepTesting.h"
#include "testing/TempTree.h"

namespace scan {
namespace {

using testing::RecordingHost;
using testing::TestProfile;

// Bits of SecurityOptions that can be joined: owner and group together are 0x05.
constexpr int kCopyOwner = 0x01, kCopyGroup = 0x04, kCopyPermissions = 0x10;
constexpr std::time_t kSourceTime = 1000000000;  // 2001-09-09
// Finer than the 100 ns of a FILETIME: matched times keep it all the same.
constexpr long kSourceNanoseconds = 123456789;

// A failed stat is recorded as a test failure and yields a zeroed struct, so the calling test runs
// on.
struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

// Gives "" when the list cannot be read, so two unreadable folders would compare equal. An id
// appears as a number only where the system has no name for it.
std::string AclText(const std::string& path) {
  acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (!acl) return "";
  char* text = acl_to_any_text(acl, nullptr, ',', 0);
  std::string result = text ? text : "";
  acl_free(text);
  acl_free(acl);
  return result;
}

// Each test starts with a folder "source" carrying an access list, mode 0750 and a fixed time.
// host_ is declared before profile_, which is built on it and must go first.
class FolderCreationTest : public ::testing::Test {
 protected:
  FolderCreationTest() : profile_(host_) {
    // Both sides must support security, or MatchTimeOrSecurity skips it altogether.
    profile_.LeftSupportsSecurity = profile_.RightSupportsSecurity = true;
    MakeSource("source", 0750);
  }

  void MakeSource(const std::string& name, mode_t mode) {
    tree_.MakeFolder(name);
    acl_t acl = acl_from_text("u::rwx,u:4711:r-x,g::r-x,m::r-x,o::---");
    ASSERT_EQ(acl_set_file(tree_.Host(name).c_str(), ACL_TYPE_ACCESS, acl), 0);
    acl_free(acl);
    // On a folder with an access list, chmod's group bits set the mask. 0750 keeps it at r-x, so
    // user 4711 keeps r-x; 0700 would take away that user's effective rights.
    ASSERT_EQ(::chmod(tree_.Host(name).c_str(), mode), 0);
    SetTime(name, kSourceTime, kSourceNanoseconds);
  }
  void SetTime(const std::string& name, std::time_t seconds, long nanoseconds = 0) {
    ASSERT_TRUE(tree_.SetModified(name, seconds, nanoseconds));
  }

  test_support::TempTree tree_;
  RecordingHost host_;
  TestProfile profile_;
};

TEST_F(FolderCreationTest, AFolderIsMadeWithItsParentsAndMatchesItsSource) {
  profile_.SecurityOptions = kCopyPermissions;
  DWORD error = 0;
  ASSERT_TRUE(profile_.CreateFolderMatching(tree_.Path("source"), tree_.Path("out/a/b"),
                                            cmLeftToRight, error));
  EXPECT_EQ(error, 0u);
  ASSERT_TRUE(profile_.CreatedFolders);
  // Sorted order puts each parent before its child, as the shorter path is a prefix of the longer.
  // The tree's own root existed before and is absent.
  EXPECT_EQ(
      *profile_.CreatedFolders,
      (std::vector<WideString>{tree_.Path("out"), tree_.Path("out/a"), tree_.Path("out/a/b")}));
  const struct stat made = StatOf(tree_.Host("out/a/b"));
  EXPECT_EQ(made.st_mtim.tv_sec, kSourceTime);
  EXPECT_EQ(made.st_mtim.tv_nsec, kSourceNanoseconds);
  // 07777 drops the file type and keeps the permission and special bits.
  EXPECT_EQ(made.st_mode & 07777, StatOf(tree_.Host("source")).st_mode & 07777);
  EXPECT_EQ(AclText(tree_.Host("out/a/b")), AclText(tree_.Host("source")));
  // Guards the comparison above, which two empty texts would also pass.
  EXPECT_NE(AclText(tree_.Host("out/a/b")).find("user:4711:r-x"), std::string::npos);
  // The parents were only made, not matched.
  EXPECT_EQ(AclText(tree_.Host("out/a")).find("4711"), std::string::npos);

  // Made meanwhile by someone else counts as made, and is not ours.
  tree_.MakeFolder("theirs");
  // The folder exists already, so the call succeeds while the list keeps its three entries.
  ASSERT_TRUE(profile_.SyncMakeSurePathExists(tree_.Path("theirs"), error));
  EXPECT_EQ(profile_.CreatedFolders->size(), 3u);
}

// Two profiles are used, each with its own list and lock, so the threads meet only in the file
// system. Whichever loses the race for a folder must still report success.
TEST_F(FolderCreationTest, FoldersMadeAtOnceByTwoThreadsAreMadeForBoth) {
  bool madeA = false, madeB = false;
  RecordingHost otherHost;
  TestProfile other(otherHost);
  const WideString path = tree_.Path("race/x/y/z");
  DWORD errorA = 0, errorB = 0;
  std::thread a([&] { madeA = profile_.SyncMakeSurePathExists(path, errorA); });
  std::thread b([&] { madeB = other.SyncMakeSurePathExists(path, errorB); });
  a.join();
  b.join();
  // Each thread writes only its own result, which is read after both joins.
  EXPECT_TRUE(madeA);
  EXPECT_TRUE(madeB);
  EXPECT_TRUE(S_ISDIR(StatOf(tree_.Host("race/x/y/z")).st_mode));
}

// Read-only is an attribute of its own for folders: it does not stop writing into them.
TEST_F(FolderCreationTest, AReadOnlyDestinationEndsReadOnlyOnlyWhenTheSourceIs) {
  tree_.MakeFolder("readonly-source");
  ASSERT_EQ(base::WideSetFileAttributes(tree_.Path("readonly-source"), 0x11), 0u);
  SetTime("readonly-source", kSourceTime);
  // In the first case the read-only bit must go, as the source lacks it. In the second both sides
  // have it, but it is lifted for the writing and has to be set again although the attributes
  // compared equal.
  const struct {
    const char* source;
    bool readOnlyAfter;
  } cases[] = {{"source", false}, {"readonly-source", true}};
  for (const auto& c : cases) {
    tree_.MakeFolder("dest");
    ASSERT_EQ(base::WideSetFileAttributes(tree_.Path("dest"), 0x11), 0u);
    // Far from the source's time, so the later check passes only if the time was really written.
    SetTime("dest", 5);
    {
      // An empty log shows that both folders were opened, as a failure to open either is reported
      // there and nowhere else.
      test_support::RunLogCapture log(false);
      profile_.MatchTimeOrSecurity(tree_.Path(c.source), tree_.Path("dest"), true, true, false,
                                   cmLeftToRight);
      EXPECT_EQ(log.Text(), "");
    }
    EXPECT_EQ((base::WideGetFileAttributes(tree_.Path("dest")) & 1) != 0, c.readOnlyAfter)
        << c.source;
    EXPECT_EQ(StatOf(tree_.Host("dest")).st_mtim.tv_sec, kSourceTime) << c.source;
    ::rmdir(tree_.Host("dest").c_str());
  }
}

TEST_F(FolderCreationTest, EachSecurityActionWritesItsOwnParts) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder another owner needs root";
  // Owner 4713 and group 4712 differ from the 4711 in the access list, so each check below can be
  // met only by its own part.
  ASSERT_EQ(::chown(tree_.Host("source").c_str(), 4713, 4712), 0);
  const struct {
    BYTE action;
    int options;
    bool owner, group, permissions;
  } cases[] = {
      {cmOwner, 0, true, false, false},
      {cmGrpPerm, 0, false, true, true},
      {cmLeftToRight, kCopyPermissions, false, false, true},
      {cmLeftToRight, kCopyOwner | kCopyGroup, true, true, false},
  };
  for (const auto& c : cases) {
    tree_.MakeFolder("dest");
    ASSERT_EQ(::chmod(tree_.Host("dest").c_str(), 0700), 0);
    const struct stat before = StatOf(tree_.Host("dest"));
    // The single-part rows have options 0; the added bit opens the general security gate, while
    // the action still picks the parts.
    profile_.SecurityOptions = c.options | kCopyPermissions;  // security copying is on
    // Copy rows take their parts from the options, so the added bit must go again: 0x05 would
    // become 0x15, and the last row would copy permissions it expects to be left alone.
    if (c.action == cmLeftToRight) profile_.SecurityOptions = c.options;
    profile_.MatchTimeOrSecurity(tree_.Path("source"), tree_.Path("dest"), true, true, false,
                                 c.action);
    const struct stat after = StatOf(tree_.Host("dest"));
    const int index = int(&c - cases);
    // Comparing with the expected flag checks both directions: a wanted part was written and an
    // unwanted one was not.
    EXPECT_EQ(after.st_uid == 4713, c.owner) << index;
    EXPECT_EQ(after.st_gid == 4712, c.group) << index;
    EXPECT_EQ(AclText(tree_.Host("dest")).find("user:4711:r-x") != std::string::npos, c.permissions)
        << index << " " << AclText(tree_.Host("dest"));
    EXPECT_EQ(after.st_uid == before.st_uid, !c.owner) << index;
    ::rmdir(tree_.Host("dest").c_str());
  }
}

// Either path being a URL makes the call return before it opens anything, so no server is needed.
// The destination's time of 5 would have changed had the first call gone on to write.
TEST_F(FolderCreationTest, RemotePathsAreLeftAlone) {
  tree_.MakeFolder("dest");
  SetTime("dest", 5);
  profile_.MatchTimeOrSecurity(u"ftp://host/source", tree_.Path("dest"), true, true, false,
                               cmLeftToRight);
  profile_.MatchTimeOrSecurity(tree_.Path("source"), u"ftp://host/dest", true, true, false,
                               cmLeftToRight);
  EXPECT_EQ(StatOf(tree_.Host("dest")).st_mtim.tv_sec, 5);
}

}  // namespace
}  // namespace scan
