// Whole two-way runs over a database of several small parts, as a database of many files has
// them: a run writes only the database records that changed, replaces each part once at most
// when it books renames after the copying, and writes nothing in the run after changes.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "engine/WholeRunTesting.h"
#include "platform/win/Text.h"
#include "scan/SyncSimpleMemDatabase.h"
#include "testing/DatabasePartFiles.h"

namespace engine {
namespace {

using test_support::TStoredPart;
using test_support::WithoutHeader;
using testing::ListedRun;

// Three folders of six files, copied to the right by a first two-way run, and the database
// split into parts of a few records.
class DatabasePartsTest : public testing::WholeRunTest {
 protected:
  void RunOnceAndSplit() {
    std::string content;
    for (const char* folder : {"d1", "d2", "d3"}) {
      for (int i = 0; i < 6; ++i) {
        content += '.';
        tree_.WriteFile(std::string("left/") + folder + "/f" + std::to_string(i), content);
      }
    }
    ASSERT_EQ(RunTwoWay(), u"18 copied");
    scan::tSyncSimpleMemDatabase database;
    database.Open(DatabaseBase(), false);
    database.DatabaseSplitLimit = 8;
    database.LoadFirstPart();
    database.SplitIfLarge(-1);
    ASSERT_TRUE(database.Close(false, 0));
    ASSERT_GE(StoredParts().size(), 3u);
  }

  WideString RunTwoWay() {
    return Run([&](ListedRun& profile) {
      // Deletions follow the database too.
      profile.QuellinMode = 4;
      profile.AllowDeletions = true;
      profile.DetectMoves = detectMoves_;
    });
  }

  std::map<int, TStoredPart> StoredParts() const {
    return test_support::StoredParts(tree_.Host("db/Docs.syncdb"));
  }

  int PartOf(std::u16string_view key) const {
    scan::tSyncSimpleMemDatabase database;
    database.Open(DatabaseBase(), true);
    scan::TSyncDatabaseRecord record;
    const int part = database.FindRecord(key, record) > 0 ? database.CurrentPart : -1;
    database.Close(false, 0);
    return part;
  }

  bool detectMoves_ = false;
};

// The names of the files put into a folder (made or renamed into it) while it is watched.
class FolderWatch {
 public:
  explicit FolderWatch(const std::string& folder)
      : inotify_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    watching_ = inotify_ >= 0 &&
                ::inotify_add_watch(inotify_, folder.c_str(), IN_CREATE | IN_MOVED_TO) >= 0;
  }
  ~FolderWatch() {
    if (inotify_ >= 0) ::close(inotify_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  bool Watching() const { return watching_; }

  // How often each name matching the pattern was put into the folder since the last call.
  std::map<std::string, int> PutSince(const std::regex& pattern) const {
    std::map<std::string, int> names;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t length; (length = ::read(inotify_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string name = event->len > 0 ? event->name : "";
        if (std::regex_match(name, pattern)) ++names[name];
        at += ssize_t(sizeof(inotify_event) + event->len);
      }
    }
    return names;
  }

 private:
  int inotify_;
  bool watching_ = false;
};

// A run with nothing to do replaces no part file, and a change in one part touches that part
// alone, with the part of its folder's record, which takes the folder's new time (and the
// header of part 0).
TEST_F(DatabasePartsTest, ATwoWayRunWritesOnlyTheDatabaseRecordsThatChanged) {
  RunOnceAndSplit();
  const int changedPart = PartOf(u"\\d3\\f5");
  const int folderPart = PartOf(u"\\d3");
  ASSERT_GT(changedPart, 0);
  ASSERT_GE(folderPart, 0);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto before = StoredParts();
    EXPECT_EQ(RunTwoWay(), u"Nothing to be done");
    const auto after = StoredParts();
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [part, stored] : after) EXPECT_EQ(stored.inode, before.at(part).inode) << part;
  }

  const auto before = StoredParts();
  tree_.WriteFile("left/d3/f5", "changed on the left");
  EXPECT_EQ(RunTwoWay(), u"1 copied");
  EXPECT_EQ(tree_.ReadFile("right/d3/f5"), "changed on the left");
  auto after = WithoutHeader(StoredParts());
  auto expected = WithoutHeader(before);
  EXPECT_NE(after[changedPart].content, expected[changedPart].content);
  for (const int part : {changedPart, folderPart}) expected[part].content = after[part].content;
  EXPECT_EQ(after, expected);
  for (const auto& item : std::filesystem::directory_iterator(tree_.Host("db")))
    EXPECT_EQ(item.path().string().find(".journal"), std::string::npos) << item.path();
}

// Renames are booked in the database after the copying, so the run comes back to parts it
// changed: each part file is still replaced once at most.
TEST_F(DatabasePartsTest, ARunWithRenamesReplacesEachDatabasePartOnce) {
  detectMoves_ = true;
  RunOnceAndSplit();
  for (const std::string file : {"left/d1/f2", "left/d3/f4"})
    std::filesystem::rename(tree_.Host(file), tree_.Host(file + "-renamed"));
  const FolderWatch databaseFolder(tree_.Host("db"));
  ASSERT_TRUE(databaseFolder.Watching());
  EXPECT_EQ(RunTwoWay(), u"0 copied, 2 renamed");
  EXPECT_TRUE(tree_.Exists("right/d3/f4-renamed"));

  // A part file is replaced by a new file renamed over it; nothing else is made under its name.
  const auto replaced = databaseFolder.PutSince(std::regex(R"(Docs\.syncdbpart\d+)"));
  EXPECT_FALSE(replaced.empty());
  for (const auto& [name, times] : replaced) EXPECT_EQ(times, 1) << name;
}

// The folders a two-way run copied into, deleted and renamed in are booked with the times the
// run left them, so the next run, with nothing to do, writes no part, no record and no journal.
TEST_F(DatabasePartsTest, TheRunAfterChangesOnBothSidesWritesNothingToTheDatabase) {
  detectMoves_ = true;
  RunOnceAndSplit();
  tree_.WriteFile("left/d1/new-left", "new on the left");
  tree_.WriteFile("right/d2/new-right", "new on the right");
  tree_.WriteFile("left/d3/new/deeper", "a new folder on the left");
  std::filesystem::remove(tree_.Host("right/d1/f3"));
  std::filesystem::rename(tree_.Host("left/d2/f1"), tree_.Host("left/d2/f1-renamed"));
  std::filesystem::rename(tree_.Host("right/d3/f0"), tree_.Host("right/d1/f0-moved"));
  EXPECT_EQ(RunTwoWay(), u"3 copied, 2 renamed, 1 deleted");
  EXPECT_TRUE(tree_.Exists("right/d1/new-left"));
  EXPECT_TRUE(tree_.Exists("left/d2/new-right"));
  EXPECT_TRUE(tree_.Exists("right/d3/new/deeper"));
  EXPECT_FALSE(tree_.Exists("left/d1/f3"));
  EXPECT_TRUE(tree_.Exists("right/d2/f1-renamed"));
  EXPECT_TRUE(tree_.Exists("left/d1/f0-moved"));

  const auto before = WithoutHeader(StoredParts());
  const FolderWatch databaseFolder(tree_.Host("db"));
  ASSERT_TRUE(databaseFolder.Watching());
  EXPECT_EQ(RunTwoWay(), u"Nothing to be done");
  EXPECT_EQ(WithoutHeader(StoredParts()), before);
  EXPECT_EQ(databaseFolder.PutSince(std::regex(R"(Docs\.syncdb.*)")),
            (std::map<std::string, int>{}));
}

}  // namespace
}  // namespace engine
