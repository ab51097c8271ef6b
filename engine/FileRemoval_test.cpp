// Removing files: versions, the folder for deleted files, the trash, plain
// deletion, and that a file that cannot be moved away is never lost.
#include "engine/FileRemoval.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/WideFiles.h"
#include "platform/win/Text.h"
#include "testing/Environment.h"
#include "testing/RunLogCapture.h"
#include "testing/TempTree.h"

namespace engine {
namespace {

using test_support::RunLogCapture;
using test_support::ScopedEnvironment;
using test_support::TempTree;

// The counters of one or more requests. A request keeps only their addresses, so this object must
// outlive it, and counts add up when several deletions share one object.
struct Counters {
  int foldersCreated = 0;
  int renamed = 0;
  int deleted = 0;
};

// Builds a request for a file below "right", with Base ending in a backslash and the three counter
// pointers aimed at the caller's object. Everything else keeps its default, so a test that wants
// the trash has to set ToRecycleBin itself.
TFileRemoval::TDeleteRequest Request(const TempTree& tree, const std::string& relative,
                                     Counters& counters) {
  TFileRemoval::TDeleteRequest request;
  request.Path = tree.Path("right/" + relative);
  request.Base = tree.Path("right") + u"\\";
  request.FoldersCreated = &counters.foldersCreated;
  request.Renamed = &counters.renamed;
  request.Deleted = &counters.deleted;
  return request;
}

// A side that holds no local files and offers neither deletion nor moves.
class RefusingSide : public base::tKZWindowsFolderTraverse {
 public:
  bool HoldsLocalFiles() override { return false; }
  bool CanRename() override { return false; }
  // Calls the tKZFolderTraverse version by name, which skips whatever the Windows class in between
  // would do with the path.
  bool DeleteFile(const WideString& path) override { return tKZFolderTraverse::DeleteFile(path); }
};

TEST(DeleteFile, DeletesAReadOnlyFileAndLogsTheLineAndTheChangeList) {
  TempTree tree;
  tree.WriteFile("right/a/b.txt", "b");
  // An ASSERT, because the deletion below would prove nothing about read-only files if the
  // attribute had not been set.
  ASSERT_EQ(base::WideSetFileAttributes(tree.Path("right/a/b.txt"), base::faReadOnly), 0u);
  std::vector<WideString> changes;
  std::vector<Int64> codes;
  TRemovalOptions options;
  options.ChangeListing = true;
  TRemovalHooks hooks;
  // Both hooks append to vectors instead of keeping the last value, so the comparisons below also
  // notice an extra or a missing call.
  hooks.AddChangeListLine = [&](const WideString& line) { changes.push_back(line); };
  hooks.LogResultCode = [&](Int64 code) { codes.push_back(code); };
  TFileRemoval removal(options, hooks);
  Counters counters;
  RunLogCapture log(false);
  EXPECT_EQ(removal.DeleteFile(Request(tree, "a/b.txt", counters)), 0);
  EXPECT_FALSE(tree.Exists("right/a/b.txt"));
  EXPECT_EQ(counters.deleted, 1);
  // The line names the file as Linux does.
  const std::string line = "DELETE R " + tree.Host("right/a/b.txt");
  // Comparing the whole vector proves that one deletion adds exactly one line to the change list.
  EXPECT_EQ(changes, std::vector<WideString>{platform::win::Utf8ToWide(line)});
  EXPECT_EQ(codes, std::vector<Int64>{0});

  // A missing file is a failure, logged with its code.
  EXPECT_EQ(removal.DeleteFile(Request(tree, "a/b.txt", counters)), 2);
  // The first 0 is still there and 2, the Windows code for a file not found, follows it: each call
  // logs its own result, in order.
  EXPECT_EQ(codes, (std::vector<Int64>{0, 2}));
  EXPECT_NE(log.Text().find(line), std::string::npos);
}

TEST(DeleteFile, MovesIntoTheFolderForDeletedFilesKeepingThePath) {
  TempTree tree;
  tree.WriteFile("right/a/b.txt", "new");
  // A file of the same name already lies at the target, so the move has to replace it. The content
  // "new" is read back below to prove that.
  tree.WriteFile("deleted/a/b.txt", "older");
  tree.WriteFile("elsewhere/c.txt", "c");
  TRemovalOptions options;
  options.MoveDeletedFilesIntoFolder = true;
  // Folder and usable flag are held per side. Only the right side is filled in, which is the side
  // the files in these requests lie on.
  options.DeletedFilesFolder[kRightSide] = tree.Path("deleted");
  options.DeletedFilesFolderUsable[kRightSide] = true;
  TFileRemoval removal(options, {});
  Counters counters;
  EXPECT_EQ(removal.DeleteFile(Request(tree, "a/b.txt", counters)), 0);
  EXPECT_EQ(tree.ReadFile("deleted/a/b.txt"), "new");
  EXPECT_FALSE(tree.Exists("right/a/b.txt"));

  // Outside the base the whole path is kept, ":" made ".".
  auto outside = Request(tree, "", counters);
  // Only the path is replaced. Base still names "right", so the file lies outside it and cannot be
  // stored by a path relative to the base.
  outside.Path = tree.Path("elsewhere/c.txt");
  EXPECT_EQ(removal.DeleteFile(outside), 0);
  // The first two characters, drive letter and colon, are cut off and "C." stands in for them:
  // "C:\x\c.txt" is expected as "C.\x\c.txt" below the folder for deleted files.
  const WideString kept = tree.Path("deleted") + u"\\C." + tree.Path("elsewhere/c.txt").substr(2);
  EXPECT_TRUE(base::WideFileExists(kept)) << std::string(kept.begin(), kept.end());
  // Moving a file into the folder counts as a deletion, so the two moves give 2.
  EXPECT_EQ(counters.deleted, 2);
}

TEST(DeleteFile, AFileThatCannotBeMovedAwayStaysAndTheDeletionFails) {
  TempTree tree;
  // The trash is looked up below XDG_DATA_HOME. Pointing that into the temporary tree lets the
  // test block the trash and keeps it away from the user's own.
  ScopedEnvironment dataHome("XDG_DATA_HOME", tree.Host("data"));
  tree.WriteFile("right/b.txt", "keep");
  // The folder for deleted files cannot be made: a file stands in its place.
  tree.WriteFile("deleted", "in the way");
  TRemovalOptions intoFolder;
  intoFolder.MoveDeletedFilesIntoFolder = true;
  intoFolder.DeletedFilesFolder[kRightSide] = tree.Path("deleted");
  intoFolder.DeletedFilesFolderUsable[kRightSide] = true;
  // The trash cannot take it: its info folder is a file.
  tree.WriteFile("data/Trash/info", "in the way");
  TRemovalOptions toTrash;
  // Each pass has its own options and fresh counters. The first tries the blocked folder for
  // deleted files, the second the blocked trash.
  for (const TRemovalOptions& options : {intoFolder, toTrash}) {
    TFileRemoval removal(options, {});
    Counters counters;
    auto request = Request(tree, "b.txt", counters);
    // Set in both passes. With folder and trash both blocked, plain deletion would be the one way
    // left to get rid of the file, and the checks below show that it is not taken.
    request.ToRecycleBin = true;
    EXPECT_NE(removal.DeleteFile(request), 0);
    EXPECT_EQ(tree.ReadFile("right/b.txt"), "keep");
    EXPECT_EQ(counters.deleted, 0);
  }
}

TEST(DeleteFile, GoesToTheTrashAndTakesTheAppleDoubleCompanionQuietly) {
  TempTree tree;
  ScopedEnvironment dataHome("XDG_DATA_HOME", tree.Host("data"));
  tree.WriteFile("right/b.txt", "b");
  tree.WriteFile("right/._b.txt", "companion");
  TRemovalOptions options;
  options.AlternateDataStreams = true;
  // The companion's name is this prefix followed by the file's name, so "b.txt" takes "._b.txt"
  // along.
  options.AppleDoublePrefix = u"._";
  std::vector<WideString> changes;
  options.ChangeListing = true;
  TRemovalHooks hooks;
  hooks.AddChangeListLine = [&](const WideString& line) { changes.push_back(line); };
  TFileRemoval removal(options, hooks);
  Counters counters;
  auto request = Request(tree, "b.txt", counters);
  request.ToRecycleBin = true;
  EXPECT_EQ(removal.DeleteFile(request), 0);
  EXPECT_EQ(tree.ReadFile("data/Trash/files/b.txt"), "b");
  EXPECT_EQ(tree.ReadFile("data/Trash/files/._b.txt"), "companion");
  // Two files went to the trash but one line was written: the companion is moved without an entry
  // of its own.
  EXPECT_EQ(changes.size(), 1u);
}

// Runs the same three versions through both layouts, once beside the file and once in a folder
// "Old" inside the file's own folder. The expected names are the same, only the place differs.
TEST(KeepDestinationVersion, KeepsNumberedVersionsAndDropsTheOldest) {
  struct Case {
    const char* name;
    bool inFolder;
    const char* versions;
  } cases[] = {{"next to the file", false, "right/a/"},
               {"per-folder versions folder", true, "right/a/Old/"}};
  for (const auto& c : cases) {
    TempTree tree;
    TRemovalOptions options;
    options.KeepMultipleVersions = true;
    // Two numbered names for three versions, so the third call has to drop one.
    options.MaxNumberedNames = 2;
    options.VersionsInFolder = c.inFolder;
    options.VersionsFolderPerFolder = c.inFolder;
    options.VersionsFolder = u"Old";
    TFileRemoval removal(options, {});
    Counters counters;
    for (const char* content : {"one", "two", "three"}) {
      // The file is written anew in each pass because keeping a version moves it away. After
      // "one", version 1 is "one"; after "two", version 1 is "two" and version 2 is "one"; after
      // "three", "one" is dropped and the others move up a number.
      tree.WriteFile("right/a/f.txt", content);
      EXPECT_TRUE(removal.KeepDestinationVersion(tree.Path("right/a/f.txt"), tree.Path("right"),
                                                 &counters.foldersCreated, &counters.renamed, {},
                                                 true, kRightSide))
          << c.name;
    }
    const std::string versions = c.versions;
    EXPECT_EQ(tree.ReadFile(versions + "f.$1$.txt"), "three") << c.name;
    EXPECT_EQ(tree.ReadFile(versions + "f.$2$.txt"), "two") << c.name;
    EXPECT_FALSE(tree.Exists(versions + "f.$3$.txt")) << c.name;
    EXPECT_FALSE(tree.Exists("right/a/f.txt")) << c.name;
    // One rename for each of the three calls. Shifting the older versions to higher numbers is not
    // counted.
    EXPECT_EQ(counters.renamed, 3);
    // "Old" is made by the first call and found by the next two, so it counts once. Beside the
    // file no folder is needed.
    EXPECT_EQ(counters.foldersCreated, c.inFolder ? 1 : 0);
  }
}

TEST(KeepDestinationVersion, ADeletionWithVersionsKeepsTheFileAsVersionOne) {
  TempTree tree;
  tree.WriteFile("right/f.txt", "f");
  TRemovalOptions options;
  options.KeepMultipleVersions = true;
  options.VersionsInFolder = true;
  // In the tree layout the versions folder lies below the base, here "right/Versions", and not
  // inside each folder as in the test above.
  options.VersionsFolderTree = true;
  options.VersionsFolder = u"Versions";
  TFileRemoval removal(options, {});
  Counters counters;
  EXPECT_EQ(removal.DeleteFile(Request(tree, "f.txt", counters)), 0);
  EXPECT_EQ(tree.ReadFile("right/Versions/f.$1$.txt"), "f");
  // A deletion that keeps a version counts as a rename and not as a deletion, because the content
  // is still there.
  EXPECT_EQ(counters.renamed, 1);
  EXPECT_EQ(counters.deleted, 0);
}

TEST(KeepDestinationVersion, AVersionThatCannotBeMadeKeepsTheFile) {
  TempTree tree;
  tree.WriteFile("right/f.txt", "only copy");
  // Version 1's name is taken by a folder that is no version to delete.
  tree.WriteFile("right/f.$1$.txt/inside", "x");
  TRemovalOptions options;
  options.KeepMultipleVersions = true;
  // With a single numbered name there is no second slot that whatever holds version 1's name could
  // be shifted to.
  options.MaxNumberedNames = 1;
  TFileRemoval removal(options, {});
  Counters counters;
  // The failure has to reach the caller as a code other than 0. Falling back to plain deletion
  // here would destroy the only copy.
  EXPECT_NE(removal.DeleteFile(Request(tree, "f.txt", counters)), 0);
  EXPECT_EQ(tree.ReadFile("right/f.txt"), "only copy");
  EXPECT_EQ(counters.deleted, 0);
}

TEST(RemoveFolder, RemovesAnEmptyFolderAndMirrorsIt) {
  TempTree tree;
  tree.MakeFolder("right/a/b");
  tree.WriteFile("right/full/x.txt");
  TRemovalOptions options;
  // The folder's path relative to its side's base decides where it is mirrored: "right/a/b"
  // becomes "deleted/a/b".
  options.RightBase = tree.Path("right");
  options.LeftBase = tree.Path("left");
  options.MoveDeletedFilesIntoFolder = true;
  options.DeletedFilesFolder[kRightSide] = tree.Path("deleted");
  options.DeletedFilesFolderUsable[kRightSide] = true;
  TFileRemoval removal(options, {});
  // An empty text means success; a failure gives back a text that is not empty.
  EXPECT_EQ(removal.RemoveFolder(tree.Path("right/a/b"), kRightSide), u"");
  EXPECT_FALSE(tree.Exists("right/a/b"));
  EXPECT_TRUE(tree.Exists("deleted/a/b"));
  // A folder that still holds a file is refused even though a folder for deleted files is set up,
  // and its content stays where it is.
  EXPECT_NE(removal.RemoveFolder(tree.Path("right/full"), kRightSide), u"");
  EXPECT_TRUE(tree.Exists("right/full/x.txt"));
}

// The first row fails on the limit alone, 99 instead of 100. The second has the limit but neither
// the setting nor the folders. Rows three and four supply one of these each and pass. The last has
// limit and setting but a left side without local files, and is refused.
TEST(UnattendedDeleteAllAllowed, NeedsTheFullLimitAndEitherTheSettingOrBothFolders) {
  struct Case {
    int limit;
    bool setting;
    bool folders;
    bool localLeft;
    bool allowed;
  } cases[] = {{99, true, true, true, false},
               {100, false, false, true, false},
               {100, true, false, true, true},
               {100, false, true, true, true},
               {100, true, false, false, false}};
  for (const auto& c : cases) {
    TRemovalOptions options;
    options.DeletePercentLimit = c.limit;
    options.UnattendedDeleteAllSetting = c.setting;
    options.MoveDeletedFilesIntoFolder = c.folders;
    options.DeletedFilesFolderUsable[0] = options.DeletedFilesFolderUsable[1] = c.folders;
    RefusingSide remote;
    TRemovalHooks hooks;
    // A side without a hook counts as local, so the traverser is set only for the row that needs a
    // remote left side.
    if (!c.localLeft) hooks.Sides[kLeftSide] = &remote;
    EXPECT_EQ(TFileRemoval(options, hooks).UnattendedDeleteAllAllowed(), c.allowed) << c.limit;
  }
}

TEST(CleanUpOlderVersions, DeletesTheOldestZipNamesBeyondTheKeptNumber) {
  TempTree tree;
  std::vector<WideString> names;
  // The names are out of date order on purpose: the oldest is second in the list, so taking the
  // first or last entry would delete the wrong file.
  for (const char* name : {"r.zip.d20100103-t000000.zip", "r.zip.d20100101-t000000.zip",
                           "r.zip.d20100104-t000000.zip", "r.zip.d20100102-t000000.zip"}) {
    tree.WriteFile(std::string("right/") + name);
    // Widens character by character, which is correct only because these names are plain ASCII.
    names.emplace_back(name, name + std::char_traits<char>::length(name));
  }
  TFileRemoval removal({}, {});
  TFileRemoval::TCleanUpRequest request;
  // Of four names one goes and three stay: the one DestinationPath names, dated the 4th, and the
  // two next older, dated the 3rd and 2nd.
  request.Keep = 2;
  request.OlderNames = &names;
  request.EntryName = u"r.zip";
  request.DestinationFolder = tree.Path("right");
  request.DestinationPath = tree.Path("right/r.zip.d20100104-t000000.zip");
  request.RightBase = tree.Path("right");
  EXPECT_EQ(removal.CleanUpOlderVersions(request), 1);
  EXPECT_FALSE(tree.Exists("right/r.zip.d20100101-t000000.zip"));
  EXPECT_TRUE(tree.Exists("right/r.zip.d20100102-t000000.zip"));
  // The caller's list is changed too: the name of the deleted file is taken out, so the list still
  // matches the folder.
  EXPECT_EQ(names.size(), 3u);
}

TEST(DeleteFile, ASideThatRefusesKeepsItsFileAndTheDeletionFails) {
  enum Way { kPlain, kVersions, kDeletedFilesFolder, kRecycleBin };
  for (const Way way : {kPlain, kVersions, kDeletedFilesFolder, kRecycleBin}) {
    SCOPED_TRACE(way);
    TempTree tree;
    tree.WriteFile("right/a.txt", "a");
    TRemovalOptions options;
    // Each pass switches on one way of removal at most. The folder for deleted files is filled in
    // every time but matters only when its own option is on.
    options.KeepMultipleVersions = way == kVersions;
    options.MoveDeletedFilesIntoFolder = way == kDeletedFilesFolder;
    options.DeletedFilesFolder[kRightSide] = tree.Path("deleted");
    options.DeletedFilesFolderUsable[kRightSide] = true;
    // The hooks hold just a pointer to this object, so it is declared before them and before the
    // removal that uses it.
    RefusingSide side;
    TRemovalHooks hooks;
    hooks.Sides[kRightSide] = &side;
    TFileRemoval removal(options, hooks);
    Counters counters;
    TFileRemoval::TDeleteRequest request = Request(tree, "a.txt", counters);
    request.ToRecycleBin = way == kRecycleBin;

    // 50: not supported.
    EXPECT_EQ(removal.DeleteFile(request), 50);
    EXPECT_EQ(tree.ReadFile("right/a.txt"), "a");
    EXPECT_EQ(counters.deleted, 0);
    // The refusal leaves no trace: not even an empty folder for deleted files is created.
    EXPECT_FALSE(tree.Exists("deleted"));
  }
}

}  // namespace
}  // namespace engine
