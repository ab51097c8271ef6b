// Attribute words of host files; the stored bits live in kAttributesXattrName
// as "0x<bits> <mtime seconds>.<nanoseconds>".
#include "platform/win/FileAttributes.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>

#include "platform/win/Errors.h"
#include "platform/win/HostPath.h"
#include "platform/win/SideFolders.h"

namespace platform::win {
namespace {

// Read-only is left out because a file shows it by its write bits; StorableBits adds it for
// folders, where it is merely remembered.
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

// These bits stand for a missing extended attribute. WriteStored removes the attribute when they
// are asked for and StoredAttributesOf returns them when none is found, so both must use this same
// function.
DWORD DefaultBits(bool folder) {
  return folder ? 0 : FILE_ATTRIBUTE_ARCHIVE;
}

// Returns the position after the number, or null when there are no digits or the value does not
// fit T. No leading space is skipped.
template <typename T>
const char* ParseNumber(const char* first, const char* last, T& value, int base = 10) {
  const auto result = std::from_chars(first, last, value, base);
  return result.ec == std::errc() ? result.ptr : nullptr;
}

// Accepts the exact form alone: "0x22 1700000000.000000005" gives bits 0x22, seconds 1700000000
// and nanoseconds 5, while a trailing character or a missing part rejects the whole value.
std::optional<StoredAttributes> ParseStored(std::string_view text) {
  StoredAttributes stored;
  const char* end = text.data() + text.size();
  if (!text.starts_with("0x")) return std::nullopt;
  // std::from_chars takes no "0x" prefix in base 16, so parsing starts two characters in.
  const char* p = ParseNumber(text.data() + 2, end, stored.bits, 16);
  if (!p || p == end || *p != ' ') return std::nullopt;
  p = ParseNumber(p + 1, end, stored.seconds);
  if (!p || p == end || *p != '.') return std::nullopt;
  p = ParseNumber(p + 1, end, stored.nanoseconds);
  if (!p || p != end) return std::nullopt;
  return stored;
}

// getxattrat: the attribute of a name in an open folder, without resolving
// the whole path again (Linux 6.13 and later).
#ifndef __NR_getxattrat
#define __NR_getxattrat 464
#endif
// The argument block is read by the kernel, so field order, widths and alignment are fixed; its
// size is passed with the call.
struct XattrArgs {
  alignas(8) std::uint64_t value;
  std::uint32_t size;
  std::uint32_t flags;
};
// Remembers that the kernel lacks the call, so later reads go straight to the path. Relaxed order
// is enough: a thread that still sees false just makes one more call that fails.
std::atomic<bool> gNoGetXattrAt{false};

ssize_t ReadStoredValue(const HostEntry& entry, char* buffer, size_t size) {
  if (entry.folderFd != AT_FDCWD && !gNoGetXattrAt.load(std::memory_order_relaxed)) {
    XattrArgs args{reinterpret_cast<std::uintptr_t>(buffer), std::uint32_t(size), 0};
    const long length = ::syscall(__NR_getxattrat, entry.folderFd, entry.name, AT_SYMLINK_NOFOLLOW,
                                  kAttributesXattrName, &args, sizeof args);
    // Errors other than ENOSYS are real answers, such as a file without the attribute, and must
    // not lead to a second look-up by path.
    if (length >= 0 || errno != ENOSYS) return length;
    gNoGetXattrAt = true;
  }
  return ::lgetxattr(entry.Path().c_str(), kAttributesXattrName, buffer, size);
}

// A failed read, an empty value, one longer than the buffer and a malformed one all end as
// "nothing stored", which gives the default bits.
std::optional<StoredAttributes> ReadStored(const HostEntry& entry) {
  char buffer[64];
  const ssize_t length = ReadStoredValue(entry, buffer, sizeof buffer);
  if (length <= 0) return std::nullopt;
  return ParseStored(std::string_view(buffer, size_t(length)));
}

// Returns 0 or an errno value.
int WriteStored(const std::string& hostPath, DWORD bits, bool folder, const struct statx& status) {
  // Default bits are kept as the absence of the attribute, for a file 0x20 alone. If there was
  // none to remove, or the file system cannot hold any, the wanted state is already there, so that
  // counts as success.
  if (bits == DefaultBits(folder)) {
    const bool removed = ::lremovexattr(hostPath.c_str(), kAttributesXattrName) == 0;
    return removed || errno == ENODATA || errno == ENOTSUP ? 0 : errno;
  }
  char value[64];
  // The padding is for form only: ParseStored reads the part after the point as a whole number, so
  // 5 is written as 000000005 and read back as 5.
  const int length = std::snprintf(value, sizeof value, "0x%X %lld.%09u", unsigned(bits),
                                   static_cast<long long>(status.stx_mtime.tv_sec),
                                   unsigned(status.stx_mtime.tv_nsec));
  const bool stored =
      ::lsetxattr(hostPath.c_str(), kAttributesXattrName, value, size_t(length), 0) == 0;
  return stored ? 0 : errno;
}

// "." and ".." name folders by position, so their dots do not hide them.
bool HasHiddenName(const HostEntry& entry) {
  const std::string_view name = HostNameOf(entry.name);
  return name.starts_with('.') && name != "." && name != "..";
}

// Follows the link, unlike the other look-ups here. A dangling link fails the call and so counts
// as not pointing to a folder.
bool PointsToFolder(const HostEntry& entry) {
  struct stat target {};
  return ::fstatat(entry.folderFd, entry.name, &target, 0) == 0 && S_ISDIR(target.st_mode);
}

DWORD LinkAttributes(const HostEntry& entry) {
  const DWORD folder = PointsToFolder(entry) ? FILE_ATTRIBUTE_DIRECTORY : 0;
  return FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_SYMBOLIC_LINK | folder;
}

DWORD StoredAttributesOf(const HostEntry& entry, const struct statx& status, bool folder) {
  const auto stored = ReadStored(entry);
  if (!stored) return DefaultBits(folder);
  // Masking keeps a stored value from adding bits that the type or the mode decides, such as the
  // folder bit.
  DWORD bits = stored->bits & StorableBits(folder);
  const bool contentChanged =
      stored->seconds != status.stx_mtime.tv_sec || stored->nanoseconds != status.stx_mtime.tv_nsec;
  // With 0x2 stored at 100.5 and a modification time now of 200.0, a file reports 0x22. Folders
  // are left out, since their time changes whenever an entry is added or removed.
  if (!folder && contentChanged) bits |= FILE_ATTRIBUTE_ARCHIVE;
  return bits;
}

bool ChangeMode(const std::string& hostPath, mode_t from, mode_t to) {
  // The entry was looked at as a file a moment ago; a link put in its place meanwhile is
  // refused rather than followed.
  if (from == to || ::fchmodat(AT_FDCWD, hostPath.c_str(), to, AT_SYMLINK_NOFOLLOW) == 0)
    return true;
  return FailWith(ErrorFromErrno(errno));
}

// Works in three steps: give the owner write access, write the attribute, then set the final mode.
// The modification time in status stays right throughout, because neither a mode change nor an
// extended attribute alters it.
bool SetFileAttributesOfFile(const std::string& hostPath, const struct statx& status,
                             DWORD wanted) {
  const mode_t mode = status.stx_mode & 07777;
  // Extended attributes need write access for anyone but the superuser.
  if (!ChangeMode(hostPath, mode, mode | S_IWUSR)) return false;
  // The error is held back until the final mode is set, so that a failed attribute write does not
  // leave a read-only file writable.
  const int error = WriteStored(hostPath, wanted & kStoredBits, false, status);
  const bool readOnly = (wanted & FILE_ATTRIBUTE_READONLY) != 0;
  // Read-only takes all three write bits, but clearing it gives back the owner's alone: 0664
  // becomes 0444 and then 0644.
  const mode_t finalMode = readOnly ? mode & ~mode_t(0222) : mode | S_IWUSR;
  if (!ChangeMode(hostPath, mode | S_IWUSR, finalMode)) return false;
  return error == 0 || FailWith(ErrorFromErrno(error));
}

}  // namespace

std::string HostEntry::Path() const {
  if (!folder) return name;
  // The slash is added only where the folder lacks one, so "/" and "etc" give "/etc".
  return folder->ends_with('/') ? *folder + name : *folder + "/" + name;
}

DWORD AttributesOfHostFile(const std::string& hostPath, const struct statx& status) {
  // AT_FDCWD makes ReadStoredValue use the whole path. The entry borrows the string's buffer, so
  // it must not outlive hostPath.
  return AttributesOfHostEntry(HostEntry{AT_FDCWD, hostPath.c_str()}, status);
}

// The status must describe the entry itself and not a link's target, since its type picks the
// branch and its modification time is compared with the stored one.
DWORD AttributesOfHostEntry(const HostEntry& entry, const struct statx& status) {
  const mode_t mode = status.stx_mode;
  DWORD attributes = 0;
  if (S_ISLNK(mode)) {
    attributes = LinkAttributes(entry);
  } else if (S_ISDIR(mode)) {
    attributes = FILE_ATTRIBUTE_DIRECTORY | StoredAttributesOf(entry, status, true);
  } else if (S_ISREG(mode)) {
    attributes = StoredAttributesOf(entry, status, false);
    // The owner's bit alone decides: a file with mode 0464 is read-only although its group may
    // write.
    if (!(mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  } else {
    attributes = FILE_ATTRIBUTE_SYSTEM;
  }
  if (HasHiddenName(entry)) attributes |= FILE_ATTRIBUTE_HIDDEN;
  // Nothing is left, for example, for a visible, writable file whose archive bit was cleared.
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

bool FileExistsW(std::u16string_view path) {
  const auto host = ToHostPath(path);
  if (!host) return false;
  struct stat status {};
  if (::fstatat(AT_FDCWD, host->path.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  // Only a link costs a second look-up. A dangling one counts as an existing file, in line with
  // its attributes.
  if (S_ISLNK(status.st_mode)) {
    return !PointsToFolder(HostEntry{AT_FDCWD, host->path.c_str()});
  }
  return !S_ISDIR(status.st_mode);
}

bool SetFileAttributesW(std::u16string_view path, DWORD attributes) {
  const auto host = ToHostPathForChange(path);
  if (!host) return false;
  struct statx status {};
  if (::statx(AT_FDCWD, host->path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &status) != 0) {
    SetLastErrorForHostPath(errno, host->path);
    return false;
  }
  // FILE_ATTRIBUTE_NORMAL asks for no bit of its own: 0x80 becomes 0, which clears the rest, and
  // 0x82 becomes 0x2.
  const DWORD wanted = attributes & kSettableFileAttributes & ~DWORD(FILE_ATTRIBUTE_NORMAL);
  const mode_t mode = status.stx_mode;
  if (S_ISREG(mode)) return SetFileAttributesOfFile(host->path, status, wanted);
  if (S_ISDIR(mode)) {
    // The folder's mode is left alone, so read-only is stored without stopping writes into it.
    const int error = WriteStored(host->path, wanted & StorableBits(true), true, status);
    return error == 0 || FailWith(ErrorFromErrno(error));
  }
  if (S_ISLNK(mode)) {
    // Archive is accepted on a link but nothing is written; any other bit left in wanted is
    // refused.
    return (wanted & ~DWORD(FILE_ATTRIBUTE_ARCHIVE)) == 0 || FailWith(ERROR_NOT_SUPPORTED);
  }
  return FailWith(ERROR_ACCESS_DENIED);
}

}  // namespace platform::win
