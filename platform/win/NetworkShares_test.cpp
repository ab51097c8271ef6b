#include "platform/win/NetworkShares.h"

#include <gtest/gtest.h>

#include "platform/win/Errors.h"

namespace platform::win {
namespace {

TEST(NetworkShares, EveryShareFunctionAnswersThatItIsNotAvailable) {
  std::vector<SHARE_INFO_502> shares(1);
  EXPECT_EQ(NetShareEnum(nullptr, 502, shares), ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_TRUE(shares.empty());
  EXPECT_EQ(NetShareAdd(nullptr, 502, SHARE_INFO_502{}, nullptr), ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_EQ(NetShareSetInfo(nullptr, u"x", 502, SHARE_INFO_502{}, nullptr),
            ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_EQ(NetShareDel(nullptr, u"x"), ERROR_CALL_NOT_IMPLEMENTED);
}

}  // namespace
}  // namespace platform::win
