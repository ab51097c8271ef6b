// The status of a file or folder as Windows reports it (attributes, times,
// size), and setting its times.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <time.h>

#include "platform/win/FileAttributes.h"
#include "platform/win/FileTime.h"
#include "platform/win/Types.h"

namespace platform::win {

struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes = 0;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh = 0;
  DWORD nFileSizeLow = 0;
};

// Attributes, times and size of a file, folder or link (the link itself).
// The creation time is the birth time where the file system keeps one, else
// the last-write time. Folders, links and special files have size 0.
bool GetFileAttributesExW(std::u16string_view path, WIN32_FILE_ATTRIBUTE_DATA& data);

// Sets the last-access and last-write times of a file or folder (a link is
// followed); a missing or zero time is left as it is. Linux keeps no settable
// creation time, so that one is ignored. With `remainders` (read from another
// file with these times) a time keeps its nanoseconds where it is still the
// one they were read with.
bool SetFileTimesW(std::u16string_view path, const FILETIME* creation, const FILETIME* lastAccess,
                   const FILETIME* lastWrite, const FileTimeRemainders* remainders = nullptr);

// The target a symbolic link holds, as it is written there (a relative target
// stays relative), in Windows form; false with 4390 (not a reparse point)
// for anything that is not a link, or with what the host reports.
bool GetSymbolicLinkTargetW(std::u16string_view path, WideString& target);

enum class HostEntryKind { File, Folder, Link, Other };

struct HostFileData {
  WIN32_FILE_ATTRIBUTE_DATA data;
  HostEntryKind kind = HostEntryKind::Other;
};

// The status of a host path without following a final link; errno is left
// set when there is none.
std::optional<HostFileData> QueryHostFile(const std::string& hostPath);
// The same for an entry of an open folder, looked up through the folder.
std::optional<HostFileData> QueryHostEntry(const HostEntry& entry);

namespace detail {
// Shared by the by-name and the by-handle calls.
FILETIME FileTimeFromStatx(const struct statx_timestamp& time);
FileTimeRemainder RemainderOfStatx(const struct statx_timestamp& time);
// Both times for utimensat and futimens, access first: UTIME_OMIT for a
// missing or zero one; with its remainder's nanoseconds where the remainder
// belongs to it.
struct HostTimesToSet {
  timespec times[2];
};
HostTimesToSet TimesToSet(const FILETIME* lastAccess, const FILETIME* lastWrite,
                          const FileTimeRemainders* remainders);
}  // namespace detail

}  // namespace platform::win
