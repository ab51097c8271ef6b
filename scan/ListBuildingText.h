// Small helpers the list-building units share: the clock's time and numbers as text.
#pragma once

#include <charconv>
#include <string>

#include "platform/forms/MainLoop.h"
#include "platform/win/Text.h"
#include "platform/win/Types.h"

namespace scan {

// The time of the main loop's clock (a virtual one in tests).
inline platform::win::TDateTime ClockNow() {
  return platform::forms::TheMainLoop().GetClock().Now();
}

inline platform::win::WideString IntText(long long value) {
  return platform::win::AnsiToWide(std::to_string(value));
}

// The number a setting holds; the fallback when it holds none.
inline int SettingNumber(const std::string& text, int fallback) {
  int value = fallback;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : fallback;
}

}  // namespace scan
