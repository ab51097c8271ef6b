/*
 * Pins down date parts, rotation slots, display texts, file-time conversions and the parsers with
 * fixed dates, mostly from 2010 and 1994. The fixture sets the time zone to UTC and the format
 * settings to their defaults, since the code under test reads both from the process. Tests that
 * need another zone or format put a second scoped object on top. Several tests feed the output of
 * one function to another, so a change in one format can fail a parser's test.
 */
#include "base/DateTexts.h"

#include <gtest/gtest.h>

#include "platform/win/DateTime.h"
#include "platform/win/Text.h"
#include "testing/Environment.h"

namespace base {
namespace {

namespace win = platform::win;
using test_support::ScopedTimeZone;
using win::CombineDateTime;
using win::EncodeDate;
using win::EncodeTime;
using win::ScopedFormatSettings;

// Date-times count in days, so a second is this fraction; kSecond / 100 serves below as a
// tolerance of 10 milliseconds.
constexpr double kSecond = 1.0 / 86'400;

std::string Show(std::u16string_view text) {
  return win::WideToUtf8(text);
}

TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return CombineDateTime(EncodeDate(year, month, day), EncodeTime(hour, minute, second, 0));
}

// The process-wide settings of these tests, whatever the build's defaults.
win::TFormatSettings Defaults() {
  return win::TFormatSettings{};
}

class DateTextsTest : public ::testing::Test {
 protected:
  // Tests that open another ScopedTimeZone or ScopedFormatSettings rely on these as the state
  // underneath.
  ScopedTimeZone zone{"UTC"};
  ScopedFormatSettings formats{Defaults()};
};

TEST_F(DateTextsTest, PartsOfADate) {
  const TDateTime monday = At(2010, 6, 28);
  EXPECT_EQ(WeekdayName(monday), u"Monday");
  EXPECT_EQ(WeekdayNumberText(monday), u"1");
  EXPECT_EQ(WeekdayNumberText(At(2010, 6, 27)), u"7");
  EXPECT_EQ(DayOfMonthText(At(2010, 6, 8)), u"08");
  EXPECT_EQ(MonthName(monday), u"June");
  EXPECT_EQ(MonthNumberText(monday), u"06");
  EXPECT_EQ(YearText(monday), u"2010");
  // A year below 1000 is padded to four digits, which keeps the texts sortable.
  EXPECT_EQ(DateToIsoTextA(At(987, 3, 4)), "0987-03-04");
  // Sunday 3 January 2010 still belongs to the last ISO week of 2009; week 01 starts on the Monday
  // after it.
  EXPECT_EQ(WeekOfYearText(At(2010, 1, 3)), u"53");
  EXPECT_EQ(WeekOfYearText(At(2010, 1, 4, 23, 59)), u"01");
  // Sunday 2 May: its week's Monday, 26 April, is the fourth Monday of April.
  EXPECT_EQ(MonthWeekNumberText(At(2010, 5, 2)), u"4");
  EXPECT_EQ(MonthWeekNumberText(At(2010, 5, 3)), u"1");
  // Day 40357 gives (40357 + 5) / 7 = 5766, even, so "B"; 26 April lies nine weeks earlier at
  // 5757, odd, so "A".
  EXPECT_EQ(TwoWeekDayLabel(monday), u"B Monday");
  EXPECT_EQ(TwoWeekDayLabel(At(2010, 4, 26, 12)), u"A Monday");
  // In a negative date-time the fraction still counts forward from midnight: -1.25 is day -1 at
  // 06:00, not day -2.
  EXPECT_EQ(WeekdayName(-1.25), u"Friday");  // 29 December 1899
}

// A value less than half a millisecond before midnight is the next day for
// every part, so that texts built from several parts agree.
TEST_F(DateTextsTest, PartsAgreeOnTheDayJustBeforeMidnight) {
  // 0.3 milliseconds before midnight, which rounds up to Monday the 28th.
  const TDateTime nearlyMonday = At(2010, 6, 28) - 0.3 / 86'400'000;
  EXPECT_EQ(DayOfMonthText(nearlyMonday), u"28");
  EXPECT_EQ(WeekdayName(nearlyMonday), u"Monday");
  EXPECT_EQ(RotationLabel(nearlyMonday), u"Week 4");
  EXPECT_EQ(WeekOfYearText(At(2010, 1, 4) - 0.3 / 86'400'000), u"01");
  // Durations taken as differences of date-times land a hair below whole days.
  EXPECT_EQ(ElapsedTimeToText(2.0 - 1e-10), u"2 day(s) plus 00:00:00");
  EXPECT_EQ(ElapsedTimeToText(1.0 - 1e-10), u"1 day(s) plus 00:00:00");
}

TEST_F(DateTextsTest, RotationSlots) {
  // One date with its label and the characters picked from lists of seven, two and one, which
  // shows how short lists wrap around.
  struct Case {
    TDateTime date;
    std::u16string_view label;
    char16_t fromSeven, fromTwo, fromOne;
  } cases[] = {
      {At(2010, 4, 5), u"Quarter 2", u'B', u'B', u'X'},  // Monday in a quarter's first month
      {At(2010, 5, 3), u"Month 2", u'B', u'A', u'X'},    // Monday in its second month
      {At(2010, 6, 7), u"Month 3", u'C', u'B', u'X'},    // and in its third
      {At(2010, 6, 14), u"Week 2", u'A', u'A', u'X'},    // second Monday
      {At(2010, 6, 28), u"Week 4", u'C', u'A', u'X'},
      {At(2010, 6, 15), u"Tuesday", u'B', u'B', u'X'},
      {At(2010, 6, 20, 18), u"Sunday", u'G', u'A', u'X'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RotationLabel(c.date), c.label) << Show(c.label);
    // For 28 June the index is (28 - 8) / 7 = 2: C in the list of seven, and 2 % 2 = 0, so A in
    // the list of two.
    EXPECT_EQ(RotationCharFromList(u"ABCDEFG", c.date), c.fromSeven) << Show(c.label);
    EXPECT_EQ(RotationCharFromList(u"AB", c.date), c.fromTwo) << Show(c.label);
    EXPECT_EQ(RotationCharFromList(u"X", c.date), c.fromOne) << Show(c.label);
  }
  EXPECT_EQ(RotationCharFromList(u"", At(2010, 6, 15)), u'\0');
}

TEST_F(DateTextsTest, DurationsAndTimes) {
  EXPECT_EQ(ElapsedTimeToText(2 + (3 * 3600 + 4 * 60 + 5) * kSecond), u"2 day(s) plus 03:04:05");
  EXPECT_EQ(ElapsedTimeToText(59 * kSecond), u"00:00:59");
  // Far outside the range of dates: the conversion error is caught and turned into an empty text.
  EXPECT_EQ(ElapsedTimeToText(1e300), u"");
  // Above 60 seconds the step is 10, so 62 becomes 70; exactly 60 still uses the step of 5 and
  // stays.
  EXPECT_EQ(RoundedElapsedTimeToText(62 * kSecond), u"00:01:10");
  EXPECT_EQ(RoundedElapsedTimeToText(57 * kSecond), u"00:01:00");
  EXPECT_EQ(RoundedElapsedTimeToText(60 * kSecond), u"00:01:00");
  // The whole day is set aside before the rounding, and 12 seconds go up to 15.
  EXPECT_EQ(RoundedElapsedTimeToText(1 + 12 * kSecond), u"1 day(s) plus 00:00:15");
  EXPECT_EQ(TimeToTextMs(At(2010, 6, 28, 14, 3, 7) + 25.0 / 86'400'000), u"14:03:07:025");

  EXPECT_EQ(TimeToTextOptionalSeconds(true, At(2010, 6, 28, 14, 3, 0)), u"14:03");
  EXPECT_EQ(TimeToTextOptionalSeconds(true, At(2010, 6, 28, 14, 3, 7)), u"14:03:07");
  EXPECT_EQ(TimeToTextOptionalSeconds(false, At(2010, 6, 28, 14, 3, 7)), u"14:03");
  win::TFormatSettings withSeconds = Defaults();
  // With dots, to show that the separator before the seconds is dropped whichever one it is.
  withSeconds.ShortTimeFormat = u"hh.nn.ss";
  ScopedFormatSettings scoped(withSeconds);
  EXPECT_EQ(TimeToTextOptionalSeconds(false, At(2010, 6, 28, 14, 3, 7)), u"14.03");
}

TEST_F(DateTextsTest, FileTimeTexts) {
  // A zero file time is the start of 1601, far below the limit of day 100.
  EXPECT_EQ(FileTimeToText(FILETIME{}, true, false), u"unknown");
  // 20 seconds are 0.00023 of a day, under the limit of 0.000348, so the time is left out unless
  // seconds are asked for.
  const FILETIME afterMidnight = DateTimeToFileTime(At(2010, 6, 28, 0, 0, 20));
  EXPECT_EQ(FileTimeToText(afterMidnight, false, false), u"2010-06-28");
  EXPECT_EQ(FileTimeToText(afterMidnight, false, true), u"2010-06-28");
  EXPECT_EQ(FileTimeToText(afterMidnight, true, true), u"2010-06-28 00:00:20");

  const FILETIME afternoon = DateTimeToFileTime(At(2010, 6, 28, 14, 3, 7));
  EXPECT_EQ(FileTimeToText(afternoon, true, false), u"2010-06-28 14:03:07");
  EXPECT_EQ(FileTimeToText(afternoon, false, false), u"2010-06-28 14:03");
  EXPECT_EQ(FileTimeToText(afternoon, false, true), u"2010-06-28 14:03");
  // At exactly midnight DateTimeToStr writes the date alone, even though seconds are wanted.
  EXPECT_EQ(FileTimeToText(DateTimeToFileTime(At(2010, 6, 28)), true, false), u"2010-06-28");

  win::TFormatSettings german = Defaults();
  german.DateSeparator = u'.';
  german.ShortDateFormat = u"dd/mm/yyyy";
  // A short time format with seconds, so the text without seconds has to use "hh:mm" instead. The
  // dots in the expected date come from DateSeparator, which replaces each "/".
  german.ShortTimeFormat = u"hh:nn:ss";
  ScopedFormatSettings scoped(german);
  EXPECT_EQ(FileTimeToText(afternoon, false, false), u"28.06.2010 14:03");
  EXPECT_EQ(FileTimeToText(afternoon, true, true), u"2010-06-28 14:03:07");
}

TEST_F(DateTextsTest, FileTimesConvertWithTheOffsetOfTheirMoment) {
  ScopedTimeZone berlin("Europe/Berlin");
  // Berlin is two hours ahead of UTC in July and one in January, so local noon is 10:00 and 11:00
  // UTC.
  const FILETIME summer = DateTimeToFileTime(At(2010, 7, 1, 12));
  const FILETIME winter = DateTimeToFileTime(At(2010, 1, 1, 12));
  EXPECT_NEAR(FileTimeToDateTimeRaw(summer), At(2010, 7, 1, 10), kSecond / 100);
  EXPECT_NEAR(FileTimeToDateTimeRaw(winter), At(2010, 1, 1, 11), kSecond / 100);
  EXPECT_NEAR(FileTimeToDateTime(summer), At(2010, 7, 1, 12), kSecond / 100);
  // Zero is a valid file time for the raw conversion and gives its epoch, whereas in the next two
  // checks zero stands for failure.
  EXPECT_EQ(FileTimeToDateTimeRaw(FILETIME::FromValue(0)), win::kFileTimeEpochAsDateTime);
  EXPECT_EQ(DateTimeToFileTime(1e300), FILETIME{});
  EXPECT_EQ(FileTimeToDateTime(FILETIME::FromValue(~0ULL)), 0.0);
}

TEST_F(DateTextsTest, InternetDatesInTheirThreeForms) {
  const TDateTime expected = At(1994, 11, 6, 8, 49, 37);
  // The three standard forms, then one without a blank after the comma, and one in lower case with
  // a two-digit year and neither weekday nor zone.
  for (const std::u16string_view text :
       {u"Sun, 06 Nov 1994 08:49:37 GMT", u"Sunday, 06-Nov-94 08:49:37 GMT",
        u"Sun Nov  6 08:49:37 1994", u"Sun,06 Nov 1994 08:49:37 GMT", u"6 nov 94 08:49:37"}) {
    EXPECT_NEAR(InternetDateToLocal(text), expected, kSecond / 100) << Show(text);
  }
  struct Zone {
    std::u16string_view text;
    // Hours to add to the written time to reach UTC, hence the opposite sign of "+0100". The
    // unknown "XYZ" and the too short "+01" count as UTC.
    int hoursToUtc;
  } zones[] = {{u"06 Nov 1994 08:49:37 +0100", -1}, {u"06 Nov 1994 08:49:37 -0530", 5},
               {u"06 Nov 1994 08:49:37 EST", 5},    {u"06 Nov 1994 08:49:37 BST", -1},
               {u"06 Nov 1994 08:49:37 XYZ", 0},    {u"06 Nov 1994 08:49:37 +01", 0}};
  for (const auto& z : zones) {
    // -0530 is five and a half hours, which the whole hours of the table cannot hold, so it is set
    // here as 330 minutes.
    const double minutesToUtc = z.text.ends_with(u"0530") ? 330 : z.hoursToUtc * 60;
    EXPECT_NEAR(InternetDateToLocal(z.text), expected + minutesToUtc / 1440, kSecond / 100)
        << Show(z.text);
  }
  // 12 AM is hour 0, and the missing seconds count as 0.
  EXPECT_NEAR(InternetDateToLocal(u"06 Nov 1994 12:15 AM"), At(1994, 11, 6, 0, 15), kSecond / 100);
  EXPECT_NEAR(InternetDateToLocal(u"06 Nov 1994 01:15:00 PM"), At(1994, 11, 6, 13, 15),
              kSecond / 100);
  EXPECT_EQ(InternetDateToLocal(u""), 0.0);
  // No month name is found, so the date cannot be encoded and the result is day 0, without an
  // exception.
  EXPECT_EQ(InternetDateToLocal(u"not a date"), 0.0);
}

TEST_F(DateTextsTest, InternetDatesTakeTheLocalOffsetOfTheirMoment) {
  ScopedTimeZone berlin("Europe/Berlin");
  // The offset follows the parsed date, not the day of the test run: two hours in July, one in
  // November.
  EXPECT_NEAR(InternetDateToLocal(u"Tue, 05 Jul 1994 08:00:00 GMT"), At(1994, 7, 5, 10),
              kSecond / 100);
  EXPECT_NEAR(InternetDateToLocal(u"Sun, 06 Nov 1994 08:00:00 GMT"), At(1994, 11, 6, 9),
              kSecond / 100);
}

TEST_F(DateTextsTest, InternetDatesWrittenInEachFormReadBack) {
  const std::u16string_view pictures[] = {u"ddd, dd mmm yyyy hh:nn:ss 'GMT'",
                                          u"dddd, dd-mmm-yy hh:nn:ss 'GMT'",
                                          u"ddd mmm d hh:nn:ss yyyy"};
  // 1980 and 2079 are the two ends of the range that two-digit years cover, which the "yy" picture
  // puts to the test; the others add a leap day and the last second of a day.
  for (const TDateTime value :
       {At(1980, 1, 1), At(1994, 11, 6, 8, 49, 37), At(2000, 2, 29, 23, 59, 59),
        At(2010, 6, 28, 12), At(2079, 12, 31, 1, 2, 3)}) {
    for (const auto picture : pictures) {
      const WideString text = win::FormatDateTime(picture, value);
      EXPECT_NEAR(InternetDateToLocal(text), value, kSecond / 100) << Show(text);
    }
  }
}

TEST_F(DateTextsTest, SortableStampsAndNumericDatesReadBack) {
  const TDateTime value = At(2010, 6, 28, 14, 3, 7);
  EXPECT_EQ(StrToDateLenient(win::AnsiToWide(DateToIsoTextA(value))), At(2010, 6, 28));
  EXPECT_EQ(StrToDateTimeLenient(FileTimeToText(DateTimeToFileTime(value), true, false)), value);
  EXPECT_EQ(StrToDateTimeLenient(FileTimeToText(DateTimeToFileTime(value), true, true)), value);

  // The fixed style stays whatever the locale says.
  win::TFormatSettings dotted = Defaults();
  dotted.DateSeparator = u'.';
  dotted.ShortDateFormat = u"yyyy.mm.dd";
  ScopedFormatSettings scoped(dotted);
  EXPECT_EQ(FileTimeToText(DateTimeToFileTime(value), true, true), u"2010-06-28 14:03:07");

  // Both formats spell the month as a name. Writer and parser shorten that field alike, so the
  // text has to read back under the same settings.
  for (const std::u16string_view format : {u"dd.MMM.yyyy", u"d MMMM yyyy"}) {
    win::TFormatSettings names = dotted;
    names.ShortDateFormat = format;
    ScopedFormatSettings withNames(names);
    const WideString numeric = DateToTextNumeric(value);
    EXPECT_EQ(StrToDateLenient(numeric), At(2010, 6, 28)) << Show(numeric);
  }
}

TEST_F(DateTextsTest, LenientParsersWorkOnACopyOfTheFormats) {
  win::TFormatSettings names = Defaults();
  names.DateSeparator = u'.';
  names.ShortDateFormat = u"dd.MMM.yyyy";
  names.TimeSeparator = u'.';
  names.ShortTimeFormat = u"hh.nn";
  ScopedFormatSettings scoped(names);

  EXPECT_EQ(StrToDateLenient(u"28.06.2010"), At(2010, 6, 28));
  // The current format has dots and no seconds, so this text needs the second attempt with
  // "hh:mm:ss"; "10.20" below fits the current format.
  EXPECT_EQ(StrToTimeLenient(u"10:20:30"), EncodeTime(10, 20, 30, 0));
  EXPECT_EQ(StrToTimeLenient(u"10.20"), EncodeTime(10, 20, 0, 0));
  EXPECT_EQ(StrToDateTimeLenient(u"28.06.2010 10:20:30"), At(2010, 6, 28, 10, 20, 30));
  // The parsers changed their own copies only; the process-wide formats still hold the values set
  // above.
  EXPECT_EQ(win::FormatSettings().ShortDateFormat, u"dd.MMM.yyyy");
  EXPECT_EQ(win::FormatSettings().ShortTimeFormat, u"hh.nn");

  EXPECT_THROW(StrToDateLenient(u"yesterday"), win::EConvertError);
  EXPECT_THROW(StrToTimeLenient(u"noon"), win::EConvertError);
  // A readable date does not save the text when its time part cannot be read.
  EXPECT_THROW(StrToDateTimeLenient(u"28.06.2010 noon"), win::EConvertError);
}

}  // namespace
}  // namespace base
