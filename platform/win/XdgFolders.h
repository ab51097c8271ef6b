// The user's folders as the freedesktop.org conventions name them.
#pragma once

#include <string>

namespace platform::win {

// $HOME, else the home folder of the user database.
std::string UserHomeFolder();
// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
std::string XdgConfigHome();
// XDG_DOCUMENTS_DIR of "user-dirs.dirs" in the config folder, else $HOME/Documents.
std::string XdgDocumentsFolder();

}  // namespace platform::win
