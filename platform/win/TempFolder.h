// This user's private temporary folder on the host.
#pragma once

#include <string>

namespace platform::win {

// The host path of a folder only this user may enter (mode 0700), created on
// first use and again when TMPDIR changes: "$TMPDIR/pendrelsync-<uid>"
// (TMPDIR defaults to /tmp). A folder of
// that name that is not ours, not a real folder, or open to others is refused
// and a fresh one with a random suffix is made instead. Returns an empty text
// when no folder can be made.
std::string PrivateTempFolder();

}  // namespace platform::win
