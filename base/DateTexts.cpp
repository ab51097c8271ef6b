// Date and time texts: date parts and rotation labels, display texts,
// file-time conversions, lenient parsers and Internet dates.
#include "base/DateTexts.h"

#include <cmath>
#include <cstdint>
#include <optional>

#include "base/BasicUtils.h"
#include "base/LocalisableTexts.h"
#include "platform/win/Convert.h"
#include "platform/win/DateTime.h"
#include "platform/win/FileTime.h"
#include "platform/win/Locale.h"
#include "platform/win/Text.h"

namespace base {
namespace {

namespace win = platform::win;

// The day number of a date-time, rounded to the millisecond as its other
// parts are, so that all of them name the same day.
std::int64_t DayNumber(TDateTime date) {
  // NaN, infinities and values beyond 3e6 days either way are refused before the rounding; day
  // 2,958,465 is already 31 December 9999.
  if (!std::isfinite(date) || std::fabs(date) > 3e6) {
    throw win::EConvertError(u"Invalid date-time value");
  }
  return win::RoundedDayNumber(date);
}

// 0 for Monday to 6 for Sunday (day 0 was a Saturday).
int WeekdayIndex(TDateTime date) {
  // Adding 5 puts Saturday, day 0, at index 5. The second "+ 7) % 7" is for days before
  // 1899-12-30, where % gives a negative remainder: day -6 gives -1, which becomes 6, a Sunday.
  return int(((DayNumber(date) + 5) % 7 + 7) % 7);
}

WideString Number(std::int64_t value) {
  return win::AnsiToWide(std::to_string(value));
}

bool IsMonday(TDateTime date) {
  return WeekdayIndex(date) == 0;
}

bool IsFirstMonthOfQuarter(int month) {
  return (month - 1) % 3 == 0;
}

// The position is found in an upper-cased copy, but callers use it as an index into the original
// text, so upper-casing must keep each character in its place. Gives npos when nothing matches.
size_t FindIgnoringCase(std::u16string_view text, std::u16string_view what) {
  const WideString upperText = win::CharUpperW(text), upperWhat = win::CharUpperW(what);
  return upperText.find(upperWhat);
}

// One "M" less at the first "MMM" of a date format, so that a month written
// as a name is read and written as a number ("MMMM" becomes "MMM").
WideString ShortenedMonthField(std::u16string_view format) {
  WideString result(format);
  const size_t at = FindIgnoringCase(result, u"MMM");
  if (at != WideString::npos) result.erase(at, 1);
  return result;
}

// Applies no zone. An empty result means that one of the two steps failed, which leaves the
// fallback to the caller: a zero FILETIME in the conversions, the unchanged value in UtcToLocal.
std::optional<FILETIME> FileTimeFromDateTimeRaw(TDateTime value) {
  win::SYSTEMTIME fields;
  FILETIME fileTime;
  if (!win::DateTimeToSystemTime(value, fields) || !win::SystemTimeToFileTime(fields, fileTime)) {
    return std::nullopt;
  }
  return fileTime;
}

// --- Internet dates ----------------------------------------------------------------

constexpr std::u16string_view kInternetWeekdays[] = {u"SUN", u"MON", u"TUE", u"WED",
                                                     u"THU", u"FRI", u"SAT"};
// The order matters: InternetMonth returns the index plus one as the month number.
constexpr std::u16string_view kInternetMonths[] = {u"JAN", u"FEB", u"MAR", u"APR", u"MAY", u"JUN",
                                                   u"JUL", u"AUG", u"SEP", u"OCT", u"NOV", u"DEC"};

// Minutes to add to the zone's local time to reach UTC, so zones west of Greenwich are positive.
// That is the opposite sign of a written "+0100", and ZoneOffsetOf negates it.
struct ZoneOffset {
  std::u16string_view name;
  int minutesToUtc;
};
constexpr ZoneOffset kZones[] = {
    {u"NST", 210}, {u"AST", 240}, {u"ADT", 180}, {u"EST", 300}, {u"EDT", 240}, {u"CST", 360},
    {u"CDT", 300}, {u"MST", 420}, {u"MDT", 360}, {u"PST", 480}, {u"PDT", 420}, {u"YST", 540},
    {u"YDT", 480}, {u"HST", 600}, {u"HDT", 540}, {u"BST", -60}, {u"BDT", 600}, {u"GMT", 0}};

// 1 to 12, or 0 for no month abbreviation.
int InternetMonth(std::u16string_view text) {
  const WideString upper = win::CharUpperW(text);
  for (size_t i = 0; i < std::size(kInternetMonths); ++i) {
    if (upper == kInternetMonths[i]) return int(i) + 1;
  }
  return 0;
}

bool IsInternetWeekday(std::u16string_view text) {
  const WideString upper = win::CharUpperW(text);
  for (const auto weekday : kInternetWeekdays) {
    if (upper == weekday) return true;
  }
  return false;
}

std::optional<int> IntegerOf(std::u16string_view text) {
  // Nine digits at most keep the value below 2^31, so the int cannot overflow. Signs and blanks
  // are refused too, which lets the date parser tell a year from "08:49:37".
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + (c - u'0');
  }
  return value;
}

// Consumes a text from the left, token by token.
class TokenCutter {
 public:
  explicit TokenCutter(std::u16string_view text) : rest_(TrimBlanksWide(text)) {}

