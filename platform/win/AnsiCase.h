// Case-insensitive comparison of byte names in the system code page
// (Windows-1252), as registry keys and INI sections compare.
#pragma once

#include <string>
#include <string_view>

namespace platform::win {

// The upper case of one Windows-1252 character; others stay as they are.
char AnsiUpperChar(char c);
std::string AnsiUpperCase(std::string_view text);
bool SameAnsiText(std::string_view a, std::string_view b);

}  // namespace platform::win
