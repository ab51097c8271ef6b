/*
 * Checks the time and text helpers on fixed inputs; for the current time it compares just the
 * length, as the digits change between runs.
 */
#include "base/Standard.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(StandardTest, TimesHaveTwoDigitFieldsAndPositionsCountFromOne) {
  EXPECT_EQ(TimeText(7, 5, 9), "07:05:09");
  EXPECT_EQ(TimeText(23, 59, 0), "23:59:00");
  EXPECT_EQ(CurrentTimeText().size(), 8u);
  EXPECT_EQ(ZeroPadBlanks(" 1 2"), "0102");
  EXPECT_EQ(PosShort("", "abc"), 1);
  EXPECT_EQ(PosShort("c", "abc"), 3);
  EXPECT_EQ(PosShort("x", "abc"), 0);
}

}  // namespace
}  // namespace base
