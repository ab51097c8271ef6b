// Comparison of file times for the pair decision: to the second, with a tolerance,
// with time-zone shifts of whole hours and for listings that give only minutes or days.
#pragma once

#include "base/WideFiles.h"
#include "platform/win/Find.h"
#include "platform/win/Types.h"

namespace base {

using platform::win::FILETIME;
using platform::win::TDateTime;

// Positive when the first time is later. Times within the same second are equal; the
// tolerant flag is kept for callers and gives the same answer.
int CompareFileTimes(const FILETIME& first, const FILETIME& second, bool tolerant);
bool FileTimesEqual(const FILETIME& first, const FILETIME& second, bool tolerant);
// The last-write times of two directory entries.
int CompareFindDataTimes(const platform::win::WIN32_FIND_DATAW& first,
                         const platform::win::WIN32_FIND_DATAW& second, bool tolerant);

// Three-way comparison at one-second resolution, as the times' texts to the second once
// did, but in the order of time whatever the date format.
int CompareFileTimesAsText(const FILETIME& first, const FILETIME& second);
// The same for two local date-times; 0 when either cannot be converted.
int CompareDateTimesAsText(TDateTime a, TDateTime b);

// The sort order of a side's listing by the entries' names: ignoring case first, then
// respecting it; respecting case only while CaseSensitiveSort is on.
int CompareFindDataNames(const TSearchRecW& a, const TSearchRecW& b);
int CompareFindDataNames(const platform::win::WIN32_FIND_DATAW& a,
                         const platform::win::WIN32_FIND_DATAW& b);

// A listing that gives a file's date without its time of day dates it this far into that
// day (UTC): a time no listing to the minute gives.
inline constexpr int kDayOnlyListedMilliseconds = 999;

// Whether `listed` is such a day-only listed time and `other` lies within its day.
bool InListedDay(const FILETIME& listed, const FILETIME& other);

// Whether two times count as the same under the profile's rules: within the tolerance
// (seconds) when that is on, or apart by whole hours up to maxHours (give or take the
// tolerance) when hour shifts are on. In minute mode the times of day are compared as
// whole minutes when they do not match to the second, and a day-only listed time matches
// every time of its day. Any error gives false.
bool FileTimesMatch(const FILETIME& first, const FILETIME& second, bool toleranceOn,
                    bool hourShiftsOn, bool minuteMode, int maxHours, int toleranceSeconds);

// Those rules as one value, as a profile holds them.
struct TTimeMatchRules {
  bool ToleranceOn = false;
  int ToleranceSeconds = 0;
  bool HourShiftsOn = false;
  int MaxHours = 0;
};
bool FileTimesMatch(const FILETIME& first, const FILETIME& second, const TTimeMatchRules& rules,
                    bool minuteMode);

}  // namespace base
