/*
 * Builds a small tree of files, folders, a link and a pipe on the host and reads it back through
 * FindFirstFileW, FindNextFileW and FindClose. The List helper runs that whole cycle and gathers
 * the records by name; tests that look at a single step call the functions themselves. Results
 * come both as return values and through the last error, which is therefore read straight after
 * the call it belongs to. The drive table is shared state too, and is emptied after each test.
 */
#include "platform/win/Find.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/win/Errors.h"
#include "platform/win/FileAttributes.h"
#include "platform/win/FileTime.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "testing/TempTree.h"

namespace platform::win {
namespace {

class FindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.MakeFolder("sub");
    tree.WriteFile("sub/inner.txt");
    tree.WriteFile("a.txt", "abc");
    tree.WriteFile("B.TXT");
    tree.WriteFile("noext");
    tree.WriteFile(".hidden");
    // The byte FF is not valid UTF-8 and the colon below cannot stand in a Windows name. The
    // listing must still give both entries, as "bad\xDCFF" and "x\xF03Ay".
    tree.WriteFile("bad\xFF");
    tree.WriteFile("x:y");
    ASSERT_EQ(::symlink("a.txt", tree.Host("link").c_str()), 0);
    ASSERT_EQ(::mkfifo(tree.Host("pipe").c_str(), 0600), 0);
    // The first value is the access time, the second the write time. They differ by half a second,
    // so a listing that swaps them or drops the fraction fails. They are set after the file is
    // written, because writing would change them again.
    const timespec times[2] = {{1277728496, 0}, {1277728496, 500000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, tree.Host("a.txt").c_str(), times, 0), 0);
  }
  void TearDown() override { SetDriveTable({}); }

