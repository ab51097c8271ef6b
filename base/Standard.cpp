// The helpers of the old run-time units.
#include "base/Standard.h"

#include <algorithm>
#include <cstdio>

#include "platform/forms/Clock.h"
#include "platform/win/DateTime.h"

namespace base {

AnsiString TimeText(int hour, int minute, int second) {
  // "%2d" leaves a blank before a one-digit field and ZeroPadBlanks fills it: 7, 5, 9 prints as "
  // 7: 5: 9" and becomes "07:05:09". The remainder by 100 keeps fields of 0 or more to two digits.
  char text[16];
  std::snprintf(text, sizeof text, "%2d:%2d:%2d", hour % 100, minute % 100, second % 100);
  return ZeroPadBlanks(text).substr(0, 8);
}

AnsiString CurrentTimeText() {
  // One reading of the clock supplies all three fields, so they cannot straddle a change of
  // minute.
  const TTimeParts now = GetTimeParts();
  return TimeText(now.hour, now.minute, now.second);
}

AnsiString ZeroPadBlanks(std::string_view text) {
  AnsiString padded(text);
  std::replace(padded.begin(), padded.end(), ' ', '0');
  return padded;
}

int PosShort(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return 1;
  const auto at = text.find(pattern);
  return at == std::string_view::npos ? 0 : int(at) + 1;
}

TTimeParts GetTimeParts() {
  const platform::win::TDateTime now = platform::forms::RealClock().Now();
  platform::win::SYSTEMTIME parts{};
  platform::win::DateTimeToSystemTime(now, parts);
  return {parts.wHour, parts.wMinute, parts.wSecond, std::uint16_t(parts.wMilliseconds / 10)};
}

}  // namespace base
