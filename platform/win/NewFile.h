// Creating a file under a name that must not exist yet.
#pragma once

#include <string_view>

#include "platform/win/Types.h"

namespace platform::win {

// Creates an empty file that only this user may read and write (mode 0600),
// only when nothing of that name exists, not even a link; false with 80 when
// something does, or with what the host reports.
bool CreateNewFileW(std::u16string_view path);

}  // namespace platform::win
