// The process-wide number, date and time formats ("the locale's format").
#pragma once

#include <array>

#include "platform/win/Types.h"

namespace platform::win {

// Fixed, sortable defaults for this build; the README lists them. Format
// pictures use the run-time library's letters: y year, m month, d day,
// h hour, n minute, s second, z millisecond.
struct TFormatSettings {
  char16_t DecimalSeparator = u'.';
  char16_t ThousandSeparator = u',';
  char16_t DateSeparator = u'-';
  char16_t TimeSeparator = u':';
  WideString ShortDateFormat = u"yyyy-mm-dd";
  WideString LongDateFormat = u"yyyy-mm-dd";
  WideString ShortTimeFormat = u"hh:nn";
  WideString LongTimeFormat = u"hh:nn:ss";
  WideString TimeAMString = u"AM";
  WideString TimePMString = u"PM";
  std::array<WideString, 12> ShortMonthNames = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
  std::array<WideString, 12> LongMonthNames = {u"January",   u"February", u"March",    u"April",
                                               u"May",       u"June",     u"July",     u"August",
                                               u"September", u"October",  u"November", u"December"};
  // Sunday first, as the run-time library keeps them.
  std::array<WideString, 7> ShortDayNames = {u"Sun", u"Mon", u"Tue", u"Wed",
                                             u"Thu", u"Fri", u"Sat"};
  std::array<WideString, 7> LongDayNames = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                            u"Thursday", u"Friday", u"Saturday"};
};

// The process-wide settings. Set them at start-up, before worker threads run;
// code that needs other formats for a moment works on its own copy.
TFormatSettings& FormatSettings();

// Replaces the process-wide settings for a scope (tests) and restores them.
class ScopedFormatSettings {
 public:
  explicit ScopedFormatSettings(const TFormatSettings& settings) : saved_(FormatSettings()) {
    FormatSettings() = settings;
  }
  ~ScopedFormatSettings() { FormatSettings() = saved_; }
  ScopedFormatSettings(const ScopedFormatSettings&) = delete;
  ScopedFormatSettings& operator=(const ScopedFormatSettings&) = delete;

 private:
  TFormatSettings saved_;
};

}  // namespace platform::win
