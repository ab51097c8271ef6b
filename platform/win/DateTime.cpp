// Date-time values of the run-time library: calendar arithmetic, format
// pictures and the standard parsers.
#include "platform/win/DateTime.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <optional>
#include <vector>

#include "platform/win/Locale.h"
#include "platform/win/Text.h"

namespace platform::win {
namespace {

namespace chr = std::chrono;

constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr std::int64_t kDaysFrom1899To1970 = 25'569;
constexpr TDateTime kMinDateTime = -693'593.0;          // 0001-01-01
constexpr TDateTime kMaxDateTime = 2'958'465.99999999;  // 9999-12-31 23:59:59.999

chr::year_month_day CivilDate(std::int64_t dayNumber) {
  return chr::year_month_day{chr::sys_days{chr::days{dayNumber - kDaysFrom1899To1970}}};
}

std::int64_t WholeDays(TDateTime value) {
  if (!std::isfinite(value) || value < kMinDateTime - 1 || value > kMaxDateTime + 1) {
    throw EConvertError(u"Invalid date-time value");
  }
  return std::int64_t(std::trunc(value));
}

char16_t AsciiLowerChar(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
  if (prefix.empty() || text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (CharUpperW(text[i]) != CharUpperW(prefix[i])) return false;
  }
  return true;
}

// Quoted text of a picture: its end (after the closing quote) and its content.
size_t QuotedEnd(std::u16string_view picture, size_t open) {
  const size_t close = picture.find(picture[open], open + 1);
  return close == picture.npos ? picture.size() : close + 1;
}

bool IsQuote(char16_t c) {
  return c == u'"' || c == u'\'';
}

// The text between a quote and its end, without the closing quote.
std::u16string_view QuotedText(std::u16string_view picture, size_t open, size_t end) {
  const bool closed = end > open + 1 && picture[end - 1] == picture[open];
  return picture.substr(open + 1, end - open - 1 - (closed ? 1 : 0));
}

bool UsesTwelveHourClock(std::u16string_view picture) {
  for (size_t i = 0; i < picture.size();) {
    if (IsQuote(picture[i])) {
      i = QuotedEnd(picture, i);
      continue;
    }
    const auto rest = picture.substr(i);
    if (StartsWithIgnoringCase(rest, u"am/pm") || StartsWithIgnoringCase(rest, u"a/p") ||
        StartsWithIgnoringCase(rest, u"ampm")) {
      return true;
    }
    ++i;
  }
  return false;
}

class PictureWriter {
 public:
  PictureWriter(TDateTime value, const TFormatSettings& settings)
      : parts_(DecodeDateTime(value)), dayOfWeek_(DayOfWeekIndex(value)), settings_(settings) {}

  void Write(std::u16string_view picture, int depth) {
    if (depth > 2) return;  // "c", "ddddd" and "t" name pictures; they nest no deeper
    const bool twelveHour = UsesTwelveHourClock(picture);
    char16_t lastLetter = 0;
    for (size_t i = 0; i < picture.size();) {
      const char16_t c = picture[i];
      if (IsQuote(c)) {
        const size_t end = QuotedEnd(picture, i);
        out_ += QuotedText(picture, i, end);
        i = end;
        continue;
      }
      if (!IsAsciiLetter(c)) {
        out_ += c == u'/' ? settings_.DateSeparator : c == u':' ? settings_.TimeSeparator : c;
        ++i;
        continue;
      }
      char16_t letter = AsciiLowerChar(c);
      if (letter == u'a') {
        i += WriteAmPm(picture.substr(i));
        lastLetter = letter;
        continue;
      }
      size_t run = 1;
      while (i + run < picture.size() && AsciiLowerChar(picture[i + run]) == letter) ++run;
      if (letter == u'm' && lastLetter == u'h') letter = u'n';
      WriteField(letter, run, twelveHour, depth);
      if (!IsField(letter)) out_ += picture.substr(i, run);
      lastLetter = letter;
      i += run;
    }
  }

  const WideString& Text() const { return out_; }

 private:
  static bool IsField(char16_t letter) {
    return std::u16string_view(u"ymdhnsztc").find(letter) != std::u16string_view::npos;
  }

