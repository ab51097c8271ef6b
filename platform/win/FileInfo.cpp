// File status from statx and time setting through utimensat.
#include "platform/win/FileInfo.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/win/Errors.h"
#include "platform/win/FileAttributes.h"
#include "platform/win/FileCallFaults.h"
#include "platform/win/FileTime.h"
#include "platform/win/HostPath.h"
#include "platform/win/SideFolders.h"

namespace platform::win {
namespace {

HostEntryKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return HostEntryKind::File;
  if (S_ISDIR(mode)) return HostEntryKind::Folder;
  if (S_ISLNK(mode)) return HostEntryKind::Link;
  return HostEntryKind::Other;
}

// A null or zero time becomes UTIME_OMIT, which makes utimensat leave that timestamp untouched;
// the seconds beside it are then ignored.
timespec TimeOrOmit(const FILETIME* time, const FileTimeRemainder& remainder) {
  if (!time || time->Value() == 0) return timespec{0, UTIME_OMIT};
  return UnixTimeFromFileTime(*time, remainder);
}

}  // namespace

namespace detail {

FILETIME FileTimeFromStatx(const struct statx_timestamp& time) {
  return FileTimeFromUnixTime(timespec{time_t(time.tv_sec), long(time.tv_nsec)});
}

FileTimeRemainder RemainderOfStatx(const struct statx_timestamp& time) {
  return RemainderOfUnixTime(timespec{time_t(time.tv_sec), long(time.tv_nsec)});
}

// Without remainders, default ones stand in, so each time goes through the same conversion. The
// order of the pair, access then write, is the one utimensat reads.
HostTimesToSet TimesToSet(const FILETIME* lastAccess, const FILETIME* lastWrite,
                          const FileTimeRemainders* remainders) {
  const FileTimeRemainders none;
  const FileTimeRemainders& kept = remainders ? *remainders : none;
  return {{TimeOrOmit(lastAccess, kept.lastAccess), TimeOrOmit(lastWrite, kept.lastWrite)}};
}

}  // namespace detail

// AT_FDCWD resolves a relative path against the current folder; an absolute path ignores it.
std::optional<HostFileData> QueryHostFile(const std::string& hostPath) {
  return QueryHostEntry(HostEntry{AT_FDCWD, hostPath.c_str()});
}

std::optional<HostFileData> QueryHostEntry(const HostEntry& entry) {
  struct statx status {};
  // AT_SYMLINK_NOFOLLOW describes a link itself. A successful call may still lack the birth time,
  // so stx_mask is checked before it is used below.
  if (::statx(entry.folderFd, entry.name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
              &status) != 0) {
    return std::nullopt;
  }
  HostFileData out;
  out.kind = KindOf(status.stx_mode);
  auto& data = out.data;
  data.dwFileAttributes = AttributesOfHostEntry(entry, status);
  data.ftLastWriteTime = detail::FileTimeFromStatx(status.stx_mtime);
  data.ftLastAccessTime = detail::FileTimeFromStatx(status.stx_atime);
  data.ftCreationTime = (status.stx_mask & STATX_BTIME)
                            ? detail::FileTimeFromStatx(status.stx_btime)
                            : data.ftLastWriteTime;
  // The status size of a folder or link is not a content length, so 0 is reported. A file's size
  // is split in two: 5 GiB + 7 bytes gives high 1 and low 2^30 + 7.
  const UInt64 size = out.kind == HostEntryKind::File ? status.stx_size : 0;
  data.nFileSizeHigh = DWORD(size >> 32);
  data.nFileSizeLow = DWORD(size);
  return out;
}

bool GetFileAttributesExW(std::u16string_view path, WIN32_FILE_ATTRIBUTE_DATA& data) {
  const auto host = ToHostPath(path);
  if (!host) return false;
  const auto found = QueryHostFile(host->path);
  if (!found) {
    // errno is still the one statx set, because the query returns at once on failure. The caller's
    // data is written only after success.
    SetLastErrorForHostPath(errno, host->path);
    return false;
  }
  data = found->data;
  return true;
}

bool SetFileTimesW(std::u16string_view path, const FILETIME* /*creation*/,
                   const FILETIME* lastAccess, const FILETIME* lastWrite,
                   const FileTimeRemainders* remainders) {
  if (detail::FailsOnCue(FileCall::kSetTime)) return false;
  const auto host = ToHostPathForChange(path);
  if (!host) return false;
  const auto wanted = detail::TimesToSet(lastAccess, lastWrite, remainders);
  // A link-free host path is used without following a final link; otherwise the flag is 0 and
  // utimensat sets the times of the link's target.
  const int noFollow = host->IsLinkFree() ? AT_SYMLINK_NOFOLLOW : 0;
  if (::utimensat(host->AtFolder(), host->AtName(), wanted.times, noFollow) != 0) {
    SetLastErrorForHostPath(errno, host->path);
    return false;
  }
  return true;
}

bool GetSymbolicLinkTargetW(std::u16string_view path, WideString& target) {
  const auto host = ToHostPath(path);
  if (!host) return false;
  // readlink cuts a long target short without an error, so a result that fills the buffer may be
  // incomplete. The buffer doubles (256, 512, 1024 and so on) until at least one byte stays
  // unused.
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = ::readlink(host->path.c_str(), buffer.data(), buffer.size());
    if (length < 0) {
      // readlink gives EINVAL when the entry exists but is not a link.
      if (errno == EINVAL) {
        SetLastError(ERROR_NOT_A_REPARSE_POINT);
      } else {
        SetLastErrorForHostPath(errno, host->path);
      }
      return false;
    }
    if (size_t(length) < buffer.size()) {
      // readlink adds no terminating zero, so the length has to travel with the characters.
      target = WindowsPathOf(std::string_view(buffer.data(), size_t(length)));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace platform::win
