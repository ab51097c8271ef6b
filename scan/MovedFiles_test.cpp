/*
 * These tests drive move detection on a file list built by hand, with no real files behind the
 * entries. A test adds entries for the left, the right or both sides with a planned action, calls
 * Counted to fill in the totals, and then runs FindMovedFiles; the folder test runs
 * FindMovedFolders after it. The checks read the references returned when the entries were added,
 * because the passes rewrite those same entries in place.
 */
#include <gtest/gtest.h>

#include "testing/Environment.h"
#include "testing/FileListTesting.h"
#include "testing/SyncProfilePrepTesting.h"

namespace scan {
namespace {

using namespace testing;

class MovedFilesTest : public ::testing::Test {
 protected:
  MovedFilesTest() { profile_.CopyLeftToRight = profile_.CopyRightToLeft = true; }
  // The counts the list building leaves for the pass.
  void Counted() {
    // Call this once, after the last entry is added: it adds to the counters without resetting
    // them. Folders count as entries but not as one-sided files. The first test ends with 3 left
    // entries, 3 right entries and 3 one-sided files on each side.
    for (const auto& e : profile_.FileList) {
      profile_.LeftEntryCount += e->LeftExists;
      profile_.RightEntryCount += e->RightExists;
      if (e->LeftIsFolder) continue;
      profile_.LeftOnlyFileCount += e->LeftExists && !e->RightExists;
      profile_.RightOnlyFileCount += e->RightExists && !e->LeftExists;
    }
  }