  // The text before the first c (all of it when c is missing); the rest keeps
  // what follows c, without leading blanks.
  WideString CutAt(char16_t c) {
    const size_t at = rest_.find(c);
    WideString token = rest_.substr(0, at);
    // The missing case is handled apart because npos + 1 wraps to 0 and would give the whole text
    // back as the rest, to be read twice.
    rest_ = at == WideString::npos ? WideString() : TrimBlanksWide(rest_.substr(at + 1));
    return token;
  }
  // A reference on purpose: ParseInternetDateTime edits the rest in place between two cuts, and
  // later cuts go on from the edited text.
  WideString& Rest() { return rest_; }

 private:
  WideString rest_;
};

// Cuts weekday, day and month in either order, year and time from the left, and leaves the zone in
// the cutter for the caller. Unreadable numbers fall back to defaults; the result is empty only
// when the date or the time cannot be encoded.
std::optional<TDateTime> ParseInternetDateTime(TokenCutter& cutter) {
  WideString& rest = cutter.Rest();
  if (rest.size() >= 3 && IsInternetWeekday(rest.substr(0, 3))) {
    // Only three letters are compared, so "Sunday," is cut as a whole up to the blank. "Sun,06
    // Nov" has no blank there and gets one first, else the day would be cut off with the weekday.
    if (rest.size() >= 5 && rest[3] == u',' && rest[4] != u' ') rest.insert(4, u" ");
    cutter.CutAt(u' ');
  }
  // A dash counts as the delimiter only before the first blank, as in "06-Nov-94 08:49:37"; the
  // one in a zone such as "-0530" comes later and must not.
  const size_t dash = rest.find(u'-');
  const char16_t delimiter =
      dash != WideString::npos && dash >= 1 && dash < rest.find(u' ') ? u'-' : u' ';
  int day = 1, month = 0;
  // This only peeks at the first token, without cutting it, to learn whether the month comes
  // before the day, as in "Nov 6", or after it.
  if (InternetMonth(rest.substr(0, rest.find(delimiter))) != 0) {
    month = InternetMonth(cutter.CutAt(delimiter));
    day = IntegerOf(cutter.CutAt(delimiter)).value_or(1);
  } else {
    day = IntegerOf(cutter.CutAt(delimiter)).value_or(1);
    month = InternetMonth(cutter.CutAt(delimiter));
  }
  const WideString token = cutter.CutAt(u' ');
  std::optional<int> year = IntegerOf(token);
  // For "Nov 6 08:49:37 1994" the token is "08:49:37" and the rest "1994". The year is taken from
  // the rest, then the token is put back as the rest, so that the clock code below finds the time
  // where it expects it.
  if (!year) {  // the time comes before the year
    year = IntegerOf(rest);
    rest = token;
  }
  int fullYear = year.value_or(1900);
  // Two-digit years cover 1980 to 2079: 79 becomes 2079, 80 becomes 1980 and 94 becomes 1994.
  // Years from 100 on stay as written.
  if (year && *year < 80) fullYear += 2000;
  if (year && *year >= 80 && *year <= 99) fullYear += 1900;
  TDateTime date = 0, time = 0;
  // Without a readable month name the month is still 0, which makes the encoding fail.
  if (!win::TryEncodeDate(fullYear, month, day, date)) return std::nullopt;

  int amPm = 0;  // 1 AM, 2 PM
  // The first mark found wins. The rest is cut at the mark before the clock is read, so "12:15 AM"
  // leaves just "12:15 " to parse.
  for (const auto& [mark, kind] : {std::pair{u"AM", 1}, std::pair{u"PM", 2}}) {
    const size_t at = rest.find(mark);
    if (amPm == 0 && at != WideString::npos) {
      amPm = kind;
      rest.resize(at);
    }
  }
  // Without a colon there is no clock and the time stays midnight. Otherwise the cut takes the
  // clock only, and what remains is the zone.
  if (rest.find(u':') != WideString::npos) {
    TokenCutter clock(cutter.CutAt(u' '));
    int hour = IntegerOf(clock.CutAt(u':')).value_or(0);
    const int minute = IntegerOf(clock.CutAt(u':')).value_or(0);
    const int second = IntegerOf(clock.CutAt(u' ')).value_or(0);
    // On the 12-hour clock 12 AM is hour 0, 12 PM stays 12, and 1 PM becomes 13.
    if (amPm == 1 && hour == 12) hour = 0;
    if (amPm == 2 && hour < 12) hour += 12;
    if (!win::TryEncodeTime(hour, minute, second, 0, time)) return std::nullopt;
  }
  return date + time;
}

// The zone's offset from UTC in days.
TDateTime ZoneOffsetOf(std::u16string_view zone) {
  // Names are looked up first, so any other three-character zone, "+01" included, counts as UTC.
  // For EST the result is -300 / 1440, and subtracting it moves the time five hours forward.
  if (zone.size() == 3) {
    const WideString upper = win::CharUpperW(zone);
    for (const auto& known : kZones) {
      if (upper == known.name) return -known.minutesToUtc / 1440.0;
    }
    return 0;
  }
  if (zone.size() > 4 && (zone[0] == u'+' || zone[0] == u'-')) {
    // Two digits of hours, then two of minutes: "+0530" gives 5 * 60 + 30 = 330 minutes, as a
    // fraction of a day.
    const auto hours = IntegerOf(zone.substr(1, 2)), minutes = IntegerOf(zone.substr(3, 2));
    if (!hours || !minutes) return 0;
    const TDateTime offset = (*hours * 60 + *minutes) / 1440.0;
    return zone[0] == u'-' ? -offset : offset;
  }
  return 0;
}

// Local time of a UTC moment with the offset in force then; the UTC value
// itself when the moment cannot be converted.
TDateTime UtcToLocal(TDateTime utc) {
  const auto fileTime = FileTimeFromDateTimeRaw(utc);
  if (!fileTime) return utc;
  const TDateTime local = FileTimeToDateTime(*fileTime);
  // FileTimeToDateTime reports failure as 0, so 0 is read here as "not converted" and the UTC
  // value is kept.
  return local == 0 ? utc : local;
}

}  // namespace

