// The system locale's case mapping and text order, fixed for this build.
#pragma once

#include <string_view>

#include "platform/win/Types.h"

namespace platform::win {

// Case of one wide character: ASCII, Latin-1, Latin Extended-A, Greek and
// Cyrillic change; every other character stays as it is.
char16_t CharUpperW(char16_t c);
char16_t CharLowerW(char16_t c);
WideString CharUpperW(std::u16string_view text);
WideString CharLowerW(std::u16string_view text);

enum : DWORD { NORM_IGNORECASE = 0x1 };
enum : int { CSTR_LESS_THAN = 1, CSTR_EQUAL = 2, CSTR_GREATER_THAN = 3 };

// The locale's order of two texts (CSTR_*). This build's order is fixed and
// independent of the host: texts are compared first by their letters with
// diacritics and case removed (Latin letters sort with their base letter,
// everything else by its lower-case code), then by their diacritics, and then,
// unless NORM_IGNORECASE is given, by case with small letters first.
int CompareStringW(DWORD flags, std::u16string_view a, std::u16string_view b);
// The same for byte texts of the system code page (Windows-1252).
int CompareStringA(DWORD flags, std::string_view a, std::string_view b);

// Windows-1252 has no double-byte characters.
constexpr bool IsDBCSLeadByte(BYTE) {
  return false;
}

}  // namespace platform::win
