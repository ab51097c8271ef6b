/*
 * Runs the post passes on small hand-made file lists and checks the action that entries end with.
 * Entries state their sides, size and time directly, and a real file is written only where the
 * exact mirror looks at the disk again before deleting. The fixture starts as a two-way profile,
 * so tests of one-way behaviour switch a direction off before they call the pass. Some checks also
 * read OriginalAction, which tells passes that replace the decision itself from those that change
 * only the current action.
 */
#include <gtest/gtest.h>

#include "base/RetryPause.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/HostPath.h"
#include "scan/SyncSimpleMemDatabase.h"
#include "testing/Environment.h"
#include "testing/FileListTesting.h"
#include "testing/SyncProfilePrepTesting.h"
#include "testing/TempTree.h"

namespace scan {
namespace {

using namespace testing;
using platform::forms::MainLoop;
using platform::forms::MainLoopScope;
using platform::forms::VirtualClock;

class PostPassTest : public ::testing::Test {
 protected:
  PostPassTest() {
    profile_.CopyLeftToRight = true;
    profile_.CopyRightToLeft = true;
  }
  // The list holds its entries by pointer, so a returned reference stays usable while more are
  // added. Tests that clear the list take new references afterwards.
  TFileListEntry& Add(std::u16string_view path, int sides, BYTE action, Int64 size = 100,
                      int seconds = 0) {
    TFileListEntry& e = AddEntry(profile_, path, sides, action, size, seconds);
    // Both bases point into temporary trees, so the check before a mirror deletion looks there for
    // the file.
    e.LeftBase = base::TPackedText(base::PackWideString(left_.Path(), 0));
    e.RightBase = base::TPackedText(base::PackWideString(right_.Path(), 0));
    return e;
  }
  // One direction has to go as well: the mirror pass returns at once for a two-way profile. The
  // right side becomes the destination.
  void MirrorLeftToRight() {
    profile_.CopyRightToLeft = false;
    profile_.ExactMirror = true;
  }

