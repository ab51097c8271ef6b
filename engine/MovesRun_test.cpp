// Renames and moves on one side of a two-way profile, or on both at once, through whole runs:
// whatever the rename and move detection, the run leaves both sides equal, the database holds
// nothing as present that the sides do not hold, and the next run has nothing to do. A one-way
// profile with move detection moves the right's file where the left's went.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/WholeRunTesting.h"
#include "platform/win/Text.h"
#include "testing/DatabasePartFiles.h"

namespace engine {
namespace {

using testing::Holdings;
using testing::ListedRun;

enum class TDetection { Renames, None, Moves };  // Moves: move detection besides renames

struct TMoveCase {
  const char* Name;
  TDetection Detection;
  // (from, to) below the tree: "left/..." or "right/...".
  std::vector<std::pair<const char*, const char*>> Moves;
  // What the run after the moves says.
  const char16_t* Results;
  bool TwoWay = true;
};

std::ostream& operator<<(std::ostream& out, const TMoveCase& row) {
  return out << row.Name;
}

class MovesRunTest : public testing::WholeRunTest, public ::testing::WithParamInterface<TMoveCase> {
 protected:
  WideString RunProfile(const TMoveCase& row) {
    return Run([&](ListedRun& profile) {
      if (row.TwoWay) {
        // Deletions follow the database too.
        profile.QuellinMode = 4;
        profile.AllowDeletions = true;
      } else {
        profile.CopyRightToLeft = false;
        profile.UseQuellin = false;
      }
      profile.DetectRenames = row.Detection != TDetection::None;
      profile.DetectMoves = row.Detection == TDetection::Moves;
    });
  }
};

TEST_P(MovesRunTest, BothSidesEndEqualAndTheNextRunHasNothingToDo) {
  const TMoveCase& row = GetParam();
  // Sizes differ, so each moved file has one partner only.
  std::string content;
  for (const char* file : {"a/f1.txt", "a/f2.txt", "a/sub/f3.txt", "b/g.txt", "top.txt"})
    tree_.WriteFile(std::string("left/") + file, content += file);
  ASSERT_EQ(RunProfile(row), u"5 copied");

  for (const auto& [from, to] : row.Moves) {
    std::filesystem::create_directories(std::filesystem::path(tree_.Host(to)).parent_path());
    std::filesystem::rename(tree_.Host(from), tree_.Host(to));
  }
  EXPECT_EQ(RunProfile(row), row.Results);
  const auto left = Holdings(tree_, "left");
  EXPECT_EQ(left, Holdings(tree_, "right"));
  // Nothing is booked as present that the sides do not hold.
  for (const std::string& path :
       row.TwoWay ? test_support::RecordedAsPresent(DatabaseBase()) : std::vector<std::string>())
    EXPECT_TRUE(left.contains(path)) << path;
  EXPECT_EQ(RunProfile(row), u"Nothing to be done");
}

const TMoveCase kMoveCases[] = {
    {"FileRenamedOnTheLeft",
     TDetection::Renames,
     {{"left/a/f1.txt", "left/a/f1-renamed.txt"}},
     u"0 copied, 1 renamed"},
    {"FileRenamedOnTheRight",
     TDetection::Renames,
     {{"right/a/f1.txt", "right/a/f1-renamed.txt"}},
     u"0 copied, 1 renamed"},
    {"FileMovedIntoANewFolderOnTheLeft",
     TDetection::Renames,
     {{"left/a/f2.txt", "left/new/f2.txt"}},
     u"0 copied, 1 renamed"},
    {"FileMovedIntoAnotherFolderOnTheRight",
     TDetection::Renames,
     {{"right/a/f2.txt", "right/b/f2.txt"}},
     u"0 copied, 1 renamed"},
    {"FolderRenamedOnTheLeft",
     TDetection::Renames,
     {{"left/a", "left/a2"}},
     u"0 copied, 3 renamed"},
    {"FolderMovedIntoANewFolderOnTheRight",
     TDetection::Renames,
     {{"right/a", "right/new/a"}},
     u"0 copied, 3 renamed"},
    {"RenamesAndMovesOnBothSides",
     TDetection::Renames,
     {{"left/top.txt", "left/top-renamed.txt"}, {"left/b", "left/new/b"}, {"right/a", "right/a2"}},
     u"0 copied, 5 renamed"},
    {"FileRenamedWithoutDetection",
     TDetection::None,
     {{"left/a/f1.txt", "left/a/f1-renamed.txt"}},
     u"1 copied, 1 deleted"},
    {"FolderRenamedWithoutDetection",
     TDetection::None,
     {{"right/a", "right/a2"}},
     u"3 copied, 3 deleted"},
    {"FileMovedOnTheRightWithMoveDetection",
     TDetection::Moves,
     {{"right/a/f2.txt", "right/b/f2.txt"}},
     u"0 copied, 1 moved"},
    {"RenamesAndMovesOnBothSidesWithMoveDetection",
     TDetection::Moves,
     {{"left/top.txt", "left/top-renamed.txt"}, {"left/b", "left/new/b"}, {"right/a", "right/a2"}},
     u"0 copied, 4 moved, 1 renamed"},
    {"OneWayFileMovedIntoANewFolderOnTheLeftWithMoveDetection",
     TDetection::Moves,
     {{"left/a/f2.txt", "left/new/f2.txt"}},
     u"0 copied, 1 moved",
     false},
};

INSTANTIATE_TEST_SUITE_P(RenamesAndMoves, MovesRunTest, ::testing::ValuesIn(kMoveCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace engine
