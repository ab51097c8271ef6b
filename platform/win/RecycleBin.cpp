// The freedesktop.org Trash behind the recycle bin.
#include "platform/win/RecycleBin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>

#include "platform/win/Errors.h"
#include "platform/win/FileDescriptor.h"
#include "platform/win/HostPath.h"
#include "platform/win/ProcessEnvironment.h"
#include "platform/win/SideFolders.h"

namespace platform::win {

namespace {

// The last error of TrashFolderFor when neither the home trash nor a trash at the mount's top can
// be used.
constexpr DWORD kNotSameDevice = 17;

// Compares where the entry `a` itself lies (lstat, so a link counts by its own place) with where
// the folder `b` leads (stat, so links are followed). False as well when either of them cannot be
// examined.
bool SameDevice(const std::string& a, const std::string& b) {
  struct stat first {
  }, second{};
  return ::lstat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev;
}

bool IsPlainFolder(const std::string& path, struct stat& info) {
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Makes the folder 0700 unless it is there as a real folder owned by this user.
bool EnsurePrivateFolder(const std::string& path) {
  struct stat info {};
  // Creating first and looking only on EEXIST leaves no gap between a check and the creation. A
  // link to a folder does not pass the check below, because IsPlainFolder uses lstat.
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) return false;
  return IsPlainFolder(path, info) && info.st_uid == ::geteuid();
}

std::string HomeTrash() {
  const std::string dataHome = HostEnvironmentValue("XDG_DATA_HOME");
  // A relative value counts as unset. When HOME is not absolute either, the empty result sends
  // TrashFolderFor straight to the trash of the mount.
  if (dataHome.starts_with('/')) return dataHome + "/Trash";
  const std::string home = HostEnvironmentValue("HOME");
  if (!home.starts_with('/')) return {};
  return home + "/.local/share/Trash";
}

// Makes every missing folder of an absolute path, 0700.
bool MakeFolders(const std::string& path) {
  // The search starts at 1 to skip the leading slash: "/a/b" makes "/a", then "/a/b" once no
  // further slash is found.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

// RFC 2396 escaping of a path, "/" kept.
std::string EscapePath(std::string_view path) {
  static const char* kHex = "0123456789ABCDEF";
  std::string escaped;
  // The byte must be unsigned: 0xC3 then gives the digits C and 3, where a negative char would
  // index outside kHex. A space becomes "%20".
  for (unsigned char c : path) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("/-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    }
  }
  return escaped;
}

std::string DeletionDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

std::string RecordText(const std::string& hostPath, const std::string& topDirectory) {
  std::string recorded = hostPath;
  // The added slash keeps "/mnt/ab/c" from matching the top "/mnt/a". An empty top, as for the
  // home trash, leaves the path absolute.
  if (!topDirectory.empty() && topDirectory != "/" && hostPath.starts_with(topDirectory + "/"))
    recorded = hostPath.substr(topDirectory.size() + 1);
  return "[Trash Info]\nPath=" + EscapePath(recorded) + "\nDeletionDate=" + DeletionDate() + "\n";
}

// Attempt 1 is the name itself; later ones put the number before the last extension. "a b.txt"
// with 2 gives "a b 2.txt", and ".profile" gives ".profile 2" because a leading dot starts no
// extension.
std::string CandidateName(std::string_view name, int attempt) {
  if (attempt == 1) return std::string(name);
  const size_t dot = name.rfind('.');
  const bool hasExtension = dot != std::string_view::npos && dot > 0;
  const std::string_view stem = hasExtension ? name.substr(0, dot) : name;
  const std::string_view extension = hasExtension ? name.substr(dot) : std::string_view();
  return std::string(stem) + " " + std::to_string(attempt) + std::string(extension);
}

// Creates the record under a free name; the name, or empty with the last error.
std::string ClaimRecord(const std::string& trashFolder, std::string_view name,
                        const std::string& record) {
  for (int attempt = 1; attempt <= 10000; ++attempt) {
    const std::string candidate = CandidateName(name, attempt);
    const std::string infoPath = trashFolder + "/info/" + candidate + ".trashinfo";
    struct stat existing {};
    // A name is free only when both files/ and info/ lack it, so an entry left without a record is
    // not taken over. lstat also notices dangling links.
    if (::lstat((trashFolder + "/files/" + candidate).c_str(), &existing) == 0) continue;
    // O_EXCL makes this the claim: of two processes trying the same name, one gets EEXIST and goes
    // on to the next number.
    UniqueFd fd(::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.IsOpen()) {
      if (errno == EEXIST) continue;
      SetLastErrorFromErrno();
      return {};
    }
    // The record is forced to disk before the caller moves the entry. On failure the error is
    // stored before unlink, which could change errno.
    if (!WriteAll(fd.Get(), record) || ::fsync(fd.Get()) != 0) {
      SetLastErrorFromErrno();
      ::unlink(infoPath.c_str());
      return {};
    }
    return candidate;
  }
  SetLastError(ERROR_ACCESS_DENIED);
  return {};
}

}  // namespace

namespace detail {

// Climbs while the parent is on the same device. With a file system mounted at "/mnt/usb",
// "/mnt/usb/docs/a.txt" gives "/mnt/usb".
std::string MountTopOf(const std::string& hostPath) {
  std::string top = hostPath;
  for (;;) {
    const std::string parent = HostFolderOf(top);
    if (parent == top || parent == "." || !SameDevice(top, parent)) return top;
    top = parent;
  }
}

std::string TrashFolderFor(const std::string& hostPath, std::string& topDirectory) {
  topDirectory.clear();
  const std::string home = HomeTrash();
  if (!home.empty()) {
    const std::string homeParent = HostFolderOf(home);
    // The home trash may not exist yet, so its parent is made first and stands for it in the
    // device comparison.
    if (MakeFolders(homeParent) && SameDevice(hostPath, homeParent)) {
      // On the right file system but unusable, the home trash ends the search; the trash at the
      // mount's top is not tried then.
      if (!EnsurePrivateFolder(home)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
      }
      return home;
    }
  }
  topDirectory = MountTopOf(hostPath);
  std::string trash = TopDirectoryTrash(topDirectory);
  if (trash.empty()) {
    topDirectory.clear();
    SetLastError(kNotSameDevice);
  }
  return trash;
}

std::string TopDirectoryTrash(const std::string& top) {
  const std::string uid = std::to_string(::geteuid());
  const std::string base = top == "/" ? "" : top;
  struct stat shared {};
  // The sticky bit keeps users from renaming or removing each other's entries in the shared
  // folder. Without it, or when the user's folder inside cannot be had, the user's own folder
  // beside it is used.
  if (IsPlainFolder(base + "/.Trash", shared) && (shared.st_mode & S_ISVTX) != 0 &&
      EnsurePrivateFolder(base + "/.Trash/" + uid))
    return base + "/.Trash/" + uid;
  if (EnsurePrivateFolder(base + "/.Trash-" + uid)) return base + "/.Trash-" + uid;
  return {};
}

// Claims the record first and then renames the entry to the claimed name, so an entry in files/
// has its record from the start. `trashFolder` must exist, since only one level is made below it.
bool MoveIntoTrash(const std::string& hostPath, const std::string& trashFolder,
                   const std::string& topDirectory, const std::string* movedPath) {
  if (!EnsurePrivateFolder(trashFolder + "/files") || !EnsurePrivateFolder(trashFolder + "/info"))
    return FailWith(ERROR_ACCESS_DENIED);
  const std::string name =
      ClaimRecord(trashFolder, HostNameOf(hostPath), RecordText(hostPath, topDirectory));
  if (name.empty()) return false;
  const std::string target = trashFolder + "/files/" + name;
  const std::string& from = movedPath ? *movedPath : hostPath;
  // RENAME_NOREPLACE fails instead of overwriting when something took the name in files/ after
  // ClaimRecord looked.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  // Saved before the unlink that takes the record back, which may change errno.
  const int error = errno;
  ::unlink((trashFolder + "/info/" + name + ".trashinfo").c_str());
  SetLastErrorForHostPath(error, hostPath);
  return false;
}

}  // namespace detail

bool MoveToRecycleBin(std::u16string_view path) {
  const std::optional<HostPath> host = ToHostPath(path);
  if (!host) return false;
  const std::optional<HostPath> moved = ToHostPathForChange(path);
  if (!moved) return false;
  struct stat info {};
  // lstat lets a link go into the trash itself, whatever it points to. Checking here reports a
  // missing entry before any trash folder is made.
  if (::lstat(moved->path.c_str(), &info) != 0) {
    SetLastErrorForHostPath(errno, moved->path);
    return false;
  }
  std::string topDirectory;
  const std::string trash = detail::TrashFolderFor(host->path, topDirectory);
  return !trash.empty() && detail::MoveIntoTrash(host->path, trash, topDirectory, &moved->path);
}

}  // namespace platform::win
