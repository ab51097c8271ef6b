// Fixed-width number fields in printable bytes: base-224 digits written as
// digit + 32, least significant first, for time stamps, times of day and integers.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/win/Types.h"

namespace base {

using platform::win::AnsiString;
using platform::win::BYTE;
using platform::win::TDateTime;

// Tenths of seconds since day 0, in 5 digits.
AnsiString EncodeTimestamp5(TDateTime t);
// Whole seconds unless tenths is set or the value is too large for seconds.
TDateTime DecodeTimestamp5(std::string_view text, bool tenths);

// 1/112 seconds within the day, in 3 digits; absent is three blanks and
// midnight is written as a full day, so that it differs from absent.
AnsiString EncodeTimeOfDay3(bool present, TDateTime t);
struct TimeOfDay {
  TDateTime time = 0.0;  // fraction of a day
  bool present = false;
};
TimeOfDay DecodeTimeOfDay3(std::string_view text);

AnsiString EncodeInt3(std::int32_t value);
std::int32_t DecodeInt3(std::string_view text);
// count digits; digits beyond the count are dropped.
AnsiString EncodeIntN(std::int32_t value, std::int32_t count);
// An empty field is 0; a field of the wrong width, out of range or unreadable
// gives the default.
std::int64_t DecodeIntN(std::string_view text, std::int64_t count, std::int64_t minimum,
                        std::int64_t maximum, std::int64_t defaultValue);

// One printable character for a value 0 to 127 (128 to 255 wrap to 0 to 127).
AnsiString EncodeSmallValueChar(BYTE value);
BYTE DecodeSmallValueChar(std::string_view text);
// A count written as its value + 1; the byte 0 throws ERangeError.
BYTE DecodeCountCharA(std::string_view text);

}  // namespace base
