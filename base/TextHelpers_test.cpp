/*
 * Checks the text helpers against fixed results, often through tables whose rows pair an input
 * with what must come out. The finding, array-copying and token-cutting helpers leave a second
 * result in state of the calling thread, so the tests read it straight after the call, before
 * another call can overwrite it. Results that depend on the locale are checked under scoped format
 * settings, which hold until the scope object is destroyed. The parameter test changes the command
 * line and the environment, which its fixture empties again afterwards.
 */
#include "base/TextHelpers.h"

#include <gtest/gtest.h>

#include "platform/win/CommandLine.h"
#include "platform/win/Convert.h"
#include "platform/win/FormatSettings.h"
#include "platform/win/Locale.h"
#include "platform/win/Text.h"

namespace base {
namespace {

// The expected texts come from a plain loop over single characters, so a faster conversion by
// whole words has to agree with it at each length and start tried here.
TEST(AsciiCase, ChangesOnlyAsciiLettersAtEveryLengthAndOffset) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  all += all;  // exercise whole words and the tail
  // Lengths 7, 8 and 9 lie around an eight-byte word. With the full length, substr stops at the
  // end of the 512 bytes, so offset 3 gives 509 bytes: 63 words and a tail of 5.
  for (size_t length : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), all.size()}) {
    // The offsets 0x41 and 0x61 start the text at "A" and "a", so even the short lengths contain
    // letters that must change.
    for (size_t offset : {size_t(0), size_t(3), size_t(0x41), size_t(0x61)}) {
      const std::string text = all.substr(offset, length);
      std::string upper = text, lower = text;
      // Bytes from 0x80 up fall outside both letter ranges whether char is signed or not, so they
      // must come back unchanged.
      for (auto& c : upper) c = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
      for (auto& c : lower) c = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
      EXPECT_EQ(UpperCaseAscii(text), upper) << length << "@" << offset;
      EXPECT_EQ(LowerCaseAscii(text), lower) << length << "@" << offset;
    }
  }
}

TEST(Finding, StoresTheLastFoundPosition) {
  // "cd" stands at 3 and at 5; the result is the first occurrence, whatever the function name
  // suggests.
  EXPECT_EQ(PosLastA("cd", "abcdcd"), 3);
  EXPECT_EQ(LastFoundPosition(), 3);
  EXPECT_EQ(PosLastA("", "abc"), 1);
  EXPECT_EQ(PosLastW(u"\u20AC", u"a\u20AC"), 2);
  EXPECT_EQ(CharPosA('x', "abc"), 0);
  // A failed search stores its 0 too, so the position of an earlier hit does not survive it.
  EXPECT_EQ(LastFoundPosition(), 0);
}

TEST(Filling, PadsCutsAndFills) {
  // The padding functions take the width as a minimum and return a longer text whole, while
  // FitToWidthA below cuts the same text to "123".
  EXPECT_EQ(PadLeftA("12345", 3), "12345");
  EXPECT_EQ(PadLeftA("12", 4), "  12");
  EXPECT_EQ(PadLeft(u"\u00E4", 3), u"  \u00E4");
  EXPECT_EQ(PadRightA("ab", 4), "ab  ");
  EXPECT_EQ(PadRightA("abcde", 4), "abcde");
  EXPECT_EQ(FitToWidthA("12345", 3), "123");
  EXPECT_EQ(FitToWidth(u"ab", 4), u"ab  ");
  EXPECT_EQ(BlanksA(0), "");
  EXPECT_EQ(StringOfCharA('x', 3), "xxx");
  EXPECT_EQ(BlanksToZerosA("  7 1"), "00701");
  EXPECT_EQ(RemoveBlanks(u" a b "), u"ab");
  EXPECT_EQ(FirstCharOrBlankA(""), ' ');
  // Both delimiters occur, at 2 and at 4; the later place in the text wins, not the order in the
  // delimiter list.
  EXPECT_EQ(FindLastOfA("\\/", "a\\b/c"), 4);
  EXPECT_EQ(FindLastOfA(":", "abc"), 0);
}

