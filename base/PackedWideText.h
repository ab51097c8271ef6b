// Packed wide texts: wide texts carried losslessly in byte strings, readable as
// plain 8-bit text whenever Latin-1 is enough; and the plain code-page conversions.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/win/Text.h"
#include "platform/win/Types.h"

namespace base {

using platform::win::AnsiString;
using platform::win::RawByteString;
using platform::win::WideString;

// Mode 0 (or below): plain when Latin-1 suffices and the text does not start
// with U+0000 (then it would read as a marked form), else the 0,0 UTF-16LE form.
// Mode 2: always the 0,1 UTF-8 form. Another positive mode is a length budget:
// a UTF-16 form longer than it becomes the UTF-8 form.
RawByteString PackWideString(std::u16string_view text, std::int32_t mode);
void PackWideStringTo(std::u16string_view text, std::int32_t mode, RawByteString& result);

// 0x00 0x01 and one UTF-8 sequence of one to three bytes per UTF-16 code unit.
RawByteString PackWideUtf8(std::u16string_view text);
// 0x00 0x00 and the code units low byte first; the empty text gives the empty
// string. (Older writers left the marker out before a leading U+0000.)
RawByteString PackWideUtf16(std::u16string_view text);
// One byte per character; characters above U+00FF become "?".
RawByteString PackWideLatin1(std::u16string_view text);

WideString UnpackLatin1(std::string_view bytes);
// Reads any of the packed forms, decided by the first two bytes.
WideString UnpackWideString(std::string_view bytes);
// The same into `out`, whose storage a one-byte form reuses.
void UnpackWideStringInto(std::string_view bytes, WideString& out);
// The packed text as a byte string: plain texts unchanged, the UTF-16 forms one
// Latin-1 byte per code unit ("?" above U+00FF), the UTF-8 form in the system code page.
AnsiString UnpackToAnsi(std::string_view bytes);

bool IsPackedWide(std::string_view bytes);
bool HasNonLatin1Chars(std::u16string_view text);

// Conversions through the system code page.
using platform::win::AnsiToWide;
using platform::win::WideToAnsi;
inline WideString StrToWide(std::string_view ansi) {
  return AnsiToWide(ansi);
}
inline AnsiString WideToStr(std::u16string_view wide) {
  return WideToAnsi(wide);
}
// The UTF-8 of the packed form, without its marker.
RawByteString AnsiToUtf8(std::string_view ansi);
inline WideString WideCopy(std::u16string_view text) {
  return WideString(text);
}

}  // namespace base
