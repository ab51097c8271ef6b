// Formatting of the current local time for traces and reports.
#include "base/NowText.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace base {
namespace {

struct LocalTime {
  std::tm fields{};
  int millisecond = 0;
};

LocalTime CurrentLocalTime() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  LocalTime local;
  ::localtime_r(&seconds, &local.fields);
  local.millisecond = int(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  return local;
}

std::string Digits(int value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*d", width, value);
  return text;
}

char16_t Lower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

size_t RunLength(std::u16string_view picture, size_t at) {
  size_t end = at;
  while (end < picture.size() && Lower(picture[end]) == Lower(picture[at])) ++end;
  return end - at;
}

}  // namespace

platform::win::AnsiString NowText(std::u16string_view picture) {
  const LocalTime now = CurrentLocalTime();
  const std::tm& t = now.fields;
  std::string text;
  for (size_t at = 0; at < picture.size();) {
    const size_t run = RunLength(picture, at);
    const int width = run >= 2 ? 2 : 1;
    switch (Lower(picture[at])) {
      case u'y':
        text += run >= 3 ? Digits(t.tm_year + 1900, 4) : Digits((t.tm_year + 1900) % 100, 2);
        break;
      case u'm':
        text += Digits(t.tm_mon + 1, width);
        break;
      case u'd':
        text += Digits(t.tm_mday, width);
        break;
      case u'h':
        text += Digits(t.tm_hour, width);
        break;
      case u'n':
        text += Digits(t.tm_min, width);
        break;
      case u's':
        text += Digits(t.tm_sec, width);
        break;
      case u'z':
        text += Digits(now.millisecond, run >= 3 ? 3 : 1);
        break;
      default:
        text.append(run, char(picture[at]));
    }
    at += run;
  }
  return text;
}

}  // namespace base
