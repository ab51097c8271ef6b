// Text helpers of the HTTP transport's link harvesting.
#include "transports/http/HtmlLinks.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/DateTexts.h"
#include "base/Paths.h"
#include "base/SyncFileHelpers.h"
#include "base/TextHelpers.h"
#include "platform/win/DateTime.h"
#include "platform/win/Text.h"
#include "transports/XmlText.h"

namespace transports {
namespace {

// Turns the text of fetched pages into values that link harvesting can use: paths without dot
// steps, positions behind HTML keywords, byte counts and dates. The helpers share no state, so
// they may be called in any order. A text that cannot be read is told by the return value: npos,
// -1 or 0.
bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

char Upper(char c) {
  return char(std::toupper(static_cast<unsigned char>(c)));
}

// The search resumes at the replaced place, not behind it, so `with` must not contain `what` or
// the loop would not end.
void ReplaceAll(AnsiString& text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != AnsiString::npos; at = text.find(what, at)) {
    text.replace(at, what.size(), with);
  }
}

// The end of the keyword when it stands at `at`, else npos.
std::size_t KeywordEnd(std::string_view text, std::size_t at, std::string_view keyword) {
  std::size_t pos = at;
  for (std::size_t k = 0; k < keyword.size(); ++k) {
    const char wanted = keyword[k];
    // A leading blank takes exactly one white character, so " HREF=" fits "\nHREF=" but not the
    // "href" in "<ahref=".
    if (k == 0 && wanted == ' ') {
      if (pos >= text.size() || !IsWhite(text[pos])) return std::string_view::npos;
      ++pos;
      continue;
    }
    if (wanted == '=') {
      while (pos < text.size() && IsWhite(text[pos])) ++pos;
    }
    if (pos >= text.size() || Upper(text[pos]) != Upper(wanted)) return std::string_view::npos;
    ++pos;
  }
  return pos;
}

}  // namespace

AnsiString CleanUrlPath(std::string_view url) {
  AnsiString clean(url);
  // Starts over after each step, because the "/" put in may open the next "/./": "/a/././b"
  // becomes "/a/./b" and then "/a/b".
  for (std::size_t at = clean.find("/./"); at != AnsiString::npos; at = clean.find("/./")) {
    clean.replace(at, 3, "/");
  }
  while (clean.ends_with("/.")) clean.resize(clean.size() - 2);
  while (clean.starts_with("./")) clean.erase(0, 2);
  return base::ResolveDotDotA(clean, '/');
}

std::size_t FindKeyword(std::string_view text, std::size_t from,
                        std::initializer_list<std::string_view> keywords, std::size_t* start) {
  if (start) *start = std::string_view::npos;
  for (std::size_t at = from; at < text.size(); ++at) {
    for (std::string_view keyword : keywords) {
      std::size_t end = KeywordEnd(text, at, keyword);
      if (end == std::string_view::npos) continue;
      while (end < text.size() && IsWhite(text[end])) ++end;
      if (start) *start = at;
      return end;
    }
  }
  return std::string_view::npos;
}

std::int64_t ParseSizeText(std::string_view text, bool& approximate) {
  approximate = false;
  AnsiString number = TrimChars(text, kWebBlanks);
  if (number.empty()) return -1;
  if (number.find_first_not_of("0123456789") == AnsiString::npos) {
    // Eighteen digits always fit a signed 64-bit number; longer texts are refused before
    // std::stoll could throw.
    return number.size() > 18 ? -1 : std::stoll(number);
  }
  double factor = 1;
  const char unit = Upper(number.back());
  // strchr also matches the terminating zero, hence the test of unit. The place in "KMGT" gives
  // the power: M is second, so its factor is 1024 * 1024.
  if (const char* power = std::strchr("KMGT", unit); unit != 0 && power) {
    factor = std::pow(1024.0, double(power - "KMGT" + 1));
    number.pop_back();
    number = TrimChars(number, kWebBlanks);
  }
  ReplaceAll(number, ",", ".");
  if (number.empty() || number.find_first_not_of("0123456789.") != AnsiString::npos ||
      number.find_first_of("0123456789") == AnsiString::npos) {
    return -1;
  }
  // Without a unit the factor stays 1, so "12.5" gives 12 and counts as exact.
  approximate = factor > 1;
  return std::int64_t(base::StrToFloatAnySeparatorA(number) * factor);
}

namespace {

// "15-Jan-2024 10:20" (nginx, older Apache) or "2024-01-15 10:20" (Apache), seconds optional.
TDateTime ListingDate(const AnsiString& text) {
  static constexpr const char* kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, consumed = 0;
  char monthName[4] = {};
  // %n stores how far the text was read and is not counted as a field: "2024-01-15 10:20" gives 5
  // fields and 16 characters, with seconds it gives 6 and 19.
  int fields = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d%n:%2d%n", &year, &month, &day, &hour,
                           &minute, &consumed, &second, &consumed);
  if (fields < 5) {
    consumed = 0;
    fields = std::sscanf(text.c_str(), "%2d-%3c-%4d %2d:%2d%n:%2d%n", &day, monthName, &year, &hour,
                         &minute, &consumed, &second, &consumed);
    const char* found = fields >= 5 ? std::strstr(kMonths, monthName) : nullptr;
    // A hit that is no multiple of three straddles two names, such as "anF" at 1. "Dec" is found
    // at 33 and gives month 12.
    if (!found || (found - kMonths) % 3 != 0) return 0;
    month = int(found - kMonths) / 3 + 1;
  }
  // The whole text must be used up, so a date with anything behind it is refused.
  if (fields < 5 || std::size_t(consumed) != text.size()) return 0;
  TDateTime date = 0;
  TDateTime time = 0;
  if (!platform::win::TryEncodeDate(year, month, day, date) ||
      !platform::win::TryEncodeTime(hour, minute, fields == 6 ? second : 0, 0, time)) {
    return 0;
  }
  return date + time;
}

}  // namespace

TDateTime IndexPageDate(std::string_view text) {
  const AnsiString trimmed = TrimChars(text, kWebBlanks);
  if (const TDateTime listed = ListingDate(trimmed); listed > 0) return listed;
  // The internet date arrives as local time, so it is turned into UTC below; a listing date is
  // returned as it was written.
  const TDateTime internet = base::InternetDateToLocal(platform::win::AnsiToWide(trimmed));
  return internet > 0 ? base::FileTimeToDateTimeRaw(base::DateTimeToFileTime(internet)) : 0;
}

}  // namespace transports
