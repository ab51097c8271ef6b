/*
 * Checks the naming rule on fixed host names, then only the limits of this machine's own name,
 * which differs from host to host.
 */
#include "platform/win/ComputerName.h"

#include <gtest/gtest.h>

namespace platform::win {
namespace {

TEST(ComputerName, ShortCapitalsOfAtMostFifteenCharacters) {
  EXPECT_EQ(ComputerNameFromHostName("backup-01.example.org"), u"BACKUP-01");
  EXPECT_EQ(ComputerNameFromHostName("averyveryverylonghostname"), u"AVERYVERYVERYLO");
  const WideString own = GetComputerNameW();
  EXPECT_FALSE(own.empty());
  EXPECT_LE(own.size(), 15u);
}

}  // namespace
}  // namespace platform::win