// --- Parts of a date -------------------------------------------------------------------

WideString WeekdayName(TDateTime date) {
  return WideString(kWeekdayNames[size_t(WeekdayIndex(date))]);
}

WideString WeekdayNumberText(TDateTime date) {
  return Number(WeekdayIndex(date) + 1);
}

WideString MonthWeekNumberText(TDateTime date) {
  // The week is counted by its Monday, which may lie in the month before. Days 1 to 7 give 1, days
  // 8 to 14 give 2, and day 31 gives 30 / 7 + 1 = 5.
  const TDateTime monday = TDateTime(DayNumber(date) - WeekdayIndex(date));
  return Number((win::DecodeDateTime(monday).day - 1) / 7 + 1);
}

WideString WeekOfYearText(TDateTime date) {
  return win::TwoDigits(win::IsoWeekOfYear(date));
}

WideString TwoWeekDayLabel(TDateTime date) {
  // Adding 5 makes the count step on Mondays. For 28 June 2010, day 40357, it is 40362 / 7 = 5766,
  // which is even and so a "B" week.
  const bool odd = (DayNumber(date) + 5) / 7 % 2 != 0;
  return (odd ? u"A " : u"B ") + WeekdayName(date);
}

WideString RotationLabel(TDateTime date) {
  if (!IsMonday(date)) return WeekdayName(date);
  // Decodes the rounded day, not the date itself, so that the day and month agree with the weekday
  // tested above even just before midnight.
  const auto parts = win::DecodeDateTime(TDateTime(DayNumber(date)));
  // The week test must come first, as only the first Monday of a month is a month or quarter slot.
  // The 14th gives 20 / 7 = 2, the 28th 34 / 7 = 4; below, April gives quarter 6 / 3 = 2.
  if (parts.day >= 8) return txtWeek() + u" " + Number((parts.day + 6) / 7);
  if (IsFirstMonthOfQuarter(parts.month))
    return txtQuarter() + u" " + Number((parts.month + 2) / 3);
  return txtMonth() + u" " + Number((parts.month - 1) % 3 + 1);
}