  bool HasTime() const {
    return parts_.hour != 0 || parts_.minute != 0 || parts_.second != 0 || parts_.millisecond != 0;
  }

  void Number(int value, size_t run, size_t width = 2) {
    out_ += ZeroPadded(value, run >= 2 ? width : 1);
  }

  void WriteField(char16_t letter, size_t run, bool twelveHour, int depth) {
    switch (letter) {
      case u'y':
        out_ += run <= 2 ? TwoDigits(parts_.year % 100) : ZeroPadded(parts_.year, 4);
        break;
      case u'm':
        if (run <= 2) {
          Number(parts_.month, run);
        } else {
          out_ +=
              (run == 3 ? settings_.ShortMonthNames : settings_.LongMonthNames)[parts_.month - 1];
        }
        break;
      case u'd':
        WriteDay(run, depth);
        break;
      case u'h':
        Number(twelveHour ? (parts_.hour + 11) % 12 + 1 : parts_.hour, run);
        break;
      case u'n':
        Number(parts_.minute, run);
        break;
      case u's':
        Number(parts_.second, run);
        break;
      case u'z':
        Number(parts_.millisecond, run >= 3 ? 2 : 1, 3);
        break;
      case u't':
        Write(run == 1 ? settings_.ShortTimeFormat : settings_.LongTimeFormat, depth + 1);
        break;
      case u'c':
        Write(settings_.ShortDateFormat, depth + 1);
        if (HasTime()) {
          out_ += u' ';
          Write(settings_.LongTimeFormat, depth + 1);
        }
        break;
      default:
        break;
    }
  }

  void WriteDay(size_t run, int depth) {
    if (run <= 2) {
      Number(parts_.day, run);
    } else if (run <= 4) {
      out_ += (run == 3 ? settings_.ShortDayNames : settings_.LongDayNames)[dayOfWeek_];
    } else {
      Write(run == 5 ? settings_.ShortDateFormat : settings_.LongDateFormat, depth + 1);
    }
  }

  // Writes an AM/PM mark and returns how much of the picture it took; a lone
  // "a" stands for itself.
  size_t WriteAmPm(std::u16string_view rest) {
    const bool morning = parts_.hour < 12;
    const bool capital = rest[0] == u'A';
    if (StartsWithIgnoringCase(rest, u"am/pm")) {
      out_ += morning ? (capital ? u"AM" : u"am") : (capital ? u"PM" : u"pm");
      return 5;
    }
    if (StartsWithIgnoringCase(rest, u"a/p")) {
      out_ += morning ? (capital ? u"A" : u"a") : (capital ? u"P" : u"p");
      return 3;
    }
    if (StartsWithIgnoringCase(rest, u"ampm")) {
      out_ += morning ? settings_.TimeAMString : settings_.TimePMString;
      return 4;
    }
    out_ += rest[0];
    return 1;
  }

  DateTimeParts parts_;
  int dayOfWeek_;
  const TFormatSettings& settings_;
  WideString out_;
};

// --- Parsing ---------------------------------------------------------------------

class Scanner {
 public:
  explicit Scanner(std::u16string_view text) : text_(text) {}

  void SkipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == u' ' || text_[pos_] == u'\t')) ++pos_;
  }
  bool AtEndAfterBlanks() {
    SkipBlanks();
    return pos_ == text_.size();
  }
  // Up to nine digits; digitCount tells how many there were.
  bool Number(int& value, int& digitCount) {
    value = 0;
    digitCount = 0;
    while (pos_ < text_.size() && text_[pos_] >= u'0' && text_[pos_] <= u'9') {
      if (++digitCount > 9) return false;
      value = value * 10 + (text_[pos_++] - u'0');
    }
    return digitCount > 0;
  }
  bool Number(int& value) {
    int digits = 0;
    return Number(value, digits);
  }
  bool OneOf(std::u16string_view characters) {
    if (pos_ >= text_.size() || characters.find(text_[pos_]) == characters.npos) return false;
    ++pos_;
    return true;
  }
  bool Word(std::u16string_view word) {
    if (!StartsWithIgnoringCase(text_.substr(pos_), word)) return false;
    pos_ += word.size();
    return true;
  }
  size_t Position() const { return pos_; }
  void Rewind(size_t position) { pos_ = position; }

 private:
  std::u16string_view text_;
  size_t pos_ = 0;
};

