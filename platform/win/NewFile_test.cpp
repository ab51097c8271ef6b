/*
 * Creates files in a temporary tree and checks the result on the host, then the refusals for a
 * taken name, a link and a missing folder.
 */
#include "platform/win/NewFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win/Errors.h"
#include "testing/TempTree.h"

namespace platform::win {
namespace {

TEST(NewFile, CreatesOnlyWhatIsNotThere) {
  test_support::TempTree tree;
  ASSERT_TRUE(CreateNewFileW(tree.Path("new.tmp")));
  struct stat info {};
  // lstat looks at the entry itself, so a link could not pass for the new file.
  ASSERT_EQ(::lstat(tree.Host("new.tmp").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 0);

  EXPECT_FALSE(CreateNewFileW(tree.Path("new.tmp")));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  // A planted link is not followed, even to a missing file.
  ASSERT_EQ(::symlink(tree.Host("elsewhere").c_str(), tree.Host("link.tmp").c_str()), 0);
  EXPECT_FALSE(CreateNewFileW(tree.Path("link.tmp")));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  // Following the link would have created its target.
  EXPECT_FALSE(tree.Exists("elsewhere"));

  EXPECT_FALSE(CreateNewFileW(tree.Path("missing/new.tmp")));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

}  // namespace
}  // namespace platform::win
