// The current local time as text in a format picture of the run-time library.
#pragma once

#include <string_view>

#include "platform/win/Types.h"

namespace base {

// Letters: yyyy/yy year, mm/m month, dd/d day, hh/h hour, nn/n minute, ss/s second,
// zzz millisecond; anything else is copied. E.g. "yyyy-mm-dd hh:nn:ss".
platform::win::AnsiString NowText(std::u16string_view picture);

}  // namespace base
