// Moving, renaming and deleting files, making and removing folders, and the
// current folder, with Windows results and error numbers.
#pragma once

#include <string>
#include <string_view>

#include "platform/win/Types.h"

namespace platform::win {

inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
inline constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

// Moves or renames a file or folder. Without MOVEFILE_REPLACE_EXISTING an
// existing target fails with 183 and both stay as they were (the check and
// the rename are one step). With it, a file replaces a file in one step, but
// a folder on either side or a read-only target fails with 5. Between file
// systems a file moves only with MOVEFILE_COPY_ALLOWED: it is copied (content,
// mode, times, attributes) and flushed to disk under a temporary name, put in
// place as above, its new name flushed to disk, and only then is the source
// deleted, so that a crash leaves the file under one name or both; when the
// new name cannot be flushed or the source cannot be deleted, the move fails
// with that error and the file stays under both names. Otherwise, and for
// folders, 17. With MOVEFILE_WRITE_THROUGH the new name and the old one's
// removal are flushed to disk before the call returns; a flush that fails
// fails the call, the file under its new name. MOVEFILE_DELAY_UNTIL_REBOOT
// fails with 50. A file that an open of this system holds without delete
// sharing (CreateFileW) fails with 32.
bool MoveFileExW(std::u16string_view existing, std::u16string_view target, DWORD flags);
// MoveFileExW with MOVEFILE_COPY_ALLOWED: never replaces.
bool MoveFileW(std::u16string_view existing, std::u16string_view target);

// Puts a file that the caller wrote and closed in the place of `target` in
// one step, replacing a file there whatever its attributes, without the
// sharing checks of MoveFileExW (nobody else holds the caller's own work
// file). A folder at the target fails with 5, a missing folder with 3,
// another file system with 17.
bool ReplaceWithOwnFile(std::u16string_view ownFile, std::u16string_view target);
// The same where the caller believes nothing is at `target`: a file or
// folder there fails with 183 and both stay as they were (the check and the
// rename are one step), so a caller that skipped looking loses nothing.
bool PlaceOwnFile(std::u16string_view ownFile, std::u16string_view target);

// Makes `target` a copy of the file `existing` without passing its data
// through this process: the two share their data blocks where the file
// system can (nothing is written until one of them changes), else the kernel
// copies them. Content only: the new file gets the default mode and the
// current time. Never replaces: an existing target fails with 80 and stays
// as it was; on any other failure no target is left behind.
bool CloneFileW(std::u16string_view existing, std::u16string_view target);
// The same where the file system shares data blocks, and only there: elsewhere it fails
// with 50 and writes nothing, leaving the caller to choose another way.
bool ReflinkFileW(std::u16string_view existing, std::u16string_view target);

// Makes a new, renamed or removed name in the folder of `path` durable.
bool FlushFolderOf(std::u16string_view path);

// How many names (hard links) the file has; 0 when it cannot be looked at.
DWORD FileLinkCount(std::u16string_view path);

// Gives an existing file a second name (a hard link); 183 when the new name
// exists, 1 where the file system keeps no hard links.
bool CreateHardLinkW(std::u16string_view newName, std::u16string_view existing);

// Deletes a file or a link; a folder or a read-only file fails with 5, a
// file held open without delete sharing with 32.
bool DeleteFileW(std::u16string_view path);

// Makes one folder; 183 when the name exists (a caller that only needs the
// folder to be there checks for that), 3 when its parent is missing.
bool CreateDirectoryW(std::u16string_view path);
// The same for a folder that only its owner may enter: mode 0700 whatever
// the umask.
bool CreatePrivateDirectoryW(std::u16string_view path);
// Removes an empty folder (or a link to one); 145 when it is not empty, 267
// when it is not a folder.
bool RemoveDirectoryW(std::u16string_view path);

// The process's current folder, in Windows form; empty on failure.
WideString GetCurrentDirectoryW();
bool SetCurrentDirectoryW(std::u16string_view path);

// Linux has no short names: the long form of an existing path is the path
// itself; a missing one fails with 2 or 3.
bool GetLongPathNameW(std::u16string_view path, WideString& longPath);

namespace detail {
// The rename without replacing for file systems that refuse renameat2's
// RENAME_NOREPLACE: link and unlink for anything but folders, else a check
// of the target just before the rename. Returns 0 or an errno value.
int RenameWithoutReplaceFallback(const std::string& from, const std::string& to);
}  // namespace detail

}  // namespace platform::win
