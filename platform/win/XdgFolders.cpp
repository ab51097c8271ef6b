// Home, config and documents folders of the user.
#include "platform/win/XdgFolders.h"

#include <unistd.h>

#include <optional>
#include <string_view>

#include "platform/win/Accounts.h"
#include "platform/win/FileDescriptor.h"
#include "platform/win/ProcessEnvironment.h"
#include "platform/win/Text.h"

namespace platform::win {
namespace {

// The folder of one "NAME=\"$HOME/...\"" line of user-dirs.dirs.
std::optional<std::string> UserDirsEntry(std::string_view content, std::string_view name) {
  std::size_t start = 0;
  while (start < content.size()) {
    // A last line without a line break ends at the end of the content.
    const auto end = std::min(content.find('\n', start), content.size());
    std::string_view line = content.substr(start, end - start);
    start = end + 1;
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    line.remove_prefix(first);
    // The name must be followed directly by an equals sign and a quote, so comment lines and
    // longer names that begin alike are passed over.
    if (line.substr(0, name.size()) != name || line.substr(name.size(), 2) != "=\"") continue;
    line.remove_prefix(name.size() + 2);
    const auto quote = line.find('"');
    if (quote == std::string_view::npos) continue;
    std::string folder(line.substr(0, quote));
    // "$HOME" is five characters long: with the home folder /home/user, "$HOME/Papers" becomes
    // "/home/user/Papers".
    if (folder.rfind("$HOME", 0) == 0) folder = UserHomeFolder() + folder.substr(5);
    // A folder that is still relative is not accepted, and the search goes on with the next line.
    if (!folder.empty() && folder.front() == '/') return folder;
  }
  return std::nullopt;
}

}  // namespace

std::string UserHomeFolder() {
  const std::string home = HostEnvironmentValue("HOME");
  // An empty HOME counts as unset; the effective user's entry is asked next, and "/" remains when
  // there is none.
  return home.empty() ? HomeFolderOf(::geteuid()).value_or("/") : home;
}

std::string XdgConfigHome() {
  const std::string config = HostEnvironmentValue("XDG_CONFIG_HOME");
  if (!config.empty() && config.front() == '/') return config;
  return UserHomeFolder() + "/.config";
}

std::string XdgDocumentsFolder() {
  // A file that cannot be read and one without a usable entry both lead to the default below.
  if (const auto content = ReadWholeFile(XdgConfigHome() + "/user-dirs.dirs")) {
    if (auto folder = UserDirsEntry(*content, "XDG_DOCUMENTS_DIR")) return *folder;
  }
  return UserHomeFolder() + "/Documents";
}

}  // namespace platform::win
