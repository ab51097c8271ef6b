// XDG folders of the user, and their Windows form.
#include "platform/win/ShellFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "platform/win/ProcessEnvironment.h"
#include "platform/win/Text.h"

namespace platform::win {
namespace {

// A field of the account entry the process runs as; empty when there is none.
std::string AccountField(char* passwd::*field) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with a null found when the user has no entry, so both are tested.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !(found->*field)) {
    return {};
  }
  // The entry's strings point into buffer, so the field is copied into the result before the
  // buffer goes.
  return found->*field;
}

// Keeps a lone "/" and leaves an empty path empty; "/home/u//" becomes "/home/u".
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// XDG base folders must be absolute; anything else is ignored.
std::string XdgFolder(const char* variable, const char* underHome) {
  const std::string value = HostEnvironmentValue(variable);
  if (!value.empty() && value.front() == '/') return WithoutTrailingSlash(value);
  return HomeFolder() + underHome;
}

// A value of user-dirs.dirs: "$HOME/yyy" or "/yyy" in double quotes, shell escapes allowed.
std::string UserDirValue(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return {};
  std::string value;
  // Runs between the quotes. A backslash is dropped and the character after it taken as it is, so
  // "/a\$b" gives /a$b; a backslash right before the closing quote stays.
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    if (quoted[i] == '\\' && i + 2 < quoted.size()) ++i;
    value += quoted[i];
  }
  // With the home folder /home/u, "$HOME/Docs" becomes /home/u/Docs; 5 is the length of "$HOME".
  if (value.rfind("$HOME", 0) == 0) value = HomeFolder() + value.substr(5);
  return !value.empty() && value.front() == '/' ? WithoutTrailingSlash(value) : std::string();
}

// A file that can't be opened ends the loop at once and gives empty, which sends DocumentsFolder
// on to its next source.
std::string UserDirFromFile(const std::string& key) {
  std::ifstream file(ConfigFolder() + "/user-dirs.dirs");
  std::string line;
  std::string found;
  while (std::getline(file, line)) {
    // There is no early exit: the last line for the key wins, and if its value is unusable the
    // result is empty.
    if (line.rfind(key + "=", 0) == 0) found = UserDirValue(line.substr(key.size() + 1));
  }
  return found;
}

}  // namespace

std::string AccountName() {
  return AccountField(&passwd::pw_name);
}

std::string HomeFolder() {
  const std::string home = HostEnvironmentValue("HOME");
  return WithoutTrailingSlash(home.empty() ? AccountField(&passwd::pw_dir) : home);
}

std::string ConfigFolder() {
  return XdgFolder("XDG_CONFIG_HOME", "/.config");
}

std::string DataFolder() {
  return XdgFolder("XDG_DATA_HOME", "/.local/share");
}

std::string DocumentsFolder() {
  if (std::string fromFile = UserDirFromFile("XDG_DOCUMENTS_DIR"); !fromFile.empty()) {
    return fromFile;
  }
  const std::string variable = HostEnvironmentValue("XDG_DOCUMENTS_DIR");
  if (!variable.empty() && variable.front() == '/') return WithoutTrailingSlash(variable);
  return HomeFolder() + "/Documents";
}

std::string CommonDataFolder() {
  return "/var/lib";
}

std::string ProgramsFolder() {
  return "/opt";
}

}  // namespace platform::win
