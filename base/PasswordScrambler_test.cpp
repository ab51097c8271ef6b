/*
 * The tests run the scrambler forwards and back and check the substitution, the square sizes, the
 * length suffix and the wide forms. Fixed padding gives exact results to compare with, which also
 * pins the stored form. Where random padding is asked for, a ScopedPadLetterSource supplies the
 * letters, so that each run gives the same ones.
 */
#include "base/PasswordScrambler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace base {
namespace {

TEST(ScrambleSubstitute, SwapsPrintableCharactersInPairs) {
  for (int c = 0; c < 256; ++c) {
    const BYTE substituted = ScrambleSubstitute(BYTE(c));
    EXPECT_EQ(ScrambleSubstitute(substituted), c);
    const bool printable = c > ' ' && c < 0x7F;
    if (printable) {
      EXPECT_NE(substituted, c) << c;
      EXPECT_TRUE(substituted > ' ' && substituted < 0x7F) << c;
    } else {
      EXPECT_EQ(substituted, c) << c;
    }
  }
}

TEST(ScrambleText, PadsToTheNextLargerSquare) {
  struct Case {
    size_t length, scrambled;
  } cases[] = {{0, 1}, {3, 4}, {9, 16}, {24, 25}, {35, 36}, {48, 49}, {63, 64}};
  // A length that is a square already, such as 9, still goes up to the next one, 16, while 48
  // needs just one letter to reach 49.
  for (const auto& c : cases) {
    EXPECT_EQ(ScrambleText(std::string(c.length, 'x'), false).size(), c.scrambled) << c.length;
  }
  // Three characters and the four digits make 7, which is padded to 9.
  EXPECT_EQ(ScrambleWithLength("abc", false).size(), 9u);
}

TEST(ScrambleText, FixedPaddingGivesTheStoredForm) {
  // "abc" is padded to "dabc" and read out by columns as d, b, a, c.
  EXPECT_EQ(ScrambleText("abc", false), "qonp");
  EXPECT_EQ(ScrambleWithLength("Pw 1!", false), ScrambleWithLength("Pw 1!", false));
  EXPECT_EQ(UnscrambleText("qonp", 0), "dabc");
}

TEST(ScrambleText, FixedWidthFieldsKeepTheirLastCharacters) {
  const std::string field = "user@example.com        ";  // 24 characters
  const AnsiString scrambled = ScrambleText(field, false);
  ASSERT_EQ(scrambled.size(), 25u);
  // The one padding letter stands in front, so keeping the last 24 characters removes it and
  // leaves the blanks at the end of the field.
  EXPECT_EQ(UnscrambleText(scrambled, 24), field);
  // Asking for as many characters as there are gives the whole text, padding included.
  EXPECT_EQ(UnscrambleText(scrambled, 25).size(), 25u);
  EXPECT_EQ(UnscrambleText("abcde", 0), "");  // no square: not scrambled
}

// Every short length, and the long ones whose scrambled form is at or next to a square.
std::vector<size_t> LengthsWorthTrying() {
  std::vector<size_t> lengths;
  for (size_t length = 1; length <= 9999; ++length) {
    // The four digits of the length are scrambled along with the text, so it is the sum that
    // decides the square: 320 characters make 324, exactly 18 * 18.
    const size_t withSuffix = length + 4;
    const size_t side = size_t(std::sqrt(double(withSuffix)));
    const bool nearSquare =
        withSuffix - side * side <= 1 || (side + 1) * (side + 1) - withSuffix <= 1;
    if (length <= 300 || nearSquare || length == 9999) lengths.push_back(length);
  }
  return lengths;
}

TEST(ScrambleWithLength, RoundTripsWhateverTheBytesAndThePadding) {
  // The fixed seed makes a failure repeatable. The pad source draws from this generator by
  // reference, so the generator is declared first and outlives it.
  std::mt19937 generator(7);
  std::uniform_int_distribution<int> byte(0, 255);
  ScopedPadLetterSource pad([&] { return char('a' + generator() % 26); });
  for (size_t length : LengthsWorthTrying()) {
    std::string text(length, ' ');
    for (char& c : text) c = char(byte(generator));
    const AnsiString scrambled = ScrambleWithLength(text, true);
    ASSERT_EQ(UnscrambleWithLength(scrambled), text) << length;
    // The first character comes from a padding letter and the last from a digit of the length, and
    // neither is ever substituted by a blank.
    ASSERT_NE(scrambled.front(), ' ');
    ASSERT_NE(scrambled.back(), ' ');
  }
  EXPECT_EQ(ScrambleWithLength("", true), "");
  EXPECT_EQ(UnscrambleWithLength(""), "");
}

TEST(ScrambleWithLength, RandomPaddingComesFromTheInstalledSource) {
  AnsiString withA, withZ;
  {
    ScopedPadLetterSource pad([] { return 'a'; });
    withA = ScrambleWithLength("secret", true);
  }
  {
    ScopedPadLetterSource pad([] { return 'z'; });
    withZ = ScrambleWithLength("secret", true);
  }
  // "secret0006" has 10 characters and is padded to 16, so six letters come from the source.
  EXPECT_NE(withA, withZ);
  EXPECT_EQ(UnscrambleWithLength(withA), "secret");
  EXPECT_EQ(UnscrambleWithLength(withZ), "secret");
}

TEST(UnscrambleWithLength, WithoutAUsableLengthGivesTheWholeText) {
  // The last four characters are no digits, so the padding cannot be told from the text and the i
  // stays.
  EXPECT_EQ(UnscrambleWithLength(ScrambleText("abcdefgh", false)), "iabcdefgh");
  // A length larger than what stands before it.
  EXPECT_EQ(UnscrambleWithLength(ScrambleText("ab9999", false)), "ihgab9999");
}

TEST(ScrambleWide, KeepsTheLowBytes) {
  const WideString password = u"p\u00E4ssw\u00F6rd";
  const WideString scrambled = ScrambleWide(password, false);
  for (char16_t c : scrambled) EXPECT_LE(c, 0xFF);
  EXPECT_EQ(UnscrambleWide(scrambled), password);
  // U+0141 has the low byte 0x41, which comes back as A.
  EXPECT_EQ(UnscrambleWide(ScrambleWide(u"\u0141x", false)), u"Ax");
}

}  // namespace
}  // namespace base
