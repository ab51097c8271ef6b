/*
 * Checks case mapping and text order against literal expectations and against properties that hold
 * over a range of codes. The case tests map sample letters both ways, then walk the codes below
 * 0x530 to see that a mapping can be undone, three letters excepted. The order tests read
 * CompareStringW as a sign, and the last one holds CompareStringA to the wide result.
 */
#include "platform/win/Locale.h"

#include <gtest/gtest.h>

#include "platform/win/Text.h"

namespace platform::win {
namespace {

TEST(CaseMapping, MapsTheSupportedAlphabets) {
  struct Case {
    char16_t small, capital;
  } pairs[] = {
      {u'a', u'A'},           {0xE4, 0xC4} /* ä */,   {0xFE, 0xDE} /* þ */,
      {0xFF, 0x178} /* ÿ */,  {0x101, 0x100} /* ā */, {0x142, 0x141} /* ł */,
      {0x17E, 0x17D} /* ž */, {0x3B1, 0x391} /* α */, {0x3C3, 0x3A3} /* σ */,
      {0x3AC, 0x386} /* ά */, {0x44F, 0x42F} /* я */, {0x451, 0x401} /* ё */,
      {0x491, 0x490} /* ґ */, {0x4CF, 0x4C0} /* ӏ */,
  };
  for (const auto& c : pairs) {
    EXPECT_EQ(CharUpperW(c.small), c.capital) << int(c.small);
    EXPECT_EQ(CharLowerW(c.capital), c.small) << int(c.capital);
  }
  EXPECT_EQ(CharUpperW(char16_t(0x3C2)), 0x3A3);  // final sigma
  EXPECT_EQ(CharUpperW(char16_t(0x131)), u'I');   // dotless i
  // U+00D7 lies inside the Latin-1 capitals 0xC0 to 0xDE but is no letter, so the block offset of
  // 0x20 must skip it.
  for (char16_t unchanged : {u'1', u'_', char16_t(0xDF), char16_t(0xD7), char16_t(0x4E2D)}) {
    EXPECT_EQ(CharUpperW(unchanged), unchanged);
    EXPECT_EQ(CharLowerW(unchanged), unchanged);
  }
  EXPECT_EQ(CharUpperW(u"stra\u00DFe \u00E9t\u00E9"), u"STRA\u00DFE \u00C9T\u00C9");
}

TEST(CaseMapping, EveryCapitalComesBackFromItsSmallLetter) {
  for (char32_t code = 0; code < 0x530; ++code) {
    const char16_t c = char16_t(code);
    if (c == 0x130) continue;  // capital dotted I has no small letter of its own
    const char16_t small = CharLowerW(c);
    if (small != c) {
      EXPECT_EQ(CharUpperW(small), c) << int(code);
    }
    const char16_t capital = CharUpperW(c);
    // Final sigma goes up to 0x3A3, which comes down as 0x3C3, and dotless i goes up to I, which
    // comes down as i, so neither returns to itself.
    if (capital != c && c != 0x3C2 && c != 0x131) {
      EXPECT_EQ(CharLowerW(capital), c) << int(code);
    }
  }
}

// Shifts the CSTR_* results 1, 2 and 3 to -1, 0 and 1, so that swapping the texts negates the
// answer.
int Order(DWORD flags, std::u16string_view a, std::u16string_view b) {
  return CompareStringW(flags, a, b) - CSTR_EQUAL;
}

TEST(LocaleOrder, SortsByLetterThenDiacriticThenCase) {
  // The underscore (0x5F) sorts before a (0x61) because letters are weighed by their small form;
  // by the capital, 0x41, it would come after.
  struct Case {
    std::u16string_view a, b;
    int withCase, ignoringCase;
  } cases[] = {
      {u"a", u"B", -1, -1},
      {u"a", u"A", -1, 0},
      {u"\u00E4", u"b", -1, -1},  // ä sorts with a
      {u"a", u"\u00E4", -1, -1},
      {u"\u00C4b", u"\u00E4b", 1, 0},
      {u"\u00E4z", u"ab", 1, 1},  // the letters decide before the diacritic
      {u"abc", u"abcd", -1, -1},
      {u"_", u"a", -1, -1},
      {u"\u0416", u"\u0436", 1, 0},  // Ж ж
      {u"", u"", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Order(0, c.a, c.b), c.withCase);
    EXPECT_EQ(Order(0, c.b, c.a), -c.withCase);
    EXPECT_EQ(Order(NORM_IGNORECASE, c.a, c.b), c.ignoringCase);
  }
  EXPECT_EQ(CompareStringA(NORM_IGNORECASE, "\xE4", "\xC4"), CSTR_EQUAL);
  EXPECT_EQ(CompareStringA(0, "\xE4", "b"), CSTR_LESS_THAN);
}

// The byte-text order is computed from tables; it must be the wide order of the same texts.
TEST(CompareString, ByteTextsSortAsTheirWideForms) {
  // Bytes 0x80, 0x8A and 0x9A have wide codes other than their byte values, so they show whether
  // the weights went through the code page. One \xE4 is split from its b because the hex escape
  // would take the b as a further digit.
  const std::string samples[] = {"",
                                 "a",
                                 "A",
                                 "\xE4",
                                 "\xC4",
                                 "ab",
                                 "aB",
                                 "\xE4"
                                 "b",
                                 "\x8A",
                                 "\x9A",
                                 "\\x\\y",
                                 "\xDF",
                                 "ss",
                                 "_",
                                 "0",
                                 "z",
                                 "\xFF",
                                 "\x80"};
  for (const auto& a : samples) {
    for (const auto& b : samples) {
      for (const DWORD flags : {DWORD(0), DWORD(NORM_IGNORECASE)}) {
        EXPECT_EQ(CompareStringA(flags, a, b), CompareStringW(flags, AnsiToWide(a), AnsiToWide(b)))
            << a << " / " << b << " flags " << flags;
      }
    }
  }
}

}  // namespace
}  // namespace platform::win