  test_support::ScratchRegistry registry_;
  test_support::ScopedTimeZone zone_{"UTC"};
  // Members are built in this order and destroyed in reverse, so the clock outlives the loop and
  // the loop outlives its scope. The fixed time lets the database test set record ages in exact
  // days.
  VirtualClock clock_{45292.5};
  MainLoop loop_{clock_};
  MainLoopScope scope_{loop_};
  // The pause does nothing, so a retry costs the tests no waiting time.
  base::ScopedRetryPause noPause_{[](int) {}};
  test_support::TempTree left_, right_, databaseFolder_;
  RecordingHost host_;
  TestProfile profile_{host_};
};

TEST_F(PostPassTest, ADeletionAndANewFileOfEqualSizeAndTimeBecomeOneRename) {
  TFileListEntry& renamed = Add(u"\\docs\\old.txt", kLeft, cmDelete, 500, 10);
  TFileListEntry& added = Add(u"\\docs\\new.txt", kRight, cmRightToLeft, 500, 10);
  // Equal in size to the new file but hours apart in time. It must neither become a rename nor
  // count as a second candidate that would block the first pair.
  TFileListEntry& otherTime = Add(u"\\docs\\late.txt", kLeft, cmDelete, 500, 3600 * 5);
  // The opposite direction: deleted on the right, with its new name copied from the left.
  TFileListEntry& toBase = Add(u"\\docs\\moved.txt", kRight, cmDelete, 700, 20);
  TFileListEntry& inBase = Add(u"top.txt", kLeft, cmLeftToRight, 700, 20);
  // Flag and counter are set together, as the pass lowers the counter for the side the flagged
  // entry was found on, here from 1 to 0.
  renamed.ItemFlags |= DeletionWithheld;
  profile_.LeftDeletionsWithheld = 1;

  profile_.DetectRenamedFiles();

  EXPECT_EQ(renamed.Action, cmRename);
  EXPECT_EQ(renamed.OriginalAction, cmRename);
  EXPECT_EQ(renamed.GetMoveTarget(), u"\\docs\\new.txt");
  EXPECT_EQ(added.Action, cmNot);
  EXPECT_EQ(profile_.LeftDeletionsWithheld, 0);
  EXPECT_FALSE(renamed.ItemFlags & DeletionWithheld);
  EXPECT_EQ(otherTime.Action, cmDelete);
  EXPECT_EQ(toBase.Action, cmRename);
  // The new file lies in the base folder and the deleted one does not, so the pass puts a
  // backslash before the target.
  EXPECT_EQ(toBase.GetMoveTarget(), u"\\top.txt");
  EXPECT_EQ(inBase.Action, cmNot);
}

TEST_F(PostPassTest, RenameDetectionLeavesFilesThatFitSeveralPartnersAlone) {
  // One deletion, two new files: the search finds copy1 first, then copy2 when it repeats without
  // copy1, and gives up.
  TFileListEntry& deleted = Add(u"\\a\\old.txt", kLeft, cmDelete, 500, 10);
  TFileListEntry& first = Add(u"\\a\\copy1.txt", kRight, cmRightToLeft, 500, 10);
  TFileListEntry& second = Add(u"\\a\\copy2.txt", kRight, cmRightToLeft, 500, 10);
  // The reverse case: z.txt is the only new file that fits, but searching the deletions again from
  // its side finds the other one too.
  TFileListEntry& gone1 = Add(u"\\b\\x.txt", kRight, cmDelete, 900, 10);
  TFileListEntry& gone2 = Add(u"\\b\\y.txt", kRight, cmDelete, 900, 10);
  TFileListEntry& fresh = Add(u"\\b\\z.txt", kLeft, cmLeftToRight, 900, 10);

  profile_.DetectRenamedFiles();

  for (const TFileListEntry* e : {&deleted, &gone1, &gone2}) EXPECT_EQ(e->Action, cmDelete);
  for (const TFileListEntry* e : {&first, &second}) EXPECT_EQ(e->Action, cmRightToLeft);
  EXPECT_EQ(fresh.Action, cmLeftToRight);
}

// A changed file that both sides hold is no new name: a rename onto it would replace the
// other side's copy instead of updating it.
TEST_F(PostPassTest, ACopyOverAFileBothSidesHoldIsNoRenameTarget) {
  TFileListEntry& deleted = Add(u"\\a.txt", kRight, cmDelete, 500, 10);
  // Size, time and action would all pair with the deletion; being found on both sides is what
  // keeps this file out of the candidates.
  TFileListEntry& changed = Add(u"\\c.txt", kBoth, cmLeftToRight, 500, 10);

  profile_.DetectRenamedFiles();

  EXPECT_EQ(deleted.Action, cmDelete);
  EXPECT_EQ(changed.Action, cmLeftToRight);
}

TEST_F(PostPassTest, ExactMirrorDeletesDestinationOnlyFilesUnlessTheyAreThereAfterAll) {
  MirrorLeftToRight();
  TFileListEntry& destinationOnly = Add(u"\\d\\gone.txt", kRight, cmRightToLeft);
  // The entry knows only the right file, while the left one is written to disk below. The double
  // check has to notice it and correct the entry.
  TFileListEntry& reappeared = Add(u"\\d\\back.txt", kRight, cmRightToLeft);
  TFileListEntry& sourceOnly = Add(u"\\d\\new.txt", kLeft, cmLeftToRight);
  TFileListEntry& both = Add(u"\\d\\same.txt", kBoth, cmNot);
  left_.MakeFolder("d");
  left_.WriteFile("d/back.txt", "now on the left too");

  profile_.SetExactMirrorDeletions();

  EXPECT_EQ(destinationOnly.Action, cmDelete);
  EXPECT_EQ(destinationOnly.OriginalAction, cmDelete);
  EXPECT_EQ(reappeared.Action, cmNot);
  EXPECT_TRUE(reappeared.LeftExists && reappeared.RightExists);
  EXPECT_EQ(sourceOnly.Action, cmLeftToRight);
  EXPECT_EQ(both.Action, cmNot);

  // A two-way profile has no destination.
  profile_.CopyRightToLeft = true;
  // Would be deleted under the one-way settings above, so its unchanged action shows that the pass
  // stopped early.
  TFileListEntry& twoWay = Add(u"\\d\\other.txt", kRight, cmRightToLeft);
  profile_.SetExactMirrorDeletions();
  EXPECT_EQ(twoWay.Action, cmRightToLeft);
}

TEST_F(PostPassTest, ExactMirrorWithTheDatabaseWaitsForTheDeleteDelay) {
  MirrorLeftToRight();
  // Without the check on disk, the database records alone decide.
  profile_.SkipDoubleCheck = true;
  profile_.MirrorUsesDatabase = true;
  // A file recorded as absent is deleted here once its record is at least 7 and at least 30 days
  // old. So 3 days and present waits, 8 days absent passes only the first limit, and 40 days
  // absent passes both.
  profile_.MirrorDeleteDelay = 7;
  profile_.MirrorDeleteAge = 30;
  auto database = std::make_unique<tSyncSimpleMemDatabase>();
  database->Open(databaseFolder_.Path("Profile.syncdb"), false);
  database->LeftVolIdx = 1;
  database->RightVolIdx = 2;
  const double now = clock_.Now();
  // What the last run recorded of the right file: its age and whether it was there.
  const auto record = [&](const char16_t* name, double daysAgo, bool present, Int64 size) {
    TDatabaseEntry entry;
    entry.Folder = u"\\d";
    entry.Name = name;
    entry.Right = {present, false, false, TimeAt(0), size};
    // The entry has no field for the action time. The record is therefore written first, read
    // back, given its age and stored again at the same position.
    database->WriteEntry(entry, true, 0, false);
    TSyncDatabaseRecord stored;
    const int position = database->FindRecord(WideString(u"\\d\\") + name, stored);
    // Slot 2 is the right side, matching RightVolIdx above.
    TSyncDatabaseVolumeEntry side = stored.Entry(2);
    side.ActionTime = now - daysAgo;
    stored.SetEntry(2, side);
    database->WriteRecord(position, stored);
  };
  record(u"young.txt", 3, true, 10);
  record(u"vanished.txt", 8, false, 100);
  record(u"oldvanished.txt", 40, false, 100);
  // The profile owns the database from here on, so the record helper, which uses the local
  // pointer, must not be called any more.
  profile_.Database = std::move(database);
  TFileListEntry& young = Add(u"\\d\\young.txt", kRight, cmRightToLeft, 100);
  TFileListEntry& vanished = Add(u"\\d\\vanished.txt", kRight, cmRightToLeft, 100);
  TFileListEntry& oldVanished = Add(u"\\d\\oldvanished.txt", kRight, cmRightToLeft, 100);
  TFileListEntry& unknown = Add(u"\\d\\unknown.txt", kRight, cmRightToLeft, 100);

  profile_.SetExactMirrorDeletions();

  EXPECT_EQ(young.Action, cmNot);
  TSyncDatabaseRecord refreshed;
  ASSERT_GT(profile_.Database->FindRecord(u"\\d\\young.txt", refreshed), 0);
  // Recorded with size 10 and listed with 100: the waiting file's record was brought up to date.
  EXPECT_EQ(refreshed.Entry(2).FileSize, 100);
  // Past the delay but younger than the age limit: only older versions go.
  EXPECT_EQ(vanished.Action, cmNot);
  EXPECT_EQ(oldVanished.Action, cmDelete);
  // A file the database did not know is recorded now and deleted only later.
  EXPECT_EQ(unknown.Action, cmNot);
  EXPECT_GT(profile_.Database->FindRecord(u"\\d\\unknown.txt", refreshed), 0);
}

TEST_F(PostPassTest, MaskDirectionRulesActOnFilesOutsideTheMasksOnly) {
  profile_.DirectionMasks = u"*.doc";
  struct Case {
    bool dropsToRight, dropsToLeft;
    BYTE action, expected;
  };
  // With one direction dropped, a copy both ways shrinks to the half that is still allowed, which
  // keeps its rename.
  const Case cases[] = {
      {true, false, cmLeftToRight, cmNot},
      {true, false, cmLeftToRightAfterRename, cmNot},
      {true, false, cmRightToLeft, cmRightToLeft},
      {false, true, cmRightToLeftAfterRename, cmNot},
      {false, true, cmRenameLeftCopyBoth, cmLeftToRightAfterRename},
      {true, false, cmRenameRightCopyBoth, cmRightToLeftAfterRename},
      // Without a drop rule a copy both ways keeps both halves.
      {false, false, cmRenameLeftCopyBoth, cmRenameLeftCopyBoth},
      {false, false, cmLeftToRight, cmLeftToRight},
  };
  for (const Case& c : cases) {
    // Each case starts with an empty list, so entries of the previous one are not processed again.
    profile_.FileList.clear();
    profile_.MaskDropsToRight = c.dropsToRight;
    profile_.MaskDropsToLeft = c.dropsToLeft;
    TFileListEntry& outside = Add(u"\\a\\x.txt", kBoth, c.action);
    TFileListEntry& inside = Add(u"\\a\\y.doc", kBoth, c.action);
    profile_.ApplyMaskDirectionRules();
    // The action is a BYTE and would be printed as a character without the cast.
    EXPECT_EQ(outside.Action, c.expected) << int(c.action);
    // This pass changes only the current action; the original decision stays readable.
    EXPECT_EQ(outside.OriginalAction, c.action);
    EXPECT_EQ(inside.Action, c.action);
  }
}

TEST_F(PostPassTest, DropsAndDirectionKeepOnlyWhatTheProfileAllows) {
  TFileListEntry& oneSided = Add(u"a.txt", kLeft, cmLeftToRight);
  TFileListEntry& twoSided = Add(u"b.txt", kBoth, cmRightToLeft);
  profile_.IgnoreOneSidedFiles = true;
  profile_.DropSingleSidedActions();
  EXPECT_EQ(oneSided.Action, cmNot);
  EXPECT_EQ(twoSided.Action, cmRightToLeft);
  profile_.IgnoreTwoSidedFiles = true;
  profile_.DropDoubleSidedActions();
  // Unlike the mask rules, the drop passes replace the original action too.
  EXPECT_EQ(twoSided.OriginalAction, cmNot);

  // Added after the drop passes have run, so both still carry their copies when the direction is
  // tested.
  TFileListEntry& back = Add(u"c.txt", kBoth, cmRightToLeft);
  TFileListEntry& forth = Add(u"d.txt", kBoth, cmLeftToRight);
  profile_.DropActionsAgainstDirection();  // two-way: nothing to drop
  EXPECT_EQ(back.Action, cmRightToLeft);
  profile_.CopyRightToLeft = false;
  profile_.DropActionsAgainstDirection();
  EXPECT_EQ(back.Action, cmNot);
  EXPECT_EQ(forth.Action, cmLeftToRight);
}

TEST_F(PostPassTest, ALockingFileOnTheDestinationStopsTheCopy) {
  profile_.CopyRightToLeft = false;
  TFileListEntry& guarded = Add(u"\\a\\data.db", kLeft, cmLeftToRight);
  Add(u"\\a\\R_data.db", kRight, cmNot);
  TFileListEntry& lowerCase = Add(u"\\a\\log.txt", kLeft, cmLeftToRight);
  Add(u"\\a\\r_log.txt", kRight, cmNot);
  // Its locking file exists only on the left. With copying to the left switched off, that side is
  // no destination and the lock does not count.
  TFileListEntry& lockOnSource = Add(u"\\a\\x.txt", kLeft, cmLeftToRight);
  Add(u"\\a\\R_x.txt", kLeft, cmLeftToRight);
  // Shares its name with the guarded file but sits in another folder, where no locking file lies
  // beside it.
  TFileListEntry& elsewhere = Add(u"\\b\\data.db", kLeft, cmLeftToRight);
  // A name outside the Latin letters must be found behind the prefix just the same.
  TFileListEntry& wideName = Add(u"\\b\\\u30C7\u30FC\u30BF", kLeft, cmLeftToRight);
  Add(u"\\b\\R_\u30C7\u30FC\u30BF", kRight, cmNot);

  profile_.HandleLockingFiles();

  EXPECT_EQ(guarded.Action, cmNot);
  EXPECT_EQ(lowerCase.Action, cmNot);
  EXPECT_EQ(lockOnSource.Action, cmLeftToRight);
  EXPECT_EQ(elsewhere.Action, cmLeftToRight);
  EXPECT_EQ(wideName.Action, cmNot);
}

TEST_F(PostPassTest, ConflictPromptAnswersTurnFileConflictsIntoCopies) {
  for (auto [answer, copy] :
       {std::pair{tSyncProfilePrep::TConflictAnswer::CopyLeftToRight, BYTE(cmLeftToRight)},
        std::pair{tSyncProfilePrep::TConflictAnswer::CopyRightToLeft, BYTE(cmRightToLeft)}}) {
    profile_.FileList.clear();
    TFileListEntry& file = Add(u"a.txt", kBoth, cmConflict);
    // The answer applies to files only, so a folder in conflict keeps its state.
    TFileListEntry& folder = AddFolderEntry(profile_, u"\\b", kBoth, cmConflict);
    profile_.ApplyConflictPromptAnswer(answer);
    EXPECT_EQ(file.Action, copy);
    EXPECT_EQ(file.OriginalAction, copy);
    EXPECT_EQ(folder.Action, cmConflict);
  }
}

TEST_F(PostPassTest, AFlatRightSideReportsNamesThatMeetOrKeepsTheNewest) {
  profile_.CopyRightToLeft = false;
  profile_.FlatRightSide = true;
  // Without the newest-wins option, the file visited first is marked as the conflict. With it,
  // times 10 and 5000 are compared and the older file loses its action.
  for (bool newestWins : {false, true}) {
    profile_.FileList.clear();
    profile_.FlatRightNewestWins = newestWins;
    TFileListEntry& older = Add(u"\\a\\report.txt", kLeft, cmLeftToRight, 100, 10);
    TFileListEntry& newer = Add(u"\\b\\report.txt", kLeft, cmLeftToRight, 200, 5000);
    TFileListEntry& alone = Add(u"\\c\\single.txt", kLeft, cmLeftToRight, 300, 10);
    profile_.ProcessFlatRightSide();
    if (newestWins) {
      EXPECT_EQ(older.Action, cmNot);
      EXPECT_EQ(newer.Action, cmLeftToRight);
    } else {
      EXPECT_EQ(older.Action, cmConflict);
      // A conflict's reason is kept in the same text as a rename's target, hence this getter.
      EXPECT_EQ(older.GetMoveTarget(),
                u"File exists in several folders on the left, but the right side is flat.");
    }
    EXPECT_EQ(alone.Action, cmLeftToRight);
  }

  // The flat copy already on the right: nothing left to copy.
  profile_.FileList.clear();
  profile_.FlatRightNewestWins = false;
  TFileListEntry& source = Add(u"\\a\\same.txt", kLeft, cmLeftToRight, 100, 10);
  // Lies in the base folder, where a flat right side keeps its files, and matches the source in
  // size and time. Had its action been a copy to the right, the pass would report a conflict
  // instead.
  TFileListEntry& flatCopy = Add(u"same.txt", kRight, cmRightToLeft, 100, 10);
  profile_.ProcessFlatRightSide();
  EXPECT_EQ(source.Action, cmNot);
  // The source entry takes over the flat copy as its own right side, although the two paths
  // differ.
  EXPECT_TRUE(source.RightExists);
  EXPECT_EQ(flatCopy.Action, cmNot);
}

}  // namespace
}  // namespace scan
