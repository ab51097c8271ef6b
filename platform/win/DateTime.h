// Date-time values as the run-time library builds, splits, writes and reads
// them: days since 1899-12-30, the time of day as the fraction.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/win/Convert.h"
#include "platform/win/FileTime.h"
#include "platform/win/FormatSettings.h"
#include "platform/win/Types.h"

namespace platform::win {

// 1601-01-01, the start of the FILETIME scale.
inline constexpr TDateTime kFileTimeEpochAsDateTime = -109205.0;

struct DateTimeParts {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  friend bool operator==(const DateTimeParts&, const DateTimeParts&) = default;
};

// The fields of a date-time rounded to the millisecond. Before 1899-12-30 the
// fraction still counts forward from the start of the day, as it is stored.
// Throws EConvertError for a value outside the years 1 to 9999.
DateTimeParts DecodeDateTime(TDateTime value);
// The day number of the date DecodeDateTime gives (a time that rounds up to
// midnight counts for the next day). Throws as DecodeDateTime.
std::int64_t RoundedDayNumber(TDateTime value);
// 0 Sunday to 6 Saturday.
int DayOfWeekIndex(TDateTime value);

// False for fields outside the calendar (years 1 to 9999).
bool TryEncodeDate(int year, int month, int day, TDateTime& date);
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& time);
// The same, throwing EConvertError.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
// A date and a time of day as one value (the time counts forward also before 1899-12-30).
TDateTime CombineDateTime(TDateTime date, TDateTime time);

// The week of the year by ISO 8601 (1 to 53).
int IsoWeekOfYear(TDateTime value);

// Calendar fields without a zone; false outside years 1601 to 9999 or for
// fields outside the calendar.
bool DateTimeToSystemTime(TDateTime value, SYSTEMTIME& systemTime);
bool SystemTimeToDateTime(const SYSTEMTIME& systemTime, TDateTime& value);

// Writes a value by a picture, letters in either case: d dd (day), ddd dddd
// (day names), ddddd dddddd (short and long date), m mm mmm mmmm (month, or
// minutes right after an hour), yy yyyy, h hh, n nn, s ss, z zzz, t tt (short
// and long time), c (short date and long time, the time left out at
// midnight), am/pm a/p ampm (and a 12-hour clock), "/" the date separator,
// ":" the time separator, quoted text as it is.
WideString FormatDateTime(std::u16string_view picture, TDateTime value,
                          const TFormatSettings& settings = FormatSettings());
// The general form: FormatDateTime("c").
WideString DateTimeToStr(TDateTime value, const TFormatSettings& settings = FormatSettings());

// The standard parsers. A date is two or three numbers in the order of the
// short date format (a month name where that format writes one), separated
// by the date separator or a separator the format writes; without a year the
// current one, and a two-digit year falls within 50 years of it. A time is
// hours, then optionally minutes, seconds and "." milliseconds, separated by
// the time separator or one the short time format writes, and an AM or PM
// mark. A date and time is a date, blanks and a time, or either alone.
// Blanks around the text are ignored.
bool TryStrToDate(std::u16string_view text, TDateTime& date,
                  const TFormatSettings& settings = FormatSettings());
bool TryStrToTime(std::u16string_view text, TDateTime& time,
                  const TFormatSettings& settings = FormatSettings());
bool TryStrToDateTime(std::u16string_view text, TDateTime& value,
                      const TFormatSettings& settings = FormatSettings());
// The same, throwing EConvertError ("'x' is not a valid date", "... time",
// "... date and time").
TDateTime StrToDate(std::u16string_view text, const TFormatSettings& settings = FormatSettings());
TDateTime StrToTime(std::u16string_view text, const TFormatSettings& settings = FormatSettings());
TDateTime StrToDateTime(std::u16string_view text,
                        const TFormatSettings& settings = FormatSettings());

}  // namespace platform::win
