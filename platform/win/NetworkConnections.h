// The network connections behind drive letters, as WNetGetConnectionW and
// WNetGetUserW report them: from the drive table and the mount table.
#pragma once

#include <optional>
#include <string_view>

#include "platform/win/Types.h"
#include "platform/win/Volumes.h"

namespace platform::win {

inline constexpr DWORD ERROR_BAD_DEVICE = 1200;
inline constexpr DWORD ERROR_NOT_CONNECTED = 2250;

// The network name of a drive ("D:"): a share of the drive table that stands
// for the same folder, else the SMB or NFS share whose mount holds the
// drive's folder ("\\server\share\folder"). False with 1200 for a name that
// is no drive of the table, 2250 for a drive that is not on the network.
bool WNetGetConnectionW(std::u16string_view localName, WideString& remoteName);

// The account a network connection (a drive "D:" or a share "\\server\share"
// of the drive table) logs on with: the user name of its SMB mount. False
// with 2250 when it is not on the network or its mount names no user.
bool WNetGetUserW(std::u16string_view name, WideString& userName);

// Releases a network connection: a drive ("D:") or a share ("\\server\share") of
// the drive table that stands for a network folder. The mounts behind it belong to the
// system, not to this process, so nothing is unmounted; the answer tells whether the name
// was a network connection (false with 1200 or 2250 as WNetGetConnectionW, else 2250).
// The flags (remembered connections) and force have no counterpart here.
bool WNetCancelConnection2W(std::u16string_view name, DWORD flags, bool force);

// The network name of a folder on a mount: "//server/share/sub" of an SMB
// mount and "server:/export" of an NFS mount become "\\server\share\sub" and
// "\\server\export", followed by the folder's path below the mount point.
std::optional<WideString> RemoteNameOfMount(const MountEntry& mount, std::string_view hostFolder);

}  // namespace platform::win