char16_t RotationCharFromList(std::u16string_view list, TDateTime date) {
  if (list.empty()) return u'\0';
  const size_t n = list.size();
  const int weekday = WeekdayIndex(date);
  // Tuesday is 1, so it takes the second character; the first one comes up again only when a short
  // list wraps around.
  if (weekday != 0) return list[size_t(weekday) % n];
  const auto parts = win::DecodeDateTime(TDateTime(DayNumber(date)));
  // Follows the same order of cases as RotationLabel, but counts from 0: the 8th to the 14th take
  // the first character, the 28th takes (28 - 8) / 7 = 2, the third.
  if (parts.day >= 8) return list[size_t((parts.day - 8) / 7) % n];
  if (IsFirstMonthOfQuarter(parts.month)) return list[size_t((parts.month - 1) / 3) % n];
  // k is 2 or 3, the month within its quarter. Lists of one or two characters shift it down by
  // one, so "AB" gives A, then B. With a single character k can still be 2, and the last line
  // falls back to the first.
  size_t k = size_t((parts.month - 1) % 3 + 1);
  if (n < 3) --k;
  return k <= n ? list[k - 1] : list[0];
}

WideString DayOfMonthText(TDateTime date) {
  return win::TwoDigits(win::DecodeDateTime(date).day);
}

WideString MonthName(TDateTime date) {
  return WideString(kMonthNames[size_t(win::DecodeDateTime(date).month - 1)]);
}

WideString MonthNumberText(TDateTime date) {
  return win::TwoDigits(win::DecodeDateTime(date).month);
}

WideString YearText(TDateTime date) {
  return Number(win::DecodeDateTime(date).year);
}

AnsiString DateToIsoTextA(TDateTime date) {
  return win::WideToAnsi(win::FormatDateTime(u"yyyy'-'mm'-'dd", date));
}

// StrToDateLenient shortens the month field in the same way, so under the same settings it reads
// this text back.
WideString DateToTextNumeric(TDateTime date) {
  return win::FormatDateTime(ShortenedMonthField(win::FormatSettings().ShortDateFormat), date);
}

// --- Display texts ------------------------------------------------------------------------------

WideString ElapsedTimeToText(TDateTime duration) {
  try {
    const WideString time = win::FormatDateTime(u"hh:nn:ss", duration);
    // The day count is rounded to the millisecond, so a difference a hair below 2.0 shows as two
    // days and not as one.
    if (DayNumber(duration) < 1) return time;
    return Number(DayNumber(duration)) + u" day(s) plus " + time;
  } catch (const win::EConvertError&) {
    return {};
  }
}

