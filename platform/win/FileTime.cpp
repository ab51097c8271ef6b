// File-time conversions: our own calendar arithmetic, the zone from localtime_r.
#include "platform/win/FileTime.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>

#include "platform/win/Errors.h"
#include "platform/win/Text.h"

namespace platform::win {
namespace {

// The zone may change while the program runs (TZ, /etc/localtime). glibc
// looks again on each tzset, at the cost of a file status, which a listing
// would pay per entry: look at most once a second.
// One tzset at a time: glibc serialises them itself, but with a lock that the thread
// checker does not see, so two of them on listing threads read as a race.
void RefreshZone() {
  // Monotonic seconds are not negative, so -1 makes the first call go on to tzset.
  static std::atomic<std::int64_t> lastSecond{-1};
  static std::mutex zoneLock;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  // The exchange lets one caller per new second through; the others return at once, without
  // waiting for the lock. Relaxed order is enough because the value guards no other data.
  if (lastSecond.exchange(now.tv_sec, std::memory_order_relaxed) == now.tv_sec) return;
  const std::lock_guard guard(zoneLock);
  ::tzset();
}

constexpr Int64 kSecondsPerDay = 86400;
constexpr Int64 kTicksPerMillisecond = 10000;
// 369 years of 365 days plus 89 leap days; 1700, 1800 and 1900 had none.
constexpr Int64 kDaysFrom1601To1970 = 134774;
// The largest signed 64-bit value: anything up to it can be cast to Int64 without turning
// negative.
constexpr UInt64 kLargestFileTime = 0x7FFFFFFFFFFFFFFFULL;
constexpr Int64 kOneDay = kSecondsPerDay;

// Rounds towards minus infinity, where plain division rounds towards zero: -1 / 400 gives 0, this
// gives -1. Dates and times before an epoch need it so that the remainder stays positive.
Int64 FloorDiv(Int64 a, Int64 b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
Int64 DaysFromCivil(Int64 year, unsigned month, unsigned day) {
  // The year is counted from March, which puts the leap day at its very end; January and February
  // belong to the year before.
  year -= month <= 2;
  const Int64 era = FloorDiv(year, 400);
  const unsigned yearOfEra = unsigned(year - era * 400);
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 31 for April,
  // 61 for May. Adding -3 to an unsigned month wraps round to the right result.
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 146097 days make 400 years, and 719468 days lie between 0000-03-01 and 1970-01-01.
  return era * 146097 + Int64(dayOfEra) - 719468;
}

struct CivilDate {
  Int64 year;
  unsigned month;
  unsigned day;
};

// The inverse of DaysFromCivil, on the same years that begin in March.
CivilDate CivilFromDays(Int64 days) {
  days += 719468;
  const Int64 era = FloorDiv(days, 146097);
  const unsigned dayOfEra = unsigned(days - era * 146097);
  // The quotients take out the leap days so that 365 divides evenly. On the last day of an era,
  // 146096 - 100 + 4 - 1 = 145999 gives year 399; without the last term it would give 400.
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Inverts the month formula of DaysFromCivil: day 30 is still month 0 (March), day 31 is month 1
  // (April).
  const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const unsigned month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  return {Int64(yearOfEra) + era * 400 + (month <= 2), month, day};
}

bool IsLeapYear(Int64 year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, since it indexes the table unchecked.
unsigned DaysInMonth(Int64 year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Seconds east of UTC at a moment, as the zone database has it.
long UtcOffsetAt(Int64 unixSeconds) {
  const time_t moment = time_t(unixSeconds);
  struct tm fields {};
  // A moment whose year does not fit struct tm has no local form; it is treated as UTC.
  if (!::localtime_r(&moment, &fields)) return 0;
  return fields.tm_gmtoff;
}

// Rounds down, so half a second before 1970 belongs to second -1. Callers first reject values
// above kLargestFileTime, which the cast would make negative.
Int64 UnixSecondsOf(const FILETIME& fileTime) {
  return FloorDiv(Int64(fileTime.Value()) - Int64(kUnixEpochAsFileTime),
                  Int64(kFileTimeTicksPerSecond));
}

bool ShiftBySeconds(const FILETIME& in, Int64 seconds, FILETIME& out) {
  const Int64 value = Int64(in.Value()) + seconds * Int64(kFileTimeTicksPerSecond);
  // A shift to before 1601 has no FILETIME: zero moved west by any offset fails here, and `out`
  // keeps its old value.
  if (value < 0) return FailWith(ERROR_INVALID_PARAMETER);
  out = FILETIME::FromValue(UInt64(value));
  return true;
}

}  // namespace

FILETIME FileTimeFromUnixTime(const timespec& time) {
  // One second is held back so that adding the fraction cannot pass kLargestFileTime; the two
  // limits are tested before the multiplication, which could otherwise overflow.
  constexpr Int64 kLargestSeconds =
      Int64((kLargestFileTime - kUnixEpochAsFileTime) / kFileTimeTicksPerSecond) - 1;
  constexpr Int64 kSmallestSeconds = -Int64(kUnixEpochAsFileTime / kFileTimeTicksPerSecond);
  if (time.tv_sec < kSmallestSeconds) return FILETIME{};
  if (time.tv_sec > kLargestSeconds) return FILETIME::FromValue(kLargestFileTime);
  // tv_nsec counts upwards before 1970 too: {-1, 999999999} becomes one tick before the epoch.
  // Nanoseconds below a tick are cut off; RemainderOfUnixTime keeps them.
  const Int64 ticks = Int64(kUnixEpochAsFileTime) +
                      Int64(time.tv_sec) * Int64(kFileTimeTicksPerSecond) +
                      Int64(time.tv_nsec) / 100;
  return FILETIME::FromValue(UInt64(std::max<Int64>(ticks, 0)));
}

timespec UnixTimeFromFileTime(const FILETIME& fileTime) {
  const UInt64 value = std::min(fileTime.Value(), kLargestFileTime);
  const Int64 sinceEpoch = Int64(value) - Int64(kUnixEpochAsFileTime);
  // Rounding down keeps `ticks` within 0 to 9999999, and so tv_nsec within its valid range for
  // times before 1970.
  const Int64 seconds = FloorDiv(sinceEpoch, Int64(kFileTimeTicksPerSecond));
  const Int64 ticks = sinceEpoch - seconds * Int64(kFileTimeTicksPerSecond);
  timespec out{};
  out.tv_sec = time_t(seconds);
  out.tv_nsec = long(ticks * 100);
  return out;
}

FileTimeRemainder RemainderOfUnixTime(const timespec& time) {
  const FILETIME fileTime = FileTimeFromUnixTime(time);
  // A clamped time does not come back to `time`: nothing of it is left over.
  if (UnixTimeFromFileTime(fileTime).tv_sec != time.tv_sec) return {fileTime, 0};
  return {fileTime, DWORD(time.tv_nsec % 100)};
}

timespec UnixTimeFromFileTime(const FILETIME& fileTime, const FileTimeRemainder& remainder) {
  timespec out = UnixTimeFromFileTime(fileTime);
  // The limit of 100 keeps tv_nsec valid: the ticks give at most 999999900, and 99 more is still
  // below a full second.
  if (remainder.of == fileTime && remainder.nanoseconds < 100)
    out.tv_nsec += long(remainder.nanoseconds);
  return out;
}

bool FileTimeToSystemTime(const FILETIME& fileTime, SYSTEMTIME& systemTime) {
  const UInt64 value = fileTime.Value();
  if (value > kLargestFileTime) return FailWith(ERROR_INVALID_PARAMETER);
  const Int64 totalSeconds = Int64(value / kFileTimeTicksPerSecond);
  const Int64 days = totalSeconds / kSecondsPerDay;
  const Int64 secondOfDay = totalSeconds % kSecondsPerDay;
  // `days` counts from 1601 and CivilFromDays from 1970, hence the shift.
  const CivilDate date = CivilFromDays(days - kDaysFrom1601To1970);
  systemTime.wYear = WORD(date.year);
  systemTime.wMonth = WORD(date.month);
  systemTime.wDay = WORD(date.day);
  systemTime.wDayOfWeek = WORD((days + 1) % 7);  // 1601-01-01 was a Monday
  systemTime.wHour = WORD(secondOfDay / 3600);
  systemTime.wMinute = WORD(secondOfDay / 60 % 60);
  systemTime.wSecond = WORD(secondOfDay % 60);
  systemTime.wMilliseconds = WORD(value % kFileTimeTicksPerSecond / kTicksPerMillisecond);
  return true;
}

bool SystemTimeToFileTime(const SYSTEMTIME& t, FILETIME& fileTime) {
  // The month is tested before DaysInMonth uses it as an index. Year 30827 is the last that fits
  // whole, as the largest FILETIME falls within 30828. wDayOfWeek is ignored.
  if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 ||
      t.wDay > DaysInMonth(t.wYear, t.wMonth) || t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59 ||
      t.wMilliseconds > 999) {
    return FailWith(ERROR_INVALID_PARAMETER);
  }
  const Int64 days = DaysFromCivil(t.wYear, t.wMonth, t.wDay) + kDaysFrom1601To1970;
  const Int64 seconds = days * kSecondsPerDay + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
  fileTime = FILETIME::FromValue(UInt64(seconds) * kFileTimeTicksPerSecond +
                                 UInt64(t.wMilliseconds) * kTicksPerMillisecond);
  return true;
}

bool FileTimeToLocalFileTime(const FILETIME& utc, FILETIME& local) {
  // Must come before the offset is looked up, because localtime_r need not notice a changed zone
  // by itself.
  RefreshZone();
  if (utc.Value() > kLargestFileTime) return FailWith(ERROR_INVALID_PARAMETER);
  return ShiftBySeconds(utc, UtcOffsetAt(UnixSecondsOf(utc)), local);
}

bool LocalFileTimeToFileTime(const FILETIME& local, FILETIME& utc) {
  RefreshZone();
  if (local.Value() > kLargestFileTime) return FailWith(ERROR_INVALID_PARAMETER);
  // Clock changes lie months apart, so the offsets a day before and a day
  // after are the only candidates; the earlier one wins where both fit and
  // where neither does (a skipped hour).
  const Int64 localSeconds = UnixSecondsOf(local);
  // Local seconds are used here as if they were UTC; the error is less than the day's distance, so
  // the two samples still lie on either side of a nearby change.
  const long before = UtcOffsetAt(localSeconds - kOneDay);
  const long after = UtcOffsetAt(localSeconds + kOneDay);
  // An offset fits when the UTC moment it leads to has that same offset. At noon on the day CET
  // turns to CEST, one hour leads to 11:00 UTC, where two hours apply, so only `after` fits.
  const bool beforeFits = UtcOffsetAt(localSeconds - before) == before;
  const bool afterFits = UtcOffsetAt(localSeconds - after) == after;
  return ShiftBySeconds(local, -((afterFits && !beforeFits) ? after : before), utc);
}

bool FileTimeToDosDateTime(const FILETIME& fileTime, WORD& dosDate, WORD& dosTime) {
  SYSTEMTIME t;
  if (!FileTimeToSystemTime(fileTime, t)) return false;
  // Seven bits hold the year, so 1980 + 127 = 2107 is the last.
  if (t.wYear < 1980 || t.wYear > 2107) return FailWith(ERROR_INVALID_PARAMETER);
  dosDate = WORD(((t.wYear - 1980) << 9) | (t.wMonth << 5) | t.wDay);
  dosTime = WORD((t.wHour << 11) | (t.wMinute << 5) | (t.wSecond / 2));
  return true;
}

bool DosDateTimeToFileTime(WORD dosDate, WORD dosTime, FILETIME& fileTime) {
  SYSTEMTIME t;
  t.wYear = WORD(1980 + (dosDate >> 9));
  t.wMonth = WORD((dosDate >> 5) & 0x0F);
  t.wDay = WORD(dosDate & 0x1F);
  t.wHour = WORD(dosTime >> 11);
  t.wMinute = WORD((dosTime >> 5) & 0x3F);
  // Bit patterns that are no date or time, such as month 0, hour 24 or second 62, are left for
  // SystemTimeToFileTime to reject.
  t.wSecond = WORD((dosTime & 0x1F) * 2);
  return SystemTimeToFileTime(t, fileTime);
}

DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION& information) {
  RefreshZone();
  const time_t now = ::time(nullptr);
  struct tm current {};
  if (!::localtime_r(&now, &current)) return TIME_ZONE_ID_INVALID;
  // A sample from each half of the year tells the standard offset from the
  // daylight one.
  struct tm standard = current;
  // Both start from the current fields, so they hold usable values even when a probe below fails.
  struct tm daylight = current;
  bool hasDaylight = false;
  for (const int month : {0, 6}) {
    struct tm probe {};
    probe.tm_year = current.tm_year;
    probe.tm_mon = month;
    probe.tm_mday = 1;
    probe.tm_hour = 12;
    // Lets mktime find out whether daylight saving applies on that date.
    probe.tm_isdst = -1;
    const time_t moment = ::mktime(&probe);
    struct tm sample {};
    if (moment == time_t(-1) || !::localtime_r(&moment, &sample)) continue;
    // Goes by the flag and not by the month, so zones south of the equator, with daylight saving
    // in January, work too.
    if (sample.tm_isdst > 0) {
      daylight = sample;
      hasDaylight = true;
    } else {
      standard = sample;
    }
  }
  // tm_gmtoff counts seconds east of UTC and Bias minutes west: 3600 becomes -60.
  information.Bias = -standard.tm_gmtoff / 60;
  information.StandardBias = 0;
  information.StandardName = Utf8ToWide(standard.tm_zone ? standard.tm_zone : "");
  // Counted on top of Bias: for offsets of 3600 and 7200 it is -60, which makes -120 in summer.
  information.DaylightBias = hasDaylight ? -(daylight.tm_gmtoff - standard.tm_gmtoff) / 60 : 0;
  information.DaylightName =
      hasDaylight ? Utf8ToWide(daylight.tm_zone ? daylight.tm_zone : "") : information.StandardName;
  if (!hasDaylight) return TIME_ZONE_ID_UNKNOWN;
  return current.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

}  // namespace platform::win
