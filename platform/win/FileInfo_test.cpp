#include "platform/win/FileInfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/win/Errors.h"
#include "platform/win/FileAttributes.h"
#include "testing/TempTree.h"

namespace platform::win {
namespace {

TEST(FileInfo, SizesAndTimesOfFilesAndFolders) {
  test_support::TempTree tree;
  tree.WriteFile("five.txt", "hello");
  tree.WriteFile("big.bin");
  ASSERT_EQ(::truncate(tree.Host("big.bin").c_str(), (5LL << 30) + 7), 0);
  tree.MakeFolder("sub");

  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW(tree.Path("five.txt"), data));
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_NE(data.ftLastWriteTime.Value(), 0u);
  EXPECT_NE(data.ftCreationTime.Value(), 0u);
  ASSERT_TRUE(GetFileAttributesExW(tree.Path("big.bin"), data));
  EXPECT_EQ(data.nFileSizeHigh, 1u);
  EXPECT_EQ(data.nFileSizeLow, (1u << 30) + 7);
  ASSERT_TRUE(GetFileAttributesExW(tree.Path("sub"), data));
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(data.nFileSizeLow, 0u);

  EXPECT_FALSE(GetFileAttributesExW(tree.Path("gone"), data));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(FileInfo, SetTimesLeavesMissingAndZeroTimesAlone) {
  test_support::TempTree tree;
  tree.WriteFile("f.txt");
  tree.MakeFolder("sub");
  const FILETIME write = FILETIME::FromValue(129218976001234560ULL);  // 2010, 100 ns steps
  const FILETIME access = FILETIME::FromValue(129000000000000000ULL);
  for (const char* name : {"f.txt", "sub"}) {
    ASSERT_TRUE(SetFileTimesW(tree.Path(name), nullptr, &access, &write)) << name;
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(tree.Path(name), data));
    EXPECT_EQ(data.ftLastWriteTime, write) << name;
    EXPECT_EQ(data.ftLastAccessTime, access) << name;

    const FILETIME zero{};
    const FILETIME later = FILETIME::FromValue(write.Value() + 10000000);
    ASSERT_TRUE(SetFileTimesW(tree.Path(name), nullptr, &zero, &later));
    ASSERT_TRUE(GetFileAttributesExW(tree.Path(name), data));
    EXPECT_EQ(data.ftLastWriteTime, later);
    EXPECT_EQ(data.ftLastAccessTime, access);
  }
  EXPECT_FALSE(SetFileTimesW(tree.Path("none/f"), nullptr, nullptr, &write));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

}  // namespace
}  // namespace platform::win
