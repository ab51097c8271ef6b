#include "platform/win/Convert.h"

#include <gtest/gtest.h>

#include <cmath>

namespace platform::win {
namespace {

TEST(FloatToStr, WritesTheGeneralFormWithTheSettingsSeparator) {
  const struct {
    double value;
    const char16_t* text;
  } cases[] = {
      {0.0, u"0"},
      {1.5, u"1.5"},
      {-2.25, u"-2.25"},
      {1.0 / 3.0, u"0.333333333333333"},
      {123456789012345.0, u"123456789012345"},
      {1234567890123456.0, u"1.23456789012346E15"},
      {1e20, u"1E20"},
      {0.0001, u"0.0001"},
      {1.5e-7, u"1.5E-7"},
      {NAN, u"NAN"},
      {-INFINITY, u"-INF"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.value;

  TFormatSettings comma;
  comma.DecimalSeparator = u',';
  EXPECT_EQ(FloatToStr(45292.5, comma), u"45292,5");
  EXPECT_EQ(StrToFloat(FloatToStr(0.1 + 0.2, comma), comma), 0.3);
}

}  // namespace
}  // namespace platform::win