// The configured separator and the separators a format writes between its
// fields ("/" and ":" are placeholders there, and count as themselves too).
WideString SeparatorsOf(std::u16string_view format, char16_t separator, bool timeFormat) {
  WideString separators(1, separator);
  for (size_t i = 0; i < format.size();) {
    const char16_t c = format[i];
    if (IsQuote(c)) {
      i = QuotedEnd(format, i);
      continue;
    }
    // In a time format a "/" belongs to an "am/pm" mark, and a blank comes before it.
    const bool skip = IsAsciiLetter(c) || (timeFormat && (c == u'/' || c == u' '));
    if (!skip && separators.find(c) == WideString::npos) separators += c;
    ++i;
  }
  return separators;
}

struct DateOrder {
  std::array<char16_t, 3> fields{u'y', u'm', u'd'};
  bool monthAsName = false;
};

DateOrder DateOrderOf(std::u16string_view format) {
  DateOrder order;
  size_t found = 0;
  for (size_t i = 0; i < format.size() && found < 3;) {
    if (IsQuote(format[i])) {
      i = QuotedEnd(format, i);
      continue;
    }
    const char16_t letter = AsciiLowerChar(format[i]);
    size_t run = 1;
    while (i + run < format.size() && AsciiLowerChar(format[i + run]) == letter) ++run;
    const bool field = letter == u'y' || letter == u'm' || letter == u'd';
    const auto end = order.fields.begin() + found;
    if (field && std::find(order.fields.begin(), end, letter) == end) {
      order.fields[found++] = letter;
      if (letter == u'm') order.monthAsName = run >= 3;
    }
    i += run;
  }
  if (found < 3) return DateOrder{};  // a format without all three fields: year, month, day
  return order;
}

struct DateToken {
  int value = 0;
  int digits = 0;  // 0 for a month name
};

std::optional<int> ScanMonthName(Scanner& scanner, const TFormatSettings& settings) {
  for (const auto* names : {&settings.LongMonthNames, &settings.ShortMonthNames}) {
    for (size_t m = 0; m < names->size(); ++m) {
      if (scanner.Word((*names)[m])) return int(m) + 1;
    }
  }
  return std::nullopt;
}

std::optional<DateToken> ScanDateToken(Scanner& scanner, const TFormatSettings& settings,
                                       bool monthNames) {
  DateToken token;
  if (scanner.Number(token.value, token.digits)) return token;
  if (!monthNames) return std::nullopt;
  const auto month = ScanMonthName(scanner, settings);
  if (!month) return std::nullopt;
  token.value = *month;
  return token;
}

int CurrentYear() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

// A year written with one or two digits falls within 50 years of this one.
int FullYear(const DateToken& year) {
  if (year.digits == 0 || year.digits > 2) return year.value;
  const int base = CurrentYear() - 50;
  int full = base / 100 * 100 + year.value;
  if (full < base) full += 100;
  return full;
}

bool ScanDate(Scanner& scanner, const TFormatSettings& settings, TDateTime& date) {
  const DateOrder order = DateOrderOf(settings.ShortDateFormat);
  const WideString separators =
      SeparatorsOf(settings.ShortDateFormat, settings.DateSeparator, false);
  std::vector<DateToken> tokens;
  scanner.SkipBlanks();
  while (tokens.size() < 3) {
    const size_t before = scanner.Position();
    if (!tokens.empty() && !scanner.OneOf(separators)) break;
    const auto token = ScanDateToken(scanner, settings, order.monthAsName);
    if (!token) {
      scanner.Rewind(before);
      break;
    }
    tokens.push_back(*token);
  }
  if (tokens.size() < 2) return false;
  std::vector<char16_t> fields(order.fields.begin(), order.fields.end());
  if (tokens.size() == 2) std::erase(fields, u'y');
  DateToken year{CurrentYear(), 4}, month, day;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const bool isName = tokens[i].digits == 0;
    if (isName != (fields[i] == u'm' && order.monthAsName)) return false;
    (fields[i] == u'y' ? year : fields[i] == u'm' ? month : day) = tokens[i];
  }
  return TryEncodeDate(FullYear(year), month.value, day.value, date);
}

