/*
 * Runs a folder traverser against real temporary trees on Linux and checks that its listings,
 * error codes, renames and moves come out in Windows terms. Entries are planted through the
 * temporary tree or the standard library, the traverser acts on them by Windows paths, and the
 * outcome is read back from its results and from the disk. A listing goes from FindFirst through
 * FindNext until a nonzero code, then to FindClose. Read-aheads are state inside the traverser,
 * keyed by path and attribute mask, so in those tests the order of reading ahead, changing the
 * folder and listing decides what is seen.
 */
#include "base/FolderTraverse.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "platform/win/Errors.h"
#include "platform/win/FileAttributes.h"
#include "platform/win/FileInfo.h"
#include "platform/win/Text.h"
#include "testing/Processes.h"
#include "testing/TempTree.h"

namespace base {
namespace {

namespace win = platform::win;

// What is kept of one entry; it is copied out because the search record is filled again by each
// FindNext.
struct Listed {
  DWORD Attr = 0;
  Int64 Size = 0;
  FILETIME LastWrite;
};

class FolderTraverseTest : public ::testing::Test {
 protected:
  // Lists one level of a folder into a map keyed by name, so tests can look entries up whatever
  // order the disk gives them in.
  std::map<WideString, Listed> List(const std::string& folder) {
    std::map<WideString, Listed> found;
    TSearchRecW record;
    int result = traverser.FindFirst(tree.Path(folder) + u"\\*", faAnyFile, record, {});
    for (; result == 0; result = traverser.FindNext(record)) {
      // The traverser reports the two dot entries like any others; they are dropped here so that
      // counts cover real entries only.
      if (record.Name != u"." && record.Name != u"..")
        found[record.Name] = {record.Attr, record.Size, record.FindData.ftLastWriteTime};
    }
    // The loop stops on any nonzero code, so without this check a listing broken off by an error
    // would pass for a short folder.
    EXPECT_EQ(result, win::ERROR_NO_MORE_FILES);
    traverser.FindClose(record);
    return found;
  }

  // Declared before the traverser, so the tree outlives it when the fixture is destroyed.
  test_support::TempTree tree;
  tKZWindowsFolderTraverse traverser;
};

TEST_F(FolderTraverseTest, ListsFilesFoldersAndLinks) {
  tree.MakeFolder("side/sub");
  tree.WriteFile("side/a.txt", std::string(70000, 'a'));
  tree.WriteFile("side/sub/deep.txt", "deep");
  // Link targets are relative to the folder holding the link, so "a.txt" means side/a.txt, while
  // "missing" leads nowhere.
  std::filesystem::create_symlink("a.txt", tree.Host("side/link.txt"));
  std::filesystem::create_symlink("sub", tree.Host("side/link-to-folder"));
  std::filesystem::create_symlink("missing", tree.Host("side/dangling"));
  // The first time is the access time, the second the modification time. They differ by half a
  // second, so a mix-up of the two, or a loss of the fraction, shows in the value expected below:
  // (1277733788.5 + 11644473600) * 10000000 = 129222073885000000.
  const timespec times[2] = {{1277733788, 0}, {1277733788, 500000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, tree.Host("side/a.txt").c_str(), times, 0), 0);

  auto found = List("side");
  // The file, the folder and three links; deep.txt is missing because a listing does not descend.
  // This must stop the test on failure, since looking up an absent name below would insert an
  // empty entry.
  ASSERT_EQ(found.size(), 5u);
  const auto& file = found[u"a.txt"];
  EXPECT_EQ(file.Size, 70000);
  EXPECT_EQ(file.Attr, faArchive);
  // 2010-06-28 14:03:08.5 UTC as a FILETIME.
  EXPECT_EQ(file.LastWrite.Value(), 129222073885000000ULL);
  EXPECT_EQ(found[u"sub"].Attr, DWORD(faDirectory));
  for (const auto* name : {u"link.txt", u"dangling"}) {
    // A link describes itself: link.txt has size 0, not the 70000 of its target, and a dangling
    // link is still listed. The message prints the first four characters, "link" or "dang".
    EXPECT_EQ(found[name].Attr,
              win::FILE_ATTRIBUTE_SYMBOLIC_LINK | win::FILE_ATTRIBUTE_REPARSE_POINT)
        << std::string(name, name + 4);
    EXPECT_EQ(found[name].Size, 0);
  }
  // A Linux link does not record what kind of thing it points to, so the directory bit has to come
  // from looking at the target. The dangling link has nothing to look at and goes without it.
  EXPECT_EQ(found[u"link-to-folder"].Attr,
            win::FILE_ATTRIBUTE_SYMBOLIC_LINK | win::FILE_ATTRIBUTE_REPARSE_POINT | faDirectory);
  // A link's target is read, never followed into.
  WideString target;
  EXPECT_TRUE(win::GetSymbolicLinkTargetW(tree.Path("side/link-to-folder"), target));
  // The target comes back as stored in the link, relative and unresolved.
  EXPECT_EQ(target, u"sub");
  EXPECT_FALSE(win::GetSymbolicLinkTargetW(tree.Path("side/a.txt"), target));
  EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_A_REPARSE_POINT);

