// The computer's name as GetComputerNameW gives it.
#pragma once

#include <string_view>

#include "platform/win/Types.h"

namespace platform::win {

// The host name without its domain, in capitals and cut to 15 characters,
// like a Windows computer name; empty, with the last error set, on failure.
WideString GetComputerNameW();

// The same rule applied to a host name (exposed for tests).
WideString ComputerNameFromHostName(std::string_view hostName);

}  // namespace platform::win
