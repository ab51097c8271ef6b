// Tests of the file-time comparison.
#include "base/FileTimeCompare.h"

#include <gtest/gtest.h>

#include "base/MaskLists.h"
#include "base/TextHelpers.h"
#include "platform/win/DateTime.h"
#include "platform/win/FileTime.h"
#include "platform/win/FormatSettings.h"
#include "testing/Environment.h"

namespace base {
namespace {

namespace pw = platform::win;
using pw::Int64;
using pw::UInt64;

// Checks how file times are ordered and matched, using times built from UTC dates and shifted by
// offsets in ticks of 100 nanoseconds. Most tests run a table of cases, or a pair in both orders,
// so that a comparison treating its two sides differently shows up. The fixture fixes the time
// zone at UTC; the tests about day boundaries set a Central European zone instead, because there
// local and UTC days differ. The name-order test changes the global sort switch and has to put it
// back.
constexpr Int64 kSecond = 10'000'000;

// The file time of a UTC date and time.
FILETIME Utc(int year, int month, int day, int hour, int minute, int second) {
  pw::SYSTEMTIME fields;
  FILETIME time;
  // These are EXPECT checks because an ASSERT returns without a value, which a function returning
  // FILETIME cannot do.
  EXPECT_TRUE(pw::DateTimeToSystemTime(
      pw::EncodeDate(year, month, day) + pw::EncodeTime(hour, minute, second, 0), fields));
  EXPECT_TRUE(pw::SystemTimeToFileTime(fields, time));
  return time;
}

FILETIME Plus(const FILETIME& time, Int64 ticks) {
  // The sum is made in signed numbers so that negative ticks give an earlier time.
  return FILETIME::FromValue(UInt64(Int64(time.Value()) + ticks));
}

class FileTimeCompareTest : public ::testing::Test {
 protected:
  // Built before each test body and destroyed after it. With UTC as the zone, the dates written in
  // the tests are also the local days that FileTimesMatch works with.
  test_support::ScopedTimeZone zone_{"UTC0"};
};

// Seconds are cut off, not measured as a distance: 0.1 s and 0.9 s past noon are equal, while
// 11:59:59.9 and 12:00:00.1 differ although they lie just 0.2 s apart.
TEST_F(FileTimeCompareTest, TimesCompareToTheSecondWithTheLaterFirstPositive) {
  const FILETIME noon = Utc(2010, 6, 25, 12, 0, 0);
  const struct {
    FILETIME first, second;
    int expected;
  } cases[] = {
      {noon, noon, 0},
      {Plus(noon, kSecond / 10), Plus(noon, kSecond * 9 / 10), 0},    // same second
      {Plus(noon, -kSecond / 10), Plus(noon, kSecond / 10), -1},      // across a second
      {Plus(noon, kSecond * 3 / 2), noon, 1},                         // 1.5 s later
      {Plus(noon, 3600 * kSecond), noon, 1},                          // an hour later
      {Utc(2009, 12, 31, 23, 59, 59), Utc(2010, 1, 1, 0, 0, 0), -1},  // across a year
      {Utc(2010, 2, 1, 9, 0, 0), Utc(2010, 1, 31, 10, 0, 0), 1},      // across a month
  };
  for (const bool tolerant : {true, false}) {
    for (const auto& c : cases) {
      EXPECT_EQ(CompareFileTimes(c.first, c.second, tolerant), c.expected)
          << c.first.Value() << " " << c.second.Value() << " tolerant " << tolerant;
      // Swapping the arguments must flip the sign, and equal times must stay 0.
      EXPECT_EQ(CompareFileTimes(c.second, c.first, tolerant), -c.expected);
      EXPECT_EQ(FileTimesEqual(c.first, c.second, tolerant), c.expected == 0);
    }
  }
}

TEST_F(FileTimeCompareTest, TheOrderDoesNotDependOnTheDateFormat) {
  // Texts of these formats sort "31.12.2009" after "01.01.2010" and "9:00 AM" after
  // "10:00 AM"; the comparison must not.
  pw::TFormatSettings dayFirst;
  dayFirst.ShortDateFormat = u"dd.mm.yyyy";
  dayFirst.LongTimeFormat = u"h:nn:ss AM/PM";
  // Stays in force for the three comparisons below. Sorted as texts under this format, each of
  // them would come out with the opposite sign.
  pw::ScopedFormatSettings formats(dayFirst);
  EXPECT_EQ(CompareFileTimes(Utc(2009, 12, 31, 9, 0, 0), Utc(2010, 1, 1, 9, 0, 0), false), -1);
  EXPECT_EQ(CompareFileTimes(Utc(2010, 1, 1, 9, 0, 0), Utc(2010, 1, 1, 10, 0, 0), false), -1);
  EXPECT_EQ(CompareFileTimesAsText(Utc(2010, 1, 1, 10, 0, 0), Utc(2010, 1, 1, 9, 0, 0)), 1);
}

TEST_F(FileTimeCompareTest, DirectoryEntriesCompareByLastWrite) {
  pw::WIN32_FIND_DATAW a, b;
  a.ftLastWriteTime = Utc(2010, 6, 25, 12, 0, 1);
  b.ftLastWriteTime = Utc(2010, 6, 25, 12, 0, 0);
  // The creation times run against the last-write times, so a comparison that read the wrong field
  // would give -1 here.
  a.ftCreationTime = Utc(2000, 1, 1, 0, 0, 0);
  b.ftCreationTime = Utc(2020, 1, 1, 0, 0, 0);
  EXPECT_EQ(CompareFindDataTimes(a, b, true), 1);
  EXPECT_EQ(CompareFindDataTimes(b, a, false), -1);
}

TEST_F(FileTimeCompareTest, DateTimesCompareToTheSecond) {
  const TDateTime noon = pw::EncodeDate(2010, 6, 25) + 0.5;
  // A TDateTime counts days, so half a second is 0.5 / 86,400 of one, and the 0.5 added to the
  // date above is noon.
  const TDateTime halfSecond = 0.5 / 86'400;
  EXPECT_EQ(CompareDateTimesAsText(noon + 2 * halfSecond, noon), 1);
  EXPECT_EQ(CompareDateTimesAsText(noon, noon + halfSecond), 0);
  EXPECT_EQ(CompareDateTimesAsText(noon, noon + 3 * halfSecond), -1);
  // FILETIME counts from the year 1601, so a date in 1500 has no value and the answer is 0.
  EXPECT_EQ(CompareDateTimesAsText(pw::EncodeDate(1500, 1, 1), noon), 0);  // no file time
}

TEST(CompareFindDataNamesTest, IgnoringCaseFirstThenRespectingIt) {
  const auto entry = [](const char16_t* name) {
    TSearchRecW record;
    // Fills the raw find data's name and nothing else, so the order has to come from that field.
    record.FindData.cFileName = name;
    return record;
  };
  // By character code "B" (66) comes before "a" (97); a negative result shows that case is ignored
  // first.
  EXPECT_LT(CompareFindDataNames(entry(u"a.txt"), entry(u"B.txt")), 0);
  EXPECT_GT(CompareFindDataNames(entry(u"b.txt"), entry(u"A.txt")), 0);
  EXPECT_EQ(CompareFindDataNames(entry(u"a.txt"), entry(u"a.txt")), 0);
  // Case twins, as a Linux folder may hold, keep a definite order.
  const int twins = CompareFindDataNames(entry(u"readme"), entry(u"README"));
  // The sign is left open, since it depends on the locale's order; it just has to be nonzero and
  // to flip when the names are swapped.
  EXPECT_NE(twins, 0);
  EXPECT_EQ(CompareFindDataNames(entry(u"README"), entry(u"readme")), -twins);

  CaseSensitiveSort = true;
  EXPECT_EQ(CompareFindDataNames(entry(u"b.txt"), entry(u"A.txt")),
            CompareStrLocale(u"b.txt", u"A.txt"));
  // Names that differ in case alone are decided by the case-respecting comparison in both modes,
  // so the result is the same as before.
  EXPECT_EQ(CompareFindDataNames(entry(u"readme"), entry(u"README")), twins);
  // The switch is global and would carry over into later tests. A failed EXPECT does not end the
  // test, so this line is still reached.
  CaseSensitiveSort = false;
}

struct TMatchCase {
  Int64 apart;  // seconds after 2010-06-25 10:00:00
  bool toleranceOn, hourShiftsOn;
  int maxHours, tolerance;
  bool expected;
};

TEST_F(FileTimeCompareTest, ToleranceAndHourShifts) {
  const FILETIME base = Utc(2010, 6, 25, 10, 0, 0);
  // With a tolerance of 2 s and shifts up to 1 hour, 3601 s is 1 s from a whole hour and matches,
  // while 3603 s is 3 s off and does not. With the tolerance off, its value is ignored and 3601 s
  // fails.
  const TMatchCase cases[] = {
      {2, true, false, 0, 2, true},     {3, true, false, 0, 2, false},
      {2, false, false, 0, 2, false},   {0, false, false, 0, 2, false},
      {3600, true, true, 1, 2, true},   {3601, true, true, 1, 2, true},
      {3603, true, true, 1, 2, false},  {7200, true, true, 1, 2, false},
      {3599, true, true, 1, 2, true},   {-3600, true, true, 1, 2, true},
      {3601, false, true, 1, 2, false}, {3600, false, true, 1, 2, true},
      {7200, false, true, 2, 0, true},  {3600, true, false, 1, 2, false},
      {30, false, true, 1, 2, false},  // without the tolerance, whole hours only
  };
  for (const TMatchCase& c : cases) {
    EXPECT_EQ(FileTimesMatch(base, Plus(base, c.apart * kSecond), c.toleranceOn, c.hourShiftsOn,
                             false, c.maxHours, c.tolerance),
              c.expected)
        << c.apart << "s apart, tolerance " << c.toleranceOn << ", shifts " << c.hourShiftsOn;
  }
}

TEST_F(FileTimeCompareTest, AdjacentDaysMatchAcrossMidnightOthersNever) {
  EXPECT_TRUE(FileTimesMatch(Utc(2010, 6, 25, 23, 59, 59), Utc(2010, 6, 26, 0, 0, 1), true, false,
                             false, 0, 2));
  EXPECT_TRUE(FileTimesMatch(Utc(2010, 6, 26, 0, 0, 1), Utc(2010, 6, 25, 23, 59, 59), true, false,
                             false, 0, 2));
  // 48 hours would fit the allowed shift, but days 25 and 27 are not adjacent, and that alone
  // rules the match out.
  EXPECT_FALSE(FileTimesMatch(Utc(2010, 6, 25, 12, 0, 0), Utc(2010, 6, 27, 12, 0, 0), true, true,
                              false, 48, 2));
}

TEST_F(FileTimeCompareTest, MinuteModeComparesWholeMinutes) {
  const FILETIME ten = Utc(2010, 6, 25, 10, 0, 0);
  const FILETIME almostOne = Plus(ten, 59 * kSecond + kSecond * 6 / 10);  // 10:00:59.6
  const FILETIME one = Utc(2010, 6, 25, 10, 1, 0);
  EXPECT_FALSE(FileTimesMatch(ten, almostOne, true, false, false, 0, 2));
  // Cut to minutes these are 10:00 and 10:01, but they lie 0.4 s apart and already match to the
  // second within the tolerance.
  EXPECT_TRUE(FileTimesMatch(almostOne, one, true, false, true, 0, 2));
  // A listing shows 10:00:59.6 as 10:00, not as the next minute.
  EXPECT_TRUE(FileTimesMatch(almostOne, ten, true, false, true, 0, 2));
  EXPECT_TRUE(FileTimesMatch(Plus(ten, 50 * kSecond), ten, true, false, true, 0, 2));
  // 10:01:30 becomes 10:01, a full 60 s from 10:00 and beyond the tolerance of 2 s.
  EXPECT_FALSE(FileTimesMatch(Plus(ten, 90 * kSecond), ten, true, false, true, 0, 2));
  // A listing's minute against an hour-shifted exact time.
  EXPECT_TRUE(
      FileTimesMatch(Plus(ten, 3600 * kSecond + 20 * kSecond), ten, false, true, true, 1, 0));
}

TEST(FileTimesMatchZoneTest, DaysAreLocalDays) {
  test_support::ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  // 47 hours apart: UTC days 25 and 27, but local (CEST) days 26 and 27, which are adjacent.
  EXPECT_TRUE(FileTimesMatch(Utc(2010, 6, 25, 22, 30, 0), Utc(2010, 6, 27, 21, 30, 0), false, true,
                             false, 48, 0));
  // Also 47 hours apart, but locally 23:30 on day 25 and 22:30 on day 27, two days apart.
  EXPECT_FALSE(FileTimesMatch(Utc(2010, 6, 25, 21, 30, 0), Utc(2010, 6, 27, 20, 30, 0), false, true,
                              false, 48, 0));
}

struct ListedDayCase {
  const char* what;
  FILETIME other;
  bool minuteMode;
  bool expected;
};

// A listing gives an old file by its day only, 999 ms into that UTC day: in minute mode that
// time matches every time of its day and none of another, in either order and in any zone.
TEST(FileTimesMatchZoneTest, ADayOnlyListedTimeMatchesEveryTimeOfItsDay) {
  test_support::ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  // 00:00:00.999, the mark of a day-only time (kDayOnlyListedMilliseconds).
  const FILETIME listed = Plus(Utc(2020, 9, 13, 0, 0, 0), kSecond * 999 / 1000);
  // 22:00 UTC on the 12th is already midnight of the 13th in this zone, yet it must not match: the
  // listed day is a UTC day. The last instant of the day is one tick before the next midnight.
  const ListedDayCase cases[] = {
      {"the day's start", Utc(2020, 9, 13, 0, 0, 0), true, true},
      {"noon", Utc(2020, 9, 13, 12, 26, 57), true, true},
      {"the day's last instant", Plus(Utc(2020, 9, 14, 0, 0, 0), -1), true, true},
      {"the next day", Utc(2020, 9, 14, 0, 0, 0), true, false},
      {"the day before", Utc(2020, 9, 12, 22, 0, 0), true, false},
      {"to the second only", Utc(2020, 9, 13, 12, 26, 57), false, false},
  };
  for (const ListedDayCase& c : cases) {
    // Noon is over 12 hours away, far beyond the 1 hour and 2 s allowed here, so just the day rule
    // can make it match.
    EXPECT_EQ(FileTimesMatch(listed, c.other, true, true, c.minuteMode, 1, 2), c.expected)
        << c.what;
    EXPECT_EQ(FileTimesMatch(c.other, listed, true, true, c.minuteMode, 1, 2), c.expected)
        << c.what;
  }
  // A time of day to the minute stands for its minute, not its day.
  EXPECT_FALSE(FileTimesMatch(Utc(2020, 9, 13, 0, 0, 0), Utc(2020, 9, 13, 12, 0, 0), true, true,
                              true, 1, 2));
}

}  // namespace
}  // namespace base
