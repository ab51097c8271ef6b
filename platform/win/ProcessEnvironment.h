// The environment variables this process has set, under one lock: the lowest
// unit for the environment, which the derived Windows names build on.
#pragma once

#include <optional>
#include <string>

#include "platform/win/Types.h"

namespace platform::win {

// The value of a variable as it is set, nullopt when it is not set. Nothing is
// derived here (GetEnvironmentVariable in CommandLine.h derives the Windows names).
std::optional<WideString> EnvironmentValue(const WideString& name);
// A variable's host text (a Linux path, say), empty when it is not set.
std::string HostEnvironmentValue(const char* name);
// Sets (or with an empty value removes) a variable of this process.
void SetEnvironmentValue(const WideString& name, const WideString& value);

}  // namespace platform::win