// 0 for none, 1 for AM, 2 for PM.
int ScanAmPm(Scanner& scanner, const TFormatSettings& settings) {
  for (const auto& [mark, kind] :
       std::initializer_list<std::pair<std::u16string_view, int>>{{settings.TimeAMString, 1},
                                                                  {settings.TimePMString, 2},
                                                                  {u"AM", 1},
                                                                  {u"PM", 2},
                                                                  {u"A", 1},
                                                                  {u"P", 2}}) {
    if (scanner.Word(mark)) return kind;
  }
  return 0;
}

bool ScanTime(Scanner& scanner, const TFormatSettings& settings, TDateTime& time) {
  const WideString separators =
      SeparatorsOf(settings.ShortTimeFormat, settings.TimeSeparator, true);
  scanner.SkipBlanks();
  int amPm = ScanAmPm(scanner, settings);
  scanner.SkipBlanks();
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  if (!scanner.Number(hour)) return false;
  if (scanner.OneOf(separators)) {
    if (!scanner.Number(minute)) return false;
    if (scanner.OneOf(separators)) {
      if (!scanner.Number(second)) return false;
      const WideString decimal{u'.', settings.DecimalSeparator};
      if (scanner.OneOf(decimal) && !scanner.Number(millisecond)) return false;
    }
  }
  scanner.SkipBlanks();
  if (amPm == 0) amPm = ScanAmPm(scanner, settings);
  if (amPm != 0) {
    if (hour < 1 || hour > 12) return false;
    hour = hour % 12 + (amPm == 2 ? 12 : 0);
  }
  return TryEncodeTime(hour, minute, second, millisecond, time);
}

// Reads the whole text (blanks aside) with one scanner; the value is left
// alone when that fails.
bool ScanWhole(std::u16string_view text, bool (*scan)(Scanner&, const TFormatSettings&, TDateTime&),
               TDateTime& value, const TFormatSettings& settings) {
  Scanner scanner(text);
  TDateTime scanned = 0;
  if (!scan(scanner, settings, scanned) || !scanner.AtEndAfterBlanks()) return false;
  value = scanned;
  return true;
}

[[noreturn]] void ThrowNotValid(std::u16string_view text, std::u16string_view what) {
  throw EConvertError(u"'" + WideString(text) + u"' is not a valid " + WideString(what));
}

}  // namespace

namespace {

struct RoundedParts {
  std::int64_t days;
  std::int64_t ms;  // of the day
};

// Rounded to the millisecond; a time that rounds up to midnight is the next day.
RoundedParts RoundToMillisecond(TDateTime value) {
  std::int64_t days = WholeDays(value);
  std::int64_t ms = std::llround(std::fabs(value - double(days)) * double(kMsPerDay));
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    days += value < 0 ? -1 : 1;
  }
  return {days, ms};
}

}  // namespace

std::int64_t RoundedDayNumber(TDateTime value) {
  return RoundToMillisecond(value).days;
}

DateTimeParts DecodeDateTime(TDateTime value) {
  const auto [days, ms] = RoundToMillisecond(value);
  const chr::year_month_day date = CivilDate(days);
  DateTimeParts parts;
  parts.year = int(date.year());
  parts.month = int(unsigned(date.month()));
  parts.day = int(unsigned(date.day()));
  parts.hour = int(ms / 3'600'000);
  parts.minute = int(ms / 60'000 % 60);
  parts.second = int(ms / 1000 % 60);
  parts.millisecond = int(ms % 1000);
  return parts;
}

int DayOfWeekIndex(TDateTime value) {
  return int(chr::weekday{chr::sys_days{CivilDate(RoundedDayNumber(value))}}.c_encoding());
}

bool TryEncodeDate(int year, int month, int day, TDateTime& date) {
  if (year < 1 || year > 9999) return false;
  const chr::year_month_day civil{chr::year{year}, chr::month{unsigned(month)},
                                  chr::day{unsigned(day)}};
  if (month < 1 || month > 12 || day < 1 || !civil.ok()) return false;
  date = double(chr::sys_days{civil}.time_since_epoch().count() + kDaysFrom1899To1970);
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& time) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999) {
    return false;
  }
  time = double(((hour * 60 + minute) * 60 + second) * 1000 + millisecond) / double(kMsPerDay);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime date = 0;
  if (!TryEncodeDate(year, month, day, date))
    throw EConvertError(u"Invalid argument to date encode");
  return date;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  TDateTime time = 0;
  if (!TryEncodeTime(hour, minute, second, millisecond, time)) {
    throw EConvertError(u"Invalid argument to time encode");
  }
  return time;
}

