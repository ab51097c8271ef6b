/*
 * Checks the 0xFF escapes with tables of cases: INI value names are encoded and decoded back, and
 * listing bytes are only decoded. Literals are split where a letter after a hex escape would be
 * read as part of it.
 */
#include "base/ByteEscapes.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(IniValueNames, EscapeFFAndEqualsAndComeBack) {
  struct Case {
    WideString name;
    AnsiString encoded;
    bool hadEquals;
  } cases[] = {
      {u"\u00FFa=\u00FF",
       "\xFF\xFF"
       "a\xFF\xFE\xFF\xFF",
       true},
      {u"opt_Profile 1", "opt_Profile 1", false},
      {u"\u20AC=", "\x80\xFF\xFE", true},  // system code page first
      {u"", "", false},
  };
  for (const auto& c : cases) {
    // Starts out as the opposite of the expected answer, so a call that never sets it fails.
    bool hadEquals = !c.hadEquals;
    EXPECT_EQ(EncodeIniValueName(c.name, &hadEquals), c.encoded);
    EXPECT_EQ(hadEquals, c.hadEquals);
    EXPECT_EQ(EncodeIniValueName(c.name), c.encoded);
    EXPECT_EQ(DecodeIniValueName(c.encoded), c.name);
  }
}

TEST(IniValueNames, DecodeToleratesOtherEscapes) {
  struct Case {
    AnsiString encoded;
    WideString name;
  } cases[] = {
      {"a\xFF"
       "b",
       u"a=b"},               // "=" and the byte kept
      {"a\xFF", u"a\u00FF"},  // a final 0xFF stays
      {"\xFF\xFF\xFF", u"\u00FF\u00FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeIniValueName(c.encoded), c.name) << c.encoded;
}

TEST(ListingEscapes, FFEscapesBecomeTheirBytes) {
  struct Case {
    RawByteString escaped;
    RawByteString bytes;
  } cases[] = {
      {"\xFF"
       "A",
       "!"},
      {"\xFF\xFF", "\xFF"},
      {"\xFF\x10", "\xF0"},  // wraps around
      {"x\xFF", "x\xFF"},
      {"a\xFF\x2A"
       "b\xFF\xFF\xFF",
       std::string("a\x0A"
                   "b\xFF\xFF")},
  };
  // The byte after 0xFF is lowered by 32 within one byte: 0x41 gives 0x21, "!", and 0x10 wraps to
  // 0xF0.
  for (const auto& c : cases) EXPECT_EQ(DecodeFFEscapes(c.escaped), c.bytes) << c.escaped;
}

}  // namespace
}  // namespace base
