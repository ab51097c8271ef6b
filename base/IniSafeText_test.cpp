/*
 * Checks the codec in both directions, first with exact bytes for short texts, then with a text
 * whose escaped form is over the budget. The later tests look at properties instead: no byte below
 * 32, no blank at either end, and the same text after decoding.
 */
#include "base/IniSafeText.h"

#include <gtest/gtest.h>

namespace base {
namespace {

using namespace std::string_literals;

TEST(IniSafeText, EscapesWhatAnIniValueCannotHold) {
  struct Case {
    WideString text;
    std::int32_t maxLen;
    RawByteString encoded;
  } cases[] = {
      {u"", 0, ""},
      {u"Hello w\u00F6rld", 0, "Hello w\xF6rld"},
      {u" lead", 0, "\xA0\x40lead"},
      {u" ", 0, "\xA0\x40"},
      {u"  ", 0, "\xA0\x40\xA0\x40"},
      {u"a ", 0, "a\xA0\x40"},
      {u"a  b ", 0, "a  b\xA0\x40"},
      {u"a\tb", 0,
       "a\xA0\x29"
       "b"},
      {u"\r\n", 0, "\xA0\x2D\xA0\x2A"},
      {u"\u0080", 0, "\xA0\xA0"},
      {u"\u00A0", 0, "\xA0\xC0"},
      {u"\u20AC", 0, "\x80\x80\xAC\xA0\x40"},  // 0,0 marker, then AC 20
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WideToIniString(c.text, c.maxLen), c.encoded);
    // Decodes the expected bytes and not the encoder's output, so a mistake made alike in both
    // directions would still show.
    EXPECT_EQ(IniStringToWide(c.encoded), c.text) << c.encoded;
  }
}

TEST(IniSafeText, TurnsToUtf8WhenTheUtf16FormExceedsTheBudget) {
  const WideString text = u"\u041F\u0440\u0438\u0432\u0435\u0442 \u043C\u0438\u0440";
  const RawByteString unlimited = WideToIniString(text, 0);
  // Ten characters make 20 bytes and the marker 2 more, which fits 24. Nine high bytes of 4 and
  // one low byte of 31 need an escape each, which gives 32.
  ASSERT_GT(unlimited.size(), 24u);
  EXPECT_EQ(unlimited.substr(0, 2), "\x80\x80");
  const RawByteString limited = WideToIniString(text, 24);
  EXPECT_EQ(limited.substr(0, 3), "\x80\xA0\x21");  // the escaped 0,1 marker
  // UTF-8 takes 19 bytes, the escaped marker 3 and two literal 128 bytes one escape each, so the
  // text just fits with 24.
  EXPECT_LE(limited.size(), 24u);
  EXPECT_EQ(IniStringToWide(limited), text);
  // Still too long as UTF-8: returned anyway, for the caller to cut or reject.
  EXPECT_EQ(IniStringToWide(WideToIniString(text, 3)), text);
}

TEST(IniSafeText, EncodedTextsAreSafeAndComeBack) {
  const WideString texts[] = {
      u"x\0\u0001\u001F \u0080\u00A0\u00FF "s,
      u"\u4E2D\u6587 ",
      u"path\\to\\\U0001F600.txt",
      u"\u0100\u00A0\u0080\u0020",
      u" both ends ",
  };
  for (const auto& text : texts) {
    for (std::int32_t maxLen : {0, 4, 24}) {
      const RawByteString encoded = WideToIniString(text, maxLen);
      for (char c : encoded) EXPECT_GE(static_cast<unsigned char>(c), 32u);
      EXPECT_NE(encoded.front(), ' ');
      EXPECT_NE(encoded.back(), ' ');
      EXPECT_EQ(IniStringToWide(encoded), text);
    }
  }
}

TEST(IniSafeText, DecodingDropsALoneEscapeAtTheEnd) {
  EXPECT_EQ(IniStringToWide("ab\xA0"), u"ab");
  EXPECT_EQ(IniStringToWide("\x80"), u"\0"s);
}

TEST(IniSafeText, NameHookLeavesNamesAlone) {
  WideString name = u"C:\\x\\a.txt";
  WideNameHook(name);
  EXPECT_EQ(name, u"C:\\x\\a.txt");
}

}  // namespace
}  // namespace base
