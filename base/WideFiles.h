// The wide file-system helpers: folder searches, existence, attributes and
// times, deleting, renaming, making and removing folders, the current folder.
// Every path goes to the file functions in its long-path form.
#pragma once

#include <string_view>
#include <vector>

#include "platform/win/Find.h"
#include "platform/win/Types.h"

namespace base {

using platform::win::DWORD;
using platform::win::Int64;
using platform::win::TDateTime;
using platform::win::WideString;

inline constexpr DWORD faReadOnly = 0x01;
inline constexpr DWORD faHidden = 0x02;
inline constexpr DWORD faSysFile = 0x04;
inline constexpr DWORD faVolumeID = 0x08;
inline constexpr DWORD faDirectory = 0x10;
inline constexpr DWORD faArchive = 0x20;
inline constexpr DWORD faAnyFile = 0x3F;

// One folder search and its current entry.
// The last-write time is the find data's (UTC); WideFileAge gives a file's as a DOS date.
struct TSearchRecW {
  Int64 Size = 0;
  DWORD Attr = 0;
  WideString Name;
  // Entries with any of these attributes are passed over.
  DWORD ExcludeAttr = 0;
  platform::win::WIN32_FIND_DATAW FindData;
  platform::win::FindHandle FindHandle;
};

// --- Searches ------------------------------------------------------------------------

// Starts a search for a path or mask and moves to the first entry whose
// attributes hold none of the hidden, system, volume and folder bits that
// `attributes` leaves out (faAnyFile leaves out nothing). 0, or the system
// error; on an error the search is closed.
DWORD WideFindFirst(std::u16string_view pathOrMask, DWORD attributes, TSearchRecW& record);
// The devices, pipes and sockets the search passed over since the last call.
std::vector<WideString> WideFindPassedOver(TSearchRecW& record);
// The next such entry; the system error (18 at the end) when there is none.
DWORD WideFindNext(TSearchRecW& record);
void WideFindClose(TSearchRecW& record);

// --- Existence, attributes and times ------------------------------------------------------

// Last write of a file as a local DOS date and time; -1 for a missing path, a
// folder, or a time without a DOS form.
int WideFileAge(std::u16string_view path);
// A file (not a folder) is there, whatever its time.
bool WideFileExists(std::u16string_view path);
// A search for the path finds an entry that is not a folder.
bool WideFileExistsByFind(std::u16string_view path);
// Last write in UTC as a date-time, from a search for the path.
bool WideFileDateTimeTry(std::u16string_view path, TDateTime& value);
TDateTime WideFileDateTime(std::u16string_view path);  // 0 when not found
// On false, WideFileLastError tells why.
bool WideDirectoryExists(std::u16string_view path);
// INVALID_FILE_ATTRIBUTES (all bits set) when they cannot be read.
DWORD WideGetFileAttributes(std::u16string_view path);
// Takes the bits within 0x31A7; 0 or the system error.
DWORD WideSetFileAttributes(std::u16string_view path, DWORD attributes);
// The folder or one of its parents exists; creates nothing.
bool WideFolderOrAncestorExists(std::u16string_view path);

// --- Changes -------------------------------------------------------------------------------

bool WideDeleteFile(std::u16string_view path);
// Moves or renames a file or folder, never onto an existing name; on false,
// WideFileLastError tells why.
bool WideRenameFile(std::u16string_view oldPath, std::u16string_view newPath);
// Removes an empty folder; the thread's last error is the result (0 on success).
bool WideRemoveDir(std::u16string_view path);
// Makes the folder and every missing parent, outermost first; each folder
// made counts and goes to the list. A folder that appears meanwhile (made by
// another thread or process) counts as success. LastCreateDirError keeps the
// system error of the last attempt.
bool WideForceDirectories(std::u16string_view path, int& count, std::vector<WideString>* made);
bool WideForceDirectories(std::u16string_view path);
// The same, each folder it makes open to this user only (0700).
bool WideForcePrivateDirectories(std::u16string_view path, int& count,
                                 std::vector<WideString>* made);
bool WideForcePrivateDirectories(std::u16string_view path);

// The calling thread's error of the last failed WideRenameFile or
// WideDirectoryExists. (Kept per thread, so no other thread's failure can
// show up in its place.)
DWORD WideFileLastError();
// The calling thread's error of its last folder creation (0 after success).
Int64 LastCreateDirError();

// --- Current folder and long names (no long-path form) ------------------------------------

bool WideSetCurrentDir(std::u16string_view path);
WideString WideGetCurrentDir();
// Linux keeps no short names: an existing path comes back as it is, and so
// does one the query fails for.
WideString WideGetLongPathName(std::u16string_view path);

// --- Open files -------------------------------------------------------------------------------

// Moves the position of an open file (origin 0 start, 1 current, 2 end);
// the new position, or -1 (the low 32 bits all set) when the move fails.
Int64 FileSeek64(int fileDescriptor, Int64 offset, int origin);

}  // namespace base