  test_support::ScopedTimeZone zone_{"UTC"};
  RecordingHost host_;
  // Declared after the host because it is built with a reference to it, and members are
  // constructed in declaration order.
  TestProfile profile_{host_};
};

TEST_F(MovedFilesTest, OneSidedFilesOfTheSameNameSizeAndTimeBecomeTwoMoves) {
  profile_.MoveDetectionMode = 2;
  TFileListEntry& oldPlace = AddEntry(profile_, u"\\a\\f.txt", kRight, cmRightToLeft, 400, 7);
  // Shares its name and time with the left g.txt, but size 1 against 2 must keep them apart.
  TFileListEntry& otherSize = AddEntry(profile_, u"\\a\\g.txt", kRight, cmRightToLeft, 1, 7);
  // Time 8 against 7 at the old place: the pair must still match, and the difference gives the
  // later RightTime check something to prove.
  TFileListEntry& newPlace = AddEntry(profile_, u"\\b\\f.txt", kLeft, cmLeftToRight, 400, 8);
  AddEntry(profile_, u"\\b\\g.txt", kLeft, cmLeftToRight, 2, 7);
  // Lies in the base folder, so its partner's move target is expected to be a lone backslash.
  TFileListEntry& fromBase = AddEntry(profile_, u"h.txt", kRight, cmRightToLeft, 50, 7);
  TFileListEntry& intoC = AddEntry(profile_, u"\\c\\h.txt", kLeft, cmLeftToRight, 50, 7);
  oldPlace.LeftExistChanged = true;  // it went from the left since the last run
  Counted();

  profile_.FindMovedFiles();

  EXPECT_EQ(oldPlace.Action, cmMove);
  EXPECT_EQ(oldPlace.OriginalAction, cmMove);
  EXPECT_EQ(oldPlace.GetMoveTarget(), u"\\b");
  EXPECT_EQ(newPlace.Action, cmMove);
  EXPECT_EQ(newPlace.GetMoveTarget(), u"\\a");
  // The right file takes the left time it is moved to.
  EXPECT_EQ(oldPlace.RightTime.Value(), newPlace.LeftTime.Value());
  EXPECT_EQ(oldPlace.MoveOrigin, 1);
  EXPECT_EQ(newPlace.MoveOrigin, 2);
  EXPECT_EQ(otherSize.Action, cmRightToLeft);
  EXPECT_EQ(fromBase.GetMoveTarget(), u"\\c");
  EXPECT_EQ(intoC.GetMoveTarget(), u"\\");
}

TEST_F(MovedFilesTest, FilesThatFitSeveralPartnersStayCopiesAndDeletions) {
  TFileListEntry& first = AddEntry(profile_, u"\\a\\f.txt", kRight, cmDelete, 400, 7);
  TFileListEntry& second = AddEntry(profile_, u"\\b\\f.txt", kRight, cmDelete, 400, 7);
  // This one left file fits both right files equally well, so neither may be chosen and the
  // planned actions must survive.
  TFileListEntry& partner = AddEntry(profile_, u"\\c\\f.txt", kLeft, cmLeftToRight, 400, 7);
  Counted();
  profile_.FindMovedFiles();
  EXPECT_EQ(first.Action, cmDelete);
  EXPECT_EQ(second.Action, cmDelete);
  EXPECT_EQ(partner.Action, cmLeftToRight);
}

TEST_F(MovedFilesTest, AFolderWhoseFilesAllMovedBecomesOneFolderMove) {
  // Folder A was moved into B on the left; C lost one of its four files to D.
  TFileListEntry& a = AddFolderEntry(profile_, u"A", kRight, cmRightToLeft);
  TFileListEntry& f1 = AddEntry(profile_, u"\\A\\f1", kRight, cmRightToLeft, 10, 1);
  TFileListEntry& f2 = AddEntry(profile_, u"\\A\\f2", kRight, cmRightToLeft, 20, 2);
  AddFolderEntry(profile_, u"B", kBoth, cmUndetermined);
  TFileListEntry& ba = AddFolderEntry(profile_, u"\\B\\A", kLeft, cmLeftToRight);
  TFileListEntry& baf1 = AddEntry(profile_, u"\\B\\A\\f1", kLeft, cmLeftToRight, 10, 1);
  AddEntry(profile_, u"\\B\\A\\f2", kLeft, cmLeftToRight, 20, 2);
  // The counterexample: three of its four right files are still on the left, so one moved file
  // must not turn the whole folder into a move.
  TFileListEntry& c = AddFolderEntry(profile_, u"C", kBoth, cmUndetermined);
  AddEntry(profile_, u"\\C\\k1", kBoth, cmUndetermined, 1, 1);
  AddEntry(profile_, u"\\C\\k2", kBoth, cmUndetermined, 2, 1);
  AddEntry(profile_, u"\\C\\k3", kBoth, cmUndetermined, 3, 1);
  TFileListEntry& left = AddEntry(profile_, u"\\C\\m", kRight, cmRightToLeft, 40, 1);
  AddFolderEntry(profile_, u"D", kBoth, cmUndetermined);
  AddEntry(profile_, u"\\D\\m", kLeft, cmLeftToRight, 40, 1);
  Counted();

  profile_.FindMovedFiles();
  profile_.FindMovedFolders();

  EXPECT_EQ(a.Action, cmRename);
  EXPECT_EQ(a.OriginalAction, cmRename);
  // A folder's target is its full new path, whereas a file's target is just the folder it goes to.
  EXPECT_EQ(a.GetMoveTarget(), u"\\B\\A");
  EXPECT_EQ(ba.Action, cmNot);
  for (const TFileListEntry* f : {&f1, &f2}) {
    EXPECT_EQ(f->Action, cmMove);
    // Files covered by the folder move keep cmMove but are marked, unlike the file from C, which
    // moves on its own.
    EXPECT_TRUE(f->MovePaired);
  }
  EXPECT_EQ(baf1.Action, cmMove);  // the new place is not moved a second time
  EXPECT_EQ(profile_.RightMovedFolderCount, 1);
  EXPECT_EQ(profile_.LeftMovedFolderCount, 0);
  EXPECT_EQ(c.Action, cmUndetermined);
  EXPECT_EQ(left.Action, cmMove);
  EXPECT_FALSE(left.MovePaired);
}

}  // namespace
}  // namespace scan
