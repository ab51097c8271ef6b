// Profiles in the settings store: the option value and the list sections of each profile
// (read, save, run-state save and comparison are members of tSyncProfileBase), flushing the
// settings file, and the readers that look into a stored option value without a profile.
#pragma once

#include <string_view>

#include "platform/win/Types.h"

namespace profile {

using platform::win::AnsiString;
using platform::win::TDateTime;
using platform::win::WideString;

// Writes an in-memory settings file to disk (its attributes set to archive alone); nothing
// for any other store. A failure is passed on with reRaise, else dropped. The first flag
// has no effect.
void FlushSettingsIni(bool first, bool reRaise);

TDateTime LastRunFromOptionString(std::string_view value);
TDateTime NextRunFromOptionString(std::string_view value);
bool IsTimerOnInOptionString(std::string_view value);
// On a timer, upon log-off or shutdown, or (recent layouts) in a real-time mode.
bool IsScheduledInOptionString(std::string_view value);
bool StoredEngineOption1070Bit2(std::string_view value);
bool RunsUponLogOffInOptionString(std::string_view value);
bool RunsUponShutdownInOptionString(std::string_view value);
// The stored report of the profile's last run; empty when that run lies before 9 May 2003.
WideString StoredReports(std::string_view value, std::u16string_view profileName);

}  // namespace profile