TDateTime CombineDateTime(TDateTime date, TDateTime time) {
  return date < 0 ? date - time : date + time;
}

int IsoWeekOfYear(TDateTime value) {
  const std::int64_t days = RoundedDayNumber(value);
  const int isoWeekday = int(chr::weekday{chr::sys_days{CivilDate(days)}}.iso_encoding());
  const std::int64_t thursday = days + 4 - isoWeekday;
  const chr::year_month_day thursdayDate = CivilDate(thursday);
  TDateTime januaryFirst = 0;
  TryEncodeDate(int(thursdayDate.year()), 1, 1, januaryFirst);
  return int((thursday - std::int64_t(januaryFirst)) / 7) + 1;
}

bool DateTimeToSystemTime(TDateTime value, SYSTEMTIME& systemTime) {
  if (!std::isfinite(value) || value < kFileTimeEpochAsDateTime || value > kMaxDateTime) {
    return false;
  }
  const DateTimeParts parts = DecodeDateTime(value);
  if (parts.year < 1601) return false;
  systemTime.wYear = WORD(parts.year);
  systemTime.wMonth = WORD(parts.month);
  systemTime.wDay = WORD(parts.day);
  systemTime.wDayOfWeek = WORD(DayOfWeekIndex(value));
  systemTime.wHour = WORD(parts.hour);
  systemTime.wMinute = WORD(parts.minute);
  systemTime.wSecond = WORD(parts.second);
  systemTime.wMilliseconds = WORD(parts.millisecond);
  return true;
}

bool SystemTimeToDateTime(const SYSTEMTIME& systemTime, TDateTime& value) {
  TDateTime date = 0, time = 0;
  if (!TryEncodeDate(systemTime.wYear, systemTime.wMonth, systemTime.wDay, date) ||
      !TryEncodeTime(systemTime.wHour, systemTime.wMinute, systemTime.wSecond,
                     systemTime.wMilliseconds, time)) {
    return false;
  }
  value = CombineDateTime(date, time);
  return true;
}

WideString FormatDateTime(std::u16string_view picture, TDateTime value,
                          const TFormatSettings& settings) {
  PictureWriter writer(value, settings);
  writer.Write(picture.empty() ? u"c" : picture, 0);
  return writer.Text();
}

WideString DateTimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime(u"c", value, settings);
}

bool TryStrToDate(std::u16string_view text, TDateTime& date, const TFormatSettings& settings) {
  return ScanWhole(text, ScanDate, date, settings);
}

bool TryStrToTime(std::u16string_view text, TDateTime& time, const TFormatSettings& settings) {
  return ScanWhole(text, ScanTime, time, settings);
}

bool TryStrToDateTime(std::u16string_view text, TDateTime& value, const TFormatSettings& settings) {
  Scanner scanner(text);
  TDateTime date = 0, time = 0;
  if (ScanDate(scanner, settings, date)) {
    if (scanner.AtEndAfterBlanks()) {
      value = date;
      return true;
    }
    if (ScanTime(scanner, settings, time) && scanner.AtEndAfterBlanks()) {
      value = CombineDateTime(date, time);
      return true;
    }
  }
  return TryStrToTime(text, value, settings);
}

TDateTime StrToDate(std::u16string_view text, const TFormatSettings& settings) {
  TDateTime value = 0;
  if (!TryStrToDate(text, value, settings)) ThrowNotValid(text, u"date");
  return value;
}

TDateTime StrToTime(std::u16string_view text, const TFormatSettings& settings) {
  TDateTime value = 0;
  if (!TryStrToTime(text, value, settings)) ThrowNotValid(text, u"time");
  return value;
}

TDateTime StrToDateTime(std::u16string_view text, const TFormatSettings& settings) {
  TDateTime value = 0;
  if (!TryStrToDateTime(text, value, settings)) ThrowNotValid(text, u"date and time");
  return value;
}

}  // namespace platform::win
