// Text and number helpers for byte texts (names ending in A) and wide texts:
// finding, padding, number texts, yes/no fields, replacing, comparing.
// Positions count from 1; 0 means absent.
#pragma once

#include <string>
#include <string_view>

#include "base/BasicUtils.h"
#include "platform/win/Types.h"

namespace base {

// --- Finding -----------------------------------------------------------------

// The calling thread's position found by the last finding operation below.
int LastFoundPosition();

// Position of the substring (case-sensitive), 0 when absent, 1 for an empty one.
int PosLastA(std::string_view substring, std::string_view text);
int PosLastW(std::u16string_view substring, std::u16string_view text);
int CharPosA(char c, std::string_view text);

// --- Case --------------------------------------------------------------------

// Only the ASCII letters change; fast enough for file names in tight loops.
AnsiString UpperCaseAscii(std::string_view text);
AnsiString LowerCaseAscii(std::string_view text);

}  // namespace base
