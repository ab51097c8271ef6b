// Small helpers of the old run-time units that the system still uses at its edges.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/win/Types.h"

namespace base {

using platform::win::AnsiString;

// The local time as "hh:mm:ss", each field two digits.
AnsiString CurrentTimeText();
// "hh:mm:ss" of the given time.
AnsiString TimeText(int hour, int minute, int second);
// Every blank becomes "0".
AnsiString ZeroPadBlanks(std::string_view text);
// The 1-based position of the pattern in the text, 0 when it is not there, 1 for an empty
// pattern.
int PosShort(std::string_view pattern, std::string_view text);

struct TTimeParts {
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t hundredths = 0;
};
// The local time in parts; hundredths are the milliseconds divided by 10.
TTimeParts GetTimeParts();

}  // namespace base
