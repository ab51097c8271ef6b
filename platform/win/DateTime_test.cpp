#include "platform/win/DateTime.h"

#include <gtest/gtest.h>

namespace platform::win {
namespace {

constexpr double kMs = 1.0 / 86'400'000;

TFormatSettings GermanStyle() {
  TFormatSettings settings;
  settings.DateSeparator = u'.';
  settings.ShortDateFormat = u"dd.mm.yyyy";
  settings.LongTimeFormat = u"hh:nn:ss";
  return settings;
}

TEST(DateTimeTest, EncodingAndDecodingAgreeOnTheCalendar) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(2010, 6, 28), 40357.0);
  EXPECT_EQ(EncodeDate(1601, 1, 1), kFileTimeEpochAsDateTime);
  EXPECT_THROW(EncodeDate(2010, 2, 29), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);

  const TDateTime value = CombineDateTime(EncodeDate(2010, 6, 28), EncodeTime(14, 3, 7, 250));
  EXPECT_EQ(DecodeDateTime(value), (DateTimeParts{2010, 6, 28, 14, 3, 7, 250}));
  // A millisecond short of midnight rounds into the next day.
  EXPECT_EQ(DecodeDateTime(40357.0 - 0.1 * kMs), (DateTimeParts{2010, 6, 28, 0, 0, 0, 0}));
  // Before 1899-12-30 the time still counts forward from the start of the day.
  EXPECT_EQ(DecodeDateTime(-1.25), (DateTimeParts{1899, 12, 29, 6, 0, 0, 0}));
  EXPECT_EQ(CombineDateTime(-1, 0.25), -1.25);
  EXPECT_THROW(DecodeDateTime(1e300), EConvertError);

  EXPECT_EQ(DayOfWeekIndex(0), 6);  // a Saturday
  EXPECT_EQ(DayOfWeekIndex(EncodeDate(2010, 6, 28)), 1);
}

TEST(DateTimeTest, IsoWeeksAtTheTurnOfTheYear) {
  struct Case {
    int year, month, day, week;
  } cases[] = {
      {2010, 1, 3, 53}, {2010, 1, 4, 1}, {2008, 12, 29, 1}, {2010, 6, 28, 26}, {2015, 12, 31, 53}};
  for (const auto& c : cases) {
    EXPECT_EQ(IsoWeekOfYear(EncodeDate(c.year, c.month, c.day)), c.week) << c.year << c.month;
  }
}

// Every field of one value, the weekday and the week included, names the same
// day when the value lies less than half a millisecond before midnight.
TEST(DateTimeTest, FieldsAgreeOnTheDayJustBeforeMidnight) {
  const TDateTime newYear = EncodeDate(2011, 1, 1) - 0.3 * kMs;
  EXPECT_EQ(FormatDateTime(u"dddd d mmmm yyyy hh:nn", newYear), u"Saturday 1 January 2011 00:00");
  EXPECT_EQ(DayOfWeekIndex(newYear), 6);
  EXPECT_EQ(IsoWeekOfYear(EncodeDate(2010, 1, 4) - 0.3 * kMs), 1);
}

TEST(DateTimeTest, PicturesWriteTheirFields) {
  TFormatSettings settings;
  const TDateTime value = CombineDateTime(EncodeDate(2010, 6, 8), EncodeTime(14, 3, 7, 25));
  struct Case {
    std::u16string_view picture;
    std::u16string_view text;
  } cases[] = {
      {u"yyyy-mm-dd", u"2010-06-08"},
      {u"d/m/yy", u"8-6-10"},
      {u"ddd, dd mmm yyyy", u"Tue, 08 Jun 2010"},
      {u"dddd d MMMM", u"Tuesday 8 June"},
      {u"hh:mm:ss.zzz", u"14:03:07.025"},  // m after h is the minute
      {u"h:nn am/pm", u"2:03 pm"},
      {u"hh AMPM", u"02 PM"},
      {u"'yyyy' \"at\" t", u"yyyy at 14:03"},
      {u"c", u"2010-06-08 14:03:07"},
      {u"ddddd tt", u"2010-06-08 14:03:07"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDateTime(c.picture, value, settings), c.text)
        << std::string(c.picture.begin(), c.picture.end());
  }
  EXPECT_EQ(DateTimeToStr(EncodeDate(2010, 6, 8), settings), u"2010-06-08");
  EXPECT_EQ(FormatDateTime(u"c", value, GermanStyle()), u"08.06.2010 14:03:07");
}

TEST(DateTimeTest, ParsersReadWhatTheSettingsWrite) {
  const TFormatSettings german = GermanStyle();
  EXPECT_EQ(StrToDate(u" 28.06.2010 ", german), EncodeDate(2010, 6, 28));
  EXPECT_EQ(StrToDate(u"2010-06-28"), EncodeDate(2010, 6, 28));
  EXPECT_EQ(StrToTime(u"14:03"), EncodeTime(14, 3, 0, 0));
  EXPECT_EQ(StrToTime(u"2:03:07 PM"), EncodeTime(14, 3, 7, 0));
  EXPECT_EQ(StrToTime(u"12:00 am"), 0.0);
  EXPECT_EQ(StrToTime(u"10:20:30.5"), EncodeTime(10, 20, 30, 5));
  EXPECT_EQ(StrToDateTime(u"28.06.2010 14:03:07", german),
            EncodeDate(2010, 6, 28) + EncodeTime(14, 3, 7, 0));
  EXPECT_EQ(StrToDateTime(u"14:03", german), EncodeTime(14, 3, 0, 0));

  TFormatSettings names = german;
  names.ShortDateFormat = u"dd.MMM.yyyy";
  EXPECT_EQ(StrToDate(u"28.Jun.2010", names), EncodeDate(2010, 6, 28));
  EXPECT_EQ(StrToDate(u"28.june.2010", names), EncodeDate(2010, 6, 28));
  TDateTime numeric = 0;
  EXPECT_FALSE(TryStrToDate(u"28.06.2010", numeric, names));  // that format writes the name

  for (const std::u16string_view bad : {u"", u"2010-13-01", u"2010-06-28x", u"25:00", u"13 PM"}) {
    TDateTime ignored = 0;
    EXPECT_FALSE(TryStrToDateTime(bad, ignored)) << std::string(bad.begin(), bad.end());
  }
  EXPECT_THROW(StrToDate(u"June"), EConvertError);
}

TEST(DateTimeTest, TwoDigitYearsFallWithinFiftyYearsOfNow) {
  TDateTime date = 0;
  ASSERT_TRUE(TryStrToDate(u"28.06.10", date, GermanStyle()));
  const int year = DecodeDateTime(date).year;
  EXPECT_EQ(year % 100, 10);
  const int now = DecodeDateTime(StrToDate(u"1.1", GermanStyle())).year;
  EXPECT_LE(std::abs(year - now), 50);
}

TEST(DateTimeTest, SystemTimesRoundTrip) {
  const TDateTime value = CombineDateTime(EncodeDate(1980, 1, 1), EncodeTime(0, 0, 2, 999));
  SYSTEMTIME fields;
  ASSERT_TRUE(DateTimeToSystemTime(value, fields));
  EXPECT_EQ(fields.wDayOfWeek, 2);
  TDateTime back = 0;
  ASSERT_TRUE(SystemTimeToDateTime(fields, back));
  EXPECT_NEAR(back, value, kMs / 10);
  EXPECT_FALSE(DateTimeToSystemTime(kFileTimeEpochAsDateTime - 1, fields));
  fields.wMonth = 13;
  EXPECT_FALSE(SystemTimeToDateTime(fields, back));
}

}  // namespace
}  // namespace platform::win
