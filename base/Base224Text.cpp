// Base-224 number fields: time stamps, times of day, integers and one-character codes.
#include "base/Base224Text.h"

#include <cmath>
#include <limits>

#include <string>

#include "base/BasicUtils.h"
#include "base/UserHooks.h"
#include "platform/win/Exception.h"
#include "platform/win/ProcessInfo.h"
#include "platform/win/Text.h"

namespace base {
namespace {

constexpr std::int64_t kRadix = 224;
constexpr std::int64_t kMsPerDay = 86'400'000;
// 86,400 seconds times 112. A full day still fits three digits, which reach 224^3 - 1 =
// 11,239,423.
constexpr std::int64_t kTimeOfDayUnitsPerDay = 9'676'800;  // 1/112 s
// Read as seconds this would be about day 57,870, read as tenths about day 5,787; DecodeTimestamp5
// takes values from here on as tenths.
constexpr std::int64_t kSecondsThreshold = 5'000'000'000;
constexpr int kTimestampWidth = 5;
constexpr int kTimeOfDayWidth = 3;
constexpr int kInt3Width = 3;

bool TrimsToNothing(std::string_view text) {
  return TrimBlanks(text).empty();
}

// Truncating rem and div, so negative values give the digits they always gave.
AnsiString WriteDigits(std::int64_t value, std::int64_t width) {
  AnsiString text;
  for (std::int64_t i = 0; i < width; ++i) {
    // 300 in two digits: 300 % 224 = 76 gives byte 108, 'l', then 300 / 224 = 1 gives byte 33,
    // '!'. A width of zero or less gives an empty string.
    text += static_cast<char>(static_cast<unsigned char>(value % kRadix + 32));
    value /= kRadix;
  }
  return text;
}

// The unsigned cast makes byte 0xFF the digit 223. Bytes below 32 give negative digits, which is
// how DecodeInt3 gets -1 back from "\x1F  ".
std::int64_t DigitOf(char c) {
  return std::int64_t(static_cast<unsigned char>(c)) - 32;
}

// Only for widths whose value cannot overflow 64 bits.
std::int64_t ReadDigits(std::string_view text) {
  std::int64_t value = 0;
  for (auto it = text.rbegin(); it != text.rend(); ++it) value = value * kRadix + DigitOf(*it);
  return value;
}

// Milliseconds since day 0, rounded, so that exactly representable times give
// exact fields; saturates where a date-time has no meaning left.
std::int64_t MillisecondsOf(TDateTime t) {
  const double ms = std::round(t * double(kMsPerDay));
  constexpr double kLimit = 9.0e18;
  if (std::isnan(ms)) return 0;
  // Converting a double beyond the 64-bit range is undefined, so the limit lies a little below
  // 2^63, about 9.22e18.
  if (ms >= kLimit) return std::int64_t(kLimit);
  if (ms <= -kLimit) return -std::int64_t(kLimit);
  return std::int64_t(ms);
}

// A field of the wrong width becomes an empty view, which ReadDigits turns into 0.
std::string_view DigitsOfWidth(std::string_view text, size_t width) {
  return text.size() == width ? text : std::string_view();
}

WideString InvalidCharsWarning(std::int64_t count, std::string_view text) {
  const std::string prefix = "Invalid XChars(" + std::to_string(count) + "): ";
  return platform::win::AnsiToWide(prefix) + platform::win::AnsiToWide(text);
}

}  // namespace

AnsiString EncodeTimestamp5(TDateTime t) {
  return WriteDigits(MillisecondsOf(t) / 100, kTimestampWidth);
}

TDateTime DecodeTimestamp5(std::string_view text, bool tenths) {
  if (TrimsToNothing(text)) return 0.0;
  const std::int64_t v = ReadDigits(DigitsOfWidth(text, kTimestampWidth));
  if (tenths || v >= kSecondsThreshold) {
    // Rounds to whole seconds, halves up: 15 tenths give 2 seconds, 14 give 1.
    const double seconds = std::trunc(double(v) / 10.0 + 0.5);
    return seconds / 86'400.0;
  }
  // Whole seconds are placed in the middle of their second: 86,400 is read as 86,400.5 seconds.
  return (double(v) + 0.5) / 86'400.0;
}

AnsiString EncodeTimeOfDay3(bool present, TDateTime t) {
  if (!present) return AnsiString(kTimeOfDayWidth, ' ');
  const std::int64_t msOfDay = MillisecondsOf(t) % kMsPerDay;
  // Multiplying first keeps the precision, and the product stays below 8.4e14. Noon is 43,200,000
  // ms and gives 4,838,400 units.
  std::int64_t units = msOfDay * kTimeOfDayUnitsPerDay / kMsPerDay;
  // Zero units would be written as three blanks, which mean absent. Times less than 9 ms after
  // midnight also round down to zero and become a full day.
  if (units == 0) units = kTimeOfDayUnitsPerDay;
  return WriteDigits(units, kTimeOfDayWidth);
}

TimeOfDay DecodeTimeOfDay3(std::string_view text) {
  if (TrimsToNothing(text)) return TimeOfDay{};
  const std::int64_t units = ReadDigits(DigitsOfWidth(text, kTimeOfDayWidth));
  double whole;
  // modf drops the whole day, so the full-day code for midnight comes back as time 0 with present
  // set.
  return TimeOfDay{std::modf(double(units) / double(kTimeOfDayUnitsPerDay), &whole), true};
}

AnsiString EncodeInt3(std::int32_t value) {
  return WriteDigits(value, kInt3Width);
}

std::int32_t DecodeInt3(std::string_view text) {
  if (TrimsToNothing(text)) return 0;
  // Three digits always fit 32 bits.
  return std::int32_t(ReadDigits(DigitsOfWidth(text, kInt3Width)));
}

AnsiString EncodeIntN(std::int32_t value, std::int32_t count) {
  return WriteDigits(value, count);
}

std::int64_t DecodeIntN(std::string_view text, std::int64_t count, std::int64_t minimum,
                        std::int64_t maximum, std::int64_t defaultValue) {
  // Comes before the width and range checks, so a blank field gives 0 even when minimum is above
  // 0.
  if (TrimsToNothing(text)) return 0;
  if (std::int64_t(text.size()) != count) return defaultValue;
  std::int64_t value = 0;
  for (auto it = text.rbegin(); it != text.rend(); ++it) {
    if (static_cast<unsigned char>(*it) < 0x20) {
      if (platform::win::IsDebuggerPresent()) Warn(InvalidCharsWarning(count, text));
      // Skipping the byte leaves value unmultiplied, so the digits on both sides close up: "!\x01!
      // " gives 1 * 224 + 1 = 225.
      continue;
    }
    if (__builtin_mul_overflow(value, kRadix, &value) ||
        __builtin_add_overflow(value, DigitOf(*it), &value)) {
      return defaultValue;
    }
  }
  return (value >= minimum && value <= maximum) ? value : defaultValue;
}

AnsiString EncodeSmallValueChar(BYTE value) {
  // The low five bits select a place in 0x20 to 0x3F and the upper bits a block of 64, which
  // avoids control codes: 32 gives 0x60 and 127 gives 0xFF. For 200 the sum exceeds a byte and is
  // cut to 0xA8, the code of 72.
  const unsigned code = (value & 0x1Fu) + 0x20u + ((unsigned(value) >> 5) << 6);
  return AnsiString(1, static_cast<char>(static_cast<unsigned char>(code)));
}

BYTE DecodeSmallValueChar(std::string_view text) {
  if (text.size() != 1) return 0;
  const unsigned c = static_cast<unsigned char>(text[0]);
  // Bit 0x20 is ignored, so 0x40 and 0x60 both decode to 32.
  return BYTE((c & 0x1Fu) | ((c >> 6) << 5));
}

BYTE DecodeCountCharA(std::string_view text) {
  if (text.size() != 1) return 0;
  const auto c = static_cast<unsigned char>(text[0]);
  // Without this check, 0 - 1 would wrap to a count of 255.
  if (c == 0) throw platform::win::ERangeError("The byte 0 is no count character");
  return BYTE(c - 1);
}

}  // namespace base
