// Network connections of the drive table's drives, from the mount table.
#include "platform/win/NetworkConnections.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "platform/win/Errors.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"

namespace platform::win {
namespace {

bool IsSmb(std::string_view type) {
  return type == "cifs" || type == "smb3" || type == "smbfs";
}

bool IsNfs(std::string_view type) {
  return type == "nfs" || type == "nfs4";
}

// Upper-cases both sides, so "d:" finds "D:" and "\\NAS\data" finds "\\nas\data".
bool SameName(std::u16string_view a, std::u16string_view b) {
  return AsciiUpper(a) == AsciiUpper(b);
}

// Takes drives and shares alike, so callers that accept only one kind must check the name first.
// The first match is returned as a copy.
std::optional<DriveMapping> MappingNamed(std::u16string_view name) {
  for (auto& mapping : DriveTable()) {
    if (SameName(mapping.name, name)) return mapping;
  }
  return std::nullopt;
}

// "server/share/sub" with "\" for "/".
WideString Backslashed(std::string_view text) {
  WideString wide = HostTextToWide(text);
  std::replace(wide.begin(), wide.end(), u'/', u'\\');
  return wide;
}

// The resolved folder of a mapping and the mount that holds it.
struct MountedFolder {
  std::string folder;
  MountEntry mount;
};

std::optional<MountedFolder> MountOfMapping(const DriveMapping& mapping) {
  std::error_code error;
  // Links are resolved first, so that the mount found is the one really holding the folder and its
  // mount point is a prefix of the path. A root that does not exist gives no result.
  const std::string folder = std::filesystem::canonical(mapping.hostRoot, error).string();
  if (error) return std::nullopt;
  auto mount = MountOfHostPath(folder);
  if (!mount) return std::nullopt;
  return MountedFolder{folder, std::move(*mount)};
}

std::optional<std::string> OptionValue(const std::string& options, std::string_view name) {
  std::istringstream in(options);
  for (std::string option; std::getline(in, option, ',');) {
    // The "=" must follow the name directly, so "user" does not match "username=x". An option
    // without a value is passed over, while "user=" gives an empty string.
    if (option.starts_with(name) && option.size() > name.size() && option[name.size()] == '=') {
      return option.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

}  // namespace

// The folder must be the mount point or lie below it: the prefix is cut off by length, without
// being compared.
std::optional<WideString> RemoteNameOfMount(const MountEntry& mount, std::string_view hostFolder) {
  WideString remote;
  if (IsSmb(mount.fileSystem) && mount.source.starts_with("//")) {
    remote = u"\\\\" + Backslashed(std::string_view(mount.source).substr(2));
  } else if (IsNfs(mount.fileSystem) && mount.source.find(":/") != std::string::npos) {
    // Cutting right after the colon keeps the slash as separator: "host:/export/a" gives "host"
    // and "/export/a", together "\\host\export\a".
    const size_t colon = mount.source.find(":/");
    remote = u"\\\\" + Backslashed(mount.source.substr(0, colon)) +
             Backslashed(mount.source.substr(colon + 1));
  } else {
    return std::nullopt;
  }
  while (remote.ends_with(u'\\')) remote.pop_back();
  // For "/mnt/s" six characters go and "/sub/x" remains. A mount at "/" cuts nothing, as its slash
  // is also the one that starts the path.
  const size_t rootLength = mount.mountPoint == "/" ? 0 : mount.mountPoint.size();
  if (hostFolder.size() > rootLength) remote += Backslashed(hostFolder.substr(rootLength));
  return remote;
}

bool WNetGetConnectionW(std::u16string_view localName, WideString& remoteName) {
  // The form is checked before the lookup, as a share name would be found in the table too.
  const auto drive = IsDriveName(localName) ? MappingNamed(localName) : std::nullopt;
  if (!drive) return FailWith(ERROR_BAD_DEVICE);
  // Shares of the table come before the mount, so a drive can have a network name even on a local
  // folder. The roots must be equal as text.
  for (const auto& share : DriveTable()) {
    if (share.name.starts_with(u"\\\\") && share.hostRoot == drive->hostRoot) {
      remoteName = share.name;
      return true;
    }
  }
  const auto mounted = MountOfMapping(*drive);
  const auto remote = mounted ? RemoteNameOfMount(mounted->mount, mounted->folder) : std::nullopt;
  if (!remote) return FailWith(ERROR_NOT_CONNECTED);
  remoteName = *remote;
  return true;
}

bool WNetCancelConnection2W(std::u16string_view name, DWORD, bool) {
  // For a share, standing in the table is enough, and no mount is looked at. A drive goes through
  // WNetGetConnectionW, whose error code is passed on.
  if (name.starts_with(u"\\\\")) return MappingNamed(name) || FailWith(ERROR_NOT_CONNECTED);
  WideString remote;
  return WNetGetConnectionW(name, remote);
}

bool WNetGetUserW(std::u16string_view name, WideString& userName) {
  const auto mapping = MappingNamed(name);
  const auto mounted = mapping ? MountOfMapping(*mapping) : std::nullopt;
  // Needs a real SMB mount, so a drive named only through a share of the table fails here.
  if (!mounted || !IsSmb(mounted->mount.fileSystem)) return FailWith(ERROR_NOT_CONNECTED);
  auto user = OptionValue(mounted->mount.superOptions, "username");
  if (!user) user = OptionValue(mounted->mount.superOptions, "user");
  if (!user || user->empty()) return FailWith(ERROR_NOT_CONNECTED);
  userName = HostTextToWide(*user);
  return true;
}

}  // namespace platform::win
