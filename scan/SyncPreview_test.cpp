/*
 * Feeds hand-made file lists to PrepSyncPreview and checks the actions, numbering, counts and byte
 * totals it leaves in the profile. Each test sets the profile's options, adds entries with a
 * preset action, runs the pass and then reads the profile's public fields and the entries
 * themselves. The folder test goes on to BuildFolderTree and AddToFolderTotals, which work on the
 * actions that the preview pass has settled, so that order matters. The fixture gives each test a
 * fresh host and profile.
 */
#include <gtest/gtest.h>

#include "testing/Environment.h"
#include "testing/FileListTesting.h"
#include "testing/SyncProfilePrepTesting.h"

namespace scan {
namespace {

using namespace testing;

class SyncPreviewTest : public ::testing::Test {
 protected:
  // With both directions on, IsOneWay() is false, so preset copies either way can stand; the
  // mirror test turns one direction off again.
  SyncPreviewTest() { profile_.CopyLeftToRight = profile_.CopyRightToLeft = true; }

  test_support::ScopedTimeZone zone_{"UTC"};
  // Declared before profile_, which keeps a reference to it: members are built in this order and
  // destroyed in reverse, so the host outlives the profile.
  RecordingHost host_;
  TestProfile profile_{host_};
};

TEST_F(SyncPreviewTest, AnEmptyListShowsNothingAndCountsNothing) {
  // A leftover value shows that the pass zeroes its totals itself, even with no entry to count.
  profile_.CopyToRightBytes = 5;
  EXPECT_EQ(profile_.PrepSyncPreview(true, false), 0);
  EXPECT_EQ(profile_.CopyToRightBytes, 0);
  EXPECT_EQ(profile_.PreviewEntryCount, 0);
}

TEST_F(SyncPreviewTest, CountsAndByteTotalsFollowTheShownActions) {
  AddEntry(profile_, u"new.bin", kLeft, cmLeftToRight, 1000);
  TFileListEntry& grow = AddEntry(profile_, u"grow.bin", kBoth, cmLeftToRight, 300);
  grow.RightSize = 100;
  TFileListEntry& back = AddEntry(profile_, u"back.bin", kRight, cmRightToLeft, 50);
  AddEntry(profile_, u"gone.bin", kRight, cmDelete, 70);
  AddEntry(profile_, u"clash.bin", kBoth, cmConflict, 10);
  // An undetermined pair is not shown, which is why six entries give a count of five.
  TFileListEntry& same = AddEntry(profile_, u"same.bin", kBoth, cmUndetermined, 9);

  EXPECT_EQ(profile_.PrepSyncPreview(false, false), 5);

  EXPECT_EQ(profile_.PreviewEntryCount, 5);
  EXPECT_EQ(profile_.PreviewActionCount, 5);
  EXPECT_EQ(profile_.PreviewLeftFiles, 3);
  EXPECT_EQ(profile_.PreviewRightFiles, 4);
  EXPECT_EQ(profile_.CopyToRightCount, 2);
  EXPECT_EQ(profile_.CopyToRightBytes, 1300);
  // Growth counts only the extra space needed: 1000 for the new file plus 300 - 100 for the
  // replaced one, while CopyToRightBytes takes the full 1000 + 300.
  EXPECT_EQ(profile_.RightGrowthBytes, 1200);
  EXPECT_EQ(profile_.CopyToLeftCount, 1);
  EXPECT_EQ(profile_.CopyToLeftBytes, 50);
  EXPECT_EQ(profile_.LeftGrowthBytes, 50);
  EXPECT_EQ(profile_.RightDeleteCount, 1);
  EXPECT_EQ(profile_.DeleteBytes[0], 70);
  EXPECT_EQ(profile_.DeleteBytes[2], 70);
  EXPECT_EQ(profile_.LeftConflictCount, 1);
  EXPECT_EQ(profile_.RightConflictCount, 1);
  EXPECT_EQ(profile_.TotalActionBytes, 1000 + 200 + 50 + 70 + 10);
  EXPECT_EQ(profile_.LargestCopySize, 1000);
  EXPECT_FALSE(same.StateBit4());
  EXPECT_EQ(back.FileNumber, 3);
  // Preview numbers start at 1 and list indices at 0, so the third entry has number 3 and index 2.
  EXPECT_EQ(profile_.PreviewIndex[3], 2);
  EXPECT_EQ(std::count(host_.Calls.begin(), host_.Calls.end(), "AddPreviewEntry"), 5);

  // One unknown size makes the totals it reaches unknown for good.
  back.RightSize = -1;
  profile_.PrepSyncPreview(true, false);
  EXPECT_EQ(profile_.TotalActionBytes, -1);
  EXPECT_EQ(profile_.CopyToLeftBytes, -1);
  EXPECT_EQ(profile_.CopyToRightBytes, 1300);
}

TEST_F(SyncPreviewTest, TheFolderTreeGivesEveryFolderItsTotalsAndAMissingFolderItsCopy) {
  profile_.SyncEmptyFolders = false;
  TFileListEntry& docs = AddFolderEntry(profile_, u"docs", kLeft, cmLeftToRight);
  TFileListEntry& copied = AddEntry(profile_, u"\\docs\\a.txt", kLeft, cmLeftToRight, 10);
  AddEntry(profile_, u"\\docs\\b.txt", kBoth, cmUndetermined, 5);
  TFileListEntry& sub = AddFolderEntry(profile_, u"\\docs\\sub", kBoth, cmUndetermined);
  AddEntry(profile_, u"\\docs\\sub\\c.txt", kRight, cmDelete, 7);
  TFileListEntry& empty = AddFolderEntry(profile_, u"empty", kLeft, cmLeftToRight);
  TFileListEntry& kept = AddFolderEntry(profile_, u"kept", kBoth, cmUndetermined);

  profile_.PrepSyncPreview(true, false);
  // Without the empty-folder option a folder is not copied for its own sake.
  EXPECT_EQ(docs.Action, cmUndetermined);
  EXPECT_EQ(empty.Action, cmUndetermined);
  EXPECT_FALSE(empty.StateBit4());
  EXPECT_FALSE(kept.StateBit4());
  profile_.BuildFolderTree();

  EXPECT_EQ(docs.Action, cmLeftToRight);  // it must exist before its files are copied
  EXPECT_EQ(empty.Action, cmUndetermined);
  // docs was added first and its side bits are read at index 0 below, yet the expected ParentIndex
  // is 1, so it is no plain list index; an entry at the top level has -1.
  EXPECT_EQ(copied.ParentIndex, 1);
  EXPECT_EQ(docs.ParentIndex, -1);
  const base::TFolderCounters& totals = *docs.GetCounters();
  EXPECT_EQ(totals.FilesWithAction, 2);
  EXPECT_EQ(totals.CopiesLeftToRight, 1);
  EXPECT_EQ(totals.BytesLeftToRight, 10);
  EXPECT_EQ(totals.Deletions, 1);
  // PairBytes takes in the undecided b.txt and the file in the subfolder, whereas FilesWithAction
  // counts just a.txt and c.txt.
  EXPECT_EQ(totals.PairBytes, 10 + 5 + 7);
  EXPECT_EQ(sub.GetCounters()->Deletions, 1);
  EXPECT_EQ(profile_.FolderSideBits[0], 2);  // changes on the right only
  // An assertion that ends the test here, since the next line dereferences the pointer.
  ASSERT_NE(empty.GetCounters(), nullptr);
  EXPECT_EQ(empty.GetCounters()->FilesWithAction, 0);

  // The user takes the copy back in the preview.
  profile_.AddToFolderTotals(copied, -1);
  EXPECT_EQ(totals.CopiesLeftToRight, 0);
  EXPECT_EQ(totals.BytesLeftToRight, 0);
}

TEST_F(SyncPreviewTest, AnExactMirrorDeletesDestinationOnlyFilesButKeepsFoldersWithKeptFiles) {
  profile_.CopyRightToLeft = false;
  profile_.ExactMirror = true;
  TFileListEntry& keep = AddFolderEntry(profile_, u"keep", kBoth, cmDelete);
  TFileListEntry& stays = AddEntry(profile_, u"\\keep\\y", kBoth, cmUndetermined);
  TFileListEntry& old = AddFolderEntry(profile_, u"old", kRight, cmDelete);
  TFileListEntry& onlyRight = AddEntry(profile_, u"\\old\\x", kRight, cmRightToLeft, 30);

  profile_.PrepSyncPreview(true, false);

  // The pair inside needs no action and stays on both sides, so the preset deletion of its folder
  // is withdrawn.
  EXPECT_EQ(keep.Action, cmNot);
  EXPECT_EQ(stays.Action, cmUndetermined);
  EXPECT_EQ(old.Action, cmDelete);
  EXPECT_EQ(onlyRight.Action, cmDelete);
  EXPECT_EQ(onlyRight.OriginalAction, cmDelete);
  // Two entries end as deletions, but the count of 1 covers the file and not its folder.
  EXPECT_EQ(profile_.RightDeleteCount, 1);
  EXPECT_EQ(profile_.DeleteBytes[2], 30);
}

}  // namespace
}  // namespace scan
