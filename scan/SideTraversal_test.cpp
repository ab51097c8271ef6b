/*
 * Runs the traversal over two real scratch folders and checks which action it decides for each
 * listed path. The fixture writes the files, seeds a change database where a scenario needs one,
 * launches the list-building worker and waits for it; the results are then read from the shared
 * profile's FileList and counters. Order matters: files present when the database is seeded count
 * as known, and edits made afterwards count as changes. The list has to be emptied before a second
 * run in the same test. A derived fixture repeats runs part by part, handing the end position of
 * one part to the next.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/RetryPause.h"
#include "base/SystemUtils.h"
#include "base/UndoJournal.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/FileHandles.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "scan/ListBuilding.h"
#include "scan/SideReadAhead.h"
#include "scan/SyncSimpleMemDatabase.h"
#include "testing/Environment.h"
#include "testing/SyncProfilePrepTesting.h"
#include "testing/TempTree.h"

namespace scan {

namespace {

using platform::forms::MainLoop;
using platform::forms::MainLoopScope;
using platform::forms::VirtualClock;
using platform::win::WideToUtf8;
using testing::RecordingHost;
using testing::TestProfile;

// Two real sides in a scratch folder and a profile over them.
class TraversalTest : public ::testing::Test {
 protected:
  // Both copy directions start enabled, so a one-way scenario has to switch one off. The base
  // texts are the UTF-8 form of the same paths that BaseLevel passes in wide form, and the two
  // must stay in step.
  TraversalTest() {
    tree_.MakeFolder("L");
    tree_.MakeFolder("R");
    profile_.CopyLeftToRight = profile_.CopyRightToLeft = true;
    profile_.LeftTraverser = std::make_unique<base::tKZWindowsFolderTraverse>();
    profile_.RightTraverser = std::make_unique<base::tKZWindowsFolderTraverse>();
    profile_.LeftBaseText = WideToUtf8(tree_.TempTree::Path("L"));
    profile_.RightBaseText = WideToUtf8(tree_.TempTree::Path("R"));
  }

  // A file with the folders it needs.
  void Write(const std::string& relative, const std::string& content) {
    // Parent folders are created first because the tests also use this for nested paths such as
    // "L/only-left/inner.txt".
    std::filesystem::create_directories(std::filesystem::path(tree_.Host(relative)).parent_path());
    tree_.WriteFile(relative, content);
  }
  // The same file on both sides, with the same time.
  void Both(const std::string& relative, const std::string& content = "same") {
    Write("L/" + relative, content);
    Write("R/" + relative, content);
    // The two writes happen at different moments, so the left time is copied onto the right file.
    // Without it a pair meant to be equal could differ in time.
    std::filesystem::last_write_time(tree_.Host("R/" + relative),
                                     std::filesystem::last_write_time(tree_.Host("L/" + relative)));
  }
  // Makes a side's file newer by an amount no tolerance accepts.
  void Touch(const std::string& relative, int minutes = 7) {
    // The minutes are added to the file's present time, so this has to follow the last write to
    // the file, which would set a new time. Two touches of one file add up.
    const auto path = tree_.Host(relative);
    std::filesystem::last_write_time(
        path, std::filesystem::last_write_time(path) + std::chrono::minutes(minutes));
  }

  // Built anew and returned by value, so a test can replace one base, as the share test does,
  // without affecting the profile.
  tSyncProfilePrep::TTraverseLevel BaseLevel() const {
    tSyncProfilePrep::TTraverseLevel level;
    level.LeftBase = tree_.TempTree::Path("L");
    level.RightBase = tree_.TempTree::Path("R");
    level.LeftBaseText = profile_.LeftBaseText;
    level.RightBaseText = profile_.RightBaseText;
    return level;
  }

  // Lists both sides on a worker and answers relative path -> action.
  std::map<std::string, int> Build() {
    // The worker receives the addresses of these two locals, so the wait has to come before they
    // leave scope. An exception raised by the listing surfaces from this method too, which the
    // failure tests depend on.
    bool skipped = false, hasFiles = false;
    auto thread = TTraverseThread::Launch(profile_, BaseLevel(), &skipped, &hasFiles);
    WaitForTraverseThread(profile_, thread);
    // Keys begin with a backslash, for example "\same.txt". A path listed twice would collapse
    // into one key, so tests about order or repetition read FileList itself.
    std::map<std::string, int> actions;
    for (const auto& entry : profile_.FileList)
      actions[WideToUtf8(entry->GetRelativePath(true))] = entry->Action;
    return actions;
  }

  // The database as it stands after a run that left both sides alike.
  void SeedDatabaseFromLeft() {
    // Records only what is in the left folder at the time of the call. Call it after the pairs are
    // made and before the edits; a file added later has no record and counts as new.
    auto database = std::make_unique<tSyncSimpleMemDatabase>();
    database->Open(tree_.TempTree::Path("Profile.syncdb"), false);
    database->LeftVolIdx = 1;
    database->RightVolIdx = 2;
    for (const auto& item : std::filesystem::recursive_directory_iterator(tree_.Host("L"))) {
      const std::string relative =
          std::filesystem::relative(item.path(), tree_.Host("L")).generic_string();
      TDatabaseEntry entry;
      // The leading backslash guarantees that the search for the last separator succeeds.
      // "sub/big.bin" becomes "\sub\big.bin" and splits into folder "\sub" and name "big.bin";
      // "a.txt" gives an empty folder and name "a.txt".
      const WideString path = u"\\" + platform::win::Utf8ToWide(relative);
      std::u16string windowsPath = path;
      std::replace(windowsPath.begin(), windowsPath.end(), u'/', u'\\');
      const auto slash = windowsPath.rfind(u'\\');
      entry.Folder = windowsPath.substr(0, slash);
      entry.Name = windowsPath.substr(slash + 1);
      // A size of -2 marks a folder here. It is stored as size 0 with the Folder flag set, so the
      // marker never reaches the database as a length.
      const auto info = base::GetFileSizeAndTime(tree_.TempTree::Path("L/" + relative));
      // Both sides get the left file's size and time. That is true of the right side only because
      // the pairs were written with equal content and time.
      for (TDatabaseEntrySide* side : {&entry.Left, &entry.Right}) {
        side->Found = true;
        side->Folder = info.size == -2;
        side->FileSize = info.size == -2 ? 0 : info.size;
        side->FileTime = info.lastWrite;
      }
      database->WriteEntry(entry, true, 0, false);
    }
    // The profile takes ownership only after every entry is written; the flag then makes the
    // following builds consult the records.
    profile_.Database = std::move(database);
    profile_.UseQuellin = true;
  }

  // Declaration order carries dependencies: the loop needs the clock, the scope needs the loop and
  // the profile needs the host. Destruction runs backwards, so the profile is gone before the
  // host, the loop and the scratch folder.
  test_support::ScratchRegistry registry_;
  test_support::ScopedTimeZone zone_{"UTC"};
  test_support::ScratchFolder tree_;
  VirtualClock clock_{45292.5};
  MainLoop loop_{clock_};
  MainLoopScope scope_{loop_};
  // Replaces the pause between retries with a function that returns at once, so retries cost no
  // waiting time.
  base::ScopedRetryPause noPause_{[](int) {}};
  RecordingHost host_;
  TestProfile profile_{host_};
};

// One tree holds an equal pair, a newer left file, items on one side only, a masked file, a work
// file and nested folders, so the decisions are checked side by side in a single listing.
TEST_F(TraversalTest, BothTreesGiveTheDecidedListWithFoldersBeforeTheirContents) {
  Both("same.txt");
  Both("changed.txt");
  Touch("L/changed.txt");
  Write("L/only-left/inner.txt", "x");
  tree_.WriteFile("R/only-right.txt", "y");
  tree_.WriteFile("L/skip.tmp", "masked out");
  tree_.WriteFile("L/big.bin.$vrldpartial$", "work file");
  Both("shared/deep/file.txt");
  profile_.ExcludeMasks = u"*.tmp";
  // The mask text takes effect through the lists built from it, so this call has to follow the
  // assignment and precede the build.
  profile_.BuildMaskLists();

  const auto actions = Build();
  EXPECT_EQ(actions.at("\\same.txt"), cmNot);
  EXPECT_EQ(actions.at("\\changed.txt"), cmLeftToRight);
  EXPECT_EQ(actions.at("\\only-left"), cmLeftToRight);
  EXPECT_EQ(actions.at("\\only-left\\inner.txt"), cmLeftToRight);
  EXPECT_EQ(actions.at("\\only-right.txt"), cmRightToLeft);
  // The work file stays in the list with no action, although it exists on the left only. The
  // masked file below is treated differently: it is absent from the list and shows up only in the
  // skipped count.
  EXPECT_EQ(actions.at("\\big.bin.$vrldpartial$"), cmNot);
  EXPECT_EQ(actions.at("\\shared\\deep\\file.txt"), cmNot);
  EXPECT_FALSE(actions.contains("\\skip.tmp"));
  EXPECT_EQ(profile_.LeftSkippedFiles, 1);

  // Index of each path in the list. A folder must come before its contents, but entries of
  // different folders may lie between them, so only relative positions are compared.
  std::map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < profile_.FileList.size(); ++i)
    position[WideToUtf8(profile_.FileList[i]->GetRelativePath(true))] = i;
  EXPECT_LT(position.at("\\shared"), position.at("\\shared\\deep"));
  EXPECT_LT(position.at("\\shared\\deep"), position.at("\\shared\\deep\\file.txt"));
  EXPECT_LT(position.at("\\only-left"), position.at("\\only-left\\inner.txt"));
  // The counter kept during the build has to agree with the real length of the list.
  EXPECT_EQ(profile_.EntryCount, int(profile_.FileList.size()));
}

// "A.txt" and "a.txt" are two files on a Linux side. A pair is only ever two
// items of the very same name, so the right "a.txt" is compared with the left
// "a.txt" alone and "A.txt" is a file of its own that goes across as itself.
TEST_F(TraversalTest, NamesThatDifferOnlyInCaseAreNeverMatched) {
  Both("a.txt", "lower");
  tree_.WriteFile("L/A.txt", "UPPER, and longer");
  // An hour newer than the lower-case file, so matching it with the right "a.txt" by mistake would
  // show as an update rather than pass unnoticed.
  Touch("L/A.txt", 60);

  const auto actions = Build();
  EXPECT_EQ(actions.at("\\a.txt"), cmNot);
  EXPECT_EQ(actions.at("\\A.txt"), cmLeftToRight);
  for (const auto& entry : profile_.FileList) {
    EXPECT_NE(entry->Action, cmDelete);
    // The sizes prove which file each entry took its data from: "lower" has 5 bytes and "UPPER,
    // and longer" has 17.
    EXPECT_EQ(entry->LeftSize, entry->GetName(false) == u"a.txt" ? 5 : 17);
  }

  // Emptied so that the checks below see the second run alone.
  profile_.FileList.clear();
  profile_.CopyLeftToRight = false;  // right to left: nothing may touch the left "A.txt"
  const auto back = Build();
  EXPECT_EQ(back.at("\\a.txt"), cmNot);
  EXPECT_EQ(back.at("\\A.txt"), cmLeftToRight) << "a one-sided preset, kept as it is listed";
}

// Without records an unattended run leaves equal pairs out of the list, while a conflict has to
// remain visible.
TEST_F(TraversalTest, UnattendedRunsWithoutDatabaseDropUnchangedPairsButKeepConflicts) {
  profile_.Unattended = true;
  Both("same.txt");
  Both("conflict.txt", "four");
  tree_.WriteFile("R/conflict.txt", "eight!!!");
  // With equal times and sizes of 4 and 8 bytes, the files differ but neither is newer, so no
  // direction can be chosen and the result is a conflict.
  std::filesystem::last_write_time(tree_.Host("R/conflict.txt"),
                                   std::filesystem::last_write_time(tree_.Host("L/conflict.txt")));
  Both("folder/inside.txt");

  const auto actions = Build();
  EXPECT_FALSE(actions.contains("\\same.txt"));
  EXPECT_FALSE(actions.contains("\\folder\\inside.txt"));
  EXPECT_EQ(actions.at("\\conflict.txt"), cmConflict);
  EXPECT_TRUE(actions.contains("\\folder")) << "folders are kept to be entered";
}

// Each file name states its history. The expected action follows from comparing each side with the
// seeded record, not just the two sides with each other: a file missing on the right is a deletion
// if the left still matches its record, and a copy to the right if the left has changed since.
TEST_F(TraversalTest, ChangeTrackingTellsDeletionsFromNewFilesAndConflicts) {
  Both("deleted-right.txt");
  Both("deleted-right-changed-left.txt");
  Both("changed-both.txt");
  Both("changed-left.txt");
  Both("unchanged.txt");
  Both("changed-right-same-time.txt");
  SeedDatabaseFromLeft();
  // Written after seeding, so it has no record. Being the same on both sides, it needs no action.
  Both("new-on-both.txt", "same new");
  std::filesystem::remove(tree_.Host("R/deleted-right.txt"));
  std::filesystem::remove(tree_.Host("R/deleted-right-changed-left.txt"));
  Touch("L/deleted-right-changed-left.txt");
  tree_.WriteFile("L/changed-both.txt", "left change");
  tree_.WriteFile("R/changed-both.txt", "right change, longer");
  // The right file ends up about six minutes newer. By time alone it would win, but both sides
  // differ from the record, so a conflict is expected.
  Touch("L/changed-both.txt", 3);
  Touch("R/changed-both.txt", 9);
  Touch("L/changed-left.txt");
  // Changed within the time tolerance: only the size and the database tell the newer side.
  tree_.WriteFile("R/changed-right-same-time.txt", "a longer change on the right");
  // The right file now has 28 bytes against 4 on the left, at the same time. The left still
  // matches its record and the right does not, which makes the right the changed side.
  std::filesystem::last_write_time(
      tree_.Host("R/changed-right-same-time.txt"),
      std::filesystem::last_write_time(tree_.Host("L/changed-right-same-time.txt")));
  // In this mode a detected deletion becomes cmDelete; with 0, as in the withheld-deletions test,
  // the pair is left alone.
  profile_.QuellinMode = 1;

  const auto actions = Build();
  EXPECT_EQ(actions.at("\\deleted-right.txt"), cmDelete);
  EXPECT_EQ(actions.at("\\deleted-right-changed-left.txt"), cmLeftToRight);
  EXPECT_EQ(actions.at("\\changed-both.txt"), cmConflict);
  EXPECT_EQ(actions.at("\\changed-left.txt"), cmLeftToRight);
  EXPECT_EQ(actions.at("\\changed-right-same-time.txt"), cmRightToLeft);
  EXPECT_EQ(actions.at("\\unchanged.txt"), cmNot);
  EXPECT_EQ(actions.at("\\new-on-both.txt"), cmNot);
  EXPECT_EQ(profile_.DatabaseDecisionCount, 1);
  for (const auto& entry : profile_.FileList) {
    if (entry->GetName(false) != u"changed-both.txt") continue;
    // The conflict text is carried in the entry's move target, and it opens with the state
    // recorded for the left side.
    EXPECT_TRUE(WideToUtf8(entry->GetMoveTarget())
                    .starts_with("File changed on both sides since last synchronization:\r\n\r\n"
                                 "Originally L: "));
    EXPECT_TRUE(entry->LeftModified && entry->RightModified);
  }
  EXPECT_TRUE(tree_.Exists("L/deleted-right.txt")) << "the scan only decides";
}

// A file absent from the records but present on both sides has no known earlier state. With the
// conflict option on, a difference is reported as a conflict instead of being settled by the newer
// time; identical files still need nothing.
TEST_F(TraversalTest, FilesNewOnBothSidesConflictOnlyWhenTheyDiffer) {
  Both("known.txt");
  SeedDatabaseFromLeft();
  Both("new-same.txt");
  Both("new-different.txt", "left");
  // Only the right copy is rewritten, giving 10 bytes against 4.
  tree_.WriteFile("R/new-different.txt", "right side");
  profile_.QuellinNewOnBothConflict = true;

  const auto actions = Build();
  EXPECT_EQ(actions.at("\\new-same.txt"), cmNot);
  EXPECT_EQ(actions.at("\\new-different.txt"), cmConflict);
  EXPECT_EQ(profile_.LeftConflictCount, 1);
  for (const auto& entry : profile_.FileList) {
    if (entry->Action != cmConflict) continue;
    EXPECT_NE(WideToUtf8(entry->GetMoveTarget())
                  .find("The file is new on both sides but has a different size and/or timestamp."),
              std::string::npos);
  }
  EXPECT_EQ(profile_.DatabaseDecisionCount, 2);
}

// One file is deleted on each side, so each of the two counters must reach exactly 1. The entries
// remain in the list with cmNot and carry a flag, which is how a withheld deletion can be told
// from an unchanged pair.
TEST_F(TraversalTest, WithheldDeletionsAreCountedAndLeaveThePairAlone) {
  Both("deleted-right.txt");
  Both("deleted-left.txt");
  SeedDatabaseFromLeft();
  std::filesystem::remove(tree_.Host("R/deleted-right.txt"));
  std::filesystem::remove(tree_.Host("L/deleted-left.txt"));
  profile_.QuellinMode = 0;

  const auto actions = Build();
  EXPECT_EQ(actions.at("\\deleted-right.txt"), cmNot);
  EXPECT_EQ(actions.at("\\deleted-left.txt"), cmNot);
  EXPECT_EQ(profile_.LeftDeletionsWithheld, 1);
  EXPECT_EQ(profile_.RightDeletionsWithheld, 1);
  for (const auto& entry : profile_.FileList)
    EXPECT_TRUE(entry->ItemFlags & DeletionWithheld) << WideToUtf8(entry->GetName(false));
}

// The same missing right file gives two results. When only left to right is allowed, it is copied
// to the right again; when only right to left is allowed, the right side leads and the left copy
// is marked for deletion.
TEST_F(TraversalTest, ADeletionOnTheSourceIsNotCarriedToTheDestinationOfAOneWayProfile) {
  Both("deleted-right.txt");
  SeedDatabaseFromLeft();
  std::filesystem::remove(tree_.Host("R/deleted-right.txt"));
  profile_.QuellinMode = 1;
  profile_.CopyRightToLeft = false;
  EXPECT_EQ(Build().at("\\deleted-right.txt"), cmLeftToRight);

  // The first listing is dropped before the directions are swapped, so the lookup below can find
  // only the entry of the second run.
  profile_.FileList.clear();
  profile_.CopyRightToLeft = true;
  profile_.CopyLeftToRight = false;
  EXPECT_EQ(Build().at("\\deleted-right.txt"), cmDelete);
}

// The error arises on the worker but has to be thrown again in the thread that waits. Otherwise a
// missing right folder would look like an empty one, and its files like deletions.
TEST_F(TraversalTest, AFailedBaseListingReachesTheWaitingThread) {
  Both("file.txt");
  std::filesystem::remove_all(tree_.Host("R"));
  std::vector<AnsiString> log;
  // Collects trace lines while in scope, so the worker's log of the failure can be checked as well
  // as the exception.
  ScopedTraceBuffer logging(log);
  try {
    Build();
    FAIL() << "a side that cannot be listed is no empty side";
  } catch (const EPrepException& error) {
    EXPECT_TRUE(WideToUtf8(error.Message()).starts_with("EPrepException: The folder "))
        << WideToUtf8(error.Message());
  }
  // An assertion that ends the test, because the next lines read the first element.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("Traverse Exception EPrepException: The folder ")) << log[0];
  EXPECT_NE(log[0].find(", Checkpoints: "), std::string::npos) << log[0];
}

// A file whose update in place a killed run left half-written gets its old content, size and
// time back before the listing takes them: it is not taken for a change of the right side.
TEST_F(TraversalTest, AHalfWrittenUpdateIsRolledBackBeforeTheFileIsCompared) {
  const std::string old(3000, 'o');
  Both("sub/big.bin", old);
  SeedDatabaseFromLeft();
  const WideString path = tree_.TempTree::Path("R/sub/big.bin");
  {
    // The inner block closes the file handle and the journal before the listing starts. What
    // remains is the state of an interrupted update: changed bytes and a journal next to the file.
    platform::win::FileHandle file =
        platform::win::CreateFileW(path, platform::win::GENERIC_READ | platform::win::GENERIC_WRITE,
                                   platform::win::FILE_SHARE_READ, platform::win::OPEN_EXISTING, 0);
    base::TUndoJournal journal(path);
    const std::string now(2500, 'n');
    // Old bytes have to be saved before they are overwritten. The range covers 1000 to 3499 of a
    // 3000-byte file, so the write replaces 2000 bytes and adds 500; undoing it must restore the
    // length as well as the content.
    ASSERT_TRUE(journal.SaveOldBytes(file, 1000, Int64(now.size())));
    ASSERT_TRUE(platform::win::WriteFileAt(file, now.data(), DWORD(now.size()), 1000));
    journal.Close();
  }
  // Moves the time too. Unless size and time are restored first, the comparison with the record
  // would report a change on the right.
  Touch("R/sub/big.bin");

  const auto actions = Build();
  EXPECT_EQ(actions.at("\\sub\\big.bin"), cmNot);
  // The journal must neither appear as an item of its own nor remain on disk once its content has
  // been put back.
  EXPECT_FALSE(actions.contains("\\sub\\big.bin.$vrldundo$"));
  EXPECT_EQ(tree_.ReadFile("R/sub/big.bin"), old);
  EXPECT_FALSE(tree_.Exists("R/sub/big.bin.$vrldundo$"));
}

TEST_F(TraversalTest, AFileThatAnotherRunUpdatesInPlaceStopsTheListing) {
  Both("big.bin", std::string(3000, 'o'));
  const WideString path = tree_.TempTree::Path("R/big.bin");
  // Unlike in the rollback test, the handle and the journal stay open during the build. The
  // rollback cannot go ahead, and the listing has to stop with an error.
  platform::win::FileHandle file =
      platform::win::CreateFileW(path, platform::win::GENERIC_READ | platform::win::GENERIC_WRITE,
                                 platform::win::FILE_SHARE_READ, platform::win::OPEN_EXISTING, 0);
  base::TUndoJournal journal(path);
  ASSERT_TRUE(journal.SaveOldBytes(file, 0, 1000));
  try {
    Build();
    FAIL() << "a file being written is never compared";
  } catch (const EPrepException& error) {
    EXPECT_NE(WideToUtf8(error.Message()).find("was left half-updated by an interrupted run"),
              std::string::npos)
        << WideToUtf8(error.Message());
  }
  // Ends the update in progress only after the build, since the open journal is what the build has
  // to run into.
  EXPECT_TRUE(journal.Discard());
}

// An include item names a file deep in the tree, given without a leading backslash. Its parent
// folders are added ahead of it, each exactly once and from the top down.
TEST_F(TraversalTest, IncludeItemsGetTheirFoldersFirst) {
  Both("a/b/file.txt");
  profile_.IncludeItems = {u"a\\b\\file.txt"};
  profile_.IncludeSubfolders = false;  // the walk alone would not reach it
  Build();
  std::vector<std::string> paths;
  for (const auto& entry : profile_.FileList)
    paths.push_back(WideToUtf8(entry->GetRelativePath(true)));
  const std::vector<std::string> expected = {"\\a", "\\a\\b", "\\a\\b\\file.txt"};
  EXPECT_EQ(paths, expected);
  EXPECT_EQ(profile_.FileList.back()->Action, cmNot);
}

TEST_F(TraversalTest, AStopEndsTheListingWithSomethingSkipped) {
  for (int i = 0; i < 50; ++i) Both("many/" + std::to_string(i));
  // Set before the launch, so the worker finds the request from the start. The skipped flag is
  // what separates this empty list from that of two empty sides, and it is why the thread is
  // launched here directly instead of through Build.
  profile_.CancelRequest = 1;
  bool skipped = false, hasFiles = false;
  auto thread = TTraverseThread::Launch(profile_, BaseLevel(), &skipped, &hasFiles);
  WaitForTraverseThread(profile_, thread);
  EXPECT_TRUE(skipped);
  EXPECT_TRUE(profile_.FileList.empty());
}

// Folders of both sides are read ahead on other threads while the list-building thread
// works; the list must be the one a listing of each folder in turn gives. A traverser
// of a class of its own is never read ahead, which gives the list to compare with.
TEST_F(TraversalTest, FoldersReadAheadGiveTheListOfFoldersListedInTurn) {
  // Twelve folders give the read-ahead several to work on at once. Each mixes equal files, a
  // changed file, a left-only file and a right-only subfolder, so a result assigned to the wrong
  // folder or side would alter the list.
  for (int folder = 0; folder < 12; ++folder) {
    const std::string name = "f" + std::to_string(folder);
    for (int file = 0; file < 5; ++file) Both(name + "/sub/" + std::to_string(file) + ".txt");
    Write("L/" + name + "/left-" + std::to_string(folder), "left");
    Write("R/" + name + "/deeper/right-only/r.txt", "right");
    Both(name + "/changed.txt");
    Touch("L/" + name + "/changed.txt");
  }
  // More entries than are read ahead: the rest of the listing is read as it comes.
  for (std::size_t file = 0; file < TSideReadAhead::kMaxEntries + 3; ++file)
    tree_.WriteFile("R/f5/sub/" + std::to_string(file) + ".big", "b");
  // The same name is a folder on the left and a file on the right, so reading ahead must also cope
  // with a subfolder that exists on one side only.
  Write("L/file-not-folder/x.txt", "a folder here");
  tree_.WriteFile("R/file-not-folder", "a file there");

  // Turns each entry into a line with path, action, sizes, times and attributes. Lines keep list
  // order, so comparing two results also compares the order.
  const auto listed = [&] {
    std::vector<std::string> lines;
    for (const auto& entry : profile_.FileList)
      lines.push_back(
          WideToUtf8(entry->GetRelativePath(true)) + " " + std::to_string(entry->Action) + " " +
          std::to_string(entry->LeftSize) + " " + std::to_string(entry->RightSize) + " " +
          std::to_string(entry->LeftTime.Value()) + " " + std::to_string(entry->RightTime.Value()) +
          " " + std::to_string(entry->LeftAttributes) + " " +
          std::to_string(entry->RightAttributes));
    return lines;
  };
  Build();
  const auto readAhead = listed();

  struct InTurn : base::tKZWindowsFolderTraverse {};
  profile_.FileList.clear();
  // The counter is reset along with the list, so the second run starts from the same state as the
  // first.
  profile_.EntryCount = 0;
  profile_.LeftTraverser = std::make_unique<InTurn>();
  profile_.RightTraverser = std::make_unique<InTurn>();
  Build();
  EXPECT_EQ(readAhead, listed());
  // Confirms that the tree really exceeds the read-ahead limit; otherwise the branch for longer
  // listings might go unexercised.
  EXPECT_GT(readAhead.size(), TSideReadAhead::kMaxEntries);
  EXPECT_EQ(profile_.SideReadAhead, nullptr) << "the threads end with the traversal";
}

// With shares synchronised the shares of the computers that hold the bases join the base
// level: a share on one side only, and a share both sides list, which pair by name.
TEST_F(TraversalTest, TheSharesOfTheBaseComputersArePairedByName) {
  Write("L/pub/file.txt", "x");
  tree_.MakeFolder("nas");
  const WideString local = u"\\\\" + base::ComputerName();
  // Maps share names to scratch folders. The table outlives this test unless it is emptied, which
  // the guard object below does even when a failed assertion leaves the test early.
  platform::win::SetDriveTable({{u"C:", "/"},
                                {local + u"\\Pub", tree_.Host("L/pub")},
                                {u"\\\\nas\\backup", tree_.Host("nas")}});
  struct ForgetDrives {
    ~ForgetDrives() { platform::win::SetDriveTable({}); }
  } forget;
  profile_.ShareOptions = 0x02;
  // Runs the traversal with a chosen right base and keeps only the entries that have bit 13 set,
  // here the shares. The value records which sides hold the share and the action decided.
  const auto shares = [&](const WideString& rightBase) {
    profile_.FileList.clear();
    auto level = BaseLevel();
    level.RightBase = rightBase;
    bool skipped = false, hasFiles = false;
    auto thread = TTraverseThread::Launch(profile_, level, &skipped, &hasFiles);
    WaitForTraverseThread(profile_, thread);
    std::map<std::string, std::pair<std::string, int>> found;  // name -> sides, action
    for (const auto& entry : profile_.FileList) {
      if (!entry->FlagBit13()) continue;
      const std::string sides =
          std::string(entry->LeftExists ? "L" : "") + (entry->RightExists ? "R" : "");
      found[entry->GetNameA(false)] = {sides, entry->Action};
    }
    return found;
  };

  // No share record on this system carries permissions, so none is complete enough to copy.
  const auto apart = shares(u"\\\\nas\\backup");
  EXPECT_EQ(apart,
            (std::map<std::string, std::pair<std::string, int>>{
                {"\\\\ SHARE: \"Pub\"", {"L", cmNot}}, {"\\\\ SHARE: \"backup\"", {"R", cmNot}}}));
  ASSERT_EQ(profile_.LeftShares.size(), 1u);
  EXPECT_EQ(profile_.RightShares.at(0).netname, u"backup");

  // Both bases now lie on this computer, so each side lists the same "Pub" share. The two form one
  // entry marked "LR" instead of two one-sided ones.
  const auto together = shares(tree_.TempTree::Path("R"));
  EXPECT_EQ(together, (std::map<std::string, std::pair<std::string, int>>{
                          {"\\\\ SHARE: \"Pub\"", {"LR", cmConflict}}}));
}

// A run in parts as the run driver makes it: each part lists what the parts before it left.
class PartsTest : public TraversalTest {
 protected:
  // A budget of 1 with no entry margin makes the run split at the first opportunity. Both limits
  // are needed: the last test shows that a large margin alone keeps the run whole.
  PartsTest() {
    tSyncProfilePrep::EffectiveMemoryBudget = 1;  // every check finds the list over it
    profile_.PartSplitting.EntryMargin = 0;
    // Files at every level, before, between and after the folders.
    for (const char* path : {"a.txt", "b/1.txt", "b/c/2.txt", "b/c/z.txt", "b/d/3.txt", "b/m.txt",
                             "e/4.txt", "e/f/g/5.txt", "h.txt", "i/6.txt", "z.txt"})
      Write(std::string("L/") + path, path);
  }
  // The budget and the switch are shared by all tests in the process, so they are put back here
  // even if a test fails halfway.
  ~PartsTest() override {
    tSyncProfilePrep::EffectiveMemoryBudget = savedBudget_;
    NeverSplitJobs = false;
  }

  std::vector<std::string> ListedPaths() {
    Build();
    std::vector<std::string> paths;
    for (const auto& entry : profile_.FileList)
      paths.push_back(WideToUtf8(entry->GetRelativePath(true)));
    return paths;
  }
  // Goes on with the next part; false when the run is whole.
  bool NextPart() {
    const WideString next = profile_.PartText;
    profile_.FileList.clear();
    profile_.ClearStatistics();
    profile_.PartFolderText = next;
    return !next.empty();
  }
  // The paths of each part until the run is whole.
  std::vector<std::vector<std::string>> ListInParts() {
    // At least one part is always listed. The limit of 40 ends the loop if the position should
    // ever stop advancing.
    std::vector<std::vector<std::string>> parts;
    do parts.push_back(ListedPaths());
    while (NextPart() && parts.size() < 40);
    return parts;
  }
  // Files should reach a count of 1, while a folder may be counted more often because later parts
  // list it again as a parent.
  static std::map<std::string, int> TimesListed(
      const std::vector<std::vector<std::string>>& parts) {
    std::map<std::string, int> times;
    for (const auto& part : parts)
      for (const auto& path : part) ++times[path];
    return times;
  }

  const Int64 savedBudget_ = tSyncProfilePrep::EffectiveMemoryBudget;
};

TEST_F(PartsTest, EachFileIsListedInExactlyOnePartAndThePartsCoverTheTree) {
  // The unsplit listing is the reference. It ends with an empty position, so the split run that
  // follows begins at the top of the tree again.
  NeverSplitJobs = true;
  const auto whole = ListInParts();
  ASSERT_EQ(whole.size(), 1u) << "never split";
  NeverSplitJobs = false;

  const auto parts = ListInParts();
  EXPECT_GT(parts.size(), 2u);
  EXPECT_TRUE(profile_.PartText.empty()) << "the last part ends the run";
  const auto times = TimesListed(parts);
  for (const std::string& path : whole[0]) {
    ASSERT_TRUE(times.contains(path)) << path;
    if (path.ends_with(".txt")) {
      EXPECT_EQ(times.at(path), 1) << path;
    }
  }
  // Every path of the whole list was found above, so equal counts mean that both hold the same
  // set.
  EXPECT_EQ(times.size(), whole[0].size()) << "no part lists what the whole list lacks";
  // The first part ends after a finished folder and keeps the files of the levels above it.
  EXPECT_EQ(parts[0],
            (std::vector<std::string>{"\\a.txt", "\\b", "\\h.txt", "\\z.txt", "\\b\\1.txt",
                                      "\\b\\c", "\\b\\m.txt", "\\b\\c\\2.txt", "\\b\\c\\z.txt"}));
}

// The position is a place in the order of names, not a folder that has to exist. After "\b\c" the
// next part continues with "\b\d". It repeats the parent "\b" but not its files "1.txt" and
// "m.txt", which the first part already listed.
TEST_F(PartsTest, APartGoesOnAfterThePreviousPartsLastFolderEvenWhenItIsGone) {
  ListedPaths();
  ASSERT_EQ(profile_.PartText, u"\\b\\c");
  std::filesystem::remove_all(tree_.Host("L/b/c"));
  NextPart();
  EXPECT_EQ(ListedPaths(), (std::vector<std::string>{"\\b", "\\b\\d", "\\b\\d\\3.txt"}));
  EXPECT_EQ(profile_.PartStartFolder, u"\\b\\c\\");
  EXPECT_FALSE(profile_.FirstPartFlag);
}

// The tree has 11 files and 7 folders, hence 18 entries. The second case splits nothing although
// the budget is exceeded, because 18 entries lie far below the margin of 10000.
TEST_F(PartsTest, ARunStaysInOnePartWhileTheListIsSmallOrSplittingIsOff) {
  struct Case {
    bool neverSplit;
    std::int32_t margin;
  };
  for (const Case c : {Case{true, 0}, Case{false, 10000}}) {
    NeverSplitJobs = c.neverSplit;
    profile_.PartSplitting.EntryMargin = c.margin;
    EXPECT_EQ(ListedPaths().size(), 18u);
    EXPECT_TRUE(profile_.PartText.empty()) << c.neverSplit << " " << c.margin;
    // Clears the list and statistics, so the next case counts its own entries only.
    NextPart();
  }
}

}  // namespace

}  // namespace scan
