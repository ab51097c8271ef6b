// The current local time as text in a format picture of the run-time library.
#pragma once

#include <string_view>

#include "platform/win/Types.h"

namespace base {

// The picture letters of FormatDateTime, e.g. "yyyy-mm-dd hh:nn:ss.zzz".
platform::win::AnsiString NowText(std::u16string_view picture);

}  // namespace base
