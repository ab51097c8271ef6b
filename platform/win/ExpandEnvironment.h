// Expansion of "%NAME%" environment references in a text.
#pragma once

#include <string_view>

#include "platform/win/Types.h"

namespace platform::win {

// Replaces each "%NAME%" by the variable's value, looking the name up as it
// is and then in capitals (Windows names ignore case, Linux ones do not).
// References to variables that are not set stay as they are.
WideString ExpandEnvironmentStringsW(std::u16string_view text);

}  // namespace platform::win