TEST(WideToCharArray, FillsCopiesAndTellsWhenCut) {
  char16_t name[4];
  WideToCharArray(u"ab", name, u'\0');
  // The explicit length 4 makes the comparison cover the fill characters after "ab"; a
  // zero-terminated reading would stop before them.
  EXPECT_EQ(WideString(name, 4), (WideString{u'a', u'b', 0, 0}));
  EXPECT_FALSE(WideToCharArrayTruncated());
  WideToCharArray(u"abcdef", name, u'\0');
  EXPECT_EQ(WideString(name, 4), u"abcd");  // no room for a terminating zero
  EXPECT_TRUE(WideToCharArrayTruncated());
  // The literal goes in as a pointer, so its length is lost and the embedded zero ends the text.
  EXPECT_EQ(PWideCharToWide(u"ab\0cd"), u"ab");
}

// In the first row the outer blanks go before the search, so the cut falls after "copy"; the rest
// is trimmed only at its ends and keeps the two blanks inside "from  to". In the second row the
// only delimiter is in the first place, so the whole text becomes the token and the rest is empty.
TEST(CutTokenA, CutsAtTheEarliestDelimiterThatIsNotFirst) {
  struct Case {
    std::string text;
    char d4;
    std::string token, rest;
    char delimiter;
  } cases[] = {
      {"   copy   from  to ", ' ', "copy", "from  to", ' '},
      {";abc", ' ', ";abc", "", '\0'},
      {"a;b", ' ', "a", "b", ';'},
      {"a: b", ':', "a", ": b", ':'},  // D4 stays in front
      {"", ' ', "", "", '\0'},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    // The call shortens the text in place, so the rest can only be checked in a later statement.
    EXPECT_EQ(CutTokenA(text, ' ', ';', '\t', c.d4, '\r', '\n'), c.token) << c.text;
    EXPECT_EQ(text, c.rest) << c.text;
    EXPECT_EQ(CutTokenLastDelimiter(), c.delimiter) << c.text;
    EXPECT_EQ(CutTokenLastToken(), c.token);
  }
}

