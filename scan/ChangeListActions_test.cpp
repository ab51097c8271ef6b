/*
 * Builds a profile's file list from queued folder changes instead of a complete listing, and
 * checks the change queue on its own as well. The fixture tests write real files under L and R,
 * queue changes in monitor_, and let Actions() process them into a map from relative path to
 * action. Because the profile holds only a pointer to the monitor, a test can see afterwards what
 * a run consumed or put back. A second pass within a test starts from an empty FileList, since
 * Actions() reads whatever the list holds.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <map>

#include "base/PackedWideText.h"
#include "scan/ListBuildingText.h"
#include "scan/SyncProfilePrep.h"
#include "testing/Environment.h"
#include "testing/SyncProfilePrepTesting.h"
#include "testing/TempTree.h"

namespace scan {
namespace {

using testing::RecordingHost;
using testing::TestProfile;

constexpr std::uint8_t kLeft = 0, kRight = 1;

class ChangeListTest : public ::testing::Test {
 protected:
  // The body uses members declared further down; they are already built, because C++ initialises
  // all members before the constructor body runs.
  ChangeListTest() {
    tree_.MakeFolder("L/sub");
    tree_.MakeFolder("R/sub");
    profile_.CopyLeftToRight = profile_.CopyRightToLeft = true;
    profile_.Unattended = true;
    profile_.LeftPathExpanded = tree_.Path("L");
    profile_.RightPathExpanded = tree_.Path("R");
    profile_.LeftBaseText = platform::win::WideToUtf8(profile_.LeftPathExpanded);
    profile_.RightBaseText = platform::win::WideToUtf8(profile_.RightPathExpanded);
    profile_.MonitorThread = &monitor_;
  }

  // Actions are numbered as in Windows directory notifications: 1 made, 2 deleted, 3 modified, 4
  // and 5 the old and new name of a rename. ClockNow() counts days, so minutes are divided by
  // 1440: a change 6 minutes old lies about 0.0042 below the current time.
  void Change(const WideString& name, std::int32_t action, std::uint8_t side,
              double minutesAgo = 0) {
    monitor_.AddChange(name, action, side, ClockNow() - minutesAgo / 1440.0, kNoTime);
  }

  // The relative path and action of every entry the changes gave.
  std::map<WideString, BYTE> Actions() {
    EXPECT_TRUE(
        profile_.ProcessRealTimeChanges(profile_.LeftPathExpanded, profile_.RightPathExpanded));
    std::map<WideString, BYTE> actions;
    // A later entry with the same path overwrites an earlier one, so the map shows the last action
    // per path.
    for (const auto& e : profile_.FileList) actions[e->GetRelativePath(true)] = e->Action;
    return actions;
  }

  // The order of these members matters. The time zone is set before any file time is made and
  // restored last, and profile_ is destroyed before host_ and monitor_, to which it keeps a
  // reference and a pointer.
  test_support::ScopedTimeZone zone_{"UTC"};
  test_support::TempTree tree_;
  TRealTimeChangeList monitor_;
  RecordingHost host_;
  TestProfile profile_{host_};
};

// The two unchanged files have no queued change and so must not appear. vanished.txt exists on
// neither side: it yields no entry, yet its change still has to leave the queue for the final
// count to be 0.
TEST_F(ChangeListTest, OnlyTheChangedItemsAreListedWithTheActionsTheirChangesCallFor) {
  tree_.WriteFile("L/unchanged.txt", "same");
  tree_.WriteFile("R/unchanged.txt", "same");
  tree_.WriteFile("L/sub/new.txt", "new");
  tree_.WriteFile("L/edited.txt", "edited on the left");
  tree_.WriteFile("R/gone.txt", "deleted on the left");
  tree_.WriteFile("R/from right.txt", "made on the right");
  Change(u"sub\\new.txt", 1, kLeft);
  Change(u"sub\\new.txt", 3, kLeft);  // the same file again: one entry
  Change(u"edited.txt", 3, kLeft);
  Change(u"gone.txt", 2, kLeft);
  Change(u"from right.txt", 1, kRight);
  Change(u"vanished.txt", 1, kLeft);  // made and deleted again before the run

  const std::map<WideString, BYTE> expected = {{u"\\sub\\new.txt", cmLeftToRight},
                                               {u"\\edited.txt", cmLeftToRight},
                                               {u"\\gone.txt", cmDelete},
                                               {u"\\from right.txt", cmRightToLeft}};
  EXPECT_EQ(Actions(), expected);
  EXPECT_EQ(monitor_.ChangeCount(), 0) << "handled items leave the monitor";
}

TEST_F(ChangeListTest, ARenameArrivesAsOneRenameOfTheOldName) {
  tree_.WriteFile("L/sub/new name.txt", "moved");
  tree_.WriteFile("R/sub/old name.txt", "moved");
  Change(u"sub\\old name.txt", 4, kLeft);
  Change(u"sub\\new name.txt", 5, kLeft);
  EXPECT_EQ(Actions(), (std::map<WideString, BYTE>{{u"\\sub\\old name.txt", cmRename}}));
  // The target is the bare name; the folder comes from the entry itself.
  EXPECT_EQ(profile_.FileList.front()->GetMoveTarget(), u"new name.txt");
  EXPECT_TRUE(profile_.FileList.front()->MovePaired) << "the run carries out only paired moves";

  // Without renames the new name is copied and the old one keeps its file.
  profile_.FileList.clear();
  // With renames off, the old name yields no entry at all, so the right side keeps "old name.txt"
  // beside the new copy.
  profile_.RealTimeRenames = false;
  Change(u"sub\\old name.txt", 4, kLeft);
  Change(u"sub\\new name.txt", 5, kLeft);
  EXPECT_EQ(Actions(), (std::map<WideString, BYTE>{{u"\\sub\\new name.txt", cmLeftToRight}}));
}

TEST_F(ChangeListTest, ADeletionWaitsForItsDelay) {
  tree_.WriteFile("R/old.txt");
  tree_.SetModified("R/old.txt", std::time(nullptr) - 3600);  // older than the deletion
  // The delay is in minutes. A deletion 2 minutes old is due in 3, and the bound of 3.1 leaves 6
  // seconds for the test itself to run.
  profile_.RealTimeDeletionDelay = 5;
  Change(u"old.txt", 2, kLeft, 2);
  EXPECT_TRUE(Actions().empty());
  ASSERT_EQ(monitor_.ChangeCount(), 1) << "queued again for a later run";
  EXPECT_LT(monitor_.EarliestDue(), ClockNow() + 3.1 / 1440.0);

  // Takes out the change that was put back, so that only the one 6 minutes old, past the delay of
  // 5, decides the second result.
  monitor_.RemoveChanges(1);
  Change(u"old.txt", 2, kLeft, 6);
  EXPECT_EQ(Actions(), (std::map<WideString, BYTE>{{u"\\old.txt", cmDelete}}));
}

TEST_F(ChangeListTest, AChangedItemPassesTheFiltersOfACompleteListing) {
  tree_.WriteFile("L/kept.txt", "small");
  tree_.WriteFile("L/large.bin", std::string(100, 'x'));
  tree_.WriteFile("L/old.txt");
  tree_.SetModified("L/old.txt", std::time(nullptr) - 400 * 86400);
  tree_.WriteFile("L/.hidden");
  tree_.WriteFile("L/~$report.docx");
  tree_.WriteFile("L/sub/x.tmp");
  // Each limit catches one file: large.bin has 100 bytes against 50, old.txt is 400 days old
  // against 30, and .hidden falls to IncludeHiddenFiles. The two temporary names pass until
  // RealTimeSkipTempFiles is set.
  profile_.SizeFilterOn = true;
  profile_.MaxFileSize = 50;
  profile_.UseFileAgeFilter = true;
  profile_.FileDateFrom = ClockNow() - 30;
  profile_.IncludeHiddenFiles = false;
  const auto changeAll = [&] {
    for (const char16_t* name :
         {u"kept.txt", u"large.bin", u"old.txt", u".hidden", u"~$report.docx", u"sub\\x.tmp"})
      Change(name, 3, kLeft);
  };
  changeAll();
  EXPECT_EQ(Actions(), (std::map<WideString, BYTE>{{u"\\kept.txt", cmLeftToRight},
                                                   {u"\\~$report.docx", cmLeftToRight},
                                                   {u"\\sub\\x.tmp", cmLeftToRight}}));

  profile_.FileList.clear();
  profile_.RealTimeSkipTempFiles = true;
  // The changes are queued afresh, as a run takes handled ones out of the monitor.
  changeAll();
  EXPECT_EQ(Actions(), (std::map<WideString, BYTE>{{u"\\kept.txt", cmLeftToRight}}));
}

TEST_F(ChangeListTest, AFileSavedThroughATemporaryNameIsCopiedOnceUnderItsOwnName) {
  profile_.RealTimeSkipTempFiles = true;
  tree_.WriteFile("L/report.docx", "saved");
  tree_.WriteFile("R/report.docx", "before");
  tree_.WriteFile("L/notes.txt", "saved");
  tree_.WriteFile("R/notes.txt", "before");
  // The right copies are made an hour older, so the saved left files are the newer ones and the
  // expected direction is left to right.
  tree_.SetModified("R/report.docx", std::time(nullptr) - 3600);
  tree_.SetModified("R/notes.txt", std::time(nullptr) - 3600);
  // Renamed away to a temporary name, written anew, the temporary file deleted.
  Change(u"report.docx", 4, kLeft);
  Change(u"~WRL0001.tmp", 5, kLeft);
  Change(u"report.docx", 1, kLeft);
  Change(u"~WRL0001.tmp", 2, kLeft);
  // A run in the middle of a save: the old file was renamed away, the new one is in place.
  tree_.WriteFile("L/A1B2C3D4", "before");
  // A1B2C3D4 really exists on the left, yet neither it nor a rename of notes.txt may be listed;
  // notes.txt is copied under its own name.
  Change(u"notes.txt", 4, kLeft);
  Change(u"A1B2C3D4", 5, kLeft);
  EXPECT_EQ(Actions(), (std::map<WideString, BYTE>{{u"\\report.docx", cmLeftToRight},
                                                   {u"\\notes.txt", cmLeftToRight}}));
  EXPECT_EQ(monitor_.ChangeCount(), 0);
}

TEST_F(ChangeListTest, OfTwoActionsOnOnePathOnlyOneIsKept) {
  // Each entry exists on one side only, and that side's time is a fixed start plus the given
  // seconds, in FILETIME units of 100 ns (10,000,000 to the second). The returned pointer stays
  // valid while FileList grows, because the list owns the entries through unique_ptr.
  const auto add = [&](const WideString& name, BYTE action, bool left, std::int64_t seconds) {
    auto e = std::make_unique<TFileListEntry>();
    e->Folder = base::TPackedText(base::PackWideString(u"\\sub", 0));
    e->SetName(name);
    e->Action = action;
    e->LeftExists = left;
    e->RightExists = !left;
    (left ? e->LeftTime : e->RightTime) =
        FILETIME::FromValue(133'500'000'000'000'000ull + seconds * 10'000'000ull);
    profile_.FileList.push_back(std::move(e));
    return profile_.FileList.back().get();
  };
  // Deleted on the right and copied from the left in the same change list: only the copy.
  TFileListEntry* deletion = add(u"a.txt", cmDelete, true, 0);
  TFileListEntry* copy = add(u"a.txt", cmLeftToRight, true, 0);
  // A rename whose target is also copied towards it: the older of the two goes.
  TFileListEntry* olderRename = add(u"b.txt", cmRename, true, 0);
  olderRename->MoveTarget = base::TPackedText(base::PackWideString(u"c.txt", 0));
  TFileListEntry* newerCopy = add(u"c.txt", cmRightToLeft, false, 100);
  TFileListEntry* newerRename = add(u"d.txt", cmRename, true, 100);
  newerRename->MoveTarget = base::TPackedText(base::PackWideString(u"e.txt", 0));
  TFileListEntry* olderCopy = add(u"e.txt", cmRightToLeft, false, 0);

  // Losing entries are set to cmNot rather than removed, which is why the pointers can still be
  // read below. For c.txt the copy at 100 s beats the rename at 0 s; for e.txt the rename at 100 s
  // beats the copy at 0 s.
  profile_.DropDuplicateActions();
  EXPECT_EQ(deletion->Action, cmNot);
  EXPECT_EQ(copy->Action, cmLeftToRight);
  EXPECT_EQ(olderRename->Action, cmNot);
  EXPECT_EQ(newerCopy->Action, cmRightToLeft);
  EXPECT_EQ(newerRename->Action, cmRename);
  EXPECT_EQ(olderCopy->Action, cmNot);
}

TEST_F(ChangeListTest, ARunAskedToBeCompleteListsTheSidesAndDropsTheChanges) {
  tree_.WriteFile("L/a.txt");
  profile_.MonitorFolders = true;
  profile_.ScheduledRun = true;
  SetRealTimeMonitorFinder([&](const WideString&) { return &monitor_; });
  Change(u"a.txt", 1, kLeft);
  monitor_.RequestCompleteRun();  // the change queue overflowed
  // False tells the caller to list both sides completely. The request is used up by this, so the
  // next change below is again handled from the queue.
  EXPECT_FALSE(profile_.ListFromRealTimeChanges());
  EXPECT_FALSE(profile_.ChangeListRun);
  EXPECT_EQ(monitor_.ChangeCount(), 0) << "the complete listing covers them";
  EXPECT_FALSE(monitor_.CompleteRunRequested());

  Change(u"a.txt", 3, kLeft);
  EXPECT_TRUE(profile_.ListFromRealTimeChanges());
  EXPECT_TRUE(profile_.ChangeListRun);
  // The finder is set through a free function and captures this fixture, so it must be reset
  // before monitor_ is destroyed.
  SetRealTimeMonitorFinder(nullptr);
}

// Only the left side is watched here. RecordChanges returns how many changes it kept, and the
// three kept by the end are the first modification of a.txt, the deletion of copied\x.txt and its
// modification at 13.
TEST(RealTimeChangeListTest, RepeatsAndTheRunsOwnChangesAreNotRecorded) {
  TRealTimeChangeList list;
  list.SetSides(u"C:\\left", u"C:\\right", true, false);
  using platform::win::FolderChange;
  EXPECT_EQ(list.RecordChanges(0, {{3, 0, u"a.txt"}, {3, 0, u"a.txt"}}, 10), 1);

  const int copy = list.AddIgnoreItem(1, u"C:\\left\\copied\\x.txt", 0);
  const int folder = list.AddIgnoreItem(4, u"C:\\left\\moved", 0);
  EXPECT_EQ(list.AddIgnoreItem(1, u"C:\\right\\x.txt", 1), 0) << "the right side is not watched";
  EXPECT_EQ(list.RecordChanges(0, {{3, 0, u"copied\\x.txt"}, {2, 0, u"copied\\x.txt"}}, 11), 1)
      << "a modification matches an ignored creation, a deletion does not";
  EXPECT_EQ(list.RecordChanges(0, {{4, 0, u"moved\\y"}, {5, 0, u"elsewhere\\y"}}, 11), 0)
      << "an ignored rename takes its new name with it";

  // Until a time is set, the ignore item matches without an end. With 12 set, a change at 12 is
  // still the run's own and one at 13 is recorded.
  list.SetIgnoreItemTime(copy, 12);
  EXPECT_EQ(list.RecordChanges(0, {{1, 0, u"copied\\x.txt"}}, 12), 0);
  EXPECT_EQ(list.RecordChanges(0, {{3, 0, u"copied\\x.txt"}}, 13), 1) << "after the copy ended";
  (void)folder;

  EXPECT_EQ(list.ChangeCount(), 3);
  // Three changes have the indices 0 to 2, so 3 is the first one out of range.
  EXPECT_THROW(list.GetChange(3), platform::win::Exception);
  list.RemoveChanges(2);
  EXPECT_EQ(list.GetChange(0).action, 3);
}

}  // namespace
}  // namespace scan
