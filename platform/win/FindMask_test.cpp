/*
 * Runs a table of mask and name pairs through the FindMask constructor and Matches, then repeats
 * this with very long strings, and tests HasWildcards separately. The rows need no order, since
 * each builds its own FindMask from its mask. A row that fails prints its mask and name as UTF-8,
 * which is how to find it in the table.
 */
#include "platform/win/FindMask.h"

#include <gtest/gtest.h>

#include "platform/win/Text.h"

namespace platform::win {
namespace {

TEST(FindMask, FollowsTheWindowsListingRules) {
  struct Case {
    std::u16string_view mask;
    std::u16string_view name;
    bool matches;
  } cases[] = {
      {u"*.*", u"abc", true},
      {u"*.*", u"a.b", true},
      {u"*.*", u".", true},
      {u"*", u".profile", true},
      {u"*.", u"abc", true},
      {u"*.", u"a.b", false},
      {u"*.", u"a.", true},
      {u"*.txt", u"a.txt", true},
      {u"*.txt", u"A.TXT", true},
      {u"*.txt", u"a.b.txt", true},
      {u"*.txt", u"a.txt.bak", false},
      {u"*.txt", u"atxt", false},
      {u"a?", u"a", true},
      {u"a?", u"ab", true},
      {u"a?", u"abc", false},
      {u"a?.txt", u"a.txt", true},
      {u"a?.txt", u"ab.txt", true},
      {u"a?.txt", u"abc.txt", false},
      {u"???", u"ab", true},
      {u"???", u"abcd", false},
      {u"*.?", u"abc", true},
      {u"*.?", u"a.b", true},
      {u"*.?", u"a.bc", false},
      {u"a*b", u"a.b", true},
      {u"a*b", u"a.bc", false},
      // Two stars, each with its own limit: the second may start after the last dot.
      {u"*x*.", u"ax.bx", true},
      {u"*x*.", u"ax.b.x", true},
      {u"*x*.", u"ax.b", false},
      {u"*.*.txt", u"a.b.c.txt", true},
      {u"*a*.b?", u"xa.ya.bc", true},
      {u"REPORT*", u"report.doc", true},
      {u"\u00C4PFEL*", u"\u00E4pfel.txt", true},
      {u"a*", u"a\uF02Ab", true},
      {u"a?b", u"a\uF02Ab", true},
      {u"a?b",
       u"a\xDCFF"
       u"b",
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindMask(c.mask).Matches(c.name), c.matches)
        << WideToUtf8(c.mask) << " / " << WideToUtf8(c.name);
  }
}

// Long names and masks take one pass over the name and memory for the mask alone.
TEST(FindMask, LongNamesAndMasksMatch) {
  const WideString letters(50'000, u'a');
  EXPECT_TRUE(FindMask(letters + u"*").Matches(letters + u".txt"));
  // The strings differ only in their last unit, so the mismatch shows only after 50,000 equal
  // letters.
  EXPECT_FALSE(FindMask(letters + u"b").Matches(letters + u"a"));
  WideString stars;
  for (int i = 0; i < 30; ++i) stars += u"*a";
  EXPECT_TRUE(FindMask(stars + u"*.?").Matches(WideString(10'000, u'a') + u".x"));
  // The name holds no "b", so the answer is false however the thirty stars share out the letters.
  // Trying each split in turn would not end in useful time, so this row also guards the running
  // time.
  EXPECT_FALSE(FindMask(stars + u"b").Matches(WideString(10'000, u'a')));
}

TEST(FindMask, KnowsWhichMasksHoldWildcards) {
  EXPECT_TRUE(FindMask::HasWildcards(u"*.txt"));
  EXPECT_TRUE(FindMask::HasWildcards(u"a?"));
  EXPECT_FALSE(FindMask::HasWildcards(u"a.txt"));
  EXPECT_FALSE(FindMask::HasWildcards(u"a\uF02A"));  // an escaped "*" of a Linux name
}

}  // namespace
}  // namespace platform::win
