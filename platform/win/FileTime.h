// File times: FILETIME against Linux times, calendar fields, local time
// through the time-zone database (TZ), DOS date and time packing.
#pragma once

#include <ctime>

#include "platform/win/Types.h"

namespace platform::win {

// 1970-01-01 as a FILETIME value.
inline constexpr UInt64 kUnixEpochAsFileTime = 116444736000000000ULL;
inline constexpr UInt64 kFileTimeTicksPerSecond = 10000000ULL;

struct SYSTEMTIME {
  WORD wYear = 0;
  WORD wMonth = 0;      // 1 to 12
  WORD wDayOfWeek = 0;  // 0 Sunday to 6 Saturday
  WORD wDay = 0;
  WORD wHour = 0;
  WORD wMinute = 0;
  WORD wSecond = 0;
  WORD wMilliseconds = 0;
  friend bool operator==(const SYSTEMTIME&, const SYSTEMTIME&) = default;
};

struct TIME_ZONE_INFORMATION {
  long Bias = 0;  // minutes: UTC = local time + bias
  WideString StandardName;
  long StandardBias = 0;
  WideString DaylightName;
  long DaylightBias = 0;
};

enum : DWORD {
  TIME_ZONE_ID_UNKNOWN = 0,
  TIME_ZONE_ID_STANDARD = 1,
  TIME_ZONE_ID_DAYLIGHT = 2,
  TIME_ZONE_ID_INVALID = 0xFFFFFFFF,
};

// Linux times; times before 1601 clamp to zero.
FILETIME FileTimeFromUnixTime(const timespec& time);
timespec UnixTimeFromFileTime(const FILETIME& fileTime);

// The nanoseconds of a host time that its FILETIME's 100 ns ticks leave out
// (0 to 99), kept with the FILETIME they belong to. A time read from one file
// and set on another through its FILETIME alone would lose its last two
// digits; set with its remainder it arrives whole. A remainder is used only
// for the FILETIME it was read with, so a time changed on the way (the
// current time put in its place, say) is set exactly as given.
struct FileTimeRemainder {
  FILETIME of;
  DWORD nanoseconds = 0;
};

// The remainders of a file's last-access and last-write times, as read with
// the times by handle.
struct FileTimeRemainders {
  FileTimeRemainder lastAccess;
  FileTimeRemainder lastWrite;
};

// What FileTimeFromUnixTime leaves out of `time` (none for a time it clamps).
FileTimeRemainder RemainderOfUnixTime(const timespec& time);
// The host time for `fileTime`: with the remainder's nanoseconds when the
// remainder belongs to it, else UnixTimeFromFileTime.
timespec UnixTimeFromFileTime(const FILETIME& fileTime, const FileTimeRemainder& remainder);

// Calendar fields (no zone conversion). Both fail with 87 on values out of
// range: a FILETIME above 0x7FFFFFFFFFFFFFFF, a field outside its calendar
// range, a year outside 1601 to 30827.
bool FileTimeToSystemTime(const FILETIME& fileTime, SYSTEMTIME& systemTime);
bool SystemTimeToFileTime(const SYSTEMTIME& systemTime, FILETIME& fileTime);

// UTC to local and back with the offset the time-zone database (TZ) gives
// (a change of the zone is seen within a second, or at once after tzset)
// for that instant: daylight saving as it was then, not as it is now. A local
// time that a clock change skips or repeats takes the offset in force just
// before the change.
bool FileTimeToLocalFileTime(const FILETIME& utc, FILETIME& local);
bool LocalFileTimeToFileTime(const FILETIME& local, FILETIME& utc);

// Packed DOS date (year-1980 << 9 | month << 5 | day) and time (hour << 11 |
// minute << 5 | second / 2), 1980-01-01 to 2107-12-31; no zone conversion.
// Times outside that range fail with 87.
bool FileTimeToDosDateTime(const FILETIME& fileTime, WORD& dosDate, WORD& dosTime);
bool DosDateTimeToFileTime(WORD dosDate, WORD dosTime, FILETIME& fileTime);

// The current zone: bias, the daylight bias and which of the two is in force
// now (TIME_ZONE_ID_UNKNOWN for a zone without daylight saving).
DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION& information);

}  // namespace platform::win