TEST(NumberTexts, AlignAndRound) {
  EXPECT_EQ(IntToAnsiStr(-42), "-42");
  EXPECT_EQ(IntToStrWidthA(-5, 4), "  -5");
  EXPECT_EQ(IntToStrWidth(123456, 3), u"123456");
  EXPECT_EQ(WordToStrWidthA(65535, 6), " 65535");
  // The value lies outside the 32-bit range, so any detour through int would change the digits.
  EXPECT_EQ(Int64ToStrWidthA(-9'000'000'000LL, 0), "-9000000000");
  EXPECT_EQ(RealToStrFixedA(2.5, 0, 0), "3");  // halves away from zero
  EXPECT_EQ(RealToStrFixedA(-2.5, 0, 0), "-3");
  // 0.125 is held exactly by a double and is a true half at two decimals, so it rounds up to 0.13,
  // unlike 0.15 below.
  EXPECT_EQ(RealToStrFixedA(0.125, 6, 2), "  0.13");
  EXPECT_EQ(RealToStrFixedA(0.15, 0, 1), "0.1");  // below the half, as a double holds it
  EXPECT_EQ(RealToStrFixedA(3.14159, 0, 3), "3.142");
  EXPECT_EQ(RealToStrFixedA(1.0 / 3, 0, 0), "0");
}

// The values count thousands: 1234.567 with three decimals stands for 1,234,567. For 0.999 no
// group mark is needed, and the plain count 999 is filled with blanks to the width of 5.
TEST(NumberTexts, FollowTheLocaleSeparators) {
  platform::win::TFormatSettings german;
  german.DecimalSeparator = u',';
  german.ThousandSeparator = u'.';
  struct Case {
    double value;
    std::string defaultText, germanText;
  } thousands[] = {
      {123.456, "123,456", "123.456"},
      {0.999, "  999", "  999"},
      {1.0, "1,000", "1.000"},
      {1234.567, "1,234,567", "1.234.567"},
      {73566056.448, "73,566,056,448", "73.566.056.448"},
  };
  for (const auto& c : thousands) {
    EXPECT_EQ(ThousandsTextA(c.value, 5, 3), c.defaultText) << c.value;
    // The German settings end with each pass of the loop, so the next row's first check runs under
    // the default separators again.
    platform::win::ScopedFormatSettings scoped(german);
    EXPECT_EQ(ThousandsTextA(c.value, 5, 3), c.germanText) << c.value;
  }
  // From here to the end of the test the German settings hold: FloatToStrFixedA follows them,
  // RealToStrFixedA must not.
  platform::win::ScopedFormatSettings scoped(german);
  EXPECT_EQ(FloatToStrFixedA(3.14159, 6, 2), "  3,14");
  EXPECT_EQ(RealToStrFixedA(3.14159, 6, 2), "  3.14");
}

TEST(StrToFloatAnySeparatorA, TakesEitherSeparatorWhateverTheLocale) {
  platform::win::TFormatSettings german;
  german.DecimalSeparator = u',';
  for (bool useGerman : {false, true}) {
    platform::win::ScopedFormatSettings scoped(useGerman ? german
                                                         : platform::win::TFormatSettings{});
    // With both separators present, the same text must give 1234.5 under either locale: the point
    // only groups digits and the comma starts the decimals. The next line swaps the two roles.
    EXPECT_EQ(StrToFloatAnySeparatorA("1.234,5"), 1234.5);
    EXPECT_EQ(StrToFloatAnySeparatorA("1,234.5"), 1234.5);
    EXPECT_EQ(StrToFloatAnySeparatorA("0,25"), 0.25);
    EXPECT_EQ(StrToFloatAnySeparatorA(" -7 "), -7.0);
    EXPECT_EQ(StrToFloatAnySeparatorA("1e3"), 1000.0);
    // The C library's strtod would accept "0x10" and "inf"; here they must throw, as must an
    // exponent without digits and a lone point.
    for (const char* bad : {"", "abc", "1.2.3x", ".", "1e", "0x10", "inf"})
      EXPECT_THROW(StrToFloatAnySeparatorA(bad), platform::win::EConvertError) << bad;
  }
}

TEST(DateAndTimeDigits, RoundToTheMillisecondFirst) {
  const double day = 45000;  // 2023-03-15
  const double time = (14 * 3600 + 3 * 60 + 7) / 86400.0;
  EXPECT_EQ(DateToDigits(day + time), u"20230315");
  EXPECT_EQ(TimeToDigits(day + time), u"140307");
  EXPECT_EQ(TimeToDigits(0.5), u"120000");
  EXPECT_EQ(DateToDigits(0), u"18991230");
  // In a negative date-time the fraction still counts forward from midnight: -1.25 is day -1,
  // 1899-12-29, plus a quarter of a day, 06:00.
  EXPECT_EQ(DateToDigits(-1.25), u"18991229");
  EXPECT_EQ(TimeToDigits(-1.25), u"060000");
  // This is 0.4 ms before midnight, which rounds up to the next day. Date and time must both round
  // first, or the pair would name the wrong day at 00:00:00.
  const double almostMidnight = day + (86400 - 0.0004) / 86400.0;
  EXPECT_EQ(DateToDigits(almostMidnight), u"20230316");
  EXPECT_EQ(TimeToDigits(almostMidnight), u"000000");
  // The milliseconds are written without leading zeros, so ".7" means 7 ms, while half a second
  // gives ".500".
  EXPECT_EQ(TimeWithMs(day + time + 0.007 / 86400), "14:03:07.7");
  EXPECT_EQ(TimeWithMs(day + 0.25 + 0.5 / 86400), "06:00:00.500");
  platform::win::TFormatSettings other;
  // The quoted h is copied as a letter, while the unquoted one is the hour without a leading zero.
  other.LongTimeFormat = u"h.nn 'h' ss";
  platform::win::ScopedFormatSettings scoped(other);
  EXPECT_EQ(TimeWithMs(day + 0.25 + 0.5 / 86400), "6.00 h 00.500");
}

TEST(YesNoFields, WriteJNAndReadEveryYes) {
  EXPECT_EQ(BoolToJNA(true), "J");
  EXPECT_EQ(BoolToJNStrA(false), "N");
  EXPECT_EQ(BoolToJN(true), u"J");
  for (const char* yes : {"J", "j", "Y", "y", "1", "ja", "Yes"}) EXPECT_TRUE(JNToBool(yes)) << yes;
  // Only the first character is looked at and nothing is trimmed, so " J" is a no.
  for (const char* no : {"N", "0", " J", "", "n", "T", "2"}) EXPECT_FALSE(JNToBool(no)) << no;
}

// Only what follows a match is judged: "a$WEEKDAY" is replaced although a letter stands in front.
// The replacement's first letter takes the case of the match's first letter and the others stay as
// given, so "DOG" becomes "Cat", not "CAT".
TEST(ReplaceText, WholeWordRules) {
  struct Case {
    std::u16string_view text, search, replacement;
    bool wholeWord, onlyOnce;
    std::u16string_view result;
    bool replaced;
  } cases[] = {
      {u"X$WEEKDAYNUM", u"$WEEKDAY", u"3", true, false, u"X$WEEKDAYNUM", false},
      {u"$WEEKDAY/x", u"$WEEKDAY", u"Mon", true, false, u"Mon/x", true},
      {u"a$WEEKDAY", u"$WEEKDAY", u"3", true, false, u"a3", true},        // end of text counts
      {u"$DAY1", u"$DAY", u"x", true, false, u"x1", true},                // letter then digit
      {u"$N1 $N", u"$N1", u"x", true, false, u"x $N", true},              // digit then blank
      {u"$N12", u"$N1", u"x", true, false, u"$N12", false},               // digit then digit
      {u"$M\u0100 $M", u"$M", u"x", true, false, u"$M\u0100 $M", false},  // low byte 0x00
      {u"$M\u0120", u"$M", u"x", true, false, u"x\u0120", true},          // low byte is a blank
      {u"Dog dog DOG", u"dog", u"cat", false, false, u"Cat cat Cat", true},
      {u"dog dog", u"dog", u"cat", false, true, u"cat dog", true},
      {u"\u00E4rger", u"\u00C4RGER", u"zorn", false, false, u"zorn", true},
      {u"ab ab", u"ab", u"xaby", false, false, u"xaby ab", true},  // replacement holds search
      {u"abc", u"", u"x", false, false, u"abc", false},
      {u"a-b", u"-", u"", false, false, u"ab", true},
  };
  for (const auto& c : cases) {
    // The replacement works in place, so the row's view is copied into a string that can be
    // changed, and the original stays available for the failure message.
    WideString text(c.text);
    EXPECT_EQ(ReplaceText(text, c.search, c.replacement, c.wholeWord, c.onlyOnce), c.replaced)
        << platform::win::WideToUtf8(c.text);
    EXPECT_EQ(text, c.result) << platform::win::WideToUtf8(c.text);
  }
  EXPECT_EQ(ReplaceTextCopy(u"Path\\path", u"PATH", u"dir"), u"Dir\\dir");
}

// In the first row the point after "$A" is no separator, which ends the operation, so the second
// "$A" stays although a blank follows it. The last row shows that umlauts, ignored when matching,
// still change case in the inserted text.
TEST(ReplaceTextA, StopsAtTheFirstMatchThatIsNoWholeWord) {
  struct Case {
    std::string text, search, replacement;
    bool wholeWord;
    std::string result;
  } cases[] = {
      {"$A.x $A y", "$A", "1", true, "$A.x $A y"},
      {"$A x $A", "$A", "1", true, "1 x 1"},
      {"$A1", "$A", "x", true, "$A1"},                              // no digit rule for byte texts
      {"\xE4rger \xC4rger", "\xC4RGER", "x", false, "\xE4rger x"},  // ASCII-only matching
      {"Zorn zorn", "ZORN", "\xE4rger", false, "\xC4rger \xE4rger"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    ReplaceTextA(text, c.search, c.replacement, c.wholeWord, false);
    EXPECT_EQ(text, c.result) << c.text;
  }
  EXPECT_EQ(ReplaceTextCopyA("Aa", "a", "bab"), "Baba");  // applied once
}

TEST(ReplaceExactAndUnlessFollowed, ScanAsTold) {
  std::string text = "a.b.c";
  EXPECT_TRUE(ReplaceAllExactA(text, ".", "::"));
  EXPECT_EQ(text, "a::b::c");
  WideString wide = u"xx";
  // Replacing again would find the x just inserted and never finish, so only the first x is
  // replaced: "xx" becomes "yxx".
  EXPECT_TRUE(ReplaceAllExact(wide, u"x", u"yx"));  // holds the search: once
  EXPECT_EQ(wide, u"yxx");
  EXPECT_FALSE(ReplaceAllExactA(text, "A", "b"));

  std::string list = "one,two,three";
  EXPECT_TRUE(ReplaceUnlessFollowedA(list, ",", "\r\n"));
  EXPECT_EQ(list, "one\r\ntwo\r\nthree");
  list = "one,two,three";
  // The first comma is kept because "two" follows it; the second is followed by "three" and is
  // replaced. The follow texts left at their empty defaults must not count, since an empty text
  // follows everything.
  EXPECT_TRUE(ReplaceUnlessFollowedA(list, ",", "\r\n", "two"));
  EXPECT_EQ(list, "one,two\r\nthree");
  WideString percent = u"%%a%b";
  // Doubles single percent signs and leaves pairs alone. A kept match must be passed together with
  // its follow text: if the scan went on at the second "%", which "a" follows, the result would be
  // "%%%a%%b".
  EXPECT_TRUE(ReplaceUnlessFollowed(percent, u"%", u"%%", u"%"));
  EXPECT_EQ(percent, u"%%a%%b");
  EXPECT_EQ(CommasToLinesA("a,,b"), "a\r\n\r\nb");
}

TEST(Comparing, BuffersPrefixesAndLists) {
  EXPECT_TRUE(SameWideBuffers(u"ab", u"ab"));
  EXPECT_FALSE(SameWideBuffers(u"ab", u"abc"));
  EXPECT_TRUE(SameWideBuffersText(u"\u00C4b", u"\u00E4B"));
  EXPECT_TRUE(StartsWith(u"abc", u""));
  EXPECT_FALSE(StartsWith(u"abc", u"B"));
  // An empty item would be found in any text, so it is skipped; the hit comes from "DENIED" alone,
  // and the list holding just "" finds nothing.
  EXPECT_TRUE(ContainsAnyTextA("Access denied", {"", "DENIED"}));
  EXPECT_FALSE(ContainsAnyTextA("Access", {}));
  EXPECT_FALSE(ContainsAnyTextA("Access", {""}));
  TByteSet set;
  set.set('A').set(0xE4);
  // Where char is signed, this character is negative, so it has to be turned into an unsigned byte
  // before it can index the set.
  EXPECT_TRUE(CharInSetA('\xE4', set));
  EXPECT_TRUE(CharInSetW(u'A', set));
  EXPECT_FALSE(CharInSetW(char16_t(0x141), set));  // low byte 0x41, but above U+00FF
}

TEST(Comparing, LocaleOrders) {
  struct Case {
    std::u16string_view a, b;
    // Expected signs with case ignored (text) and with case counted (str).
    int text, str;
  } cases[] = {
      {u"abc", u"ABCD", -1, -1},   {u"abc", u"ABC", 0, -1},  // small letters first when case counts
      {u"\u00E4x", u"bx", -1, -1}, {u"a\u0001", u"a\u0002", -1, -1},
      {u"a\u0001", u"a ", -1, -1},  // control characters by code
      {u"b", u"a", 1, 1},          {u"", u"", 0, 0},
  };
  for (const auto& c : cases) {
    // The pointer forms need a terminating zero, which a string view does not promise, so the
    // texts are copied into strings.
    const WideString a(c.a), b(c.b);
    EXPECT_EQ(CompareTextLocale(c.a, c.b), c.text) << platform::win::WideToUtf8(c.a);
    // Swapping the operands must flip the sign, or sorting with this comparison would be
    // inconsistent.
    EXPECT_EQ(CompareTextLocale(c.b, c.a), -c.text);
    EXPECT_EQ(CompareStrLocale(c.a, c.b), c.str) << platform::win::WideToUtf8(c.a);
    EXPECT_EQ(CompareTextLocaleP(a.c_str(), b.c_str()), c.text);
    EXPECT_EQ(CompareStrLocaleP(a.c_str(), b.c_str()), c.str);
  }
  EXPECT_EQ(CompareTextLocaleA("\xE4", "\xC4"), 0);
  EXPECT_EQ(CompareStrLocaleA("\xE4", "\xC4"), -1);
  EXPECT_EQ(CompareStrLocaleA("same", "same"), 0);
  EXPECT_EQ(WideCompareTextPW(u"ABC", u"abd"), -1);
  EXPECT_EQ(WideCompareStrPW(u"a", u"A"), -1);
  EXPECT_TRUE(WideSameTextW(u"\u0416\u0416", u"\u0436\u0416"));
}

// Names of plain ASCII take a shorter road; it must land in the locale's own order.
TEST(Comparing, AsciiNamesInTheLocaleOrder) {
  for (char16_t x = 0x20; x < 0x80; ++x) {
    for (char16_t y = 0x20; y < 0x80; ++y) {
      // The shared "n" in front makes the second character decide, so the comparison has to get
      // past an equal start first.
      const char16_t a[] = {u'n', x, 0}, b[] = {u'n', y, 0};
      // CompareStringW returns 1, 2 or 3 for less, equal and greater; taking off 2 gives the -1, 0
      // or 1 of the helpers.
      const int text = platform::win::CompareStringW(platform::win::NORM_IGNORECASE, a, b) - 2;
      const int str = platform::win::CompareStringW(0, a, b) - 2;
      ASSERT_EQ(CompareTextLocaleP(a, b), text) << int(x) << " " << int(y);
      ASSERT_EQ(CompareStrLocaleP(a, b), str) << int(x) << " " << int(y);
    }
  }
}

// "abc" gives 0x63626100: the third byte lands on top and the lowest byte stays 0 until a fourth
// byte fills it, as the row of four 0xFF bytes shows with -1. In the last row, adding 0x80808080
// twice with plain 32-bit wrap-around would give 0x01010100, but 0x81010100 is expected. Simpler
// unsigned arithmetic would therefore no longer match checksums already stored.
TEST(Sums, ChecksumKeepsItsStoredArithmetic) {
  struct Case {
    std::string bytes;
    int checksum;
  } cases[] = {
      {"", 0},
      {"abc", 1'667'391'744},
      {std::string("\0\0\xFF", 3), -16'777'216},
      {"\xFF\xFF\xFF\xFF", -1},
      {std::string(8, '\x80'), -2'130'640'640},  // remainder truncated toward zero
  };
  for (const auto& c : cases) EXPECT_EQ(ComputeTextChecksum(c.bytes), c.checksum);
  // Bytes count as unsigned and the sum is not cut to a byte: 255 + 1 is 256, where signed bytes
  // would give 0.
  EXPECT_EQ(SumOfBytes("\xFF\x01"), 256);
  // Besides ASCII letters only the three umlauts change; 0xDF and 0xE9 stay as they are.
  EXPECT_EQ(UpperCaseUmlautA("\xE4\xF6\xFC\xDF\xE9z"), "\xC4\xD6\xDC\xDF\xE9Z");
}

class GetParamOrEnvTest : public testing::Test {
 protected:
  // Runs even after a failed check, so the command line and variable set by one test do not reach
  // the next.
  void TearDown() override {
    platform::win::SetCommandLine({});
    platform::win::SetEnvironmentVariable(u"SYNC_TEST_FOLDER", u"");
  }
};

TEST_F(GetParamOrEnvTest, ParameterWinsOverTheEnvironment) {
  platform::win::SetEnvironmentVariable(u"SYNC_TEST_FOLDER", u"/env");
  EXPECT_EQ(GetParamOrEnv("SYNC_TEST_FOLDER"), "/env");
  // The parameter is found in lower case and beats the variable, which is still set; "/X", having
  // no "=", is passed over.
  platform::win::SetCommandLine({u"prog", u"/X", u"sync_test_folder=/param"});
  EXPECT_EQ(GetParamOrEnv("SYNC_TEST_FOLDER"), "/param");
  // The first parameter merely begins with the name and must not match. The value of the second
  // has 300 characters and comes back cut to 255.
  platform::win::SetCommandLine(
      {u"prog", u"SYNC_TEST_FOLDERX=/no", u"SYNC_TEST_FOLDER=" + WideString(300, u'x')});
  EXPECT_EQ(GetParamOrEnv("Sync_Test_Folder"), std::string(255, 'x'));
  platform::win::SetEnvironmentVariable(u"SYNC_TEST_FOLDER", u"");
  platform::win::SetCommandLine({u"prog"});
  EXPECT_EQ(GetParamOrEnv("SYNC_TEST_FOLDER"), "");
}

}  // namespace
}  // namespace base
