#include "platform/win/Text.h"

#include <gtest/gtest.h>

namespace platform::win {
namespace {

TEST(AnsiText, Windows1252RoundTripsAndLacksBecomeQuestionMarks) {
  const std::string ansi = "A\x80\x9F\xE4\xFF";
  const WideString wide = AnsiToWide(ansi);
  EXPECT_EQ(wide, (WideString{u'A', 0x20AC, 0x0178, 0x00E4, 0x00FF}));
  EXPECT_EQ(WideToAnsi(wide), ansi);
  EXPECT_EQ(WideToAnsi(u"x\u4E2Dy\U0001F600"), "x?y?");
  // The undefined bytes of the code page survive as their C1 controls.
  EXPECT_EQ(WideToAnsi(AnsiToWide("\x81\x8D\x8F\x90\x9D")), "\x81\x8D\x8F\x90\x9D");
}

TEST(Utf8Text, DecodesAndReplacesMalformedInput) {
  struct Case {
    std::string utf8;
    WideString wide;
  } cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xC3\xA4\xE2\x82\xAC", u"\u00E4\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"a\xFF"
       "b",
       u"a\uFFFDb"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong "/"
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xE2\x82", u"\uFFFD\uFFFD"},            // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.utf8;
  EXPECT_EQ(WideToUtf8(u"\u00E4\U0001F600"), "\xC3\xA4\xF0\x9F\x98\x80");
  EXPECT_EQ(WideToUtf8(WideString{u'a', char16_t(0xD800)}), "a\xEF\xBF\xBD");
}

TEST(Utf16LEText, RoundTripsAndIgnoresAnOddByte) {
  const WideString wide = u"A\u20AC";
  EXPECT_EQ(WideToUtf16LE(wide), std::string("A\0\xAC\x20", 4));
  EXPECT_EQ(Utf16LEToWide(std::string("A\0\xAC\x20\x41", 5)), wide);
}

TEST(HostNames, EveryLinuxNameSurvivesTheRoundTrip) {
  const std::string names[] = {
      "plain.txt",
      "\xC3\xA4pfel",
      "bad\xFF\xFEname",
      "a:b*c?d\"e<f>g|h\\i",
      "tab\there",
      "\xF0\x9F\x98\x80",
      "\xED\xA0\x80surrogate-bytes",
      "colon-look-alike\xEF\x80\xBA",  // U+F03A itself, as other systems write it
  };
  for (const auto& name : names) EXPECT_EQ(WideToHostName(HostNameToWide(name)), name) << name;
}

TEST(HostNames, ForbiddenCharactersAndBadBytesAreEscaped) {
  const WideString wide = HostNameToWide("a:b\xFF");
  EXPECT_EQ(wide, (WideString{u'a', char16_t(0xF03A), u'b', char16_t(0xDCFF)}));
  EXPECT_EQ(wide.find(u':'), WideString::npos);
}

TEST(HostNames, HostTextKeepsSeparatorsAndEscapesOnlyBadBytes) {
  EXPECT_EQ(HostTextToWide("/TEMP=C:\\x"), u"/TEMP=C:\\x");
  EXPECT_EQ(HostTextToWide("a\xFF"), (WideString{u'a', char16_t(0xDCFF)}));
  EXPECT_EQ(WideToHostName(HostTextToWide("a:\xFF")), "a:\xFF");
  EXPECT_EQ(WideToHostName(HostTextToWide("/x/a\xEF\x80\xBA")), "/x/a\xEF\x80\xBA");
}

// What logs and the console show of a name: valid UTF-8 that names that one file.
TEST(HostNames, DisplayTextShowsLinuxNamesInUtf8) {
  const struct {
    std::string hostName, shown;
  } cases[] = {
      {"a:b?.txt", "a:b?.txt"},
      {"\xCE\xA9mega\xE2\x82\xAC.txt", "\xCE\xA9mega\xE2\x82\xAC.txt"},
      {"bad\xFFname", "bad\\xffname"},
      {"line\nbreak", "line\\x0abreak"},
      {"back\\xffslash", "back\\x5cxffslash"},  // not to be read as the byte 0xff
      {"a\xEF\x80\xBA", "a\xEF\x80\xBA"},  // a character of the escape range itself
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WideToDisplayText(HostNameToWide(c.hostName)), c.shown) << c.hostName;
    EXPECT_EQ(HostTextForDisplay(c.hostName), c.shown) << c.hostName;
  }
  // Line breaks of the text around names stay.
  EXPECT_EQ(WideToDisplayText(u"COPY\r\n" + HostNameToWide("x*y")), "COPY\r\nx*y");
}

}  // namespace
}  // namespace platform::win
