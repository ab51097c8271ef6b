/*
 * Checks the file-time conversions against fixed moments: Unix times, calendar fields, DOS packing
 * and local time. Most expected values are built by Utc, which itself goes through
 * SystemTimeToFileTime, so a fault there shows up across several tests; literal numbers pin the
 * epoch, the packed words and the calendar fields independently. The local-time tests set a zone
 * by a rule string for their scope, so their results do not depend on the zone of the machine.
 * Failure cases look at the last error as well as the return value.
 */
#include "platform/win/FileTime.h"

#include <gtest/gtest.h>

#include "platform/win/Errors.h"
#include "testing/Environment.h"

namespace platform::win {
namespace {

using test_support::ScopedTimeZone;

// A POSIX rule: one hour east of UTC, two in summer, from the last Sunday of March at 02:00 to the
// last Sunday of October at 03:00 summer time.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// Packs plain fields without any zone, so the tests also use it for local times. The check is an
// EXPECT because ASSERT cannot be used in a function that returns a value.
FILETIME Utc(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second = 0,
             WORD milliseconds = 0) {
  SYSTEMTIME t;
  t.wYear = year, t.wMonth = month, t.wDay = day;
  t.wHour = hour, t.wMinute = minute, t.wSecond = second, t.wMilliseconds = milliseconds;
  FILETIME out;
  EXPECT_TRUE(SystemTimeToFileTime(t, out));
  return out;
}

TEST(FileTimes, UnixTimesConvertBothWays) {
  EXPECT_EQ(FileTimeFromUnixTime({0, 0}).Value(), kUnixEpochAsFileTime);
  const FILETIME summer = FileTimeFromUnixTime({1277728496, 789000000});
  EXPECT_EQ(summer, Utc(2010, 6, 28, 12, 34, 56, 789));
  const timespec back = UnixTimeFromFileTime(summer);
  EXPECT_EQ(back.tv_sec, 1277728496);
  EXPECT_EQ(back.tv_nsec, 789000000);
  // Before 1970 the seconds are negative and the fraction stays positive.
  const timespec early = UnixTimeFromFileTime(FILETIME::FromValue(kUnixEpochAsFileTime - 5000000));
  // Half a second before the epoch is second -1 plus 500000000 ns, not second 0 with a negative
  // fraction.
  EXPECT_EQ(early.tv_sec, -1);
  EXPECT_EQ(early.tv_nsec, 500000000);
  // About 634 years before 1970, well before 1601, so it clamps to zero.
  EXPECT_EQ(FileTimeFromUnixTime({-20000000000, 0}).Value(), 0u);
}

TEST(FileTimes, ARemainderRestoresTheNanosecondsOfItsOwnFileTimeOnly) {
  struct Case {
    timespec time;
    DWORD remainder;
    bool comesBackWhole;
  };
  const Case cases[] = {
      {{1600000000, 123456789}, 89, true}, {{1600000000, 123456700}, 0, true},
      {{-1, 999999999}, 99, true},      // before 1970 the fraction still counts upwards
      {{-20000000000, 5}, 0, false},    // before 1601: clamped, nothing left over
      {{0x7FFFFFFFFFFF, 5}, 0, false},  // beyond the largest FILETIME: clamped too
  };
  for (const auto& [time, remainder, comesBackWhole] : cases) {
    SCOPED_TRACE(time.tv_sec);
    const FileTimeRemainder kept = RemainderOfUnixTime(time);
    EXPECT_EQ(kept.of, FileTimeFromUnixTime(time));
    EXPECT_EQ(kept.nanoseconds, remainder);
    const timespec back = UnixTimeFromFileTime(kept.of, kept);
    // One comparison serves both kinds of case: a clamped time must come back different.
    EXPECT_EQ(back.tv_sec == time.tv_sec && back.tv_nsec == time.tv_nsec, comesBackWhole);
  }
  // A time that changed on the way is set as given.
  const FileTimeRemainder kept = RemainderOfUnixTime({1600000000, 123456789});
  // One tick later the remainder no longer belongs to the time, so the 89 ns are not added:
  // 1234568 ticks give 123456800.
  EXPECT_EQ(UnixTimeFromFileTime(FILETIME::FromValue(kept.of.Value() + 1), kept).tv_nsec,
            123456800);
  // A default remainder belongs to FILETIME zero and so does not match this time.
  EXPECT_EQ(UnixTimeFromFileTime(kept.of, FileTimeRemainder{}).tv_nsec, 123456700);
}

TEST(FileTimes, CalendarFieldsIncludingLeapDaysAndTheWeekday) {
  SYSTEMTIME t;
  ASSERT_TRUE(FileTimeToSystemTime(FILETIME{}, t));
  // The weekday is the third field, before the day: 1601-01-01 was a Monday, 1.
  EXPECT_EQ(t, (SYSTEMTIME{1601, 1, 1, 1, 0, 0, 0, 0}));
  ASSERT_TRUE(FileTimeToSystemTime(Utc(2010, 6, 28, 12, 34, 56, 789), t));
  EXPECT_EQ(t, (SYSTEMTIME{2010, 6, 1, 28, 12, 34, 56, 789}));
  // 2000 is a leap year because 400 divides it; 2100 in the list below is not.
  ASSERT_TRUE(FileTimeToSystemTime(Utc(2000, 2, 29, 0, 0), t));
  EXPECT_EQ(t.wDayOfWeek, 2);  // a Tuesday

  // Each entry breaks a single rule, so a rejection can be traced to that field.
  const SYSTEMTIME invalid[] = {
      {2011, 2, 0, 29, 0, 0, 0, 0},  {2100, 2, 0, 29, 0, 0, 0, 0}, {2010, 13, 0, 1, 0, 0, 0, 0},
      {1600, 12, 0, 31, 0, 0, 0, 0}, {2010, 1, 0, 1, 24, 0, 0, 0}, {2010, 1, 0, 1, 0, 0, 0, 1000},
  };
  for (const auto& fields : invalid) {
    FILETIME ignored;
    // Cleared first, so that an error left by an earlier case cannot pass for this one's.
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(fields, ignored)) << fields.wYear << "-" << fields.wMonth;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_FALSE(FileTimeToSystemTime(FILETIME::FromValue(0x8000000000000000ULL), t));
}

TEST(FileTimes, DosDateAndTimePackingAndItsRange) {
  // The second case fills the date's year bits: 127 << 9, 12 << 5 and 31 make 0xFF9F. In its time,
  // second 59 is stored as 29.
  struct Case {
    FILETIME time;
    WORD date;
    WORD dosTime;
  } cases[] = {
      {Utc(1980, 1, 1, 0, 0), 0x0021, 0x0000},
      {Utc(2107, 12, 31, 23, 59, 59), 0xFF9F, 0xBF7D},
      {Utc(2010, 6, 28, 12, 34, 57), WORD((30 << 9) | (6 << 5) | 28),
       WORD((12 << 11) | (34 << 5) | 28)},
  };
  for (const auto& c : cases) {
    WORD date = 0, time = 0;
    ASSERT_TRUE(FileTimeToDosDateTime(c.time, date, time));
    EXPECT_EQ(date, c.date);
    EXPECT_EQ(time, c.dosTime);
  }
  FILETIME back;
  ASSERT_TRUE(DosDateTimeToFileTime(cases[2].date, cases[2].dosTime, back));
  EXPECT_EQ(back, Utc(2010, 6, 28, 12, 34, 56));  // two-second steps

  // The first two lie just outside either end of the range.
  for (const FILETIME outside :
       {Utc(1979, 12, 31, 23, 59, 59), Utc(2108, 1, 1, 0, 0), Utc(1970, 1, 1, 0, 0)}) {
    WORD date, time;
    SetLastError(0);
    EXPECT_FALSE(FileTimeToDosDateTime(outside, date, time));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST(FileTimes, LocalTimeFollowsTheZoneAsItWasAtThatMoment) {
  ScopedTimeZone zone(kCentralEurope);
  struct Case {
    FILETIME utc;
    FILETIME local;
  } cases[] = {
      {Utc(2010, 6, 28, 12, 0), Utc(2010, 6, 28, 14, 0)},  // summer time
      {Utc(2010, 1, 15, 12, 0), Utc(2010, 1, 15, 13, 0)},  // winter time
      {Utc(1969, 1, 1, 0, 0), Utc(1969, 1, 1, 1, 0)},      // before 1970
  };
  for (const auto& c : cases) {
    FILETIME local, utc;
    ASSERT_TRUE(FileTimeToLocalFileTime(c.utc, local));
    EXPECT_EQ(local, c.local);
    // Starts from the expected local time, not the computed one, so each direction is checked on
    // its own.
    ASSERT_TRUE(LocalFileTimeToFileTime(c.local, utc));
    EXPECT_EQ(utc, c.utc);
  }
}

TEST(FileTimes, LocalTimesAClockChangeSkipsOrRepeatsTakeTheEarlierOffset) {
  ScopedTimeZone zone(kCentralEurope);
  FILETIME utc;
  // The clock jumps from 02:00 to 03:00, so neither offset fits; the winter offset of one hour
  // gives 01:30 UTC.
  ASSERT_TRUE(LocalFileTimeToFileTime(Utc(2010, 3, 28, 2, 30), utc));  // skipped
  EXPECT_EQ(utc, Utc(2010, 3, 28, 1, 30));
  // Both offsets fit here, 00:30 UTC in summer time and 01:30 in winter time; the summer one was
  // in force first.
  ASSERT_TRUE(LocalFileTimeToFileTime(Utc(2010, 10, 31, 2, 30), utc));  // repeated
  EXPECT_EQ(utc, Utc(2010, 10, 31, 0, 30));
}

TEST(FileTimes, TimeZoneInformationGivesBiasesAndNames) {
  {
    ScopedTimeZone zone(kCentralEurope);
    TIME_ZONE_INFORMATION info;
    const DWORD id = GetTimeZoneInformation(info);
    // Which of the two it is depends on the date of the run.
    EXPECT_TRUE(id == TIME_ZONE_ID_STANDARD || id == TIME_ZONE_ID_DAYLIGHT);
    EXPECT_EQ(info.Bias, -60);
    EXPECT_EQ(info.DaylightBias, -60);
    EXPECT_EQ(info.StandardName, u"CET");
    EXPECT_EQ(info.DaylightName, u"CEST");
  }
  {
    ScopedTimeZone zone("EST5");
    TIME_ZONE_INFORMATION info;
    // A zone without a daylight rule, five hours west, hence the positive bias of 300 minutes.
    EXPECT_EQ(GetTimeZoneInformation(info), TIME_ZONE_ID_UNKNOWN);
    EXPECT_EQ(info.Bias, 300);
    EXPECT_EQ(info.DaylightBias, 0);
  }
}

}  // namespace
}  // namespace platform::win
