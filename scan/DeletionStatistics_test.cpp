/*
 * Builds small file lists by hand, runs CalcDeletionStatistics and compares the four counters and
 * the memo lines. The counters are ordered left all, right all, left partly, right partly. Folders
 * are formed by the order in which entries are added, so that order is part of each test.
 */
#include <gtest/gtest.h>

#include "base/TextHelpers.h"
#include "testing/FileListTesting.h"
#include "testing/SyncProfilePrepTesting.h"

namespace scan {
namespace {

using namespace testing;
using platform::forms::TMemo;

class DeletionStatisticsTest : public ::testing::Test {
 protected:
  // Sets the listed state, without which the statistics would pass over the entry. The reference
  // returned lets a test change the entry further.
  TFileListEntry& Shown(std::u16string_view path, int sides, BYTE action) {
    TFileListEntry& e = AddEntry(profile_, path, sides, action);
    e.SetStateBits(kStateListed);
    return e;
  }
  std::vector<int> Counts() const { return {profile_.SafetyCounts, profile_.SafetyCounts + 4}; }

  RecordingHost host_;
  TestProfile profile_{host_};
  TMemo left_{nullptr}, right_{nullptr};
};

TEST_F(DeletionStatisticsTest, AnEmptyListCountsNothingAndEmptiesTheMemos) {
  // Both the counter and the memo start with old content, which shows that a run clears them even
  // when there is nothing to count.
  profile_.SafetyCounts[2] = 7;
  left_.Lines = {u"stale"};
  profile_.CalcDeletionStatistics(&left_, &right_);
  EXPECT_EQ(Counts(), std::vector<int>({0, 0, 0, 0}));
  EXPECT_TRUE(left_.Lines.empty());
}

TEST_F(DeletionStatisticsTest, FoldersLosingAllOrTooManyFilesAreCountedPerSide) {
  // With a limit of 50, \half at exactly 50 percent is not counted on either side, while \most at
  // 66 is.
  profile_.EngineValue987 = 50;
  Shown(u"base.txt", kRight, cmDelete);  // the base folder loses its only file
  Shown(u"\\all\\a", kLeft, cmDelete);
  Shown(u"\\all\\b", kLeft, cmDelete);
  Shown(u"\\half\\a", kBoth, cmDelete);  // a deletion on both sides
  Shown(u"\\half\\b", kBoth, cmNot);
  Shown(u"\\most\\a", kRight, cmDelete);
  Shown(u"\\most\\b", kRight, cmDelete);
  Shown(u"\\most\\c", kRight, cmNot);
  // Not counted at all: an old version, a folder, an entry the preview does not show.
  Shown(u"\\skip\\old", kRight, cmDelete).State |= kStateOldVersion;
  TFileListEntry& folder = Shown(u"\\skip\\sub", kRight, cmDelete);
  folder.LeftIsFolder = folder.RightIsFolder = true;
  AddEntry(profile_, u"\\skip\\hidden", kRight, cmDelete);
  Shown(u"\\skip\\kept", kRight, cmNot);

  profile_.CalcDeletionStatistics(nullptr, nullptr);
  // In order: \all on the left, the base folder on the right, no partly emptied folder on the
  // left, \most on the right.
  EXPECT_EQ(Counts(), std::vector<int>({1, 1, 0, 1}));

  profile_.CalcDeletionStatistics(&left_, &right_);
  EXPECT_EQ(left_.Lines, std::vector<WideString>({u"\\all: 2 File(s)"}));
  EXPECT_EQ(right_.Lines,
            std::vector<WideString>({u"base folder: 1 File(s)", u"\\most: 2 File(s)"}));
}

TEST_F(DeletionStatisticsTest, WithoutAFolderLimitEveryPartlyEmptiedFolderCounts) {
  // With -1 even 0 percent counts: the first run of \big loses 1 of 200 files, which rounds down
  // to 0.
  profile_.EngineValue987 = -1;
  Shown(u"\\big\\gone", kLeft, cmDelete);
  for (int i = 0; i < 199; ++i) Shown(u"\\big\\f" + base::IntToStrWidth(i, 0), kLeft, cmNot);
  // The same folder again after another one: judged once per run of entries.
  Shown(u"\\other\\x", kLeft, cmNot);
  Shown(u"\\big\\late", kLeft, cmDelete);
  profile_.CalcDeletionStatistics(&left_, nullptr);
  // The second run of \big holds one file and loses it, so it counts as fully emptied, beside the
  // partly emptied first run.
  EXPECT_EQ(Counts(), std::vector<int>({1, 0, 1, 0}));
  EXPECT_EQ(left_.Lines, std::vector<WideString>({u"\\big: 1 File(s)", u"\\big: 1 File(s)"}));
}

}  // namespace
}  // namespace scan
