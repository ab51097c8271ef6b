// Share records of the sides, read from a drive table with shares.
#include <gtest/gtest.h>

#include "base/NetShares.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "testing/RunLogCapture.h"
#include "testing/SyncProfilePrepTesting.h"
#include "testing/TempTree.h"

namespace scan {
namespace {

namespace win = platform::win;
using testing::RecordingHost;
using testing::TestProfile;

// The tests combine these bits in ShareOptions; with none set, path translation hands paths back
// unchanged.
constexpr int kShareFolders = 0x02, kComparePaths = 0x04, kComparePermissions = 0x08,
              kMapSharePaths = 0x20;

class SideSharesTest : public ::testing::Test {
 protected:
  SideSharesTest() : profile_(host_) {
    tree_.MakeFolder("left/docs");
    tree_.MakeFolder("left/photos");
    tree_.MakeFolder("right/docs");
    // The table must be in place before SharesOf reads it below. It offers two shares on nas and
    // one on backup, each backed by a folder of the scratch tree.
    win::SetDriveTable({{u"\\\\nas\\docs", tree_.Host("left/docs")},
                        {u"\\\\nas\\photos", tree_.Host("left/photos")},
                        {u"\\\\backup\\docs", tree_.Host("right/docs")}});
    profile_.LeftShares = SharesOf(u"\\\\nas\\docs");
    profile_.RightShares = SharesOf(u"\\\\backup\\docs");
    // The lists are filled directly, so the flags that mark them as read are set by hand; without
    // them every index would be invalid.
    profile_.LeftSharesRead = profile_.RightSharesRead = true;
    // The minimum folders are the parents of the shared ones, so both docs and photos lie inside
    // the left one.
    profile_.LeftShareMinimumLocalFolder = Local("left");
    profile_.RightShareMinimumLocalFolder = Local("right");
  }
  // The drive table outlives the fixture, so it is emptied here to keep its shares out of other
  // tests.
  ~SideSharesTest() override { win::SetDriveTable({}); }

  // The drive path of a folder of the tree (its Windows form may name a share).
  WideString Local(const std::string& relative) const {
    return win::DrivePathOf(tree_.Host(relative));
  }

  // The base names one share, but the listing for \\nas\docs also brings in photos; the tests
  // count on two left records.
  static std::vector<win::SHARE_INFO_502> SharesOf(const WideString& base) {
    base::TShareListing listing;
    int added = 0;
    base::ListRelevantShares(nullptr, base, added, listing, {});
    return listing.Shares;
  }
  // The result counts from 1 as the profile's indices do, and 0 for an unknown name is an index
  // the profile rejects. Tests use it so as not to depend on the listing order.
  int LeftIndexOf(std::u16string_view name) const {
    for (std::size_t i = 0; i < profile_.LeftShares.size(); ++i)
      if (profile_.LeftShares[i].netname == name) return int(i) + 1;
    return 0;
  }

