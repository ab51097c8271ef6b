/*
 * Checks the share functions against a fixed drive table that names two shares of this computer
 * and one of a server called nas. The fixture sets the table before each test, empties it
 * afterwards and points Samba at a configuration in a temporary tree. Listing is tested from the
 * table alone. Changes are tested once with the tool out of reach and once, where it is installed,
 * through a full round of add, replace and delete.
 */
#include "platform/win/NetworkShares.h"

#include <gtest/gtest.h>

#include "platform/win/ComputerName.h"
#include "platform/win/Errors.h"
#include "platform/win/HostPath.h"
#include "platform/win/Process.h"
#include "testing/Environment.h"
#include "testing/TempTree.h"

namespace platform::win {
namespace {

class NetworkShares : public ::testing::Test {
 protected:
  void SetUp() override {
    // D: lies inside C:, so a folder under /mnt/data has two possible drive paths. The listings
    // expect the closer drive: /mnt/data/docs becomes D:\docs, while /home is only under C: and
    // becomes C:\home.
    SetDriveTable({{u"C:", "/"},
                   {u"D:", "/mnt/data"},
                   {u"\\\\" + GetComputerNameW() + u"\\Docs", "/mnt/data/docs"},
                   {u"\\\\" + GetComputerNameW() + u"\\home", "/home"},
                   {u"\\\\nas\\backup", "/mnt/nas-backup"}});
  }
  void TearDown() override { SetDriveTable({}); }

  static std::vector<std::pair<WideString, WideString>> NamesAndPaths(
      const std::vector<SHARE_INFO_502>& shares) {
    std::vector<std::pair<WideString, WideString>> result;
    for (const auto& share : shares) {
      // EXPECT rather than ASSERT, since gtest's fatal assertions can stand only in functions that
      // return void.
      EXPECT_EQ(share.type, STYPE_DISKTREE);
      result.emplace_back(share.netname, share.path);
    }
    return result;
  }

  // Samba's tool keeps these tests' user shares in a folder of their own, so that the machine's
  // configuration is neither needed nor touched.
  static std::string UserShareConfig(const test_support::TempTree& tree) {
    tree.MakeFolder("usershares");
    tree.WriteFile("smb.conf", "[global]\nusershare path = " + tree.Host("usershares") +
                                   "\nusershare max shares = 10\n");
    return tree.Host("smb.conf");
  }

  // Must stay declared before sambaConfig_, whose initializer makes folders and files in this
  // tree. Members are destroyed in reverse order, so the tree also outlives the setting that
  // points into it.
  test_support::TempTree tree_;
  test_support::ScopedEnvironment sambaConfig_{"SMB_CONF_PATH", UserShareConfig(tree_)};
};

TEST_F(NetworkShares, ListingsComeFromTheDriveTableWithLocalDrivePaths) {
  std::vector<SHARE_INFO_502> shares;
  ASSERT_EQ(NetShareEnum(nullptr, 502, shares), 0u);
  const std::vector<std::pair<WideString, WideString>> local = {{u"Docs", u"D:\\docs"},
                                                                {u"home", u"C:\\home"}};
  EXPECT_EQ(NamesAndPaths(shares), local);

  // Written in capitals although the table says nas: server names match without regard to case.
  const WideString nas = u"\\\\NAS";
  ASSERT_EQ(NetShareEnum(&nas, 502, shares), 0u);
  const std::vector<std::pair<WideString, WideString>> remote = {
      {u"backup", u"C:\\mnt\\nas-backup"}};
  EXPECT_EQ(NamesAndPaths(shares), remote);

  const WideString unknown = u"\\\\elsewhere";
  // The vector still holds the nas share from the call before, so finding it empty shows that a
  // failed listing clears old results.
  EXPECT_EQ(NetShareEnum(&unknown, 502, shares), DWORD(ERROR_BAD_NETPATH));
  EXPECT_TRUE(shares.empty());
  EXPECT_EQ(NetShareEnum(nullptr, 2, shares), 124u);
}

// Without Samba's tools, and on another computer, shares cannot be changed at run time.
TEST_F(NetworkShares, SharesCannotBeChangedWithoutSambasTools) {
  // The tool is looked up through PATH, so a folder that does not exist hides it even on a machine
  // that has it.
  const test_support::ScopedEnvironment noTools("PATH", "/nonexistent");
  const WideString nas = u"\\\\nas";
  // The cast gives both list elements one type; a bare nullptr beside &nas would leave the loop's
  // list without a deducible type.
  for (const WideString* server : {static_cast<const WideString*>(nullptr), &nas}) {
    EXPECT_EQ(NetShareAdd(server, 502, SHARE_INFO_502{}, nullptr), ERROR_CALL_NOT_IMPLEMENTED);
    EXPECT_EQ(NetShareSetInfo(server, u"x", 502, SHARE_INFO_502{}, nullptr),
              ERROR_CALL_NOT_IMPLEMENTED);
    EXPECT_EQ(NetShareDel(server, u"x"), ERROR_CALL_NOT_IMPLEMENTED);
  }
}

// Where Samba's tools are installed, a share of this computer is a Samba user share.
TEST_F(NetworkShares, SharesOfThisComputerAreAddedReplacedAndDeletedAsSambaUserShares) {
  if (!ProgramExists(u"net")) GTEST_SKIP() << "Samba's tools (net) are not installed";
  tree_.MakeFolder("shared");
  tree_.MakeFolder("moved");
  const auto listed = [] {
    std::vector<SHARE_INFO_502> shares;
    EXPECT_EQ(NetShareEnum(nullptr, 502, shares), 0u);
    std::vector<std::pair<WideString, WideString>> result;
    for (const auto& share : shares)
      result.emplace_back(share.netname, share.path + u"|" + share.remark);
    return result;
  };
  // Taken before anything is added, so the later comparisons hold whatever the table contributes.
  const std::vector<std::pair<WideString, WideString>> tableOnly = listed();

  SHARE_INFO_502 share;
  share.netname = u"pendrelsync-test";
  share.remark = u"a test share";
  share.path = tree_.Path("shared");
  ASSERT_EQ(NetShareAdd(nullptr, 502, share, nullptr), 0u);
  auto expected = tableOnly;
  // User shares come after those of the table, so the new one is expected last. Its path is
  // expected in the form the drive table gives the host folder.
  expected.emplace_back(share.netname, DrivePathOf(tree_.Host("shared")) + u"|a test share");
  EXPECT_EQ(listed(), expected);

  share.path = tree_.Path("moved");
  // An empty remark must replace the old one, so the expected text below ends in a bare "|".
  share.remark.clear();
  ASSERT_EQ(NetShareSetInfo(nullptr, share.netname, 502, share, nullptr), 0u);
  expected.back().second = DrivePathOf(tree_.Host("moved")) + u"|";
  EXPECT_EQ(listed(), expected);

  ASSERT_EQ(NetShareDel(nullptr, share.netname), 0u);
  EXPECT_EQ(listed(), tableOnly);
}

}  // namespace
}  // namespace platform::win
