// Listings over opendir/readdir, with the status of each entry from statx.
#include "platform/win/Find.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/Errors.h"
#include "platform/win/FileInfo.h"
#include "platform/win/FindMask.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"

namespace platform::win {

struct FolderCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

struct FindHandle::Search {
  std::unique_ptr<DIR, FolderCloser> folder;  // none for a single lookup
  std::string hostFolder;
  FindMask mask{u"*"};
  std::deque<std::string> dotEntries;
  std::vector<WideString> passedOver;  // devices, pipes and sockets
};

namespace {

std::string HostChild(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

void Fill(const HostFileData& found, WideString name, WIN32_FIND_DATAW& data) {
  data = WIN32_FIND_DATAW{};
  data.dwFileAttributes = found.data.dwFileAttributes;
  data.ftCreationTime = found.data.ftCreationTime;
  data.ftLastAccessTime = found.data.ftLastAccessTime;
  data.ftLastWriteTime = found.data.ftLastWriteTime;
  data.nFileSizeHigh = found.data.nFileSizeHigh;
  data.nFileSizeLow = found.data.nFileSizeLow;
  data.cFileName = std::move(name);
}

// The next host name of the listing, "." and ".." first; none at the end,
// with errno set when reading failed.
std::optional<std::string> NextHostName(FindHandle::Search& search) {
  if (!search.dotEntries.empty()) {
    std::string name = std::move(search.dotEntries.front());
    search.dotEntries.pop_front();
    return name;
  }
  errno = 0;
  if (!search.folder) return std::nullopt;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(search.folder.get());
    if (!entry) return std::nullopt;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") return std::string(name);
  }
}

// Moves to the next listable entry that matches; sets the last error at the end.
bool NextMatch(FindHandle::Search& search, WIN32_FIND_DATAW& data) {
  while (const auto name = NextHostName(search)) {
    WideString wideName = HostNameToWide(*name);
    if (!search.mask.Matches(wideName)) continue;
    std::optional<HostFileData> found;
    if (search.folder) {
      found = QueryHostEntry(
          HostEntry{::dirfd(search.folder.get()), name->c_str(), &search.hostFolder});
    } else {
      const std::string path = HostChild(search.hostFolder, *name);
      found = QueryHostEntry(HostEntry{AT_FDCWD, path.c_str()});
    }
    if (!found) continue;  // gone
    if (found->kind == HostEntryKind::Other) {
      search.passedOver.push_back(std::move(wideName));
      continue;
    }
    Fill(*found, std::move(wideName), data);
    return true;
  }
  const int error = errno;
  // A listing read to its end gives back its folder stream and buffer at once, not at its
  // close: listings read ahead wait a while for their turn. One that failed keeps its stream.
  if (error == 0) search.folder.reset();
  SetLastError(error != 0 ? ErrorFromErrno(error) : ERROR_NO_MORE_FILES);
  return false;
}

size_t MaskStart(std::u16string_view path) {
  const size_t separator = path.find_last_of(u"\\/");
  if (separator != path.npos) return separator + 1;
  return (path.size() >= 2 && path[1] == u':') ? 2 : 0;
}

bool LookUpSingle(std::u16string_view path, FindHandle::Search& search, WIN32_FIND_DATAW& data) {
  const auto host = ToHostPath(path);
  if (!host) return false;
  if (host->isVolumeRoot) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  const auto found = QueryHostFile(host->path);
  if (!found) {
    SetLastErrorForHostPath(errno, host->path);
    return false;
  }
  if (found->kind == HostEntryKind::Other) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  search.hostFolder = host->path;
  Fill(*found, HostNameToWide(HostNameOf(host->path)), data);
  return true;
}

// A listing leaves the folder's access time as it was where the folder is the user's own: a
// run that only looks would otherwise write the inode of every folder changed since it was last
// listed. Another's folder is listed as any reader lists it.
DIR* OpenListing(const std::string& folder) {
  constexpr int kListing = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open(folder.c_str(), kListing | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = ::open(folder.c_str(), kListing);
  if (fd < 0) return nullptr;
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return listing;
}

bool StartListing(std::u16string_view folderPath, std::u16string_view mask,
                  FindHandle::Search& search, WIN32_FIND_DATAW& data) {
  const auto host = ToHostPath(folderPath.empty() ? u"." : folderPath);
  if (!host) return false;
  search.folder.reset(OpenListing(host->path));
  if (!search.folder) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                     : ErrorFromErrno(errno));
    return false;
  }
  search.hostFolder = host->path;
  search.mask = FindMask(mask);
  if (!host->isVolumeRoot) search.dotEntries = {".", ".."};
  if (NextMatch(search, data)) return true;
  if (GetLastError() == ERROR_NO_MORE_FILES) SetLastError(ERROR_FILE_NOT_FOUND);
  return false;
}

}  // namespace

FindHandle::FindHandle() = default;
FindHandle::~FindHandle() = default;
FindHandle::FindHandle(FindHandle&&) noexcept = default;
FindHandle& FindHandle::operator=(FindHandle&&) noexcept = default;

FindHandle FindFirstFileW(std::u16string_view pathWithMask, WIN32_FIND_DATAW& data) {
  FindHandle handle;
  const size_t maskStart = MaskStart(pathWithMask);
  const std::u16string_view mask = pathWithMask.substr(maskStart);
  if (mask.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return handle;
  }
  auto search = std::make_unique<FindHandle::Search>();
  const bool started = FindMask::HasWildcards(mask)
                           ? StartListing(pathWithMask.substr(0, maskStart), mask, *search, data)
                           : LookUpSingle(pathWithMask, *search, data);
  if (started) handle.search_ = std::move(search);
  return handle;
}

FindHandle FoundEntryHandle() {
  FindHandle handle;
  handle.search_ = std::make_unique<FindHandle::Search>();
  return handle;
}

bool FindNextFileW(FindHandle& handle, WIN32_FIND_DATAW& data) {
  if (!handle.search_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return NextMatch(*handle.search_, data);
}

std::vector<WideString> TakePassedOverEntries(FindHandle& handle) {
  if (!handle.search_) return {};
  return std::exchange(handle.search_->passedOver, {});
}

bool FindClose(FindHandle& handle) {
  if (!handle.search_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  handle.search_.reset();
  return true;
}

}  // namespace platform::win
