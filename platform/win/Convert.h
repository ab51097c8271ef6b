// Number conversions of the run-time library that follow the format settings.
#pragma once

#include <string_view>

#include "platform/win/Exception.h"
#include "platform/win/FormatSettings.h"

namespace platform::win {

// A text that is not the number it should be.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A decimal number with optional blanks around it, a sign, the settings'
// decimal separator and an exponent; no thousands separators. Throws
// EConvertError ("'x' is not a valid floating point value") otherwise.
double StrToFloat(std::u16string_view text, const TFormatSettings& settings = FormatSettings());

// The general form: up to 15 significant digits without trailing zeros, the
// settings' decimal separator, and an exponent ("1E20", "1.5E-7") for values
// of more than 15 integer digits or below 0.0001; "NAN", "INF", "-INF".
WideString FloatToStr(double value, const TFormatSettings& settings = FormatSettings());

}  // namespace platform::win