  // Name -> record of every entry a listing gives.
  std::map<WideString, WIN32_FIND_DATAW> List(const WideString& pathWithMask) {
    std::map<WideString, WIN32_FIND_DATAW> entries;
    WIN32_FIND_DATAW data;
    // The first call already fills in a record, hence the do-while loop below. An invalid handle
    // gives an empty map, so a caller sees a failed search as no entries.
    FindHandle handle = FindFirstFileW(pathWithMask, data);
    if (!handle.IsValid()) return entries;
    do {
      // The map would silently merge an entry listed twice, so a repeated name is caught before it
      // is stored.
      EXPECT_FALSE(entries.contains(data.cFileName)) << WideToUtf8(data.cFileName);
      entries[data.cFileName] = data;
    } while (FindNextFileW(handle, data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(handle));
    return entries;
  }

  static std::vector<WideString> Names(const std::map<WideString, WIN32_FIND_DATAW>& entries) {
    std::vector<WideString> names;
    // The map sorts by UTF-16 unit, not by the folder's order or by letter alone: "B.TXT" (B is
    // 0x42) comes before "a.txt" (a is 0x61). Expected lists must be written in that order.
    for (const auto& [name, data] : entries) names.push_back(name);
    return names;
  }

  test_support::TempTree tree;
};

TEST_F(FindTest, ListsEveryEntryWithAttributesSizesAndTimes) {
  const auto entries = List(tree.Path() + u"\\*.*");
  const std::vector<WideString> expected = {u".",     u"..",        u".hidden", u"B.TXT",
                                            u"a.txt", u"bad\xDCFF", u"link",    u"noext",
                                            u"sub",   u"x\xF03Ay"};
  EXPECT_EQ(Names(entries), expected);  // the pipe is not listed

  const auto& file = entries.at(u"a.txt");
  EXPECT_EQ(file.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(file.nFileSizeLow, 3u);
  EXPECT_EQ(file.ftLastWriteTime, FileTimeFromUnixTime({1277728496, 500000000}));
  EXPECT_EQ(file.ftLastAccessTime, FileTimeFromUnixTime({1277728496, 0}));
  EXPECT_EQ(entries.at(u"sub").dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(entries.at(u".").dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(entries.at(u".hidden").dwFileAttributes,
            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN);
  // The record describes the link itself and not its target: its size is 0, although a.txt holds 3
  // bytes.
  EXPECT_EQ(entries.at(u"link").dwFileAttributes,
            FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_SYMBOLIC_LINK);
  EXPECT_EQ(entries.at(u"link").nFileSizeLow, 0u);
}

TEST_F(FindTest, MasksSelectAndAPlainNameLooksUpOneEntry) {
  EXPECT_EQ(Names(List(tree.Path() + u"\\*.txt")), (std::vector<WideString>{u"B.TXT", u"a.txt"}));
  EXPECT_EQ(Names(List(tree.Path() + u"\\sub\\*")),
            (std::vector<WideString>{u".", u"..", u"inner.txt"}));

  WIN32_FIND_DATAW data;
  // A forward slash before the last name works like a backslash. Without wildcards the search
  // yields one record, and the next call reports the end.
  FindHandle single = FindFirstFileW(tree.Path() + u"/a.txt", data);
  ASSERT_TRUE(single.IsValid());
  EXPECT_EQ(data.cFileName, u"a.txt");
  EXPECT_EQ(data.nFileSizeLow, 3u);
  EXPECT_FALSE(FindNextFileW(single, data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  single = FindFirstFileW(tree.Path() + u"\\sub", data);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
}

// A listing only looks: a folder changed since it was last read keeps its access time.
TEST_F(FindTest, AListingLeavesTheFolderAccessTimeAsItWas) {
  const std::string folder = tree.Host("sub");
  // Many Linux mounts update the access time on reading only if it is not later than the last
  // change. An old access time with a change made now meets that condition, so an ordinary read of
  // the folder would show.
  const timespec readLongBeforeItsChange[2] = {{1277728496, 0}, {0, UTIME_NOW}};
  ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), readLongBeforeItsChange, 0), 0);
  // The three names are ".", ".." and "inner.txt"; counting them proves that the folder was really
  // read.
  EXPECT_EQ(Names(List(tree.Path() + u"\\sub\\*")).size(), 3u);
  struct stat listed {};
  ASSERT_EQ(::stat(folder.c_str(), &listed), 0);
  EXPECT_EQ(listed.st_atim.tv_sec, 1277728496);
}

// Listings read ahead wait, still open, for their turn: one read to its end holds no open
// folder by then, yet keeps what it passed over and goes on answering that it ended.
TEST_F(FindTest, AListingReadToItsEndHoldsNoOpenFolder) {
  // The links under /proc/self/fd show resolved paths, so the root must be resolved too or the
  // comparison could miss it.
  const std::string folder = std::filesystem::canonical(tree.Root()).string();
  const auto openFolders = [&folder] {
    int count = 0;
    char target[4096];
    for (int fd = 0; fd < 1024; ++fd) {
      const std::string link = "/proc/self/fd/" + std::to_string(fd);
      const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
      // readlink writes no terminating null, so the string is built from its length. Unused
      // descriptor numbers give -1 and are passed over.
      if (length > 0 && std::string(target, std::size_t(length)) == folder) ++count;
    }
    return count;
  };
  WIN32_FIND_DATAW data;
  FindHandle handle = FindFirstFileW(tree.Path() + u"\\*", data);
  ASSERT_TRUE(handle.IsValid());
  EXPECT_EQ(openFolders(), 1);
  while (FindNextFileW(handle, data)) {
  }
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  // Counted before FindClose, so it is reaching the end that must have released the folder.
  EXPECT_EQ(openFolders(), 0);
  EXPECT_FALSE(FindNextFileW(handle, data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_EQ(TakePassedOverEntries(handle), std::vector<WideString>{u"pipe"});
  EXPECT_TRUE(FindClose(handle));
}

TEST_F(FindTest, ADriveRootListsNoDotEntries) {
  SetDriveTable({{u"T:", tree.Root()}});
  const auto entries = List(u"T:\\*");
  EXPECT_FALSE(entries.contains(u"."));
  EXPECT_FALSE(entries.contains(u".."));
  EXPECT_TRUE(entries.contains(u"a.txt"));
}

TEST_F(FindTest, FailuresReportWhatWasMissing) {
  struct Case {
    WideString path;
    DWORD error;
  } cases[] = {
      {tree.Path() + u"\\missing\\*", ERROR_PATH_NOT_FOUND},
      {tree.Path() + u"\\*.none", ERROR_FILE_NOT_FOUND},
      {tree.Path() + u"\\missing.txt", ERROR_FILE_NOT_FOUND},
      {tree.Path() + u"\\missing\\x.txt", ERROR_PATH_NOT_FOUND},
      {tree.Path() + u"\\", ERROR_FILE_NOT_FOUND},
      {tree.Path() + u"\\pipe", ERROR_FILE_NOT_FOUND},
      {u"C:\\", ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    WIN32_FIND_DATAW data;
    // Neighbouring rows expect the same code, so without this reset a call that sets no error
    // could pass on the value left by the row before.
    SetLastError(0);
    EXPECT_FALSE(FindFirstFileW(c.path, data).IsValid()) << WideToUtf8(c.path);
    EXPECT_EQ(GetLastError(), c.error) << WideToUtf8(c.path);
  }
  FindHandle closed;
  WIN32_FIND_DATAW data;
  EXPECT_FALSE(FindNextFileW(closed, data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FindClose(closed));
}

}  // namespace
}  // namespace platform::win
