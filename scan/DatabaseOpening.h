// Where change-tracking databases live: the configured folder ("Main" "DatabasePath") and
// the program-wide default folder.
#pragma once

#include "platform/win/Types.h"

namespace scan {

using platform::win::WideString;

// The configured database folder; empty when none is set (the default folder then).
WideString DatabaseFolderSetting();
// Makes the folder the program's database folder and stores it.
void SetDatabaseFolderSetting(const WideString& folder);
// Fixes the program-wide default folder once: the program's "Database" folder when it
// exists, else the per-user default; the folder is created when missing.
void InitDatabaseFolder();
// The default folder InitDatabaseFolder fixed; empty before it ran.
WideString DefaultDatabaseFolder();
// Forgets the default folder, so that the next InitDatabaseFolder decides anew (tests).
void ForgetDefaultDatabaseFolder();
// Bit 2 of "Main" "GlobalSettings": the profiles' own database names are ignored.
bool IgnoreProfileDatabaseNames();

}  // namespace scan
