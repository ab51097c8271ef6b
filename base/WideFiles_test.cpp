/*
 * Runs the helpers on a real temporary folder tree and compares their results with what the host
 * sees. Before each test the fixture builds the same small tree, and Search drains a whole search
 * into a map so that entries can be checked by name. Paths reach the helpers through Path, while
 * the tree's own functions look at the same files from the host side. Errors are read straight
 * after the call that failed, because a later call may replace them.
 */
#include "base/WideFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "base/DateTexts.h"
#include "platform/win/DateTime.h"
#include "platform/win/Errors.h"
#include "platform/win/FileAttributes.h"
#include "platform/win/FileTime.h"
#include "platform/win/Text.h"
#include "platform/win/TextFile.h"
#include "testing/Environment.h"
#include "testing/TempTree.h"

namespace base {
namespace {

namespace win = platform::win;

// The second is even because DOS times count in steps of two: 8 seconds are stored as 4 and
// nothing is lost.
constexpr time_t k2010June28At14h03m08 = 1277733788;

class WideFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.MakeFolder("sub");
    // The three bytes are what the size and seek checks rely on.
    tree.WriteFile("a.txt", "abc");
    tree.WriteFile(".hidden");
    tree.WriteFile("old.txt", "old");
    SetModified("a.txt", k2010June28At14h03m08);
    // DOS dates begin in 1980, so this file has a valid time without a DOS form.
    SetModified("old.txt", 0);  // 1 January 1970
  }

  // ASSERT_EQ returns from this helper only, which is why it must be void. The second entry of the
  // array is the modification time; the first is the access time.
  void SetModified(const std::string& name, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, tree.Host(name).c_str(), times, 0), 0);
  }

  WideString Path(const std::string& relative) const { return tree.Path(relative); }

  // Name -> record of every entry a search gives.
  std::map<WideString, TSearchRecW> Search(const WideString& mask, DWORD attributes) {
    std::map<WideString, TSearchRecW> found;
    TSearchRecW record;
    DWORD result = WideFindFirst(mask, attributes, record);
    for (; result == 0; result = WideFindNext(record)) {
      // A fresh record takes just the values to be checked. The open handle stays with the running
      // search, and the copy's own Name stays empty because the map key holds it.
      TSearchRecW copy;
      copy.FindData.ftLastWriteTime = record.FindData.ftLastWriteTime;
      copy.Size = record.Size;
      copy.Attr = record.Attr;
      found[record.Name] = std::move(copy);
    }
    // The loop also stops on a real error, so the final code is checked. A mask that matches
    // nothing at all would fail here with ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(result, win::ERROR_NO_MORE_FILES);
    WideFindClose(record);
    EXPECT_FALSE(record.FindHandle.IsValid());
    EXPECT_TRUE(record.Name.empty());
    return found;
  }

  // WideFileAge gives local time, so the expected DOS value would shift with the machine's zone
  // without this.
  test_support::ScopedTimeZone zone{"UTC"};
  test_support::TempTree tree;
};

