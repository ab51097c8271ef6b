// Side base folders per thread and the link-free walk below them.
#include "platform/win/SideFolders.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/win/Errors.h"
#include "platform/win/FileDescriptor.h"

namespace platform::win {
namespace {

thread_local std::shared_ptr<const SideFolders> tSideFolders;

constexpr int kFolderOnly = O_PATH | O_DIRECTORY | O_CLOEXEC;

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool LiesBelow(std::string_view path, std::string_view base) {
  if (base == "/") return path.size() > 1 && path.starts_with('/');
  return path.size() > base.size() + 1 && path.starts_with(base) && path[base.size()] == '/';
}

// A name of the walk that is no folder: a link says so (ELOOP), anything else is a file.
int ErrnoForNoFolder(int folder, const std::string& name) {
  struct stat status {};
  const bool link =
      ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
  return link ? ELOOP : ENOTDIR;
}

DWORD ErrorOfWalk(int error) {
  switch (error) {
    case ELOOP:
      return ERROR_STOPPED_ON_SYMLINK;
    case ENOENT:
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    default:
      return ErrorFromErrno(error);
  }
}

// A host path below a side base: the base, and the folder (relative to it) and name.
struct PathBelowBase {
  const SideFolders::Base* base = nullptr;
  std::string folder;  // empty for the base itself
  std::string name;    // empty when the walk covers the whole path
};

std::optional<PathBelowBase> SplitBelowBase(const std::string& hostPath, bool wholePath) {
  const SideFolders* folders = tSideFolders.get();
  const SideFolders::Base* base = folders ? folders->BaseAbove(hostPath) : nullptr;
  if (!base) return std::nullopt;
  const std::string_view relative =
      std::string_view(hostPath).substr(base->hostPath == "/" ? 1 : base->hostPath.size() + 1);
  if (wholePath) return PathBelowBase{base, std::string(relative), {}};
  const size_t slash = relative.rfind('/');
  if (slash == relative.npos) return PathBelowBase{base, {}, std::string(relative)};
  return PathBelowBase{base, std::string(relative.substr(0, slash)),
                       std::string(relative.substr(slash + 1))};
}

// The base's folder as the side folders opened it, or opened now when it was missing then.
int BaseFolderOf(const SideFolders::Base& base, UniqueFd& openedNow) {
  if (base.folder >= 0) return base.folder;
  openedNow = UniqueFd(::open(base.hostPath.c_str(), kFolderOnly));
  if (!openedNow.IsOpen()) SetLastErrorForHostPath(errno, base.hostPath);
  return openedNow.Get();
}

// A walked folder is only named through (O_PATH): its closing frees the descriptor and
// nothing else, cheaper here than a hand-over to the closing thread.
class HeldFolderFd {
 public:
  explicit HeldFolderFd(int fd) : fd_(fd) {}
  ~HeldFolderFd() { ::close(fd_); }
  HeldFolderFd(const HeldFolderFd&) = delete;
  HeldFolderFd& operator=(const HeldFolderFd&) = delete;
  int Get() const { return fd_; }

 private:
  const int fd_;
};

// The path through the held folder: only the name is looked up by the caller's call.
std::optional<HostPath> ThroughLinkFreeFolder(HostPath host, const PathBelowBase& split) {
  UniqueFd openedNow;
  const int base = BaseFolderOf(*split.base, openedNow);
  if (base < 0) return std::nullopt;
  const int walked = detail::OpenFolderBeneath(base, split.folder);
  if (walked < 0) {
    SetLastError(ErrorOfWalk(errno));
    return std::nullopt;
  }
  auto folder = std::make_shared<const HeldFolderFd>(walked);
  host.path = "/proc/self/fd/" + std::to_string(folder->Get());
  if (!split.name.empty()) host.path += "/" + split.name;
  host.heldFolderFd = folder->Get();
  host.nameInHeldFolder = split.name.empty() ? "." : split.name;
  host.heldFolder = std::move(folder);
  return host;
}

std::optional<HostPath> ForChange(std::u16string_view windowsPath, bool wholePath) {
  auto host = ToHostPath(windowsPath);
  if (!host) return std::nullopt;
  const auto split = SplitBelowBase(host->path, wholePath);
  if (!split) return host;
  return ThroughLinkFreeFolder(std::move(*host), *split);
}

}  // namespace

SideFolders::SideFolders(const std::vector<WideString>& baseFolders) {
  for (const auto& folder : baseFolders) {
    const auto host = ToHostPath(folder);
    if (!host || !host->path.starts_with('/')) continue;
    // The base is the user's choice and may be a link; below it, nothing is followed.
    Base& base = bases_.emplace_back(Base{WithoutTrailingSlash(host->path)});
    base.folder = ::open(base.hostPath.c_str(), kFolderOnly);
  }
}

SideFolders::~SideFolders() {
  for (const Base& base : bases_) UniqueFd closed(base.folder);
}

const SideFolders::Base* SideFolders::BaseAbove(std::string_view hostPath) const {
  const Base* best = nullptr;
  for (const Base& base : bases_) {
    if (LiesBelow(hostPath, base.hostPath) &&
        (!best || base.hostPath.size() > best->hostPath.size()))
      best = &base;
  }
  return best;
}

SideFoldersScope::SideFoldersScope(std::shared_ptr<const SideFolders> folders)
    : previous_(std::exchange(tSideFolders, std::move(folders))) {}

SideFoldersScope::~SideFoldersScope() {
  tSideFolders = std::move(previous_);
}

std::shared_ptr<const SideFolders> SideFoldersOfThisThread() {
  return tSideFolders;
}

std::optional<HostPath> ToHostPathForChange(std::u16string_view windowsPath) {
  return ForChange(windowsPath, false);
}

std::optional<HostPath> ToHostFolderForChange(std::u16string_view windowsFolder) {
  return ForChange(windowsFolder, true);
}

namespace detail {

int OpenFolderBeneathByNames(int base, std::string_view relativeFolder) {
  UniqueFd folder(::fcntl(base, F_DUPFD_CLOEXEC, 0));
  size_t start = 0;
  while (folder.IsOpen() && start < relativeFolder.size()) {
    const size_t end = std::min(relativeFolder.find('/', start), relativeFolder.size());
    const std::string name(relativeFolder.substr(start, end - start));
    start = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      errno = EXDEV;  // host paths come with ".." resolved; one here would leave the base
      return -1;
    }
    UniqueFd next(::openat(folder.Get(), name.c_str(), kFolderOnly | O_NOFOLLOW));
    // O_PATH opens a link itself; O_DIRECTORY then refuses it as no folder.
    if (!next.IsOpen() && errno == ENOTDIR) errno = ErrnoForNoFolder(folder.Get(), name);
    folder = std::move(next);
  }
  return folder.Release();
}

int OpenFolderBeneath(int base, std::string_view relativeFolder) {
  if (relativeFolder.empty()) return ::fcntl(base, F_DUPFD_CLOEXEC, 0);
  open_how how{};
  how.flags = kFolderOnly;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const std::string relative(relativeFolder);
  const long fd = ::syscall(SYS_openat2, base, relative.c_str(), &how, sizeof how);
  if (fd >= 0) return int(fd);
  // Kernels before 5.6, and sandboxes that filter the call, get the walk by names.
  if (errno == ENOSYS || errno == EPERM || errno == E2BIG)
    return OpenFolderBeneathByNames(base, relativeFolder);
  return -1;
}

}  // namespace detail

}  // namespace platform::win
