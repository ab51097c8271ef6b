// File attributes: read-only from the write bits, hidden, system, archive and
// the like in an extended attribute, folder and link bits from the file type.
#pragma once

#include <string>
#include <string_view>

#include <sys/stat.h>

#include "platform/win/Types.h"

namespace platform::win {

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
// The bit our listings give symbolic links (Windows keeps it for devices).
inline constexpr DWORD FILE_ATTRIBUTE_SYMBOLIC_LINK = 0x40;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr DWORD FILE_ATTRIBUTE_OFFLINE = 0x1000;
inline constexpr DWORD FILE_ATTRIBUTE_NOT_CONTENT_INDEXED = 0x2000;

inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
// What SetFileAttributesW takes; other bits are ignored.
inline constexpr DWORD kSettableFileAttributes = 0x31A7;
// The extended attribute that keeps the bits the mode cannot hold.
inline constexpr const char* kAttributesXattrName = "user.pendrelsync.attrib";

// The attributes of a file or folder (a link itself, not its target), or
// INVALID_FILE_ATTRIBUTES with the last error set.
//  - read-only: a file without the owner's write bit; for a folder the bit is
//    only kept, since on Windows it does not stop writing into the folder;
//  - hidden: kept, and always for names beginning with "." (as Linux hides
//    them);
//  - archive: files have it until it is cleared, and get it back when their
//    content changes after that; folders do not have it unless set;
//  - a symbolic link: FILE_ATTRIBUTE_REPARSE_POINT and
//    FILE_ATTRIBUTE_SYMBOLIC_LINK, with the folder bit when it points to one;
//  - devices, pipes and sockets: FILE_ATTRIBUTE_SYSTEM;
//  - FILE_ATTRIBUTE_NORMAL when no other bit is set.
DWORD GetFileAttributesW(std::u16string_view path);

// Sets the attributes within kSettableFileAttributes (FILE_ATTRIBUTE_NORMAL
// alone clears them). Read-only on a file changes its write bits (clearing it
// gives the owner write access). A file system without extended attributes
// takes the request only when it asks for what a file has by default (archive,
// no hidden or system bit); otherwise it fails with 50, as does any bit but
// archive on a symbolic link.
bool SetFileAttributesW(std::u16string_view path, DWORD attributes);

// Whether a file, not a folder, has the name: true where GetFileAttributesW
// would give attributes without the folder bit (a link to a folder counts as a
// folder), from one look at the name and no attribute read. A missing name
// leaves the look-up's error (2, a missing folder on the way not told apart).
bool FileExistsW(std::u16string_view path);

// The attributes of a host file whose lstat-like status is known.
DWORD AttributesOfHostFile(const std::string& hostPath, const struct statx& status);

// An entry named relative to an open folder, whose host path is folder (the
// listing's, to name the entry in its whole path only where that is needed), or
// AT_FDCWD with the whole path as its name and no folder.
struct HostEntry {
  int folderFd;
  const char* name;
  const std::string* folder = nullptr;

  std::string Path() const;
};
// The same for a listed entry, looked up through its folder.
DWORD AttributesOfHostEntry(const HostEntry& entry, const struct statx& status);

}  // namespace platform::win
