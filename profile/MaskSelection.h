// What a profile selects: its mask texts compiled into mask and item lists, and the tests
// the list builder and the run engine ask of them (tSyncProfileBase::BuildMaskLists and
// the selection tests are declared with the record).
#pragma once

#include <optional>

#include "platform/win/Types.h"

namespace profile {

// The text after "/MASK=" (up to 300 characters): it replaces every profile's file masks.
// Set by the scheduler at start-up, before any run thread starts.
inline std::optional<platform::win::AnsiString> MaskOverride;

}  // namespace profile
