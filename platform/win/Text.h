// Conversions between wide texts (UTF-16) and the byte forms the system meets:
// the Windows-1252 system code page, UTF-8, UTF-16LE bytes and Linux file names.
#pragma once

#include <string>
#include <string_view>

#include "platform/win/Types.h"

namespace platform::win {

// Windows-1252; characters the code page lacks become "?".
WideString AnsiToWide(std::string_view ansi);
AnsiString WideToAnsi(std::u16string_view wide);
// The code of one character in Windows-1252, or '?' when it has none.
char WideCharToAnsi(char16_t c);
char16_t AnsiCharToWide(char c);

// Standard UTF-8; malformed input and unpaired surrogates become U+FFFD.
WideString Utf8ToWide(std::string_view utf8);
UTF8String WideToUtf8(std::u16string_view wide);

// UTF-16 little-endian bytes; an odd last byte is ignored.
WideString Utf16LEToWide(std::string_view bytes);
RawByteString WideToUtf16LE(std::u16string_view wide);

// One Linux file-name component to a Windows name and back, reversibly:
// bytes that are not valid UTF-8 become U+DC80..U+DCFF, and the characters
// Windows forbids in names (control characters, \ : * ? " < > |) become
// U+F000 + their code, so that every Linux name survives the round trip (such
// a U+F0xx character in a Linux name is escaped as its three bytes).
WideString HostNameToWide(std::string_view hostName);
std::string WideToHostName(std::u16string_view wideName);
// The same, appended to `out`.
void AppendHostName(std::string& out, std::u16string_view wideName);
// Host text that is no single name (a command-line argument, a whole path):
// only bytes that are not valid UTF-8 are escaped; WideToHostName reverses it.
WideString HostTextToWide(std::string_view hostText);

// Texts as a person reads them in a log or on the console, always valid UTF-8:
// names show as Linux has them ("a:b?.txt"), and the bytes of a name that are
// not UTF-8, control characters and backslashes in a name, as "\xNN".
// Host bytes: a Linux name or path.
UTF8String HostTextForDisplay(std::string_view hostText);
// A wide text that may hold names in their reversible escape; line breaks and
// other control characters outside names stay as they are.
UTF8String WideToDisplayText(std::u16string_view wide);

// ASCII-only case folding, for protocol words and switches.
WideString AsciiUpper(std::u16string_view text);
std::string AsciiUpper(std::string_view text);
bool IsAsciiLetter(char16_t c);
// Whether `text` begins with `prefix`, ASCII letters compared without case.
bool StartsWithAsciiIgnoringCase(std::u16string_view text, std::u16string_view prefix);
bool StartsWithAsciiIgnoringCase(std::string_view text, std::string_view prefix);

// A whole number in decimal digits, with leading zeros up to `width`
// (never cut): date and time fields.
WideString ZeroPadded(Int64 value, size_t width);
inline WideString TwoDigits(int value) {
  return ZeroPadded(value, 2);
}

}  // namespace platform::win
