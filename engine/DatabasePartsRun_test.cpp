// Whole two-way runs over a database of several small parts, as a database of many files has
// them: a run writes only the database records that changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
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

}  // namespace
}  // namespace engine
