/*
 * Changes a temporary folder on the host and compares what FolderWatcher reports with the expected
 * actions and relative names. All runs on one thread: the kernel queues the events, and the
 * watcher handles them only when Collect calls Wait and ReadChanges. The moment of each Collect
 * therefore decides what the watcher knows when the next change is made. The overflow event is
 * passed to HandleEvents directly.
 */
#include "platform/win/FolderWatch.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/win/Errors.h"
#include "testing/TempTree.h"

namespace platform::win {
namespace {

using namespace std::chrono_literals;

// Everything the watcher reports until nothing more comes for a short while.
std::vector<FolderChange> Collect(FolderWatcher& watcher, FolderChangeBatch* flags = nullptr) {
  std::vector<FolderChange> all;
  for (int round = 0; round < 50; ++round) {
    // The first round allows two seconds for events to arrive; later ones end after 100 ms of
    // quiet. The limit of 50 rounds stops a stream of events that never dries up.
    if (watcher.Wait(round == 0 ? 2000ms : 100ms) != FolderWatcher::WaitResult::Changes) break;
    auto batch = watcher.ReadChanges();
    all.insert(all.end(), batch.changes.begin(), batch.changes.end());
    if (flags) {
      flags->overflowed |= batch.overflowed;
      flags->rootGone |= batch.rootGone;
    }
  }
  return all;
}

bool Holds(const std::vector<FolderChange>& changes, const FolderChange& wanted) {
  // Ignores order and repeats, which suits writes: one file can yield several MODIFIED entries.
  return std::find(changes.begin(), changes.end(), wanted) != changes.end();
}

class FolderWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made before the root is added, so these folders are watched from the start and cause no
    // events.
    tree.MakeFolder("a/b");
    ASSERT_TRUE(watcher.AddRoot(1, tree.Path(), {}));
  }
  test_support::TempTree tree;
  FolderWatcher watcher;
};

TEST_F(FolderWatchTest, ReportsChangesInNestedAndNewFoldersWithTheirKinds) {
  tree.WriteFile("a/b/f.txt", "x");
  auto changes = Collect(watcher);
  EXPECT_TRUE(Holds(changes, {FILE_ACTION_ADDED, 1, u"a\\b\\f.txt"}));
  EXPECT_TRUE(Holds(changes, {FILE_ACTION_MODIFIED, 1, u"a\\b\\f.txt"}));

  // A folder made after watching began: what it holds is seen, whether it arrived before
  // its watch or after.
  tree.MakeFolder("new/deeper");
  // Nothing has been read since "new" was made, so neither new folder has a watch yet; this file
  // can be found only by listing them. "late.txt" follows after Collect has added the watches and
  // arrives as an event.
  tree.WriteFile("new/deeper/early.txt");
  changes = Collect(watcher);
  tree.WriteFile("new/deeper/late.txt");
  const auto later = Collect(watcher);
  changes.insert(changes.end(), later.begin(), later.end());
  EXPECT_TRUE(Holds(changes, {FILE_ACTION_ADDED, 1, u"new"}));
  EXPECT_TRUE(Holds(changes, {FILE_ACTION_ADDED, 1, u"new\\deeper\\early.txt"}));
  EXPECT_TRUE(Holds(changes, {FILE_ACTION_ADDED, 1, u"new\\deeper\\late.txt"}));

  std::filesystem::rename(tree.Host("a/b/f.txt"), tree.Host("a/b/g.txt"));
  changes = Collect(watcher);
  const std::vector<FolderChange> pair = {{FILE_ACTION_RENAMED_OLD_NAME, 1, u"a\\b\\f.txt"},
                                          {FILE_ACTION_RENAMED_NEW_NAME, 1, u"a\\b\\g.txt"}};
  // Compared as a whole: the two halves must stand in this order, with nothing else reported.
  EXPECT_EQ(changes, pair);

  std::filesystem::remove(tree.Host("a/b/g.txt"));
  EXPECT_EQ(Collect(watcher),
            std::vector<FolderChange>({{FILE_ACTION_REMOVED, 1, u"a\\b\\g.txt"}}));
}

TEST_F(FolderWatchTest, FollowsRenamedFoldersAndReportsMovesOutAsRemovals) {
  test_support::TempTree outside;
  std::filesystem::rename(tree.Host("a"), tree.Host("c"));
  // Handles the rename, which turns the stored path "a\b" into "c\b"; the result itself does not
  // matter here.
  Collect(watcher);
  tree.WriteFile("c/b/f.txt");
  EXPECT_TRUE(Holds(Collect(watcher), {FILE_ACTION_ADDED, 1, u"c\\b\\f.txt"}));

  std::filesystem::rename(tree.Host("c/b/f.txt"), outside.Host("f.txt"));
  // Only the first half of the move reaches the watcher, so ReadChanges finds it unpaired at the
  // end and reports a removal.
  EXPECT_EQ(Collect(watcher),
            std::vector<FolderChange>({{FILE_ACTION_REMOVED, 1, u"c\\b\\f.txt"}}));
}

TEST_F(FolderWatchTest, SaysWhenTheRootGoesAndWhenTheQueueOverflowed) {
  // The kernel overflows its queue only under load: the event is fed through the seam.
  inotify_event overflow{};
  overflow.wd = -1;
  overflow.mask = IN_Q_OVERFLOW;
  char bytes[sizeof overflow];
  // The event has no name (its length is 0), so the header alone is a complete buffer.
  std::memcpy(bytes, &overflow, sizeof overflow);
  FolderChangeBatch batch;
  watcher.HandleEvents(bytes, batch);
  EXPECT_TRUE(batch.overflowed);
  EXPECT_TRUE(batch.changes.empty());

  FolderChangeBatch flags;
  std::filesystem::remove_all(tree.Root());
  Collect(watcher, &flags);
  EXPECT_TRUE(flags.rootGone);
}

TEST(FolderWatch, AMissingFolderCannotBeWatched) {
  test_support::TempTree tree;
  FolderWatcher watcher;
  EXPECT_FALSE(watcher.AddRoot(1, tree.Path("missing"), {}));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The failed root must leave no watch behind.
  EXPECT_TRUE(watcher.Empty());
}

TEST(FolderWatch, WakeEndsAWaitAtOnce) {
  FolderWatcher watcher;
  watcher.Wake();
  EXPECT_EQ(watcher.Wait(10s), FolderWatcher::WaitResult::Woken);
  // The first Wait used up the wake-up, and without a root no changes can come.
  EXPECT_EQ(watcher.Wait(0ms), FolderWatcher::WaitResult::TimedOut);
}

}  // namespace
}  // namespace platform::win
