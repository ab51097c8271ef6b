/*
 * Checks what a profile's BuildFileList decides when it runs over real files laid out under left
 * and right. A typical test arranges the tree and the profile's options, builds once or twice, and
 * then reads the resulting list, counters and failure text, never the effect of a copy or
 * deletion. Waiting goes through a replaceable pause hook, so long retries are counted in pauses_
 * and do not take real time. The two-run tests depend on order: files first, then FirstRun to fill
 * and close the database, then the edits on disk, then the second build. Subclassed profiles stand
 * in where a cancelled sort or exhausted memory must be forced.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "testing/ListBuildingTesting.h"

namespace scan {
namespace {

namespace pw = platform::win;
using testing::ListBuildingTest;

// Keyed by relative path with a leading backslash, as in "\\a.txt". The map sorts its keys and
// lets a repeated path overwrite the earlier one, so a comparison with it proves neither the order
// of the list nor the absence of duplicates.
std::map<std::string, int> Actions(const TFileList& list) {
  std::map<std::string, int> actions;
  for (const auto& entry : list)
    actions[pw::WideToUtf8(entry->GetRelativePath(true))] = entry->Action;
  return actions;
}

class BuildFileListTest : public ListBuildingTest {
 protected:
  // Only retryAllowed varies between tests. With false, a failing build returns at once even if
  // the profile has RetryOnFailure set.
  bool Build(bool retryAllowed = true) {
    return profile_.BuildFileList(true, true, true, true, 0, retryAllowed);
  }
};

TEST_F(BuildFileListTest, AStoredLocalProfileIsListedDecidedSortedAndGetsItsDatabase) {
  // Written out of order, b before a, and split over both sides, so that the expected name order
  // cannot simply be the order of creation.
  tree_.WriteFile("left/b.txt", "b");
  tree_.WriteFile("left/a.txt", "a");
  tree_.WriteFile("right/c.txt", "c");
  profile_.UseQuellin = true;
  // The database is new and knows no file, so a file found on one side counts as new there and is
  // copied across. With a record of it, the same absence could mean a deletion.
  profile_.Database = std::make_unique<tSyncSimpleMemDatabase>();
  ASSERT_TRUE(Build());
  EXPECT_EQ(profile_.Traversals, 1);
  // Order is checked on the list itself, because the map made by Actions would hide a missing
  // sort.
  std::vector<WideString> names;
  for (const auto& entry : profile_.FileList) names.push_back(entry->GetName(false));
  EXPECT_EQ(names, (std::vector<WideString>{u"a.txt", u"b.txt", u"c.txt"}));
  EXPECT_EQ(Actions(profile_.FileList), (std::map<std::string, int>{{"\\a.txt", cmLeftToRight},
                                                                    {"\\b.txt", cmLeftToRight},
                                                                    {"\\c.txt", cmRightToLeft}}));
  ASSERT_NE(profile_.Database, nullptr);
  EXPECT_TRUE(profile_.Database->DatabaseIsOpen);
  EXPECT_EQ(profile_.Database->BaseName, DatabaseBase("db"));
  EXPECT_TRUE(profile_.Database->OffsetsMatch());
}

// The state a run leaves behind: both sides alike and the database knowing every file.
class TwoRunTest : public BuildFileListTest {
 protected:
  // Makes a pair that compares as equal: same content and therefore same size, with the left time
  // copied to the right. Two separate writes could otherwise leave different times and make the
  // pair look changed.
  void Both(const std::string& name) {
    tree_.WriteFile("left/" + name, name);
    tree_.WriteFile("right/" + name, name);
    std::filesystem::last_write_time(tree_.Host("right/" + name),
                                     std::filesystem::last_write_time(tree_.Host("left/" + name)));
  }
  // Moves the time forward from its present value, so the file differs from both its partner and
  // its database record while content and size stay the same.
  void Touch(const std::string& relative) {
    const auto path = tree_.Host(relative);
    std::filesystem::last_write_time(
        path, std::filesystem::last_write_time(path) + std::chrono::minutes(7));
  }
  // Writes what the first run found into its database, as the run's bookkeeping will.
  void FirstRun() {
    profile_.UseQuellin = true;
    profile_.Database = std::make_unique<tSyncSimpleMemDatabase>();
    ASSERT_TRUE(Build());
    // The left size and time serve for both sides. That holds only while the files come from Both,
    // so files that exist on one side or differ must be added after FirstRun.
    for (const auto& entry : profile_.FileList) {
      TDatabaseEntry record;
      record.Folder = entry->GetFolder();
      record.Name = entry->GetName(false);
      for (TDatabaseEntrySide* side : {&record.Left, &record.Right}) {
        side->Found = true;
        side->FileSize = entry->LeftSize;
        side->FileTime = entry->LeftTime;
      }
      profile_.Database->WriteEntry(record, true, 0, false);
    }
    // Closing comes before the reset, and a new database object follows, so the second build has
    // to work from what was stored and not from records still in memory.
    profile_.Database->Close(false, clock_.Now());
    profile_.Reset();
    profile_.Database = std::make_unique<tSyncSimpleMemDatabase>();
  }
};

TEST_F(TwoRunTest, TheSecondRunTellsDeletionsAndChangesOnBothSides) {
  for (const char* name : {"deleted-right.txt", "changed-left.txt", "unchanged.txt"}) Both(name);
  FirstRun();
  // Each edit gives one case. The deleted file is on record for both sides, so its absence on the
  // right means deletion on the left; the new file has no record, so its absence on the left means
  // a copy.
  std::filesystem::remove(tree_.Host("right/deleted-right.txt"));
  Touch("left/changed-left.txt");
  tree_.WriteFile("right/new-right.txt", "new");
  profile_.QuellinMode = 1;

  ASSERT_TRUE(Build());
  const auto actions = Actions(profile_.FileList);
  EXPECT_EQ(actions.at("\\deleted-right.txt"), cmDelete);
  EXPECT_EQ(actions.at("\\changed-left.txt"), cmLeftToRight);
  EXPECT_EQ(actions.at("\\new-right.txt"), cmRightToLeft);
  EXPECT_EQ(actions.at("\\unchanged.txt"), cmNot);
  EXPECT_TRUE(tree_.Exists("left/deleted-right.txt")) << "the list building only decides";
}

TEST_F(TwoRunTest, InTheWithholdingModeTheDeletionIsCountedAndNotCarriedOut) {
  Both("deleted-right.txt");
  FirstRun();
  std::filesystem::remove(tree_.Host("right/deleted-right.txt"));
  // The same situation that yields cmDelete in mode 1 yields cmNot here. The item flag and the
  // left counter are then the only signs that a deletion was due, and it is the left counter
  // because the surviving copy is on the left.
  profile_.QuellinMode = 0;

  ASSERT_TRUE(Build());
  ASSERT_EQ(profile_.FileList.size(), 1u);
  EXPECT_EQ(profile_.FileList[0]->Action, cmNot);
  EXPECT_TRUE(profile_.FileList[0]->ItemFlags & DeletionWithheld);
  EXPECT_EQ(profile_.LeftDeletionsWithheld, 1);
}

// A one-way run may list its destination from the database. Where that listing differs
// from the source, the folder is read again when the profile says so: a file deleted there by
// hand is then copied again instead of being taken for present.
TEST_F(TwoRunTest, ADestinationListedFromTheDatabaseIsReadAgainWhereItDiffers) {
  profile_.CopyRightToLeft = false;
  for (const char* name : {"kept.txt", "deleted-by-hand.txt"}) Both(name);
  FirstRun();
  std::filesystem::remove(tree_.Host("right/deleted-by-hand.txt"));
  // This file is what makes the folder differ from its database listing. Without it the two
  // recorded files would match the source exactly, and the deletion made by hand would give no
  // cause to read the folder again.
  tree_.WriteFile("left/new.txt", "new");
  // Both passes see the same files on disk, since building the list copies nothing. Without
  // verification the right side counts the 2 recorded files; with it the folder is read and only
  // kept.txt is counted, giving 1.
  for (const bool verify : {false, true}) {
    SCOPED_TRACE(verify ? "verified" : "trusted");
    profile_.Reset();
    profile_.Database = std::make_unique<tSyncSimpleMemDatabase>();
    profile_.CopyRightToLeft = false;
    profile_.UseQuellin = false;  // a plain backup: what the destination lacks is copied
    profile_.CacheDestinationListing = true;
    profile_.VerifyCachedListing = verify;
    ASSERT_TRUE(Build());
    const auto actions = Actions(profile_.FileList);
    EXPECT_EQ(actions.at("\\new.txt"), cmLeftToRight);
    EXPECT_EQ(actions.at("\\deleted-by-hand.txt"), verify ? cmLeftToRight : cmNot);
    EXPECT_EQ(profile_.RightFileCount, verify ? 1 : 2);
  }
}

// A base that is not there must never read as an empty side: every file of the other side
// would become a deletion.
TEST_F(BuildFileListTest, AVanishedLeftBaseFailsTheBuildAndDecidesNothing) {
  // Gives the right side something to lose: if the missing left base were read as empty, this file
  // would show up in the list with a decision.
  tree_.WriteFile("right/c.txt", "c");
  std::filesystem::remove_all(tree_.Host("left"));
  profile_.CopyRightToLeft = false;  // one way: the left base is never made
  EXPECT_FALSE(Build());
  EXPECT_EQ(profile_.Traversals, 0);
  EXPECT_TRUE(profile_.FileList.empty());
  EXPECT_TRUE(profile_.RunFailed);
  EXPECT_EQ(profile_.LastResult, u"can't access left path");
  EXPECT_FALSE(tree_.Exists("left"));
}

TEST_F(BuildFileListTest, AMissingRightBaseIsMadeInAnUnattendedOneWayRunUnlessForbidden) {
  profile_.CopyRightToLeft = false;
  // Only the last folder is missing here; its parent, right, exists. That is the condition under
  // which a base may be created.
  profile_.RightPath = tree_.Path("right") + u"\\new";
  ASSERT_TRUE(Build());
  EXPECT_TRUE(profile_.RightBaseCreated);
  EXPECT_TRUE(tree_.Exists("right/new"));

  base::WriteSetting("NeverCreateBaseFoldersUnattended", "1", "Main");
  // A separate profile, built after the setting is written, with another missing folder below the
  // same existing parent. The setting is thus what makes the difference between creation and
  // refusal.
  testing::ListingProfile forbidden(host_, u"Docs");
  forbidden.LeftPath = profile_.LeftPath;
  forbidden.RightPath = tree_.Path("right") + u"\\other";
  forbidden.CopyLeftToRight = true;
  forbidden.Unattended = true;
  EXPECT_FALSE(forbidden.BuildFileList(true, true, true, true, 0, true));
  EXPECT_FALSE(forbidden.RightBaseCreated);
  EXPECT_FALSE(tree_.Exists("right/other"));
  EXPECT_EQ(forbidden.LastResult, u"can't access right path");
}

TEST_F(BuildFileListTest, ABaseWhoseParentIsMissingIsNeverMade) {
  profile_.CopyRightToLeft = false;
  // Two levels are missing, as when a drive is not mounted. Creating the whole chain would produce
  // an empty base in the wrong place, so the check looks for the upper folder.
  profile_.RightPath = tree_.Path() + u"\\unmounted\\data";
  EXPECT_FALSE(Build());
  EXPECT_FALSE(tree_.Exists("unmounted"));
}

TEST_F(BuildFileListTest, AFailingBuildWaitsAndRetriesAtMostThreeTimes) {
  std::filesystem::remove_all(tree_.Host("left"));
  profile_.CopyRightToLeft = false;
  profile_.RetryOnFailure = true;
  // Set above the cap on purpose: of the 10 retries asked for, 3 are made. Each waits 10 s in 100
  // pauses of 100 ms, which gives 300 pauses and 30000 ms on the test clock.
  profile_.MaxRetries = 10;
  profile_.RetryWaitSeconds = 3;  // raised to the least wait
  EXPECT_FALSE(Build());
  EXPECT_EQ(profile_.RetryWaitSeconds, 10);
  EXPECT_EQ(profile_.RetryCount, 3);
  EXPECT_TRUE(profile_.RetryRequested);
  EXPECT_EQ(profile_.Finishes, 3);
  EXPECT_EQ(pauses_.size(), 3u * 100u);
  EXPECT_EQ(clock_.SteadyNow(), platform::forms::Milliseconds(30'000));
}

TEST_F(BuildFileListTest, ABaseThatComesBackDuringTheWaitIsListedOnTheRetry) {
  std::filesystem::remove_all(tree_.Host("left"));
  profile_.CopyRightToLeft = false;
  profile_.RetryOnFailure = true;
  // Replaces the pause for this scope and brings the folder back at the 50th call, in the middle
  // of the first wait. The failed first attempt stops before listing, so one retry and one
  // traversal are expected.
  base::ScopedRetryPause comesBack([this](int ms) {
    pauses_.push_back(ms);
    if (pauses_.size() == 50) tree_.MakeFolder("left");
  });
  EXPECT_TRUE(Build());
  EXPECT_EQ(profile_.RetryCount, 1);
  EXPECT_EQ(profile_.Traversals, 1);
  EXPECT_FALSE(profile_.RunFailed);
}

TEST_F(BuildFileListTest, WithoutRetriesNothingWaitsAndAStopEndsTheWait) {
  std::filesystem::remove_all(tree_.Host("left"));
  profile_.CopyRightToLeft = false;
  profile_.RetryOnFailure = true;
  // Must run before the stopping hook is installed, as the later count of one pause relies on
  // pauses_ still being empty here.
  EXPECT_FALSE(Build(false));
  EXPECT_TRUE(pauses_.empty());
  // The cancel request arrives during the first pause. The wait ends there, and RetryCount stays 0
  // because a retry is counted only when it is really made.
  base::ScopedRetryPause stops([this](int ms) {
    pauses_.push_back(ms);
    profile_.CancelRequest = 1;
  });
  EXPECT_FALSE(Build());
  EXPECT_EQ(pauses_.size(), 1u);
  EXPECT_EQ(profile_.RetryCount, 0);
}

// A side whose listing does not come within 2400 s is listed directly, never taken for empty;
// the request it left is removed.
TEST_F(BuildFileListTest, ASideWhoseRemoteListingDoesNotComeIsListedDirectly) {
  tree_.WriteFile("right/c.txt", "c");
  profile_.RightListingRemote = true;
  ASSERT_TRUE(Build());
  EXPECT_EQ(Actions(profile_.FileList), (std::map<std::string, int>{{"\\c.txt", cmRightToLeft}}));
  // 24000 pauses of 100 ms are the full 2400 s.
  EXPECT_EQ(pauses_.size(), 24000u);
  // The one remaining entry is c.txt, so no request file is left behind in the right folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree_.Host("right")),
                          std::filesystem::directory_iterator()),
            1);
}

// Lists many entries and stops the run while they are sorted.
class StoppedWhileSorting : public testing::ListingProfile {
 public:
  using ListingProfile::ListingProfile;
  std::atomic<std::int32_t> HostCancel{0};
  bool TraverseWholeSides(bool, bool, bool) override {
    for (int i = 0; i < 3000; ++i) {
      auto entry = std::make_unique<TFileListEntry>();
      // 7919 and 3000 share no factor, so the names are the numbers 0 to 2999, each once but
      // scattered: 0, 1919, 838 and so on. The sort has real work to do and meets the cancel flag
      // on the way.
      entry->SetName(pw::AnsiToWide(std::to_string((i * 7919) % 3000)));
      FileList.push_back(std::move(entry));
    }
    // Raised after the listing is complete, and the traversal still reports success, so a failed
    // build can come only from a later step.
    HostCancel = 1;
    return true;
  }
};

class CancelFlagHost : public testing::RecordingHost {
 public:
  // Null until the test points it at the profile's flag. The host has to exist before the profile,
  // which takes it in its constructor, so the link is made afterwards.
  std::atomic<std::int32_t>* Flag = nullptr;
  std::atomic<std::int32_t>* CancelFlagAddress() override { return Flag; }
};

TEST_F(BuildFileListTest, AStoppedSortFailsTheBuildInsteadOfGoingOnUnsorted) {
  CancelFlagHost host;
  StoppedWhileSorting profile(host, u"Docs");
  host.Flag = &profile.HostCancel;
  profile.LeftPath = profile_.LeftPath;
  profile.RightPath = profile_.RightPath;
  profile.CopyLeftToRight = profile.CopyRightToLeft = true;
  profile.Unattended = true;
  EXPECT_FALSE(profile.BuildFileList(true, true, true, true, 0, true));
  EXPECT_TRUE(profile.RunFailed);
}

// One profile's list running out of memory fails that run with a message, never the process.
class OutOfMemory : public testing::ListingProfile {
 public:
  using ListingProfile::ListingProfile;
  bool TraverseWholeSides(bool, bool, bool) override {
    // One entry is added before the throw, so the test can tell that a partly built list is
    // emptied and not left for later steps.
    FileList.push_back(std::make_unique<TFileListEntry>());
    throw std::bad_alloc();
  }
};

TEST_F(BuildFileListTest, RunningOutOfMemoryFailsTheRunWithAClearMessage) {
  OutOfMemory profile(host_, u"Docs");
  profile.LeftPath = profile_.LeftPath;
  profile.RightPath = profile_.RightPath;
  profile.CopyLeftToRight = true;
  profile.Unattended = true;
  // Retrying is switched on so that the absence of pauses shows a deliberate refusal to retry.
  profile.RetryOnFailure = true;
  EXPECT_FALSE(profile.BuildFileList(true, true, true, true, 0, true));
  EXPECT_TRUE(profile.FileList.empty());
  EXPECT_TRUE(profile.RunFailed);
  EXPECT_TRUE(pauses_.empty());  // no retry: the next attempt would run out again
  EXPECT_NE(profile.LastResult.find(u"more memory than available"), WideString::npos);
}

TEST_F(BuildFileListTest, AOneWayProfileMayLeaveItsDestinationUnlisted) {
  profile_.CopyRightToLeft = false;
  profile_.DontListDestination = true;
  ASSERT_TRUE(Build());
  EXPECT_TRUE(profile_.ListLeftSide);
  EXPECT_FALSE(profile_.ListRightSide);
  // DontListDestination stays set. Once copying goes both ways the right side is a source too, and
  // the option has to give way.
  profile_.CopyRightToLeft = true;
  ASSERT_TRUE(Build());
  EXPECT_TRUE(profile_.ListLeftSide && profile_.ListRightSide);
}

}  // namespace
}  // namespace scan
