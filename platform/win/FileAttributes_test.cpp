/*
 * Checks the attribute functions against real files, folders, links and a pipe in a temporary
 * tree. Each test gets a fresh tree from SetUp, changes it through the host's own calls or through
 * SetFileAttributesW, and reads it back through GetFileAttributesW. Where the mode matters, stat
 * confirms what happened on the host.
 */
#include "platform/win/FileAttributes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win/Errors.h"
#include "platform/win/FileInfo.h"
#include "testing/TempTree.h"

namespace platform::win {
namespace {

class FileAttributesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.MakeFolder("sub");
    tree.WriteFile("a.txt", "abc");
    tree.WriteFile(".profile");
    // The targets are relative, so they resolve inside the tree, next to the links.
    ASSERT_EQ(::symlink("sub", tree.Host("to-folder").c_str()), 0);
    ASSERT_EQ(::symlink("a.txt", tree.Host("to-file").c_str()), 0);
  }

  DWORD Attributes(const std::string& name) const { return GetFileAttributesW(tree.Path(name)); }

  test_support::TempTree tree;
};

TEST_F(FileAttributesTest, AttributesComeFromTypeModeAndName) {
  // Without write bits the folder must still report no read-only bit, while the file with mode
  // 0444 below must report it.
  ASSERT_EQ(::chmod(tree.Host("sub").c_str(), 0555), 0);
  tree.WriteFile("locked.txt");
  ASSERT_EQ(::chmod(tree.Host("locked.txt").c_str(), 0444), 0);
  struct Case {
    std::string name;
    DWORD attributes;
  } cases[] = {
      {"a.txt", FILE_ATTRIBUTE_ARCHIVE},
      {"locked.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
      {"sub", FILE_ATTRIBUTE_DIRECTORY},  // write bits of a folder do not count
      {".profile", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN},
      {"to-folder",
       FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_SYMBOLIC_LINK | FILE_ATTRIBUTE_DIRECTORY},
      {"to-file", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_SYMBOLIC_LINK},
  };
  for (const auto& c : cases) EXPECT_EQ(Attributes(c.name), c.attributes) << c.name;
}

TEST_F(FileAttributesTest, MissingPathsReportFileOrPathNotFound) {
  EXPECT_EQ(Attributes("missing"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The system gives the same ENOENT for a missing name and for a missing folder on the way, so
  // telling the two errors apart takes a look at the path.
  EXPECT_EQ(Attributes("missing/x"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(SetFileAttributesW(tree.Path("missing"), FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileAttributesTest, SetBitsAreKeptAndReadOnlyTakesTheWriteBits) {
  const WideString file = tree.Path("a.txt");
  // The folder bit lies outside kSettableFileAttributes and is dropped without an error. Archive
  // is not in the request, so it is cleared.
  ASSERT_TRUE(SetFileAttributesW(file, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                           FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(GetFileAttributesW(file),
            FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  struct stat info {};
  ASSERT_EQ(::stat(tree.Host("a.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0222, 0u);

  // The file has no write bits at this point. The request comes down to 0, which is not a file's
  // default, so an explicit 0 is stored and archive stays off.
  ASSERT_TRUE(SetFileAttributesW(file, FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(file), FILE_ATTRIBUTE_NORMAL);
  ASSERT_EQ(::stat(tree.Host("a.txt").c_str(), &info), 0);
  EXPECT_NE(info.st_mode & S_IWUSR, 0u);
}

TEST_F(FileAttributesTest, AClearedArchiveBitReturnsWhenTheContentChanges) {
  const WideString file = tree.Path("a.txt");
  ASSERT_TRUE(SetFileAttributesW(file, FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(GetFileAttributesW(file), FILE_ATTRIBUTE_HIDDEN);
  // The stored time is compared for equality, not for order, so any different time brings the
  // archive bit back; the content itself need not change.
  const FILETIME later = FILETIME::FromValue(130000000000000000ULL);
  ASSERT_TRUE(SetFileTimesW(file, nullptr, nullptr, &later));
  EXPECT_EQ(GetFileAttributesW(file), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
}

TEST_F(FileAttributesTest, AReadOnlyFolderStaysWritable) {
  const WideString folder = tree.Path("sub");
  // Here the bit comes from the extended attribute, and the mode checked below keeps the owner's
  // write access.
  ASSERT_TRUE(SetFileAttributesW(folder, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(GetFileAttributesW(folder),
            FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  struct stat info {};
  ASSERT_EQ(::stat(tree.Host("sub").c_str(), &info), 0);
  EXPECT_NE(info.st_mode & S_IWUSR, 0u);
}

TEST_F(FileAttributesTest, LinksTakeNoBitsButArchive) {
  EXPECT_TRUE(SetFileAttributesW(tree.Path("to-file"), FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_FALSE(SetFileAttributesW(tree.Path("to-file"), FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  // The target still has its default attributes, which shows that neither request went through the
  // link.
  EXPECT_EQ(Attributes("a.txt"), FILE_ATTRIBUTE_ARCHIVE);
}

// The quick existence test agrees with the attributes on every kind of name.
TEST_F(FileAttributesTest, FileExistsAgreesWithTheAttributes) {
  // A dangling link and a pipe are not folders, so both count as existing files. The look-ups read
  // their status without opening them, so the pipe does not block the test.
  ASSERT_EQ(::symlink("gone.txt", tree.Host("dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo(tree.Host("pipe").c_str(), 0600), 0);
  for (const char* name :
       {"a.txt", ".profile", "sub", "to-folder", "to-file", "dangling", "pipe", "missing"}) {
    SCOPED_TRACE(name);
    const DWORD attributes = Attributes(name);
    // The expected value is worked out from the attributes rather than listed, so a new name needs
    // no result of its own.
    const bool expected =
        attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(FileExistsW(tree.Path(name)), expected);
  }
  EXPECT_FALSE(FileExistsW(tree.Path("missing")));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace platform::win
