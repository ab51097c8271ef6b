// Fixed-width upper-case hexadecimal texts of 8-, 16- and 32-bit values, and
// reading them back.
#pragma once

#include <string_view>

#include "platform/win/Types.h"

namespace base {

using platform::win::AnsiString;
using platform::win::BYTE;
using platform::win::DWORD;
using platform::win::WORD;

AnsiString ByteToHex(BYTE value);    // 2 digits
AnsiString WordToHex(WORD value);    // 4 digits
AnsiString DWordToHex(DWORD value);  // 8 digits
inline AnsiString LongToHex(DWORD value) {
  return DWordToHex(value);
}

// Readers take the first 2, 4 or 8 digits. A digit's value is its place in
// "123456789ABCDEFGHIJ" (so "G" to "J" read 16 to 19); "0" and every other
// character read 0.
// The first two digits, after removing blanks and padding with "0" in front.
BYTE HexByteValue(std::string_view text);
// The first four digits of the text stripped of anything but [0-9A-Z] at its
// ends and padded with "0" in front.
WORD HexWordValue(std::string_view text);
// Eight digits from the left: a shorter text fills the high word first.
DWORD HexToDWord(std::string_view text);

}  // namespace base
