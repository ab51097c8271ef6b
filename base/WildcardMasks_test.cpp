// Tests of the wildcard masks: syntax tables, invalid masks and a brute-force cross-check.
#include "base/WildcardMasks.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/win/Text.h"

namespace base {
namespace {

// Each row of the tables goes through MatchesWideMask and TMaskObject with no flags given, so both
// work out the mask's content from its text. The tests after them compile TWideMask directly where
// the set or literal mode has to be chosen, and check the error position, the limit on "*" runs
// and the effect of flags given by the caller. The last test builds small masks and texts from
// short token lists and compares TWideMask with a simple recursive matcher.
struct MaskCase {
  std::u16string_view mask;
  std::u16string_view name;
  bool matches;
};

void PrintTo(const MaskCase& c, std::ostream* out) {
  *out << "mask '" << platform::win::WideToUtf8(c.mask) << "' name '"
       << platform::win::WideToUtf8(c.name) << "'";
}

class MaskTable : public testing::TestWithParam<MaskCase> {};

// The one-shot match and the compiled mask object agree on every case.
TEST_P(MaskTable, OneShotAndMaskObjectAgree) {
  const MaskCase& c = GetParam();
  EXPECT_EQ(MatchesWideMask(c.name, c.mask), c.matches);
  // The constructor throws for an invalid mask where the one-shot match returns false, so a table
  // row needs a mask that compiles in literal mode and, if it has brackets, in set mode too.
  EXPECT_EQ(TMaskObject(WideString(c.mask)).Matches(c.name), c.matches);
}

// In "data*.d?t" the part after the "*" is four characters wide and "data" takes four more, so the
// seven characters of "data.dt" are too few. A lone "*" has no such tail: only its end state
// carries the skip, which accepts an empty name.
INSTANTIATE_TEST_SUITE_P(
    StarAndQuestionMark, MaskTable,
    testing::Values(MaskCase{u"*.txt", u"README.TXT", true},
                    MaskCase{u"*.txt", u"notes.txt.bak", false}, MaskCase{u"a?c", u"ABC", true},
                    MaskCase{u"a?c", u"AC", false}, MaskCase{u"*", u"", true},
                    MaskCase{u"?", u"", false}, MaskCase{u"*?", u"", true},  // "*?" is "*"
                    MaskCase{u"*.*", u"README", false}, MaskCase{u"*.*", u"a.b.c", true},
                    MaskCase{u"data*.d?t", u"Data2024.DAT", true},
                    MaskCase{u"data*.d?t", u"data.dt", false}, MaskCase{u"abc*", u"abcdef", true},
                    MaskCase{u"*a*b", u"xaxbxb", true}, MaskCase{u"*a*b", u"xaxbxa", false},
                    MaskCase{u"**a", u"ba", true}));

// Without "*" or "?" both ways compare the whole text ignoring case and match no compiled states,
// so brackets stand for themselves.
INSTANTIATE_TEST_SUITE_P(WithoutWildcards, MaskTable,
                         testing::Values(MaskCase{u"Readme.txt", u"README.TXT", true},
                                         MaskCase{u"Readme.txt", u"Readme.txt2", false},
                                         MaskCase{u"[abc]", u"[ABC]",
                                                  true},  // no wildcard: no set either
                                         MaskCase{u"[abc]", u"a", false}, MaskCase{u"", u"", true},
                                         MaskCase{u"", u"a", false}));

// A range is added once in lower and once in upper case: U+00E0 to U+00E4 also gives U+00C0 to
// U+00C4, which holds the first letter of the last name. A negated set still needs a character to
// test, so "[!0-9]*" refuses the empty name.
INSTANTIATE_TEST_SUITE_P(
    Sets, MaskTable,
    testing::Values(MaskCase{u"[abc]*.log", u"[abc]x.log", true},  // literal mode first
                    MaskCase{u"[abc]*.log", u"B1.log", true},      // then set mode
                    MaskCase{u"[abc]*.log", u"d1.log", false}, MaskCase{u"[!0-9]*", u"x1", true},
                    MaskCase{u"[!0-9]*", u"1x", false}, MaskCase{u"[!0-9]*", u"", false},
                    MaskCase{u"[a-c]?", u"B1", true}, MaskCase{u"[a-c]?", u"d1", false},
                    MaskCase{u"*[0-9]", u"file7", true}, MaskCase{u"*[0-9]", u"file", false},
                    MaskCase{u"[z-a]*", u"Zed", true},  // z itself, an empty range
                    MaskCase{u"[z-a]*", u"apple", false},
                    MaskCase{u"[\u00e0-\u00e4]*", u"\u00c4rger", true}));

// Only the two case forms of a letter are equal. The last row shows that an accented letter does
// not match its plain base letter.
INSTANTIATE_TEST_SUITE_P(CaseBeyondAscii, MaskTable,
                         testing::Values(MaskCase{u"\u00e4*", u"\u00c4pfel", true},
                                         MaskCase{u"\u00c4*", u"\u00e4pfel", true},
                                         MaskCase{u"*\u0434\u043e\u043c", u"\u0414\u041e\u041c",
                                                  true},
                                         MaskCase{u"\u00e4?", u"a1", false}));

struct InvalidCase {
  std::u16string_view mask;
  std::size_t position;
};

// The position is the reading index plus one at the moment of the fault. In "x[a-]" the "]" is
// read as the end of the range, so the set never closes and the fault shows at index 5, past the
// last character: position 6.
TEST(WideMask, InvalidSetsRaiseWithThePositionRead) {
  for (const InvalidCase& c :
       {InvalidCase{u"[]", 2}, InvalidCase{u"[!]", 3}, InvalidCase{u"[-a]", 2},
        InvalidCase{u"[a", 3}, InvalidCase{u"[a-", 3}, InvalidCase{u"x[a-]", 6}}) {
    const WideString mask(c.mask);
    try {
      TWideMask(mask, true);
      ADD_FAILURE() << "no exception for " << platform::win::WideToUtf8(mask);
    } catch (const EWideMaskException& e) {
      // The expected number is built as a single digit, so a new case must have a position below
      // 10.
      EXPECT_EQ(e.Message(), u"'" + mask + u"' is an invalid mask at (" +
                                 WideString(1, char16_t(u'0' + c.position)) + u")");
    }
    EXPECT_NO_THROW(TWideMask(mask, false)) << "brackets are plain characters in literal mode";
  }
}

WideString Repeated(std::u16string_view piece, int times) {
  WideString text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// The compiler counts a skip when it writes the state after a "*" run, so "**a" costs one. A final
// "*" is carried by the end state and counts too: 30 times "*a" and one more "*" makes 31 and
// throws.
TEST(WideMask, AtMostThirtySkipsAndARunOfStarsCountsOnce) {
  EXPECT_NO_THROW(TWideMask(Repeated(u"*a", 30), false));
  EXPECT_NO_THROW(TWideMask(Repeated(u"**a", 30), false));
  EXPECT_NO_THROW(TWideMask(Repeated(u"*a", 30) + u"b", false));
  EXPECT_THROW(TWideMask(Repeated(u"*a", 31), false), EWideMaskException);
  EXPECT_THROW(TWideMask(Repeated(u"*a", 30) + u"*", false), EWideMaskException);
  // Forty letters would satisfy 31 times "*a", so the false result comes from the skip limit and
  // not from the text.
  EXPECT_FALSE(MatchesWideMask(Repeated(u"a", 40), Repeated(u"*a", 31)));
}

TEST(MaskObject, InvalidMaskRaisesButOneShotMatchGivesFalse) {
  EXPECT_THROW(TMaskObject(u"[]*"), EWideMaskException);
  EXPECT_FALSE(MatchesWideMask(u"a", u"[]*"));
  // The literal match succeeds first, so the set mode, which would throw for "[]", is not
  // compiled.
  EXPECT_TRUE(MatchesWideMask(u"[]a", u"[]*")) << "the literal mode still matches";
}

TEST(MaskObject, FlagsGivenByTheCallerAreTaken) {
  const TMaskObject worked(u"dir\\[ab]*");
  EXPECT_TRUE(worked.IsPathMask());
  EXPECT_TRUE(worked.HasSet());
  EXPECT_TRUE(worked.HasWildcards());
  // With kMaskFlagsValid set the text is not examined, so the missing set bit leaves the set mask
  // uncompiled although the brackets are there.
  const TMaskObject given(u"[ab]*", kMaskFlagsValid | kMaskHasWildcards);
  EXPECT_FALSE(given.HasSet());
  EXPECT_FALSE(given.Matches(u"a1")) << "without the set flag only the literal mode counts";
  EXPECT_TRUE(given.Matches(u"[AB]1"));
  EXPECT_FALSE(MatchesWideMask(u"a1", u"[ab]*", kMaskFlagsValid | kMaskHasWildcards));
}

// The twelve "*a" take the first twelve letters, then the tail "b" is compared with the last
// character alone. When that fails the whole match ends, with no other placement of the stars
// tried.
TEST(WideMask, ManyStarsAgainstALongNameFinishQuickly) {
  const WideString mask = Repeated(u"*a", 12) + u"*b";
  EXPECT_FALSE(TWideMask(mask, false).Matches(Repeated(u"a", 250)));
  EXPECT_TRUE(TWideMask(mask, false).Matches(Repeated(u"a", 249) + u"b"));
}

// A plain recursive matcher over the tokens a, b, "?", "*" and the set
// "[!a]", with "?" after "*" dropped as the compiler does.
bool ReferenceMatches(std::u16string_view mask, std::u16string_view text) {
  if (mask.empty()) return text.empty();
  if (mask.front() == u'*') {
    // A run such as "*?*" is one star here, because the compiler writes no state for a "?" while a
    // skip is pending.
    std::size_t rest = 1;
    while (rest < mask.size() && (mask[rest] == u'*' || mask[rest] == u'?')) ++rest;
    // The upper bound is inclusive so that the star can also take the whole rest of the text.
    for (std::size_t skip = 0; skip <= text.size(); ++skip)
      if (ReferenceMatches(mask.substr(rest), text.substr(skip))) return true;
    return false;
  }
  if (text.empty()) return false;
  // Setting bit 0x20 turns "A" (0x41) into "a" (0x61), and the mask tokens hold lower-case letters
  // only.
  const char16_t c = char16_t(text.front() | 0x20);  // the texts hold letters only
  const bool accepted =
      mask.front() == u'?' || (mask.front() == u'[' ? c != u'a' : c == mask.front());
  // A "[" can only begin the token "[!a]", four characters long, so the set needs no parsing.
  const std::size_t width = mask.front() == u'[' ? 4 : 1;
  return accepted && ReferenceMatches(mask.substr(width), text.substr(1));
}

// Visits the word itself before its extensions, so the empty word comes first. Three tokens and
// length 5 give 1 + 3 + 9 + 27 + 81 + 243 = 364 words; five tokens give 3906.
void ForEachWord(const std::vector<std::u16string_view>& tokens, int maxLength,
                 const std::function<void(const WideString&)>& visit, WideString word = {}) {
  visit(word);
  if (maxLength == 0) return;
  for (std::u16string_view token : tokens)
    ForEachWord(tokens, maxLength - 1, visit, word + WideString(token));
}

TEST(WideMask, AgreesWithAnExhaustiveMatcherOnSmallMasks) {
  std::vector<WideString> texts;
  ForEachWord({u"a", u"b", u"A"}, 5, [&](const WideString& text) { texts.push_back(text); });
  int disagreements = 0;
  ForEachWord({u"a", u"b", u"?", u"*", u"[!a]"}, 5, [&](const WideString& mask) {
    const TWideMask compiled(mask, true);
    for (const WideString& text : texts) {
      // The counter rises only on a disagreement, and from the sixth on the message is skipped.
      // The total still grows, so the check at the end sees them all.
      if (compiled.Matches(text) == ReferenceMatches(mask, text) || ++disagreements > 5) continue;
      ADD_FAILURE() << "mask '" << platform::win::WideToUtf8(mask) << "' text '"
                    << platform::win::WideToUtf8(text) << "'";
    }
  });
  EXPECT_EQ(disagreements, 0);
}

}  // namespace
}  // namespace base
