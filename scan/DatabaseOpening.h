// Where change-tracking databases live: the configured folder ("Main" "DatabasePath") and
// the program-wide default folder.
#pragma once

#include "platform/win/Types.h"

namespace profile {
class tSyncProfileBase;
}

namespace scan {

using platform::win::WideString;

// The configured database folder; empty when none is set (the default folder then).
WideString DatabaseFolderSetting();
// The folder the profiles' databases are kept in: the configured one, else the per-user
// default.
WideString DatabaseFolder();
// The database file name of a profile: its own database name when it uses one, else its
// profile name, in DatabaseFolder.
WideString DatabaseFileNameOf(const profile::tSyncProfileBase& profile);
// Deletes a profile's database files, in the database folder and in the default folder,
// so that its next run starts a new one. False with `problem` set when a database is in
// use by a run or cannot be deleted; nothing of that one is deleted then.
bool DeleteDatabaseOf(const profile::tSyncProfileBase& profile, WideString& problem);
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
