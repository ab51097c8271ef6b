/*
 * Checks how path settings become base paths, what is learnt about the drives behind them, and
 * what an unreachable base leaves in the profile. The tests set paths on the fixture's profile and
 * resolve them without checks, so no volume is connected or looked up by label. Drive facts and
 * the access report are then tested on the resolved paths.
 */
#include <gtest/gtest.h>

#include "base/SettingsStore.h"
#include "platform/win/Volumes.h"
#include "testing/ListBuildingTesting.h"

namespace scan {
namespace {

namespace pw = platform::win;
using testing::ListBuildingTest;

TEST_F(ListBuildingTest, PathSettingsLoseTrailingSeparatorsButADriveKeepsItsRoot) {
  struct Case {
    const char16_t* setting;
    const char16_t* base;
  };
  // The last two cases mark the length limit: four characters still lose a separator, three do
  // not.
  for (const Case& c :
       {Case{u"C:", u"C:\\"}, Case{u"C:\\", u"C:\\"}, Case{u"C:\\data\\\\", u"C:\\data"},
        Case{u"C:\\data/", u"C:\\data"}, Case{u"\\ab\\", u"\\ab"}, Case{u"\\a\\", u"\\a\\"}}) {
    profile_.LeftPath = c.setting;
    profile_.ResolveBasePaths(false);
    EXPECT_EQ(profile_.LeftPathExpanded, c.base) << pw::WideToUtf8(c.setting);
  }
}

TEST_F(ListBuildingTest, AProcessOverrideReplacesTheSettingAndAUrlSideIsRemote) {
  tSyncProfilePrep::LeftPathOverride = tree_.Path("right");
  profile_.RightPath = u"ftp://host/folder";
  profile_.ResolveBasePaths(false);
  // The override is static, so it is cleared before the expectations; otherwise it would reach
  // later tests.
  tSyncProfilePrep::LeftPathOverride.clear();
  EXPECT_EQ(profile_.LeftPathExpanded, tree_.Path("right"));
  EXPECT_FALSE(profile_.LeftIsRemote);
  EXPECT_TRUE(profile_.RightIsRemote);
}

// The remote type on the right comes from the defaults of DriveFacts, since a URL is never
// examined.
TEST_F(ListBuildingTest, DrivesAreExaminedFromTheVolumeLayerAndARemoteSideHasNoFreeSpace) {
  profile_.RightPath = u"ftp://host/folder";
  profile_.ResolveBasePaths(false);
  profile_.CheckDriveCharacteristics();
  EXPECT_TRUE(profile_.LeftFreeKnown);
  EXPECT_GT(profile_.LeftTotalBytes, 0);
  EXPECT_EQ(profile_.LeftDriveType, int(pw::GetDriveTypeW(tree_.Path("left"))));
  EXPECT_FALSE(profile_.RightFreeKnown);
  EXPECT_EQ(profile_.RightDriveType, int(pw::DRIVE_REMOTE));
  // A remote side is always copied to carefully, and that is remembered with the profile.
  EXPECT_TRUE(profile_.StoredCarefulDrive);
  EXPECT_TRUE(profile_.CarefulDrive);
}

TEST_F(ListBuildingTest, AnUnreachableBaseFailsTheRunAndLeavesItsReportLine) {
  profile_.ResolveBasePaths(false);
  profile_.CannotAccessRightPath(true, true, tree_.Path("gone"));
  EXPECT_TRUE(profile_.RunFailed);
  EXPECT_TRUE(profile_.RunStopped);
  EXPECT_TRUE(profile_.AccessErrorShown);
  EXPECT_EQ(profile_.StopReason, "can't access right path");
  EXPECT_EQ(profile_.LastResult, u"can't access right path");
  // Read back through the settings store, which shows that the report line was really written.
  EXPECT_EQ(base::ReadSetting("rep_Docs", "Reports", false), "can't access right path");
}

}  // namespace
}  // namespace scan