  test_support::TempTree tree_;
  RecordingHost host_;
  TestProfile profile_;
};

TEST_F(SideSharesTest, OnlyIndicesOfAReadTableCount) {
  ASSERT_EQ(profile_.LeftShares.size(), 2u);
  ASSERT_EQ(profile_.RightShares.size(), 1u);
  // With two records, 3 is the first index past the end.
  for (int index : {-1, 0, 3}) EXPECT_FALSE(profile_.IsLeftShareIndex(index)) << index;
  EXPECT_TRUE(profile_.IsLeftShareIndex(1));
  EXPECT_TRUE(profile_.IsLeftShareIndex(2));
  profile_.RightSharesRead = false;
  // The record is still in the list; clearing the read flag alone makes index 1 invalid.
  EXPECT_FALSE(profile_.IsRightShareIndex(1));

  test_support::RunLogCapture log(false);
  EXPECT_FALSE(profile_.CheckLeftShareIndex(0));
  // The index passes although the record has no descriptor, and the second log text checked below
  // comes from this call.
  EXPECT_TRUE(profile_.CheckLeftShareIndex(1));
  const std::string text = log.Text();
  EXPECT_NE(text.find("Left side share index number invalid (0) for"), std::string::npos);
  EXPECT_NE(text.find("Left side share index number OK but no security descriptor for\r\n   "),
            std::string::npos);
}

TEST_F(SideSharesTest, SharePathsTranslateBetweenTheMinimumFolders) {
  WideString result;
  // Mapping off: nothing to translate, and that is no failure.
  EXPECT_TRUE(profile_.TranslateLeftSharePath(Local("left/docs"), result));
  EXPECT_EQ(result, Local("left/docs"));

  profile_.ShareOptions = kShareFolders | kMapSharePaths | kComparePaths;
  // The added backslash must be missing from the result, which is compared with the plain folder
  // path.
  EXPECT_TRUE(profile_.TranslateLeftSharePath(Local("left/docs") + u"\\", result));
  EXPECT_EQ(result, Local("right/docs"));
  EXPECT_TRUE(profile_.TranslateRightSharePath(Local("right/docs"), result));
  EXPECT_EQ(result, Local("left/docs"));
  // The folder lies outside the left minimum folder, so translation fails, yet the result still
  // holds the path without its trailing backslash.
  EXPECT_FALSE(profile_.TranslateLeftSharePath(u"C:\\elsewhere\\", result));
  EXPECT_EQ(result, u"C:\\elsewhere");

  EXPECT_TRUE(profile_.SharePathsMatch(LeftIndexOf(u"docs"), 1));
  // The photos path translates to a photos folder on the right, which is not the path of the only
  // right share, docs.
  EXPECT_FALSE(profile_.SharePathsMatch(LeftIndexOf(u"photos"), 1));
  // An unusable index compares nothing.
  EXPECT_TRUE(profile_.SharePathsMatch(0, 1));
}

TEST_F(SideSharesTest, TheBaseShareIsTheOneThatExposesTheBaseFolder) {
  const int docs = LeftIndexOf(u"docs"), photos = LeftIndexOf(u"photos");
  profile_.LeftShareBaseFolder = Local("left/docs");
  profile_.LeftUncBaseFolder = u"\\\\nas\\docs";
  profile_.LeftDriveType = 4;
  // Right index 0 is never valid, so the left side alone decides in this test.
  EXPECT_FALSE(profile_.IsBaseShare(docs, 0));  // only when copying from right to left
  profile_.CopyRightToLeft = true;
  EXPECT_TRUE(profile_.IsBaseShare(docs, 0));
  EXPECT_FALSE(profile_.IsBaseShare(photos, 0));
  // The local folder still matches, but the share name in the base is now other, and that is
  // enough to refuse docs.
  profile_.LeftUncBaseFolder = u"\\\\nas\\other";
  EXPECT_FALSE(profile_.IsBaseShare(docs, 0));
  // A drive path has no share name, so the matching local folder is sufficient again.
  profile_.LeftUncBaseFolder = u"Z:\\";
  EXPECT_TRUE(profile_.IsBaseShare(docs, 0));
  // Everything still matches except the drive type, which is no longer the remote one.
  profile_.LeftDriveType = 3;
  EXPECT_FALSE(profile_.IsBaseShare(docs, 0));
}

TEST_F(SideSharesTest, SharesWithoutReadablePermissionsCountAsDifferent) {
  profile_.ShareOptions = kShareFolders | kComparePermissions;
  EXPECT_TRUE(profile_.SharePermissionsDiffer(1, 1, u"docs"));
  // Three bytes are too few for a security descriptor. They pass the test for emptiness, so the
  // validity check has to turn them down.
  profile_.LeftShares[0].securityDescriptor = {1, 2, 3};
  EXPECT_TRUE(profile_.SharePermissionsDiffer(1, 1, u"docs"));
}

}  // namespace
}  // namespace scan
