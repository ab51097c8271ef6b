// Why a profile named on the command line cannot be read, told so that the user can act.
#pragma once

#include <string>
#include <vector>

#include "platform/win/Types.h"

namespace scheduler {

using platform::win::AnsiString;
using platform::win::WideString;

// The console text (UTF-8) for a profile that "/RUN=" names but that could not be read from
// the settings: the settings file cannot be read (missing, unreadable, empty, no settings
// file at all), the profile's stored settings are damaged, or no profile of that name is
// stored, listing those that are. `settingsFile` is empty for the registry; `storedNames` are
// the profiles found in the settings.
AnsiString UnreadableProfileText(const WideString& name, const WideString& settingsFile,
                                 const std::vector<WideString>& storedNames);

}  // namespace scheduler
