// Date and time texts: the parts of a date used in folder names (weekday,
// week, month and rotation labels), display texts of file times and
// durations, lenient parsing, file-time conversions and Internet dates.
#pragma once

#include <array>
#include <string_view>

#include "platform/win/FormatSettings.h"
#include "platform/win/Types.h"

namespace base {

using platform::win::AnsiString;
using platform::win::FILETIME;
using platform::win::TDateTime;
using platform::win::WideString;

// English, never localised. Weekdays from Monday.
inline constexpr std::array<std::u16string_view, 7> kWeekdayNames = {
    u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday", u"Sunday"};
inline constexpr std::array<std::u16string_view, 12> kMonthNames = {
    u"January", u"February", u"March",     u"April",   u"May",      u"June",
    u"July",    u"August",   u"September", u"October", u"November", u"December"};

// --- Parts of a date -------------------------------------------------------------------

WideString WeekdayName(TDateTime date);
// "1" for Monday to "7" for Sunday.
WideString WeekdayNumberText(TDateTime date);
// Which Monday of its month the Monday of the date's week is ("1" to "5").
WideString MonthWeekNumberText(TDateTime date);
// The ISO 8601 week, two digits.
WideString WeekOfYearText(TDateTime date);
// "A " or "B " by the parity of the week since 1899, then the weekday name.
WideString TwoWeekDayLabel(TDateTime date);
// The slot of a daily, weekly, monthly and quarterly rotation: the weekday
// name from Tuesday to Sunday; on a Monday "Week n" (n 2 to 5) from the 8th
// on, else "Quarter n" in the first month of a quarter, else "Month n" (2 or 3).
WideString RotationLabel(TDateTime date);
// The character of the list that belongs to the date's rotation slot; U+0000
// for an empty list.
char16_t RotationCharFromList(std::u16string_view list, TDateTime date);
WideString DayOfMonthText(TDateTime date);  // two digits
WideString MonthName(TDateTime date);
WideString MonthNumberText(TDateTime date);  // two digits
WideString YearText(TDateTime date);
// "yyyy-mm-dd".
AnsiString DateToIsoTextA(TDateTime date);
// The date in the short date format, a month name written as its number.
WideString DateToTextNumeric(TDateTime date);

// --- Display texts ------------------------------------------------------------------------------

// "hh:mm:ss", after "n day(s) plus " from one day on; empty when the value
// is no date-time.
WideString ElapsedTimeToText(TDateTime duration);
// The same after rounding the seconds up: to 5 up to a minute, else to 10.
WideString RoundedElapsedTimeToText(TDateTime duration);
// "hh:mm:ss:zzz"; empty when the value is no date-time.
WideString TimeToTextMs(TDateTime value);
// The long time format without zero seconds, or the short time format
// without its seconds.
WideString TimeToTextOptionalSeconds(bool withSeconds, TDateTime value);
// A file time in local time: "unknown" before April 1900, the date alone for
// a time within 30 seconds after midnight when seconds are not wanted, else
// date and time in the locale's formats or, in fixed style,
// "yyyy-mm-dd hh:mm:ss" ("yyyy-mm-dd hh:mm" without seconds), whatever the locale.
WideString FileTimeToText(const FILETIME& fileTime, bool withSeconds, bool fixedStyle);

// --- Conversions
// ------------------------------------------------------------------------------------

// Local time to UTC and back with the offset in force at that moment. Zero on error.
FILETIME DateTimeToFileTime(TDateTime local);
TDateTime FileTimeToDateTime(const FILETIME& utc);
// Without any zone conversion; zero on error.
TDateTime FileTimeToDateTimeRaw(const FILETIME& fileTime);
FILETIME DateTimeToFileTimeRaw(TDateTime value);

// --- Parsing
// ----------------------------------------------------------------------------------------

// Texts written under other settings than the current ones. They work on a
// copy of the process's format settings, which they never change, and throw
// platform::win::EConvertError when the text cannot be read at all.
// The time parser tries the short time format "hh:mm:ss" second.
TDateTime StrToTimeLenient(std::u16string_view text);
// The date parsers read a month name field of the short date format as a number.
TDateTime StrToDateLenient(std::u16string_view text);
TDateTime StrToDateTimeLenient(std::u16string_view text);

// An Internet (RFC 822, RFC 850 or asctime) date as local time; 0 for the
// empty text. Never throws: an unreadable date counts as day 0.
TDateTime InternetDateToLocal(std::u16string_view text);

}  // namespace base
