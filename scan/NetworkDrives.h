// Network drives of a profile's sides: the folder that the drive table names for a drive or
// share, made available by the mount command the user configured.
#pragma once

#include <string>
#include <vector>

#include "platform/win/Types.h"
#include "profile/SyncProfileBase.h"

namespace scan {

using platform::win::WideString;

// The mount command of PENDRELSYNC_MOUNT_COMMAND split into its words (no shell); the folder
// to mount is added as its last argument. Empty when none is configured.
std::vector<WideString> ConfiguredMountCommand();

// Makes the side's network folder available: nothing to do unless the connection names a
// share and is not connected yet. The drive-table folder of the path's drive (or of the share)
// that exists counts as connected; a missing one is mounted with the configured command, and
// without one it is not available. False, with `errorText` and `failed`, when the folder is not
// there afterwards. Run-log lines unless `silent` leaves the log alone.
bool ConnectNetworkDrive(profile::TNetworkConnection& connection, const WideString& path,
                         bool silent, WideString& errorText, bool& failed);

}  // namespace scan
