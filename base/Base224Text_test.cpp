#include "base/Base224Text.h"

#include "platform/win/Exception.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace base {
namespace {

using namespace std::string_literals;

constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

// A field read back as a plain number, to check the digits an encoder wrote.
std::int64_t DigitsValue(const AnsiString& field) {
  return DecodeIntN(field, std::int64_t(field.size()), 0, kMax64, -1);
}

TEST(Base224Integers, WriteLeastSignificantDigitFirst) {
  struct Case {
    std::int32_t value;
    std::int32_t count;
    AnsiString field;
  } cases[] = {
      {0, 3, "   "},
      {1, 3, "!  "},
      {224, 3, " ! "},
      {300, 2, "l!"},
      {-1, 3, "\x1F  "},            // truncating rem gives a negative digit
      {224 * 224 * 224, 3, "   "},  // digits beyond the width are dropped
      {5, 0, ""},
      {5, -3, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeIntN(c.value, c.count), c.field) << c.value;
    if (c.count == 3) {
      EXPECT_EQ(EncodeInt3(c.value), c.field) << c.value;
    }
  }
}

TEST(Base224Integers, DecodeInt3ReadsThreeCharactersOnly) {
  EXPECT_EQ(DecodeInt3(EncodeInt3(11'239'423)), 11'239'423);
  EXPECT_EQ(DecodeInt3(EncodeInt3(-1)), -1);
  EXPECT_EQ(DecodeInt3("   "), 0);
  EXPECT_EQ(DecodeInt3("!!"), 0);
  EXPECT_EQ(DecodeInt3("!!!!"), 0);
}

TEST(Base224Integers, DecodeIntNChecksWidthRangeAndOverflow) {
  struct Case {
    AnsiString field;
    std::int64_t count, minimum, maximum, expected;
  } cases[] = {
      {EncodeIntN(123'456, 4), 4, 0, 1'000'000, 123'456},
      {"", 4, 5, 10, 0},  // empty is 0, not the default
      {"    ", 4, 5, 10, 0},
      {"\t \0 "s, 4, 5, 10, 0},
      {"!!!", 4, 0, 1'000'000, -7},                  // wrong width
      {EncodeIntN(2'000, 4), 4, 0, 1'000, -7},       // above the maximum
      {EncodeIntN(20, 4), 4, 100, 1'000, -7},        // below the minimum
      {"!\x01! ", 4, 0, 1'000, 225},                 // control characters add no digit
      {std::string(10, '\xFF'), 10, 0, kMax64, -7},  // too large for 64 bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeIntN(c.field, c.count, c.minimum, c.maximum, -7), c.expected) << c.field;
  }
}

TEST(Base224Timestamps, WriteTenthsOfSecondsSinceDayZero) {
  EXPECT_EQ(EncodeTimestamp5(0.0), "     ");
  EXPECT_EQ(EncodeTimestamp5(1.0), "@Q1  ");  // 864,000 tenths
  // 2000-01-01 00:00:02.6 is not exactly representable; rounding keeps the tenth.
  EXPECT_EQ(DigitsValue(EncodeTimestamp5(36526.0 + 2'600.0 / 86'400'000.0)),
            36526LL * 864'000 + 26);
  EXPECT_EQ(DigitsValue(EncodeTimestamp5(45292.5)), 45292LL * 864'000 + 432'000);
}

TEST(Base224Timestamps, ReadTenthsOrOlderWholeSeconds) {
  struct Case {
    AnsiString field;
    bool tenths;
    double seconds;
  } cases[] = {
      {"     ", false, 0.0},
      {"     ", true, 0.0},
      {"!!!!", false, 0.5},  // wrong width: half a second after day 0
      {EncodeIntN(86'400, 5), false, 86'400.5},
      {EncodeIntN(15, 5), true, 2.0},  // halves round up
      {EncodeIntN(14, 5), true, 1.0},
      {EncodeTimestamp5(45292.5), false, 45292.5 * 86'400},  // large values are tenths
      {EncodeTimestamp5(45292.5), true, 45292.5 * 86'400},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(DecodeTimestamp5(c.field, c.tenths) * 86'400, c.seconds) << c.field;
  }
}

TEST(Base224TimesOfDay, WriteAbsentMidnightAndFractions) {
  struct Case {
    bool present;
    TDateTime t;
    AnsiString field;
  } cases[] = {
      {false, 0.5, "   "},
      {true, 45292.0, " \xE0\xE0"},   // midnight is a full day, not absent
      {true, 0.125 / 86'400, ".  "},  // 14 units, kept by rounding to the ms
      {true, 45292.5, EncodeInt3(4'838'400)},
      {true, 0.5, EncodeInt3(4'838'400)},  // the date part does not count
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeTimeOfDay3(c.present, c.t), c.field) << c.t;
}

TEST(Base224TimesOfDay, ReadBackTheTimeAndWhetherOneIsThere) {
  const double noonish = (12 * 3600 + 34 * 60 + 56) / 86'400.0;
  struct Case {
    AnsiString field;
    TDateTime time;
    bool present;
  } cases[] = {
      {"   ", 0.0, false},
      {" \xE0\xE0", 0.0, true},
      {"!!", 0.0, true},  // wrong width
      {EncodeTimeOfDay3(true, 45292.0 + noonish), noonish, true},
  };
  for (const auto& c : cases) {
    const TimeOfDay decoded = DecodeTimeOfDay3(c.field);
    EXPECT_DOUBLE_EQ(decoded.time, c.time) << c.field;
    EXPECT_EQ(decoded.present, c.present) << c.field;
  }
}

TEST(OneCharacterCodes, SmallValuesAndCounts) {
  struct Case {
    BYTE value;
    char code;
  } cases[] = {{0, ' '}, {31, '\x3F'}, {32, '\x60'}, {64, '\xA0'}, {127, '\xFF'}};
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeSmallValueChar(c.value), AnsiString(1, c.code)) << int(c.value);
    EXPECT_EQ(DecodeSmallValueChar(AnsiString(1, c.code)), c.value) << int(c.value);
  }
  EXPECT_EQ(EncodeSmallValueChar(200), EncodeSmallValueChar(72));
  EXPECT_EQ(DecodeSmallValueChar(""), 0);
  EXPECT_EQ(DecodeSmallValueChar("ab"), 0);

  EXPECT_EQ(DecodeCountCharA("\x01"), 0);
  EXPECT_EQ(DecodeCountCharA("\x08"), 7);
  EXPECT_EQ(DecodeCountCharA(""), 0);
  EXPECT_THROW(DecodeCountCharA("\0"s), platform::win::ERangeError);
}

}  // namespace
}  // namespace base
