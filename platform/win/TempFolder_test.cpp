#include "platform/win/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace
}  // namespace platform::win
