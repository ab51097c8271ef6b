// Wide texts as INI-safe byte strings: packed, then with #0, control bytes and a
// final blank escaped, since INI files cannot hold the first two and trim the last.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/win/Types.h"

namespace base {

using platform::win::RawByteString;
using platform::win::WideString;

// MaxLen 0: no limit. A positive MaxLen is the packing budget; a longer result
// is packed as UTF-8 instead, which may still be longer (callers cut or reject).
RawByteString WideToIniString(std::u16string_view text, std::int32_t MaxLen);
WideString IniStringToWide(std::string_view bytes);

// The last step of building a destination file name; names stay as they are.
void WideNameHook(WideString& name);

}  // namespace base
