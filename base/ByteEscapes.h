// Escapes of byte strings that must avoid certain bytes: "=" in INI value
// names, and the 0xFF escapes of remote listing files.
#pragma once

#include <string_view>

#include "platform/win/Types.h"

namespace base {

using platform::win::AnsiString;
using platform::win::RawByteString;
using platform::win::WideString;

// The name in the system code page with 0xFF doubled and "=" as 0xFF 0xFE;
// hadEquals, when given, tells whether the name held "=".
AnsiString EncodeIniValueName(std::u16string_view name, bool* hadEquals = nullptr);
WideString DecodeIniValueName(std::string_view encoded);

// 0xFF 0xFF is 0xFF and 0xFF c is c - 32.
RawByteString DecodeFFEscapes(std::string_view bytes);

}  // namespace base