  // Folders left out by the attribute mask.
  TSearchRecW record;
  int result = traverser.FindFirst(tree.Path("side") + u"\\*", faArchive, record, {});
  for (; result == 0; result = traverser.FindNext(record)) EXPECT_FALSE(record.Attr & faDirectory);
  traverser.FindClose(record);
}

// Tells the two "not found" codes apart: a missing last part gives ERROR_FILE_NOT_FOUND, a missing
// folder on the way to it gives ERROR_PATH_NOT_FOUND.
TEST_F(FolderTraverseTest, ExistenceTests) {
  tree.MakeFolder("folder");
  tree.WriteFile("file.txt");
  EXPECT_TRUE(traverser.FolderExists(tree.Path("folder"), false));
  // A success has to reset the code to 0 as well, since callers read it after either outcome.
  EXPECT_EQ(traverser.ErrorCode, 0);
  EXPECT_FALSE(traverser.FolderExists(tree.Path("missing"), false));
  EXPECT_EQ(traverser.ErrorCode, win::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(traverser.ErrorText, "The system cannot find the file specified.");
  EXPECT_FALSE(traverser.FolderExists(tree.Path("missing/deeper"), false));
  EXPECT_EQ(traverser.ErrorCode, win::ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(traverser.FileExists(tree.Path("file.txt"), 0));
  EXPECT_FALSE(traverser.FileExists(tree.Path("folder"), 0));
  TSearchRecW record;
  // Here the missing folder is the parent of the pattern, so one missing level is already a path
  // error. FindFirst returns the code itself.
  EXPECT_EQ(traverser.FindFirst(tree.Path("missing") + u"\\*", faAnyFile, record, {}),
            0 + win::ERROR_PATH_NOT_FOUND);
}

TEST_F(FolderTraverseTest, RenameResults) {
  tree.MakeFolder("folder/inner");
  tree.WriteFile("folder/a.txt", "a");
  tree.WriteFile("folder/taken.txt", "t");
  tree.WriteFile("folder/open.txt", "o");
  const WideString folder = tree.Path("folder");

  EXPECT_EQ(traverser.RenameFile(folder + u"\\a.txt", u"b.txt"), kRenameDone);
  EXPECT_EQ(tree.ReadFile("folder/b.txt"), "a");  // a bare name stays in the folder
  // A plain rename on Linux silently replaces an existing target, so this refusal takes a check of
  // its own; the next line shows that the target kept its content.
  EXPECT_EQ(traverser.RenameFile(folder + u"\\b.txt", folder + u"\\taken.txt"),
            kRenameTargetExists);
  EXPECT_EQ(tree.ReadFile("folder/taken.txt"), "t");
  EXPECT_EQ(traverser.RenameFile(folder + u"\\missing.txt", u"c.txt"), kRenameFailed);
  EXPECT_EQ(traverser.RenameFolder(folder + u"\\inner", folder + u"\\outer"), kRenameDone);
  EXPECT_TRUE(tree.Exists("folder/outer"));

  // Held open by another process of ours.
  EXPECT_TRUE(test_support::WhileHeldByOtherProcess(tree, "folder/open.txt", [&] {
    return traverser.RenameFile(folder + u"\\open.txt", u"moved.txt") == kRenameDeniedOrInUse;
  }));
  EXPECT_TRUE(tree.Exists("folder/open.txt"));
}

// Every entry of a listing in the order given, with the code that ended it.
std::vector<std::string> ListInOrder(tKZFolderTraverse& traverser, const WideString& path,
                                     DWORD attributes) {
  std::vector<std::string> listed;
  TSearchRecW record;
  int result = traverser.FindFirst(path, attributes, record, {});
  for (; result == 0; result = traverser.FindNext(record)) {
    listed.push_back(win::WideToUtf8(record.Name) + " " + std::to_string(record.Attr) + " " +
                     std::to_string(record.Size) + " " +
                     std::to_string(record.FindData.ftLastWriteTime.Value()));
  }
  // The closing code is an entry too, so a result is never empty and its size is one more than the
  // entries listed.
  listed.push_back("end " + std::to_string(result));
  // More than one line means that FindFirst succeeded; after a failed one there is no search to
  // close.
  if (listed.size() > 1) traverser.FindClose(record);
  return listed;
}

TEST_F(FolderTraverseTest, ReadAheadListsAsTheListingItself) {
  tree.MakeFolder("side/sub");
  // Sizes run from 0 to 5, so an entry paired with another one's data would show.
  for (int i = 0; i < 6; ++i) tree.WriteFile("side/f" + std::to_string(i), std::string(i, 'x'));
  tree.MakeFolder("empty");
  struct Case {
    std::string folder;
    DWORD attributes;
    // How many entries to read ahead. The folder "side" lists nine with the dots, so 0, 1 and 4
    // leave a rest that the listing must still deliver, in the same order.
    std::size_t maxEntries;
  } cases[] = {
      {"side", faAnyFile, 0},   {"side", faAnyFile, 1},      {"side", faAnyFile, 4},
      {"side", faAnyFile, 100}, {"side", faArchive, 2},      {"empty", faAnyFile, 100},
      {"empty", faArchive, 1},  {"missing", faAnyFile, 100},
  };
  for (const Case& c : cases) {
    const WideString path = tree.Path(c.folder) + u"\\*";
    // Taken before the read-ahead, because the next listing of the same path and mask is answered
    // from it.
    const auto plain = ListInOrder(traverser, path, c.attributes);
    // Read on another thread, listed on this one.
    std::thread([&] { traverser.ReadAhead(path, c.attributes, c.maxEntries); }).join();
    EXPECT_EQ(ListInOrder(traverser, path, c.attributes), plain)
        << c.folder << " " << c.attributes << " " << c.maxEntries;
  }

  // A read-ahead answers once, and only the listing it was made for, however many
  // folders are read ahead at the same time.
  const WideString side = tree.Path("side") + u"\\*";
  const WideString empty = tree.Path("empty") + u"\\*";
  // Ten lines: nine entries and the end code.
  const auto before = ListInOrder(traverser, side, faAnyFile);
  {
    std::thread first([&] { traverser.ReadAhead(side, faAnyFile, 100); });
    std::thread second([&] { traverser.ReadAhead(empty, faAnyFile, 100); });
    first.join();
    second.join();
  }
  // The folders change after both read-aheads are complete, so an answer without the new files can
  // only come from what was read ahead.
  tree.WriteFile("side/new");
  tree.WriteFile("empty/new");
  EXPECT_EQ(ListInOrder(traverser, empty, faAnyFile).size(), 3u);  // ".", ".." and the end
  EXPECT_EQ(ListInOrder(traverser, side, faAnyFile), before);
  // The read-ahead was used up by the listing before, so this one goes to the disk and finds the
  // new file.
  const auto fresh = ListInOrder(traverser, side, faAnyFile);
  EXPECT_EQ(fresh.size(), before.size() + 1);
  EXPECT_EQ(ListInOrder(traverser, empty, faAnyFile).size(), 4u);
  traverser.ReadAhead(side, faAnyFile, 100);
  traverser.ReadAhead(empty, faAnyFile, 100);
  // Drops the read-ahead of one listing; the one for the other folder has to survive.
  traverser.DropReadAhead(side, faAnyFile);
  tree.WriteFile("side/newer");
  tree.WriteFile("empty/newer");
  EXPECT_EQ(ListInOrder(traverser, side, faAnyFile).size(), fresh.size() + 1);
  EXPECT_EQ(ListInOrder(traverser, empty, faAnyFile).size(), 4u);  // still the one read ahead
  traverser.ReadAhead(side, faAnyFile, 100);
  // Without arguments nothing read ahead is kept, so the listing below sees both "newer" and
  // "newest".
  traverser.DropReadAhead();
  tree.WriteFile("side/newest");
  EXPECT_EQ(ListInOrder(traverser, side, faAnyFile).size(), fresh.size() + 2);
}

// The list building queues the folders inside a folder from its waiting read-ahead: only
// real folders, and only while the read-ahead has not been listed.
TEST_F(FolderTraverseTest, AWaitingReadAheadNamesItsFolders) {
  tree.MakeFolder("side/b");
  tree.MakeFolder("side/a");
  tree.WriteFile("side/file");
  ASSERT_EQ(::symlink("a", tree.Host("side/link").c_str()), 0);
  const WideString path = tree.Path("side") + u"\\*";
  // With no read-ahead waiting the answer is no list at all, which differs from an empty list of
  // folders.
  EXPECT_FALSE(traverser.ReadAheadFolders(path, faAnyFile));
  traverser.ReadAhead(path, faAnyFile, 100);
  auto folders = traverser.ReadAheadFolders(path, faAnyFile);
  ASSERT_TRUE(folders);
  // Directory order is not fixed, so the names are sorted before comparing.
  std::sort(folders->begin(), folders->end());
  // The link to "a" is left out although a listing gives such links the directory bit, and so are
  // the dot entries.
  EXPECT_EQ(*folders, (std::vector<WideString>{u"a", u"b"}));
  EXPECT_FALSE(traverser.ReadAheadFolders(path, faArchive)) << "another listing";
  // Run for its effect only: listing uses up the read-ahead.
  ListInOrder(traverser, path, faAnyFile);
  EXPECT_FALSE(traverser.ReadAheadFolders(path, faAnyFile)) << "listed already";
}

TEST_F(FolderTraverseTest, DefaultsOfTheInterface) {
  // Overrides only the general rename answer, to show that CanRenameFolders follows it unless told
  // otherwise.
  struct NoRenames : tKZWindowsFolderTraverse {
    bool CanRename() override { return false; }
  } noRenames;
  EXPECT_FALSE(noRenames.CanRenameFolders());
  EXPECT_TRUE(traverser.CanRenameFolders());
  EXPECT_EQ(traverser.PathDelimiter(), u'\\');
  EXPECT_TRUE(traverser.SupportsFolders());
  FILETIME time;
  Int64 size = 0;
  EXPECT_FALSE(traverser.LastWrittenFileTime(time, size));
  // Linux keeps no short names, so there is no long name to find by one.
  tree.WriteFile("long name.txt");
  TSearchRecW record;
  ASSERT_EQ(traverser.FindFirst(tree.Path("long name.txt"), faAnyFile, record, {}), 0);
  // Filled beforehand, so the test can tell that a failed search empties it.
  WideString longName = u"stale";
  EXPECT_FALSE(traverser.LongNameOf(tree.Path(), record, longName));
  EXPECT_EQ(longName, u"");
  traverser.FindClose(record);
  int count = 0;
  EXPECT_TRUE(traverser.CreateFolder(tree.Path("made/deeper/file.txt"), count, true, false));
  // Counts "made" and "made/deeper". The last part of the path is taken as a file name and not
  // created.
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(tree.Exists("made/deeper"));
  EXPECT_FALSE(tree.Exists("made/deeper/file.txt"));
}

TEST_F(FolderTraverseTest, FileOperationsOfALocalSide) {
  tree.MakeFolder("empty");
  tree.MakeFolder("full");
  tree.WriteFile("full/inside.txt", "i");
  tree.WriteFile("gone.txt", "g");
  tree.WriteFile("timed.txt", "12345");
  tree.WriteFile("attributes.txt");
  FILETIME written;
  // The high half alone gives about 1.29e17 ticks of 100 ns, past the 1.16e17 at which Unix time
  // begins, so the file system can store it.
  written.dwHighDateTime = 30000000;
  // The failing folder case gets a size of its own, so it cannot disturb the one checked at the
  // end. Both cases share "found", whose later check therefore also covers the failed call.
  Int64 size = 0, folderSize = 0;
  FILETIME found;
  struct Case {
    const char* what;
    std::function<bool()> operation;
    bool succeeds;
    std::int32_t code;
  };
  // The order matters: the first case deletes gone.txt and a later one removes "empty", and the
  // cases after them rely on these being missing. The operations capture by reference and run in
  // the loop below, not while the table is built.
  const Case cases[] = {
      {"delete a file", [&] { return traverser.DeleteFile(tree.Path("gone.txt")); }, true, 0},
      {"delete a missing file", [&] { return traverser.DeleteFile(tree.Path("gone.txt")); }, false,
       win::ERROR_FILE_NOT_FOUND},
      {"remove a folder with files", [&] { return traverser.RemoveFolder(tree.Path("full")); },
       false, win::ERROR_DIR_NOT_EMPTY},
      {"remove an empty folder", [&] { return traverser.RemoveFolder(tree.Path("empty")); }, true,
       0},
      {"remove a missing folder", [&] { return traverser.RemoveFolder(tree.Path("empty")); }, false,
       win::ERROR_FILE_NOT_FOUND},
      {"set a time",
       [&] { return traverser.SetFileTime(tree.Path("timed.txt"), nullptr, nullptr, &written); },
       true, 0},
      {"set the time of a missing file",
       [&] { return traverser.SetFileTime(tree.Path("gone.txt"), nullptr, nullptr, &written); },
       false, win::ERROR_FILE_NOT_FOUND},
      {"size and time",
       [&] { return traverser.GetFileSizeAndTime(tree.Path("timed.txt"), size, found); }, true, 0},
      {"size and time of a folder",
       [&] { return traverser.GetFileSizeAndTime(tree.Path("full"), folderSize, found); }, false,
       win::ERROR_FILE_NOT_FOUND},
      {"set attributes",
       [&] {
         return traverser.SetFileAttributes(tree.Path("attributes.txt"),
                                            win::FILE_ATTRIBUTE_READONLY);
       },
       true, 0},
      {"set attributes of a missing file",
       [&] { return traverser.SetFileAttributes(tree.Path("gone.txt"), 0); }, false,
       win::ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // A value no case expects, so an operation that leaves the code untouched fails even when it
    // succeeds otherwise.
    traverser.ErrorCode = -1;
    EXPECT_EQ(c.operation(), c.succeeds) << c.what;
    EXPECT_EQ(traverser.ErrorCode, c.code) << c.what;
    if (!c.succeeds) {
      EXPECT_FALSE(traverser.ErrorText.empty()) << c.what;
    }
  }
  EXPECT_FALSE(tree.Exists("gone.txt"));
  EXPECT_FALSE(tree.Exists("empty"));
  EXPECT_TRUE(tree.Exists("full/inside.txt"));
  EXPECT_EQ(size, 5);
  EXPECT_EQ(found.Value(), written.Value());
  // The read-only attribute is kept on Linux as a missing write permission of the owner.
  EXPECT_EQ(std::filesystem::status(tree.Host("attributes.txt")).permissions() &
                std::filesystem::perms::owner_write,
            std::filesystem::perms::none);
  EXPECT_GT(traverser.GetFreeSpace(tree.Path()), 0);
  // Failure is -1, which keeps it apart from a full disk with 0 bytes free.
  EXPECT_EQ(traverser.GetFreeSpace(tree.Path("gone.txt/below")), -1);
  EXPECT_TRUE(traverser.HoldsLocalFiles());
}

TEST_F(FolderTraverseTest, ASideRefusesWhatItDoesNotOffer) {
  // Sends two calls back to the base interface, to test the answers of a side that implements
  // neither.
  struct Bare : tKZWindowsFolderTraverse {
    bool HoldsLocalFiles() override { return tKZFolderTraverse::HoldsLocalFiles(); }
    bool DeleteFile(const WideString& path) override { return tKZFolderTraverse::DeleteFile(path); }
  } side;
  EXPECT_FALSE(side.HoldsLocalFiles());
  tree.WriteFile("kept.txt");
  EXPECT_FALSE(side.DeleteFile(tree.Path("kept.txt")));
  EXPECT_EQ(side.ErrorCode, win::ERROR_NOT_SUPPORTED);
  EXPECT_EQ(side.ErrorText, "Deleting files is not supported on this side.");
  EXPECT_TRUE(tree.Exists("kept.txt"));
  TTransferArguments upload;
  upload.Source = tree.Path("kept.txt");
  // An upload is refused by an exception, where DeleteFile returns false and sets the code.
  // Reaching the line after the call means that nothing was thrown.
  try {
    side.PutFile(upload);
    ADD_FAILURE() << "an upload was taken";
  } catch (const ESideNotSupported& refused) {
    EXPECT_EQ(refused.Code(), win::ERROR_NOT_SUPPORTED);
    EXPECT_EQ(refused.Message(), u"Copying to is not supported on this side.");
  }
}

// Moves within a side, through the file system and by a side's own renames (a traverser that
// holds no local files): the same answers, and nothing over a file that is to stay.
TEST_F(FolderTraverseTest, MovesWithinASide) {
  // Denies holding local files while still working on the disk, so moves take the route of renames
  // and their outcome can be checked in the same way.
  struct Renaming : tKZWindowsFolderTraverse {
    bool HoldsLocalFiles() override { return false; }
  } renaming;
  // The casts give both pointers one type, without which the braced list could not be deduced.
  for (tKZFolderTraverse* side :
       {static_cast<tKZFolderTraverse*>(&traverser), static_cast<tKZFolderTraverse*>(&renaming)}) {
    SCOPED_TRACE(side->HoldsLocalFiles() ? "file system" : "renames");
    // A new tree for each side, because the first round moves the files the second one starts
    // from.
    test_support::TempTree files;
    files.WriteFile("a/one.txt", "1");
    files.WriteFile("a/two.txt", "2");
    files.WriteFile("b/taken.txt", "t");
    files.MakeFolder("c");
    struct Case {
      const char* from;
      const char* to;
      std::int32_t error;  // 0: moved
    } cases[] = {
        {"a/one.txt", "c/one.txt", 0},
        {"a/two.txt", "b/taken.txt", win::ERROR_ALREADY_EXISTS},
        {"a/missing.txt", "c/missing.txt", win::ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.to);
      const bool moved = side->MoveFile(files.Path(c.from), files.Path(c.to));
      // Folds the outcome into one number; the error code is read only after a failure.
      EXPECT_EQ(moved ? 0 : side->ErrorCode, c.error);
    }
    EXPECT_EQ(files.ReadFile("c/one.txt"), "1");
    EXPECT_EQ(files.ReadFile("a/two.txt"), "2");
    EXPECT_EQ(files.ReadFile("b/taken.txt"), "t");
    // The new folder is not made.
    EXPECT_FALSE(side->MoveFile(files.Path("a/two.txt"), files.Path("d/two.txt")));
    EXPECT_FALSE(files.Exists("d"));

    // The folders are made, and a file there, even a read-only one, is replaced.
    files.WriteFile("e/f/two.txt", "old");
    // Preparation, done through the plain traverser for both sides.
    ASSERT_TRUE(
        traverser.SetFileAttributes(files.Path("e/f/two.txt"), win::FILE_ATTRIBUTE_READONLY));
    int made = 0;
    const bool replaced =
        side->MoveReplacing(files.Path("a/two.txt"), files.Path("e/f/two.txt"), made);
    // A side's own renames replace nothing.
    EXPECT_EQ(replaced, side->MovesThroughFileSystem());
    EXPECT_EQ(files.ReadFile("e/f/two.txt"), replaced ? "2" : "old");
    // This file reached "c" through the first case above.
    EXPECT_TRUE(side->MoveReplacing(files.Path("c/one.txt"), files.Path("g/h/one.txt"), made));
    EXPECT_EQ(files.ReadFile("g/h/one.txt"), "1");
    // The folders "g" and "g/h"; "e/f" was there already and adds nothing.
    EXPECT_EQ(made, 2);
  }
}

}  // namespace
}  // namespace base
