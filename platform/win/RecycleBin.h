// The recycle bin on Linux: the freedesktop.org Trash of the user, in the
// home trash or in the trash at the top of the file's own mount.
//
// A file is moved with one rename and never copied, so it stays on its file
// system. Its ".trashinfo" record is created (exclusively, under a free name)
// before the file moves, and removed again when the move fails. Where no trash
// on the file's file system can take it, the call fails and the file stays:
// nothing is ever deleted for good here.
#pragma once

#include <string>
#include <string_view>

#include "platform/win/Types.h"

namespace platform::win {

// Moves a file, link or folder into the trash. False with the last error:
// 2 or 3 when it is missing, 5 when the trash cannot be made or written,
// 17 when no trash lies on the file's file system, or the rename's error.
bool MoveToRecycleBin(std::u16string_view path);

namespace detail {
// The trash folder for a host path: the home trash ($XDG_DATA_HOME/Trash, else
// ~/.local/share/Trash) when it lies on the same file system (made when
// missing), else the trash at the top of the path's mount. Empty, with the
// last error, when none can be used. `topDirectory` receives the folder that
// the record's path is relative to (empty for the home trash: absolute paths).
std::string TrashFolderFor(const std::string& hostPath, std::string& topDirectory);
// The trash at a mount's top: $top/.Trash/<uid> when $top/.Trash is a sticky
// folder that is no link, else $top/.Trash-<uid> (made 0700); empty when neither.
std::string TopDirectoryTrash(const std::string& top);
// The mount's top folder: the highest parent on the path's file system.
std::string MountTopOf(const std::string& hostPath);
// Moves into the given trash folder (files/ and info/ below it are made). The entry is
// taken away by `movedPath` when given (the same entry named through a link-free folder,
// SideFolders.h); the record keeps `hostPath`.
bool MoveIntoTrash(const std::string& hostPath, const std::string& trashFolder,
                   const std::string& topDirectory, const std::string* movedPath = nullptr);
}  // namespace detail

}  // namespace platform::win
