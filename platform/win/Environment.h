// The Windows-named environment variables the system reads, derived from Linux facts
// when the environment does not set them.
#pragma once

#include "platform/win/Types.h"

namespace platform::win {

// The derived value of USERPROFILE, USERNAME, APPDATA, LOCALAPPDATA, ALLUSERSPROFILE,
// PROGRAMDATA, PROGRAMFILES, COMPUTERNAME or USERDOMAIN (names in any case); empty for any
// other name. Folders come in the Windows form ("C:\home\ann\.config").
WideString DerivedEnvironmentVariable(const WideString& name);

// The short host name, upper-cased and cut to 15 characters, as Windows names a computer.
WideString HostComputerName();

}  // namespace platform::win
