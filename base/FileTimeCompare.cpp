// File-time comparison on the times themselves: whole seconds, local days and hours.
#include "base/FileTimeCompare.h"

#include <cstdlib>

#include "base/DateTexts.h"
#include "base/MaskLists.h"
#include "base/TextHelpers.h"
#include "platform/win/FileTime.h"

namespace base {

namespace pw = platform::win;

namespace {

using pw::Int64;
using pw::UInt64;

constexpr UInt64 kTicksPerSecond = pw::kFileTimeTicksPerSecond;
constexpr UInt64 kTicksPerMinute = 60 * kTicksPerSecond;
constexpr UInt64 kTicksPerDay = 86'400 * kTicksPerSecond;
constexpr Int64 kSecondsPerDay = 86'400;
constexpr Int64 kSecondsPerHour = 3'600;

int ThreeWay(UInt64 a, UInt64 b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// A local time as its day and its time of day in seconds, rounded to the nearest second,
// or cut to its whole minute, as a listing shows the minute a time lies in: a time in the
// last half second of a minute is still in that minute.
struct TLocalDayTime {
  UInt64 Day;
  Int64 Seconds;
};

TLocalDayTime LocalDayTime(UInt64 localTicks, bool wholeMinutes) {
  const UInt64 ofDay = localTicks % kTicksPerDay;
  return {localTicks / kTicksPerDay, wholeMinutes
                                         ? Int64(ofDay / kTicksPerMinute) * 60
                                         : Int64((ofDay + kTicksPerSecond / 2) / kTicksPerSecond)};
}

// Seconds between two times of day on the same or adjacent days; none further apart.
bool SecondsApart(TLocalDayTime c, TLocalDayTime d, Int64& seconds) {
  if (c.Day == d.Day + 1) {
    c.Seconds += kSecondsPerDay;
  } else if (c.Day + 1 == d.Day) {
    d.Seconds += kSecondsPerDay;
  } else if (c.Day != d.Day) {
    return false;
  }
  seconds = std::llabs(d.Seconds - c.Seconds);
  return true;
}

// Apart by whole hours up to maxHours, give or take the slack.
bool WholeHoursApart(Int64 seconds, Int64 slack, Int64 maxHours) {
  const Int64 rest = seconds % kSecondsPerHour;
  if (rest > slack) return rest >= kSecondsPerHour - slack && seconds / kSecondsPerHour <= maxHours;
  return seconds / kSecondsPerHour <= maxHours;
}

}  // namespace

int CompareFileTimesAsText(const FILETIME& first, const FILETIME& second) {
  return ThreeWay(first.Value() / kTicksPerSecond, second.Value() / kTicksPerSecond);
}

int CompareFileTimes(const FILETIME& first, const FILETIME& second, bool /*tolerant*/) {
  return CompareFileTimesAsText(first, second);
}

bool FileTimesEqual(const FILETIME& first, const FILETIME& second, bool tolerant) {
  return CompareFileTimes(first, second, tolerant) == 0;
}

int CompareFindDataTimes(const pw::WIN32_FIND_DATAW& first, const pw::WIN32_FIND_DATAW& second,
                         bool tolerant) {
  return CompareFileTimes(first.ftLastWriteTime, second.ftLastWriteTime, tolerant);
}

int CompareDateTimesAsText(TDateTime a, TDateTime b) {
  const FILETIME first = DateTimeToFileTime(a);
  const FILETIME second = DateTimeToFileTime(b);
  if (first.Value() == 0 || second.Value() == 0) return 0;
  return CompareFileTimesAsText(first, second);
}

int CompareFindDataNames(const TSearchRecW& a, const TSearchRecW& b) {
  return CompareFindDataNames(a.FindData, b.FindData);
}

int CompareFindDataNames(const pw::WIN32_FIND_DATAW& a, const pw::WIN32_FIND_DATAW& b) {
  const char16_t* first = a.cFileName.c_str();
  const char16_t* second = b.cFileName.c_str();
  const int ignoringCase = CaseSensitiveSort ? 0 : CompareTextLocaleP(first, second);
  return ignoringCase != 0 ? ignoringCase : CompareStrLocaleP(first, second);
}

namespace {

// The rules of FileTimesMatch over two local times.
bool LocalTimesMatch(UInt64 first, UInt64 second, bool wholeMinutes, bool toleranceOn,
                     bool hourShiftsOn, int maxHours, int toleranceSeconds) {
  Int64 seconds = 0;
  if (!SecondsApart(LocalDayTime(first, wholeMinutes), LocalDayTime(second, wholeMinutes), seconds))
    return false;
  if (toleranceOn && seconds <= toleranceSeconds) return true;
  const Int64 slack = toleranceOn ? toleranceSeconds : 0;
  return hourShiftsOn && WholeHoursApart(seconds, slack, maxHours);
}

}  // namespace

bool InListedDay(const FILETIME& listed, const FILETIME& other) {
  constexpr UInt64 kDayOnlyTicks = kDayOnlyListedMilliseconds * (kTicksPerSecond / 1000);
  const UInt64 ofDay = listed.Value() % kTicksPerDay;
  if (ofDay != kDayOnlyTicks) return false;
  const UInt64 dayStart = listed.Value() - ofDay;
  return other.Value() >= dayStart && other.Value() - dayStart < kTicksPerDay;
}

bool FileTimesMatch(const FILETIME& first, const FILETIME& second, bool toleranceOn,
                    bool hourShiftsOn, bool minuteMode, int maxHours, int toleranceSeconds) {
  if (minuteMode && (InListedDay(first, second) || InListedDay(second, first))) return true;
  FILETIME c, d;
  if (!pw::FileTimeToLocalFileTime(first, c) || !pw::FileTimeToLocalFileTime(second, d))
    return false;
  const auto matches = [&](bool wholeMinutes) {
    return LocalTimesMatch(c.Value(), d.Value(), wholeMinutes, toleranceOn, hourShiftsOn, maxHours,
                           toleranceSeconds);
  };
  return matches(false) || (minuteMode && matches(true));
}

bool FileTimesMatch(const FILETIME& first, const FILETIME& second, const TTimeMatchRules& rules,
                    bool minuteMode) {
  return FileTimesMatch(first, second, rules.ToleranceOn, rules.HourShiftsOn, minuteMode,
                        rules.MaxHours, rules.ToleranceSeconds);
}

}  // namespace base
