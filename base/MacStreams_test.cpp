// AppleDouble files: their layout, reading them back, and what is refused.
#include "base/MacStreams.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// The explicit length 8 keeps the zero bytes of the literal.
std::string AfpInfo(char fill) {
  std::string stream("AFP\0\0\0\1\0", 8);
  stream.append(8, '\0');
  stream.append(32, fill);
  stream.append(12, '\0');
  return stream;
}

TEST(AppleDouble, HoldsTheFinderInformationAndTheResourceForkAndReadsBack) {
  const auto plain = AppleDoubleFromAfpStreams(AfpInfo('f'), nullptr);
  ASSERT_TRUE(plain);
  // 26 header bytes, one entry of 12 and 32 bytes of Finder information.
  EXPECT_EQ(plain->size(), 70u);
  EXPECT_EQ(plain->substr(0, 8), std::string("\0\5\26\7\0\2\0\0", 8));
  // In octal: one entry, id 9, offset 46 (38), length 40 (32).
  EXPECT_EQ(plain->substr(24, 14), std::string("\0\1\0\0\0\11\0\0\0\46\0\0\0\40", 14));

  const std::string fork(1000, 'r');
  const auto both = AppleDoubleFromAfpStreams(AfpInfo('g'), &fork);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->size(), 82u + 1000);
  const auto streams = AfpStreamsFromAppleDouble(*both);
  ASSERT_TRUE(streams);
  EXPECT_EQ(streams->AfpInfo, AfpInfo('g'));
  EXPECT_EQ(streams->ResourceFork, fork);

  // Keeps the full length, so the header bytes alone cause the refusal.
  EXPECT_FALSE(AppleDoubleFromAfpStreams("NOT AFP" + AfpInfo('f').substr(7), nullptr));
}

TEST(AppleDouble, MoreThanTwentyEntriesOrATruncatedEntryAreRefused) {
  std::string file = *AppleDoubleFromAfpStreams(AfpInfo('f'), nullptr);
  std::string many = file;
  // Byte 25 is the low byte of the entry count. The 240 bytes added next make room for all 21
  // entries, so the count is refused and not the size.
  many[25] = 21;
  many.append(12 * 20, '\0');
  EXPECT_FALSE(AfpStreamsFromAppleDouble(many));
  // Only 22 bytes remain after offset 38, fewer than the 32 needed.
  EXPECT_FALSE(AfpStreamsFromAppleDouble(file.substr(0, 60)));
  // This system keeps no named streams to convert.
  EXPECT_FALSE(AfpStreamsToAppleDouble(u"C:\\a", u"C:\\b"));
}

}  // namespace
}  // namespace base
