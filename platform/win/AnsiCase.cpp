// Windows-1252 letter case.
#include "platform/win/AnsiCase.h"

#include <algorithm>

namespace platform::win {

char AnsiUpperChar(char c) {
  // char may be signed, and then the bytes from 0x80 on would be negative and miss the ranges
  // below.
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 'a' && byte <= 'z') return char(byte - 32);
  // Accented letters lie 32 above their capitals, so 0xE9 becomes 0xC9; 0xF7 is the division sign,
  // no letter.
  if (byte >= 0xE0 && byte <= 0xFE && byte != 0xF7) return char(byte - 32);
  // These pairs are not 32 apart.
  switch (byte) {
    case 0x9A:
      return char(0x8A);  // s caron
    case 0x9C:
      return char(0x8C);  // oe
    case 0x9E:
      return char(0x8E);  // z caron
    case 0xFF:
      return char(0x9F);  // y diaeresis
    default:
      return c;
  }
}

std::string AnsiUpperCase(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(), AnsiUpperChar);
  return upper;
}

bool SameAnsiText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AnsiUpperChar(x) == AnsiUpperChar(y);
         });
}

}  // namespace platform::win
