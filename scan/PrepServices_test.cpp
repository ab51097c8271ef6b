/*
 * Checks the services that prepare a list-building run: path limits, memory levels, lookup of
 * remote traversers, existence tests and the cache of parent security. Cases on the
 * ListBuildingTest fixture share its profile_ and, where real files are needed, its tree_, setting
 * just the fields a rule reads before calling it. Tables of cases pin the values on both sides of
 * a limit. The memory budget is static, so the case that changes it has to put it back.
 */
#include <gtest/gtest.h>

#include "base/SystemUtils.h"
#include "scan/CacheFolderTraverse.h"
#include "scan/RemoteTraverser.h"
#include "testing/ListBuildingTesting.h"

namespace scan {
namespace {

using testing::ListBuildingTest;

TEST_F(ListBuildingTest, AJoinedPathLeavesItsBaseOnlyAboveTheFirstLevelFolder) {
  profile_.LeftPath = u"C:\\data\\left";
  profile_.RightPath = u"\\\\nas\\share\\right";
  profile_.ResolveBasePaths(false);
  struct Case {
    bool left;
    const char16_t* folder;
    bool leaves;
  };
  // From C:\data\left, "..\other" ends in C:\data\other, still under the first-level folder data,
  // while "..\..\etc" ends in C:\etc. On the right, the share takes the place of the drive.
  for (const Case& c : {Case{true, u"sub", false}, Case{true, u"..\\other", false},
                        Case{true, u"..\\..\\etc", true}, Case{false, u"..\\x", false},
                        Case{false, u"..\\..\\..\\other\\x", true}}) {
    EXPECT_EQ(profile_.JoinedPathLeavesBase(c.left, u"f.txt", c.folder), c.leaves)
        << platform::win::WideToUtf8(c.folder);
  }
}

TEST_F(ListBuildingTest, TheMemoryLevelComparesTheListsGrowthWithTheBudget) {
  // Starting from the present allocation leaves the list's estimate as nearly the whole growth,
  // about 10.24 million, which the budgets below straddle.
  profile_.StartMemory = base::GetAllocatedMemorySize();
  EXPECT_NEAR(double(profile_.EstimatedListMemory()), 10'240'000.0, 1'000'000.0);
  struct Case {
    Int64 budget;
    int level;
  };
  const Int64 saved = tSyncProfilePrep::EffectiveMemoryBudget;
  for (const Case& c : {Case{150'000'000, 0}, Case{11'000'000, 1}, Case{9'000'000, 2}}) {
    tSyncProfilePrep::EffectiveMemoryBudget = c.budget;
    EXPECT_EQ(profile_.MemoryLevel(), c.level) << c.budget;
  }
  tSyncProfilePrep::EffectiveMemoryBudget = saved;
}

// Runs sharing a process each get a share of a limit that grows less with every further run.
TEST(ScaleByRunningThreads, EachFurtherRunAddsLessOfTheValue) {
  struct Case {
    int runs;
    Int64 value, scaled;
  };
  // For 60 the second run adds 40 and the third 30, that is two thirds and one half; 150 million
  // gives 150 + 100 + 75 = 325 million. Zero runs count as one.
  for (const Case& c : {Case{0, 60, 60}, Case{1, 60, 60}, Case{2, 60, 100}, Case{3, 60, 130},
                        Case{3, 150'000'000, 325'000'000}}) {
    EXPECT_EQ(ScaleByRunningThreads(c.value, c.runs), c.scaled) << c.runs << " runs";
  }
}

TEST_F(ListBuildingTest, NoRemoteTraverserStandsBehindALocalOrCachedLocalSide) {
  base::tKZWindowsFolderTraverse local;
  tKZCacheFolderTraverse cached(&local, true, nullptr);
  tKZCacheFolderTraverse empty(nullptr, true, nullptr);
  EXPECT_EQ(GetRemoteTraverser(nullptr), nullptr);
  EXPECT_EQ(GetRemoteTraverser(&local), nullptr);
  EXPECT_EQ(GetRemoteTraverser(&cached), nullptr);
  EXPECT_FALSE(HasRemoteTraverser(&empty));
}

TEST_F(ListBuildingTest, ASideTestedByOpeningFindsOnlyFilesItCanOpen) {
  tree_.WriteFile("left/a.txt", "a");
  profile_.LeftExistsByOpen = true;
  EXPECT_TRUE(profile_.SideFileExists(tree_.Path("left/a.txt"), true));
  EXPECT_FALSE(profile_.SideFileExists(tree_.Path("left/b.txt"), true));
  // The folder exists, since a file was written into it, but it does not count as a file.
  EXPECT_FALSE(profile_.SideFileExists(tree_.Path("left"), false));
}

TEST_F(ListBuildingTest, TheParentsSecurityIsReadOncePerFolder) {
  tree_.MakeFolder("left/a");
  tree_.MakeFolder("left/b");
  base::KZFileSecurityObject security;
  profile_.ApplyParentSecurity(security, tree_.Path("left/a/one.txt"), false);
  EXPECT_EQ(profile_.ParentSecurityPath, tree_.Path("left/a") + u"\\");
  EXPECT_FALSE(base::FileSecurityIsEmpty(profile_.ParentSecurity));
  profile_.ApplyParentSecurity(security, tree_.Path("left/b/two.txt"), false);
  EXPECT_EQ(profile_.ParentSecurityPath, tree_.Path("left/b") + u"\\");
  // A path of only a server and one name leaves the remembered folder as it was.
  profile_.ApplyParentSecurity(security, u"\\\\server\\item", false);
  EXPECT_EQ(profile_.ParentSecurityPath, tree_.Path("left/b") + u"\\");
}

}  // namespace
}  // namespace scan