TEST_F(WideFilesTest, SearchesListEntriesWithAttributesSizesAndTimes) {
  const auto all = Search(Path("") + u"\\*", faAnyFile);
  ASSERT_EQ(all.size(), 6u);  // ".", "..", ".hidden", "a.txt", "old.txt", "sub"
  const TSearchRecW& file = all.at(u"a.txt");
  EXPECT_EQ(file.Size, 3);
  EXPECT_EQ(file.Attr, faArchive);
  EXPECT_EQ(file.FindData.ftLastWriteTime,
            win::FileTimeFromUnixTime(timespec{k2010June28At14h03m08, 0}));
  EXPECT_EQ(all.at(u"sub").Attr, faDirectory);
  EXPECT_EQ(all.at(u".hidden").Attr, faArchive | faHidden);
  // No DOS form, but listed all the same.
  EXPECT_EQ(all.at(u"old.txt").FindData.ftLastWriteTime, win::FileTimeFromUnixTime(timespec{}));

  // Without the folder and hidden bits, folders and hidden files are passed over.
  const auto plain = Search(Path("") + u"\\*.*", faArchive | faReadOnly);
  // Of the six entries, ".", "..", "sub" and ".hidden" each carry an excluded bit, which leaves
  // two.
  EXPECT_EQ(plain.size(), 2u);
  EXPECT_TRUE(plain.contains(u"a.txt") && plain.contains(u"old.txt"));

  TSearchRecW record;
  // An existing folder without a match gives 2, and a missing folder gives 3 below.
  EXPECT_EQ(WideFindFirst(Path("") + u"\\*.none", faAnyFile, record), win::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(record.FindHandle.IsValid());
  EXPECT_EQ(WideFindFirst(Path("missing") + u"\\*", faAnyFile, record), win::ERROR_PATH_NOT_FOUND);
  // A search that finds only excluded entries ends closed, with 18.
  EXPECT_EQ(WideFindFirst(Path("sub"), faArchive, record), win::ERROR_NO_MORE_FILES);
  EXPECT_FALSE(record.FindHandle.IsValid());
}

TEST_F(WideFilesTest, ExistenceNeverDependsOnTheDosDate) {
  EXPECT_TRUE(WideFileExists(Path("old.txt")));
  EXPECT_TRUE(WideFileExistsByFind(Path("old.txt")));
  // The file exists, yet -1 comes back because 1970 has no DOS form. Existence must therefore not
  // be judged by the age.
  EXPECT_EQ(WideFileAge(Path("old.txt")), -1);
  // Date-times count days from 30 December 1899, and 25569 of them lead to 1 January 1970.
  EXPECT_EQ(WideFileDateTime(Path("old.txt")), 25569.0);

  EXPECT_TRUE(WideFileExists(Path("a.txt")));
  // 2010-06-28 14:03:08 as a DOS date and time.
  EXPECT_EQ(WideFileAge(Path("a.txt")),
            int(((2010 - 1980) << 25) | (6 << 21) | (28 << 16) | (14 << 11) | (3 << 5) | 4));
  EXPECT_EQ(WideFileDateTime(Path("a.txt")),
            win::CombineDateTime(win::EncodeDate(2010, 6, 28), win::EncodeTime(14, 3, 8, 0)));

  // A folder, a missing name in an existing folder, and a name in a missing folder.
  for (const auto& notAFile : {Path("sub"), Path("missing.txt"), Path("nofolder/x")}) {
    EXPECT_FALSE(WideFileExists(notAFile));
    EXPECT_FALSE(WideFileExistsByFind(notAFile));
    EXPECT_EQ(WideFileAge(notAFile), -1);
  }
  // The 7 is a marker that shows a failed try leaves the caller's value alone.
  TDateTime untouched = 7;
  EXPECT_FALSE(WideFileDateTimeTry(Path("missing.txt"), untouched));
  EXPECT_EQ(untouched, 7);
}

TEST_F(WideFilesTest, FoldersAndAttributes) {
  EXPECT_TRUE(WideDirectoryExists(Path("sub")));
  EXPECT_TRUE(WideDirectoryExists(Path("sub") + u"\\"));
  EXPECT_FALSE(WideDirectoryExists(Path("missing")));
  EXPECT_EQ(WideFileLastError(), win::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(WideDirectoryExists(Path("a.txt")));
  // The file exists, so this code is chosen by the helper and does not come from the attribute
  // query.
  EXPECT_EQ(WideFileLastError(), win::ERROR_DIRECTORY);

  // The climb passes two missing folders before it reaches the tree's root. The next check shows
  // that it made none of them.
  EXPECT_TRUE(WideFolderOrAncestorExists(Path("missing/deeper/x")));
  EXPECT_FALSE(tree.Exists("missing"));
  EXPECT_TRUE(WideFolderOrAncestorExists(u"C:\\"));
  EXPECT_FALSE(WideFolderOrAncestorExists(u""));
  // A bare name has an empty parent, so there is nothing left to climb to.
  EXPECT_FALSE(WideFolderOrAncestorExists(u"relative-missing"));

  EXPECT_EQ(WideGetFileAttributes(Path("missing")), win::INVALID_FILE_ATTRIBUTES);
  // 0x40000 lies outside the settable bits. It is dropped and the call still succeeds, as the
  // attributes read back show.
  EXPECT_EQ(WideSetFileAttributes(Path("a.txt"), faReadOnly | faArchive | 0x40000), 0u);
  EXPECT_EQ(WideGetFileAttributes(Path("a.txt")), faReadOnly | faArchive);
  // The read-only bit blocks the delete until the next call sets attributes without it.
  EXPECT_FALSE(WideDeleteFile(Path("a.txt")));
  EXPECT_EQ(WideSetFileAttributes(Path("a.txt"), 0x80), 0u);
  EXPECT_TRUE(WideDeleteFile(Path("a.txt")));
  EXPECT_NE(WideSetFileAttributes(Path("a.txt"), 0x80), 0u);
}

TEST_F(WideFilesTest, ARenameOntoAnExistingFileFailsWith183AndKeepsBoth) {
  EXPECT_FALSE(WideRenameFile(Path("a.txt"), Path("old.txt")));
  EXPECT_EQ(WideFileLastError(), win::ERROR_ALREADY_EXISTS);
  EXPECT_EQ(tree.ReadFile("a.txt"), "abc");
  EXPECT_EQ(tree.ReadFile("old.txt"), "old");

  EXPECT_TRUE(WideRenameFile(Path("a.txt"), Path("sub/moved.txt")));
  EXPECT_EQ(tree.ReadFile("sub/moved.txt"), "abc");
  // The source has already moved away, so its absence is reported.
  EXPECT_FALSE(WideRenameFile(Path("a.txt"), Path("b.txt")));
  EXPECT_EQ(WideFileLastError(), win::ERROR_FILE_NOT_FOUND);
}

TEST_F(WideFilesTest, ForcingFoldersMakesThemOutermostFirst) {
  // Starting at 5 shows that the call adds to the count: three new folders make 8.
  int count = 5;
  std::vector<WideString> made;
  // The closing backslash is dropped before anything is made, so the listed names have none.
  ASSERT_TRUE(WideForceDirectories(Path("one/two/three") + u"\\", count, &made));
  EXPECT_EQ(count, 8);
  EXPECT_EQ(made, (std::vector<WideString>{Path("one"), Path("one/two"), Path("one/two/three")}));
  EXPECT_TRUE(tree.Exists("one/two/three"));
  EXPECT_EQ(LastCreateDirError(), 0);

  // The folder is already there, which is a success that adds neither to the count nor to the
  // list.
  ASSERT_TRUE(WideForceDirectories(Path("one/two"), count, &made));
  EXPECT_EQ(count, 8);
  EXPECT_EQ(made.size(), 3u);
  EXPECT_TRUE(WideForceDirectories(u""));

  // The parent is a file. The step up to make it fails because the name is taken by something that
  // is no folder, and that error is the one kept.
  EXPECT_FALSE(WideForceDirectories(Path("a.txt/sub")));
  EXPECT_EQ(LastCreateDirError(), win::ERROR_ALREADY_EXISTS);
}

TEST_F(WideFilesTest, FoldersThatOthersMakeMeanwhileCountAsSuccess) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  // The threads only tally, and the checks follow after the join. Both totals are atomic because
  // all threads add to them.
  std::atomic<int> failures{0}, made{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        int count = 0;
        // Every thread asks for the same four nested folders in a round, so they compete at each
        // level.
        const std::string deep = "race" + std::to_string(round) + "/a/b/c";
        if (!WideForceDirectories(Path(deep), count, nullptr)) ++failures;
        made += count;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  // Four folders in 20 rounds make 80. A folder counted by two threads would push the sum higher.
  EXPECT_EQ(made, 4 * kRounds);  // each folder counted by the thread that made it
}

TEST_F(WideFilesTest, RemovingFoldersSetsTheLastError) {
  tree.MakeFolder("empty");
  // A leftover 99 proves that the 0 below comes from WideRemoveDir.
  win::SetLastError(99);
  EXPECT_TRUE(WideRemoveDir(Path("empty")));
  EXPECT_EQ(win::GetLastError(), 0u);
  tree.WriteFile("sub/x");
  EXPECT_FALSE(WideRemoveDir(Path("sub")));
  EXPECT_EQ(win::GetLastError(), win::ERROR_DIR_NOT_EMPTY);
}

TEST_F(WideFilesTest, NamesWindowsCannotWriteSurviveFindOpenRenameAndDelete) {
  // The byte FF is not valid UTF-8, and the next name holds characters that Windows forbids in
  // file names.
  tree.WriteFile("bad\xFF", "x");
  tree.WriteFile("a:b*?", "y");
  std::map<WideString, TSearchRecW> found = Search(Path("") + u"\\*", faAnyFile);
  // The stray byte FF appears as DCFF, and ":", "*" and "?" as F000 plus their code. The second
  // literal is split because "b" is a hex digit and would be read into the escape before it.
  const WideString badName = u"bad\xDCFF", oddName =
                                               u"a\xF03A"
                                               u"b\xF02A\xF03F";
  ASSERT_TRUE(found.contains(badName));
  ASSERT_TRUE(found.contains(oddName));

  const WideString bad = Path("") + u"\\" + badName, odd = Path("") + u"\\" + oddName;
  EXPECT_TRUE(WideFileExists(bad));
  win::TextFile file;
  file.Assign(bad);
  // Appending must open the existing file. A name that was mapped wrongly would leave the "x"
  // without its "+".
  file.Append();
  file.Write("+");
  file.Close();
  EXPECT_EQ(win::IOResult(), 0);
  EXPECT_EQ(tree.ReadFile("bad\xFF"), "x+");

  // Both names exist, so the rename is refused. It succeeds below once the target is deleted.
  EXPECT_FALSE(WideRenameFile(bad, odd));
  EXPECT_EQ(WideFileLastError(), win::ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(WideDeleteFile(odd));
  EXPECT_FALSE(tree.Exists("a:b*?"));
  EXPECT_TRUE(WideRenameFile(bad, odd));
  EXPECT_EQ(tree.ReadFile("a:b*?"), "x+");
  EXPECT_TRUE(WideDeleteFile(odd));
  EXPECT_FALSE(tree.Exists("a:b*?"));
  EXPECT_FALSE(tree.Exists("bad\xFF"));
}

TEST_F(WideFilesTest, CurrentFolderLongNamesAndSeeking) {
  // The current folder belongs to the whole process, so it is kept here and put back before the
  // other checks.
  const WideString before = WideGetCurrentDir();
  ASSERT_TRUE(WideSetCurrentDir(Path("sub")));
  EXPECT_EQ(WideGetCurrentDir(), Path("sub"));
  EXPECT_FALSE(WideSetCurrentDir(Path("missing")));
  ASSERT_TRUE(WideSetCurrentDir(before));

  EXPECT_EQ(WideGetLongPathName(Path("a.txt")), Path("a.txt"));
  EXPECT_EQ(WideGetLongPathName(Path("missing")), Path("missing"));

  const int fd = ::open(tree.Host("a.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // In three bytes the end is 3, one back from there is 2, and 1 from the start is 1.
  EXPECT_EQ(FileSeek64(fd, 0, 2), 3);
  EXPECT_EQ(FileSeek64(fd, -1, 1), 2);
  EXPECT_EQ(FileSeek64(fd, 1, 0), 1);
  // A target before the start fails, and so does an origin outside 0 to 2 on the next line.
  EXPECT_EQ(FileSeek64(fd, -5, 0), -1);
  EXPECT_EQ(FileSeek64(fd, 0, 3), -1);
  ::close(fd);
  // The descriptor is closed by now, so even a plain move to the start fails.
  EXPECT_EQ(FileSeek64(fd, 0, 0), -1);
}

}  // namespace
}  // namespace base
