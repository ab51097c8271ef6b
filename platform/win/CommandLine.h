// The program's command line and environment, as the Windows run-time library
// offers them (ParamStr, ParamCount, GetEnvironmentVariable).
#pragma once

#include <vector>

#include "platform/win/Types.h"

namespace platform::win {

// Called once by main; before that ParamCount() is 0 and ParamStr(0) empty.
void SetCommandLine(int argc, const char* const* argv);
void SetCommandLine(std::vector<WideString> arguments);

// Number of parameters after the program name.
int ParamCount();
// Parameter i (0 is the program's path); empty when out of range.
WideString ParamStr(int index);

// The value of an environment variable; empty when it is not set. The Windows-named
// variables the system reads (USERPROFILE, APPDATA, ...) are derived when not set.
WideString GetEnvironmentVariable(const WideString& name);
// Sets (or with an empty value removes) an environment variable of this process.
void SetEnvironmentVariable(const WideString& name, const WideString& value);

}  // namespace platform::win
