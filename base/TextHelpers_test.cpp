#include "base/TextHelpers.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(AsciiCase, ChangesOnlyAsciiLettersAtEveryLengthAndOffset) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  all += all;  // exercise whole words and the tail
  for (size_t length : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), all.size()}) {
    for (size_t offset : {size_t(0), size_t(3), size_t(0x41), size_t(0x61)}) {
      const std::string text = all.substr(offset, length);
      std::string upper = text, lower = text;
      for (auto& c : upper) c = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
      for (auto& c : lower) c = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
      EXPECT_EQ(UpperCaseAscii(text), upper) << length << "@" << offset;
      EXPECT_EQ(LowerCaseAscii(text), lower) << length << "@" << offset;
    }
  }
}

TEST(Finding, StoresTheLastFoundPosition) {
  EXPECT_EQ(PosLastA("cd", "abcdcd"), 3);
  EXPECT_EQ(LastFoundPosition(), 3);
  EXPECT_EQ(PosLastA("", "abc"), 1);
  EXPECT_EQ(PosLastW(u"\u20AC", u"a\u20AC"), 2);
  EXPECT_EQ(CharPosA('x', "abc"), 0);
  EXPECT_EQ(LastFoundPosition(), 0);
}

}  // namespace
}  // namespace base
