#include "platform/win/NetworkShares.h"

#include <gtest/gtest.h>

#include "platform/win/ComputerName.h"
#include "platform/win/Errors.h"
#include "platform/win/HostPath.h"

namespace platform::win {
namespace {

class NetworkShares : public ::testing::Test {
 protected:
  void SetUp() override {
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
      EXPECT_EQ(share.type, STYPE_DISKTREE);
      result.emplace_back(share.netname, share.path);
    }
    return result;
  }
};

TEST_F(NetworkShares, ListingsComeFromTheDriveTableWithLocalDrivePaths) {
  std::vector<SHARE_INFO_502> shares;
  ASSERT_EQ(NetShareEnum(nullptr, 502, shares), 0u);
  const std::vector<std::pair<WideString, WideString>> local = {{u"Docs", u"D:\\docs"},
                                                                {u"home", u"C:\\home"}};
  EXPECT_EQ(NamesAndPaths(shares), local);

  const WideString nas = u"\\\\NAS";
  ASSERT_EQ(NetShareEnum(&nas, 502, shares), 0u);
  const std::vector<std::pair<WideString, WideString>> remote = {
      {u"backup", u"C:\\mnt\\nas-backup"}};
  EXPECT_EQ(NamesAndPaths(shares), remote);

  const WideString unknown = u"\\\\elsewhere";
  EXPECT_EQ(NetShareEnum(&unknown, 502, shares), DWORD(ERROR_BAD_NETPATH));
  EXPECT_TRUE(shares.empty());
  EXPECT_EQ(NetShareEnum(nullptr, 2, shares), 124u);
}

TEST_F(NetworkShares, SharesCannotBeChangedAtRunTime) {
  const WideString nas = u"\\\\nas";
  for (const WideString* server : {static_cast<const WideString*>(nullptr), &nas}) {
    EXPECT_EQ(NetShareAdd(server, 502, SHARE_INFO_502{}, nullptr), ERROR_CALL_NOT_IMPLEMENTED);
    EXPECT_EQ(NetShareSetInfo(server, u"x", 502, SHARE_INFO_502{}, nullptr),
              ERROR_CALL_NOT_IMPLEMENTED);
    EXPECT_EQ(NetShareDel(server, u"x"), ERROR_CALL_NOT_IMPLEMENTED);
  }
}

}  // namespace
}  // namespace platform::win