WideString RoundedElapsedTimeToText(TDateTime duration) {
  if (!std::isfinite(duration) || std::fabs(duration) > 3e6) return {};
  const double days = std::trunc(duration);
  // Milliseconds first, so that 62 seconds do not come out as 61.99999.
  std::int64_t seconds = std::llround((duration - days) * 86'400'000.0) / 1000;
  // 57 seconds round up to 60 and 62 to 70. Near midnight the sum may reach a full day: 86,395
  // becomes 86,400, which adds one to the day count.
  const std::int64_t step = seconds <= 60 ? 5 : 10;
  seconds = (seconds + step - 1) / step * step;
  return ElapsedTimeToText(days + double(seconds) / 86'400.0);
}

WideString TimeToTextMs(TDateTime value) {
  try {
    return win::FormatDateTime(u"hh':'nn':'ss':'zzz", value);
  } catch (const win::EConvertError&) {
    return {};
  }
}

WideString TimeToTextOptionalSeconds(bool withSeconds, TDateTime value) {
  static constexpr std::u16string_view kSecondsSeparators = u" -.:";
  const auto& settings = win::FormatSettings();
  if (withSeconds) {
    WideString text = win::FormatDateTime(settings.LongTimeFormat, value);
    const size_t at = FindIgnoringCase(settings.LongTimeFormat, u"ss");
    // The place of "ss" in the format is looked up in the formatted text, which fits formats such
    // as "hh:nn:ss". Only "00" behind a known separator is removed, together with that separator:
    // "14:03:00" becomes "14:03".
    if (at != WideString::npos && at >= 1 && text.compare(at, 2, u"00") == 0 &&
        kSecondsSeparators.find(text[at - 1]) != kSecondsSeparators.npos) {
      text.erase(at - 1, 3);
    }
    return text;
  }
  WideString format = settings.ShortTimeFormat;
  const size_t at = FindIgnoringCase(format, u"ss");
  if (at != WideString::npos) {
    format.erase(at, 2);
    // The separator goes along with the seconds, else "hh.nn.ss" would leave a trailing dot.
    if (at >= 1 && kSecondsSeparators.find(format[at - 1]) != kSecondsSeparators.npos) {
      format.erase(at - 1, 1);
    }
  }
  return win::FormatDateTime(format, value);
}

WideString FileTimeToText(const FILETIME& fileTime, bool withSeconds, bool fixedStyle) {
  try {
    const TDateTime value = FileTimeToDateTime(fileTime);
    // A failed conversion gives 0 and a zero file time lies in 1601, so both fall below day 100
    // and show as unknown.
    if (value < 100) return txtUnknown();
    const auto& settings = win::FormatSettings();
    // 0.000348 of a day is about 30 seconds.
    const bool nearMidnight = value - std::trunc(value) <= 0.000348;
    if (!withSeconds && nearMidnight) {
      return fixedStyle ? win::AnsiToWide(DateToIsoTextA(value))
                        : win::FormatDateTime(settings.ShortDateFormat, value);
    }
    // The separators are quoted so that they stay literal and the locale's own do not replace
    // them.
    if (fixedStyle) {
      return win::FormatDateTime(
          withSeconds ? u"yyyy'-'mm'-'dd hh':'nn':'ss" : u"yyyy'-'mm'-'dd hh':'nn", value);
    }
    if (withSeconds) return win::DateTimeToStr(value);
    // A short time format with seconds is replaced by "hh:mm", where "mm" after the hours means
    // minutes.
    const bool formatShowsSeconds =
        FindIgnoringCase(settings.ShortTimeFormat, u"s") != WideString::npos;
    return win::FormatDateTime(settings.ShortDateFormat, value) + u" " +
           win::FormatDateTime(formatShowsSeconds ? u"hh:mm" : settings.ShortTimeFormat, value);
  } catch (const win::EConvertError&) {
    return {};
  }
}

// --- Conversions
// ------------------------------------------------------------------------------------

FILETIME DateTimeToFileTime(TDateTime local) {
  const auto localFileTime = FileTimeFromDateTimeRaw(local);
  FILETIME utc;
  if (!localFileTime || !win::LocalFileTimeToFileTime(*localFileTime, utc)) return FILETIME{};
  return utc;
}

TDateTime FileTimeToDateTime(const FILETIME& utc) {
  FILETIME local;
  if (!win::FileTimeToLocalFileTime(utc, local)) return 0;
  return FileTimeToDateTimeRaw(local);
}

FILETIME DateTimeToFileTimeRaw(TDateTime value) {
  return FileTimeFromDateTimeRaw(value).value_or(FILETIME{});
}

TDateTime FileTimeToDateTimeRaw(const FILETIME& fileTime) {
  win::SYSTEMTIME fields;
  TDateTime value = 0;
  if (!win::FileTimeToSystemTime(fileTime, fields) || !win::SystemTimeToDateTime(fields, value)) {
    return 0;
  }
  return value;
}

// --- Parsing
// ----------------------------------------------------------------------------------------

TDateTime StrToTimeLenient(std::u16string_view text) {
  win::TFormatSettings settings = win::FormatSettings();
  TDateTime value = 0;
  if (win::TryStrToTime(text, value, settings)) return value;
  // The second attempt uses the throwing parser, so a text that neither format fits ends in
  // EConvertError.
  settings.ShortTimeFormat = u"hh:mm:ss";
  return win::StrToTime(text, settings);
}

TDateTime StrToDateLenient(std::u16string_view text) {
  win::TFormatSettings settings = win::FormatSettings();
  settings.ShortDateFormat = ShortenedMonthField(settings.ShortDateFormat);
  return win::StrToDate(text, settings);
}

TDateTime StrToDateTimeLenient(std::u16string_view text) {
  win::TFormatSettings settings = win::FormatSettings();
  settings.ShortDateFormat = ShortenedMonthField(settings.ShortDateFormat);
  TDateTime value = 0;
  if (win::TryStrToDateTime(text, value, settings)) return value;
  settings.ShortTimeFormat = u"hh:mm:ss";
  return win::StrToDateTime(text, settings);
}

TDateTime InternetDateToLocal(std::u16string_view text) {
  TokenCutter cutter(text);
  if (cutter.Rest().empty()) return 0;
  // The parse must come before the zone lookup, because it leaves the zone as the cutter's rest.
  // Subtracting the offset gives UTC: 08:49:37 +0100 is 07:49:37 UTC.
  const TDateTime parsed = ParseInternetDateTime(cutter).value_or(0);
  const TDateTime zone = ZoneOffsetOf(TrimBlanksWide(cutter.Rest()));
  return UtcToLocal(parsed - zone);
}

}  // namespace base
