#include "base/PackedWideText.h"

#include <gtest/gtest.h>

namespace base {
namespace {

using namespace std::string_literals;

TEST(PackWideString, ChoosesTheFormByCharactersAndMode) {
  struct Case {
    WideString text;
    std::int32_t mode;
    RawByteString packed;
  } cases[] = {
      {u"abc", 0, "abc"},
      {u"abc", 2, "\0\1abc"s},
      {u"", 0, ""},
      {u"", 2, "\0\1"s},
      {u"\u00E9t\u00FF", 0, "\xE9t\xFF"},
      {u"a\u0100", 0, "\0\0a\0\0\1"s},
      {u"a\u0100", -1, "\0\0a\0\0\1"s},
      {u"a\u0100", 6, "\0\0a\0\0\1"s},  // exactly the budget
      {u"a\u0100", 4, "\0\1a\xC4\x80"s},
      {u"a\u0100", 1, "\0\1a\xC4\x80"s},
      {u"\u20AC", 2, "\0\1\xE2\x82\xAC"s},
      // Outside the BMP: each surrogate on its own, never a four-byte sequence.
      {u"\U0001F600", 2, "\0\1\xED\xA0\xBD\xED\xB8\x80"s},
      // A leading U+0000 would be taken for a marker: always the marked form.
      {u"\0\u0100"s, 0, "\0\0\0\0\0\1"s},
      {u"\0A"s, 0, "\0\0\0\0A\0"s},
      {u"\0"s, 0, "\0"s},  // too short to be taken for a marker
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PackWideString(c.text, c.mode), c.packed) << "mode " << c.mode;
    RawByteString viaOutArgument;
    PackWideStringTo(c.text, c.mode, viaOutArgument);
    EXPECT_EQ(viaOutArgument, c.packed);
  }
}

TEST(UnpackWideString, ReadsTheFormTheFirstTwoBytesName) {
  struct Case {
    RawByteString packed;
    WideString text;
  } cases[] = {
      {"", u""},
      {"\0"s, u"\0"s},  // too short for a marker
      {"\xE9t\xE9", u"\u00E9t\u00E9"},
      {"\0\0"s, u""},
      {"\0\0A\0B"s, u"A"},   // odd last byte ignored
      {"\0AB"s, u"\u4100"},  // whole string as code units
      {"\0\1"s, u""},
      {"\0\1abc"s, u"abc"},
      {"\0\1\xC4\x80\xE2\x82\xAC"s, u"\u0100\u20AC"},
      {"\0\1\xED\xA0\xBD\xED\xB8\x80"s, u"\U0001F600"},
      {"\0\1a\xC4"s, u""},             // cut short
      {"\0\1a\x80"s, u""},             // stray continuation byte
      {"\0\1\xC4\x41"s, u""},          // lead without its continuation
      {"\0\1\xF0\x9F\x98\x80"s, u""},  // four-byte sequences are not written
  };
  for (const auto& c : cases) EXPECT_EQ(UnpackWideString(c.packed), c.text) << c.packed;
}

TEST(PackWideString, EveryTextRoundTrips) {
  const WideString texts[] = {
      u"",
      u"plain",
      u"\u00E4\u00F6\u00FC \u00FF",
      u"\u041F\u0440\u0438\u0432\u0435\u0442",
      u"mixed \u00E9 \u20AC \U0001F600",
      u"a\0b"s,
      WideString(1, char16_t(0xDC80)),
      u"\0"s,
      u"\0\0"s,
      u"\0A"s,
      u"\0\u0001x"s,
      u"\0\u0100"s,
  };
  for (const auto& text : texts) {
    for (std::int32_t mode : {0, 1, 2, 5, 1000}) {
      EXPECT_EQ(UnpackWideString(PackWideString(text, mode)), text) << "mode " << mode;
    }
  }
}

TEST(UnpackToAnsi, GivesSystemCodePageBytes) {
  struct Case {
    RawByteString packed;
    AnsiString ansi;
  } cases[] = {
      {"plain \xE9\x80", "plain \xE9\x80"},
      {PackWideUtf8(u"\u00E9\u20AC\u0100"), "\xE9\x80?"},
      {PackWideUtf16(u"a\u20AC\u00E9"), "a?\xE9"},  // code units, not the code page
      {"\0AB"s, "?"},
      {"\0\1\xC4"s, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UnpackToAnsi(c.packed), c.ansi) << c.packed;
}

TEST(PlainConversions, GoThroughTheSystemCodePage) {
  EXPECT_EQ(StrToWide("\x80\xE9"), u"\u20AC\u00E9");
  EXPECT_EQ(WideToStr(u"\u20AC\u0100"), "\x80?");
  EXPECT_EQ(AnsiToUtf8("a\xE9\x80"), "a\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(PackWideLatin1(u"\u00E9\u20AC"), "\xE9?");
}

}  // namespace
}  // namespace base
