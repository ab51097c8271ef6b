// The user's shell folders, found the Linux way (XDG base and user directories).
#pragma once

#include <string>
#include <string_view>

#include "platform/win/Types.h"

namespace platform::win {

// The name of the account the process runs as; empty when it has none.
std::string AccountName();

// Host paths, without a trailing "/".
// $HOME, else the home folder of the user's account.
std::string HomeFolder();
// Application data: $XDG_CONFIG_HOME, else ~/.config.
std::string ConfigFolder();
// Local application data: $XDG_DATA_HOME, else ~/.local/share.
std::string DataFolder();
// Documents: XDG_DOCUMENTS_DIR of the user-dirs.dirs file in the config folder, else the
// variable XDG_DOCUMENTS_DIR, else ~/Documents.
std::string DocumentsFolder();
// Data of all users of the machine.
std::string CommonDataFolder();
// Where programs are installed.
std::string ProgramsFolder();

}  // namespace platform::win
