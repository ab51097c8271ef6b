/*
 * Checks that sizes, attributes and times survive the trip between Windows-style values and the
 * host's own status. Each test builds its files in a fresh temporary tree, changes or reads them
 * through the platform calls, and compares the result either with a second platform call or
 * directly with stat. The time tests depend on a file system that stores times at least as finely
 * as the values they set.
 */
#include "platform/win/FileInfo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/win/Errors.h"
#include "platform/win/FileAttributes.h"
#include "platform/win/FileHandles.h"
#include "testing/TempTree.h"

namespace platform::win {
namespace {

TEST(FileInfo, SizesAndTimesOfFilesAndFolders) {
  test_support::TempTree tree;
  tree.WriteFile("five.txt", "hello");
  tree.WriteFile("big.bin");
  // truncate gives the file its length without writing data. 5 * 2^30 + 7 equals 2^32 + 2^30 + 7,
  // so the high half must be 1 and the low half 2^30 + 7.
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
  // The last seven digits, 1234560, are the part below a second: 123456000 ns. A conversion that
  // kept whole seconds only would fail the comparison.
  const FILETIME write = FILETIME::FromValue(129218976001234560ULL);  // 2010, 100 ns steps
  const FILETIME access = FILETIME::FromValue(129000000000000000ULL);
  for (const char* name : {"f.txt", "sub"}) {
    ASSERT_TRUE(SetFileTimesW(tree.Path(name), nullptr, &access, &write)) << name;
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(tree.Path(name), data));
    EXPECT_EQ(data.ftLastWriteTime, write) << name;
    EXPECT_EQ(data.ftLastAccessTime, access) << name;

    const FILETIME zero{};
    // 10000000 steps of 100 ns are one second. The zero access time must leave the value set just
    // before in place.
    const FILETIME later = FILETIME::FromValue(write.Value() + 10000000);
    ASSERT_TRUE(SetFileTimesW(tree.Path(name), nullptr, &zero, &later));
    ASSERT_TRUE(GetFileAttributesExW(tree.Path(name), data));
    EXPECT_EQ(data.ftLastWriteTime, later);
    EXPECT_EQ(data.ftLastAccessTime, access);
  }
  // The folder is missing here, not just the file, so the error differs from the one for a missing
  // name.
  EXPECT_FALSE(SetFileTimesW(tree.Path("none/f"), nullptr, nullptr, &write));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// Times read from one file by handle and set on another keep their nanoseconds, by handle
// and by name; a time changed on the way is set exactly as given.
TEST(FileInfo, TimesCarriedFromFileToFileKeepTheirNanoseconds) {
  test_support::TempTree tree;
  tree.WriteFile("source.txt");
  tree.WriteFile("by-handle.txt");
  tree.WriteFile("by-name.txt");
  // Access comes first, write second. 123456789 ns is 1234567 whole steps of 100 ns with 89 ns
  // left over; 11 ns is no whole step, so all of it is remainder.
  const timespec exact[2] = {{1500000000, 11}, {1600000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, tree.Host("source.txt").c_str(), exact, 0), 0);

  FileHandle source =
      CreateFileW(tree.Path("source.txt"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  ASSERT_TRUE(source.IsValid());
  FILETIME access, write;
  FileTimeRemainders remainders;
  ASSERT_TRUE(GetFileTime(source, nullptr, &access, &write, &remainders));
  EXPECT_EQ(write, FileTimeFromUnixTime(exact[1]));
  EXPECT_EQ(remainders.lastWrite.nanoseconds, 89u);
  EXPECT_EQ(remainders.lastAccess.nanoseconds, 11u);

  FileHandle destination =
      CreateFileW(tree.Path("by-handle.txt"), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0);
  ASSERT_TRUE(SetFileTime(destination, nullptr, &access, &write, &remainders));
  ASSERT_TRUE(SetFileTimesW(tree.Path("by-name.txt"), nullptr, &access, &write, &remainders));
  // stat is read directly because a FILETIME cannot show the last two digits of the nanoseconds.
  for (const char* name : {"by-handle.txt", "by-name.txt"}) {
    struct stat status {};
    ASSERT_EQ(::stat(tree.Host(name).c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, exact[1].tv_sec) << name;
    EXPECT_EQ(status.st_mtim.tv_nsec, exact[1].tv_nsec) << name;
    EXPECT_EQ(status.st_atim.tv_nsec, exact[0].tv_nsec) << name;
  }

  // 12345 steps add 1234500 ns to the 123456700 ns that the FILETIME holds, which makes 124691200.
  // The remainder of 89 ns belongs to the old write time and must not be added.
  const FILETIME now = FILETIME::FromValue(write.Value() + 12345);
  ASSERT_TRUE(SetFileTime(destination, nullptr, nullptr, &now, &remainders));
  EXPECT_EQ(tree.Modified("by-handle.txt").tv_nsec, 124691200);
}

}  // namespace
}  // namespace platform::win
