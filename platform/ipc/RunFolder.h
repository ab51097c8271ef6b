// The folder that holds the program's local sockets and their instance locks.
#pragma once

#include <string>

namespace platform::ipc {

// The run folder, made when missing: $PENDRELSYNC_RUNDIR when set; for the service
// /run/pendrelsync when it exists and may be written; else $XDG_RUNTIME_DIR/pendrelsync; else
// $TMPDIR (or /tmp) + "/pendrelsync-<uid>". A folder this function makes is open to its owner
// only, and a folder below XDG_RUNTIME_DIR or TMPDIR is used only when it is a real folder of
// this user that nobody else may enter. Empty, with `problem` saying why, when there is none.
std::string RunFolder(bool service, std::string& problem);

}  // namespace platform::ipc
