/*
 * Checks PrivateTempFolder against the real file system: the folder's type and mode, a stable
 * answer on repeated calls, and a new answer when TMPDIR changes. The function remembers its
 * folder for the whole process, so these tests share that state.
 */
#include "platform/win/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/Environment.h"
#include "testing/TempTree.h"

namespace platform::win {
namespace {

TEST(PrivateTempFolder, IsAFolderOnlyThisUserMayEnter) {
  const std::string folder = PrivateTempFolder();
  ASSERT_FALSE(folder.empty());
  struct stat info {};
  ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(PrivateTempFolder(), folder);
}

TEST(PrivateTempFolder, FollowsAChangedTmpdirAndComesBackWithIt) {
  const std::string before = PrivateTempFolder();
  const test_support::TempTree tree;
  {
    const test_support::ScopedEnvironment tmpdir("TMPDIR", tree.Root());
    const std::string inside = PrivateTempFolder();
    // rfind from position 0 is a prefix test; the user id after the prefix is left open.
    EXPECT_EQ(inside.rfind(tree.Root() + "/pendrelsync-", 0), 0u) << inside;
  }
  // The scope has restored TMPDIR, so the folder is looked up anew under the earlier parent.
  EXPECT_EQ(PrivateTempFolder(), before);
}

}  // namespace
}  // namespace platform::win
