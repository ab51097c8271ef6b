// Attribute words of host files; the stored bits live in kAttributesXattrName
// as "0x<bits> <mtime seconds>.<nanoseconds>".
#include "platform/win/FileAttributes.h"

#include <fcntl.h>
#include <sys/xattr.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>

#include "platform/win/Errors.h"
#include "platform/win/HostPath.h"

namespace platform::win {
namespace {

constexpr DWORD kStoredBits = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY |
                              FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

struct StoredAttributes {
  DWORD bits = 0;
  // The file's modification time when the bits were stored: a later change
  // of the content sets the archive bit again, as writing does on Windows.
  Int64 seconds = 0;
  Int64 nanoseconds = 0;
};

DWORD StorableBits(bool folder) {
  return folder ? kStoredBits | FILE_ATTRIBUTE_READONLY : kStoredBits;
}

DWORD DefaultBits(bool folder) {
  return folder ? 0 : FILE_ATTRIBUTE_ARCHIVE;
}

template <typename T>
const char* ParseNumber(const char* first, const char* last, T& value, int base = 10) {
  const auto result = std::from_chars(first, last, value, base);
  return result.ec == std::errc() ? result.ptr : nullptr;
}

std::optional<StoredAttributes> ParseStored(std::string_view text) {
  StoredAttributes stored;
  const char* end = text.data() + text.size();
  if (!text.starts_with("0x")) return std::nullopt;
  const char* p = ParseNumber(text.data() + 2, end, stored.bits, 16);
  if (!p || p == end || *p != ' ') return std::nullopt;
  p = ParseNumber(p + 1, end, stored.seconds);
  if (!p || p == end || *p != '.') return std::nullopt;
  p = ParseNumber(p + 1, end, stored.nanoseconds);
  if (!p || p != end) return std::nullopt;
  return stored;
}

std::optional<StoredAttributes> ReadStored(const std::string& hostPath) {
  char buffer[64];
  const ssize_t length = ::lgetxattr(hostPath.c_str(), kAttributesXattrName, buffer, sizeof buffer);
  if (length <= 0) return std::nullopt;
  return ParseStored(std::string_view(buffer, size_t(length)));
}

// Returns 0 or an errno value.
int WriteStored(const std::string& hostPath, DWORD bits, bool folder, const struct statx& status) {
  if (bits == DefaultBits(folder)) {
    const bool removed = ::lremovexattr(hostPath.c_str(), kAttributesXattrName) == 0;
    return removed || errno == ENODATA || errno == ENOTSUP ? 0 : errno;
  }
  char value[64];
  const int length = std::snprintf(value, sizeof value, "0x%X %lld.%09u", unsigned(bits),
                                   static_cast<long long>(status.stx_mtime.tv_sec),
                                   unsigned(status.stx_mtime.tv_nsec));
  const bool stored =
      ::lsetxattr(hostPath.c_str(), kAttributesXattrName, value, size_t(length), 0) == 0;
  return stored ? 0 : errno;
}

bool HasHiddenName(const std::string& hostPath) {
  const std::string_view name = HostNameOf(hostPath);
  return name.starts_with('.') && name != "." && name != "..";
}

bool PointsToFolder(const std::string& hostPath) {
  struct stat target {};
  return ::stat(hostPath.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
}

DWORD LinkAttributes(const std::string& hostPath) {
  const DWORD folder = PointsToFolder(hostPath) ? FILE_ATTRIBUTE_DIRECTORY : 0;
  return FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_SYMBOLIC_LINK | folder;
}

DWORD StoredAttributesOf(const std::string& hostPath, const struct statx& status, bool folder) {
  const auto stored = ReadStored(hostPath);
  if (!stored) return DefaultBits(folder);
  DWORD bits = stored->bits & StorableBits(folder);
  const bool contentChanged =
      stored->seconds != status.stx_mtime.tv_sec || stored->nanoseconds != status.stx_mtime.tv_nsec;
  if (!folder && contentChanged) bits |= FILE_ATTRIBUTE_ARCHIVE;
  return bits;
}

bool Fail(DWORD code) {
  SetLastError(code);
  return false;
}

bool ChangeMode(const std::string& hostPath, mode_t from, mode_t to) {
  if (from == to || ::chmod(hostPath.c_str(), to) == 0) return true;
  return Fail(ErrorFromErrno(errno));
}

bool SetFileAttributesOfFile(const std::string& hostPath, const struct statx& status,
                             DWORD wanted) {
  const mode_t mode = status.stx_mode & 07777;
  // Extended attributes need write access for anyone but the superuser.
  if (!ChangeMode(hostPath, mode, mode | S_IWUSR)) return false;
  const int error = WriteStored(hostPath, wanted & kStoredBits, false, status);
  const bool readOnly = (wanted & FILE_ATTRIBUTE_READONLY) != 0;
  const mode_t finalMode = readOnly ? mode & ~mode_t(0222) : mode | S_IWUSR;
  if (!ChangeMode(hostPath, mode | S_IWUSR, finalMode)) return false;
  return error == 0 || Fail(ErrorFromErrno(error));
}

}  // namespace

DWORD AttributesOfHostFile(const std::string& hostPath, const struct statx& status) {
  const mode_t mode = status.stx_mode;
  DWORD attributes = 0;
  if (S_ISLNK(mode)) {
    attributes = LinkAttributes(hostPath);
  } else if (S_ISDIR(mode)) {
    attributes = FILE_ATTRIBUTE_DIRECTORY | StoredAttributesOf(hostPath, status, true);
  } else if (S_ISREG(mode)) {
    attributes = StoredAttributesOf(hostPath, status, false);
    if (!(mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  } else {
    attributes = FILE_ATTRIBUTE_SYSTEM;
  }
  if (HasHiddenName(hostPath)) attributes |= FILE_ATTRIBUTE_HIDDEN;
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

DWORD GetFileAttributesW(std::u16string_view path) {
  const auto host = ToHostPath(path);
  if (!host) return INVALID_FILE_ATTRIBUTES;
  struct statx status {};
  if (::statx(AT_FDCWD, host->path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &status) != 0) {
    SetLastErrorForHostPath(errno, host->path);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOfHostFile(host->path, status);
}

bool SetFileAttributesW(std::u16string_view path, DWORD attributes) {
  const auto host = ToHostPath(path);
  if (!host) return false;
  struct statx status {};
  if (::statx(AT_FDCWD, host->path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &status) != 0) {
    SetLastErrorForHostPath(errno, host->path);
    return false;
  }
  const DWORD wanted = attributes & kSettableFileAttributes & ~DWORD(FILE_ATTRIBUTE_NORMAL);
  const mode_t mode = status.stx_mode;
  if (S_ISREG(mode)) return SetFileAttributesOfFile(host->path, status, wanted);
  if (S_ISDIR(mode)) {
    const int error = WriteStored(host->path, wanted & StorableBits(true), true, status);
    return error == 0 || Fail(ErrorFromErrno(error));
  }
  if (S_ISLNK(mode)) {
    return (wanted & ~DWORD(FILE_ATTRIBUTE_ARCHIVE)) == 0 || Fail(ERROR_NOT_SUPPORTED);
  }
  return Fail(ERROR_ACCESS_DENIED);
}

}  // namespace platform::win
