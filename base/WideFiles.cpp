// Wide file-system helpers over the platform's file functions.
#include "base/WideFiles.h"

#include <cerrno>
#include <optional>

#include "base/DateTexts.h"
#include "base/WidePathParts.h"
#include "platform/win/Errors.h"
#include "platform/win/FileAttributes.h"
#include "platform/win/FileDescriptor.h"
#include "platform/win/FileInfo.h"
#include "platform/win/FileOperations.h"
#include "platform/win/FileTime.h"

namespace base {
namespace {

namespace win = platform::win;

// Only a failed WideDirectoryExists or WideRenameFile writes this. A success leaves the old value
// in place, so it means something only right after one of them returned false.
thread_local DWORD tWideFileLastError = 0;
// CreateOneFolder writes this on every attempt, and ForceDirectories reads it back to learn
// whether a missing parent was the cause.
thread_local Int64 tLastCreateDirError = 0;

// Read-only and archive are not in this set, so leaving them out of a search's attributes excludes
// nothing.
constexpr DWORD kExcludableAttributes = faHidden | faSysFile | faVolumeID | faDirectory;

// A UTC file time as a local DOS date and time, when it has one.
std::optional<int> LocalDosDateTime(const win::FILETIME& utc) {
  // DOS times carry no zone, so the UTC time becomes local first. Either conversion can fail, and
  // both failures give nullopt.
  win::FILETIME local;
  win::WORD date = 0, time = 0;
  if (!win::FileTimeToLocalFileTime(utc, local) || !win::FileTimeToDosDateTime(local, date, time)) {
    return std::nullopt;
  }
  // The date takes the high 16 bits and the time the low 16.
  return int((win::DWORD(date) << 16) | time);
}

void FillFromFindData(TSearchRecW& record) {
  const auto& data = record.FindData;
  // The high half is widened before the shift, or its bits would be lost: high 1 and low 5 give
  // 4294967301.
  record.Size = Int64((win::UInt64(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  record.Attr = data.dwFileAttributes;
  record.Name = data.cFileName;
}

// Passes over excluded entries and fills the record from the first other one.
DWORD MoveToMatch(TSearchRecW& record) {
  // The entry already in FindData is tested first, so callers load one before calling. On an error
  // Name, Size and Attr are not refilled.
  while (record.FindData.dwFileAttributes & record.ExcludeAttr) {
    if (!win::FindNextFileW(record.FindHandle, record.FindData)) return win::GetLastError();
  }
  FillFromFindData(record);
  return 0;
}

bool IsFolder(DWORD attributes) {
  // INVALID_FILE_ATTRIBUTES has all bits set, the folder bit too, so it has to be ruled out first.
  return attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & faDirectory);
}

bool IsDriveRoot(std::u16string_view path) {
  return path.size() == 3 && path[1] == u':';
}

// The path without its last name: up to its last "\", which goes too.
WideString ParentForCreation(std::u16string_view path) {
  // "C:\a\b" gives "C:\a", and that gives "C:". A name without a backslash gives an empty parent,
  // which ForceDirectories takes as present.
  const size_t backslash = path.rfind(u'\\');
  return backslash == path.npos ? WideString() : WideString(path.substr(0, backslash));
}

// MadeByOthers is a success too, but it is kept apart so that only folders made here are counted
// and listed.
enum class Creation { Made, MadeByOthers, Failed };

Creation CreateOneFolder(const WideString& path, bool privateToUser) {
  const WideString longPath = AddLongPathPrefix(path);
  if (privateToUser ? win::CreatePrivateDirectoryW(longPath) : win::CreateDirectoryW(longPath)) {
    tLastCreateDirError = 0;
    return Creation::Made;
  }
  // The error is read before the attributes are queried, since that query may replace it. If a
  // plain file holds the name, the result is Failed with this error.
  const DWORD error = win::GetLastError();
  // Another thread or process made it between our test and our attempt:
  // the folder is there, which is all the caller asked for.
  if (error == win::ERROR_ALREADY_EXISTS && IsFolder(WideGetFileAttributes(path))) {
    tLastCreateDirError = 0;
    return Creation::MadeByOthers;
  }
  tLastCreateDirError = error;
  return Creation::Failed;
}

}  // namespace

// --- Searches ------------------------------------------------------------------------

DWORD WideFindFirst(std::u16string_view pathOrMask, DWORD attributes, TSearchRecW& record) {
  record = TSearchRecW{};
  // Turns the wanted bits into unwanted ones: archive and read-only (0x21) give 0x1E, while
  // faAnyFile (0x3F) gives 0.
  record.ExcludeAttr = ~attributes & kExcludableAttributes;
  record.FindHandle = win::FindFirstFileW(AddLongPathPrefix(pathOrMask), record.FindData);
  if (!record.FindHandle.IsValid()) return win::GetLastError();
  const DWORD result = MoveToMatch(record);
  // The search did open here, so it is closed before the error goes back.
  if (result != 0) WideFindClose(record);
  return result;
}

DWORD WideFindNext(TSearchRecW& record) {
  // The search has to advance first, because MoveToMatch would otherwise accept the current entry
  // again.
  if (!win::FindNextFileW(record.FindHandle, record.FindData)) return win::GetLastError();
  return MoveToMatch(record);
}

std::vector<WideString> WideFindPassedOver(TSearchRecW& record) {
  return win::TakePassedOverEntries(record.FindHandle);
}

void WideFindClose(TSearchRecW& record) {
  record.Name.clear();
  // The validity test lets callers close a record whose WideFindFirst failed, as the helpers below
  // do.
  if (record.FindHandle.IsValid()) win::FindClose(record.FindHandle);
}

// --- Existence, attributes and times ------------------------------------------------------

int WideFileAge(std::u16string_view path) {
  win::WIN32_FILE_ATTRIBUTE_DATA data;
  if (!win::GetFileAttributesExW(AddLongPathPrefix(path), data) ||
      IsFolder(data.dwFileAttributes)) {
    return -1;
  }
  return LocalDosDateTime(data.ftLastWriteTime).value_or(-1);
}

bool WideFileExists(std::u16string_view path) {
  return win::FileExistsW(AddLongPathPrefix(path));
}

bool WideFileExistsByFind(std::u16string_view path) {
  TSearchRecW record;
  // faAnyFile lets folders through, so a folder is found and then refused by its attribute. Attr
  // is read only after a successful search. With a mask, the first entry alone decides.
  const bool found = WideFindFirst(path, faAnyFile, record) == 0 && !(record.Attr & faDirectory);
  WideFindClose(record);
  return found;
}

bool WideFileDateTimeTry(std::u16string_view path, TDateTime& value) {
  TSearchRecW record;
  const bool found = WideFindFirst(path, faAnyFile, record) == 0;
  // The value is written only when an entry was found, so a caller's default survives a miss.
  if (found) value = FileTimeToDateTimeRaw(record.FindData.ftLastWriteTime);
  WideFindClose(record);
  return found;
}

TDateTime WideFileDateTime(std::u16string_view path) {
  TDateTime value = 0;
  return WideFileDateTimeTry(path, value) ? value : 0;
}

bool WideDirectoryExists(std::u16string_view path) {
  const DWORD attributes = WideGetFileAttributes(path);
  if (IsFolder(attributes)) return true;
  // A path that exists but is no folder leaves no system error, so ERROR_DIRECTORY is supplied.
  // Otherwise the error is the one the attribute query just left, so no other system call may come
  // between.
  tWideFileLastError =
      attributes == win::INVALID_FILE_ATTRIBUTES ? win::GetLastError() : win::ERROR_DIRECTORY;
  return false;
}

DWORD WideGetFileAttributes(std::u16string_view path) {
  return win::GetFileAttributesW(AddLongPathPrefix(path));
}

DWORD WideSetFileAttributes(std::u16string_view path, DWORD attributes) {
  // Bits outside the settable mask are dropped without an error.
  if (win::SetFileAttributesW(AddLongPathPrefix(path), attributes & win::kSettableFileAttributes)) {
    return 0;
  }
  return win::GetLastError();
}

bool WideFolderOrAncestorExists(std::u16string_view path) {
  if (path.empty()) return false;
  // WideExtractFilePath keeps the closing backslash. Without this cut "C:\a\" would be its own
  // parent and the climb would stop there. A drive root keeps its backslash.
  if (path.ends_with(u'\\') && !IsDriveRoot(path)) path.remove_suffix(1);
  if (WideDirectoryExists(path)) return true;
  const WideString parent = WideExtractFilePath(path);
  // "C:\x\y" climbs to "C:\x" and then "C:\". The root's parent is itself, which ends the
  // recursion, and a bare relative name ends at the empty parent.
  return parent != path && WideFolderOrAncestorExists(parent);
}

// --- Changes -------------------------------------------------------------------------------

bool WideDeleteFile(std::u16string_view path) {
  return win::DeleteFileW(AddLongPathPrefix(path));
}

bool WideRenameFile(std::u16string_view oldPath, std::u16string_view newPath) {
  if (win::MoveFileW(AddLongPathPrefix(oldPath), AddLongPathPrefix(newPath))) return true;
  tWideFileLastError = win::GetLastError();
  return false;
}

bool WideRemoveDir(std::u16string_view path) {
  const bool removed = win::RemoveDirectoryW(AddLongPathPrefix(path));
  // A successful call need not clear the last error, and callers read it as the result.
  if (removed) win::SetLastError(0);
  return removed;
}

namespace {

// Tries the folder itself, goes up only when the parent is missing, then tries again on the way
// back, so parents come first. The count is added to, never reset.
bool ForceDirectories(std::u16string_view path, bool privateToUser, int& count,
                      std::vector<WideString>* made) {
  // Cleared here so that an empty path, which makes no attempt, does not report an older error.
  tLastCreateDirError = 0;
  if (path.empty()) return true;
  // With the backslash left on, ParentForCreation would only drop it and name the same folder
  // again. Three characters or fewer stay whole, as in "C:\".
  if (path.size() > 3 && path.ends_with(u'\\')) path.remove_suffix(1);
  // A folder is mostly made inside one that is there, or is there already:
  // one attempt settles both, and only a missing parent is made first.
  const WideString folder(path);
  Creation creation = CreateOneFolder(folder, privateToUser);
  // A parent that another thread makes meanwhile turns 3 (path not found) into 2.
  const bool parentMissing = tLastCreateDirError == win::ERROR_PATH_NOT_FOUND ||
                             tLastCreateDirError == win::ERROR_FILE_NOT_FOUND;
  if (creation == Creation::Failed && parentMissing) {
    // On failure the thread's error stays that of the parent that could not be made.
    if (!ForceDirectories(ParentForCreation(path), privateToUser, count, made)) return false;
    // This second attempt is the last one, and its outcome replaces the parent's in the thread's
    // error.
    creation = CreateOneFolder(folder, privateToUser);
  }
  if (creation == Creation::Made) {
    // The list is optional; the count goes up with or without it.
    if (made) made->push_back(folder);
    ++count;
  }
  return creation != Creation::Failed;
}

}  // namespace

bool WideForceDirectories(std::u16string_view path, int& count, std::vector<WideString>* made) {
  return ForceDirectories(path, false, count, made);
}

bool WideForceDirectories(std::u16string_view path) {
  int count = 0;
  return ForceDirectories(path, false, count, nullptr);
}

bool WideForcePrivateDirectories(std::u16string_view path, int& count,
                                 std::vector<WideString>* made) {
  return ForceDirectories(path, true, count, made);
}

bool WideForcePrivateDirectories(std::u16string_view path) {
  int count = 0;
  return ForceDirectories(path, true, count, nullptr);
}

DWORD WideFileLastError() {
  return tWideFileLastError;
}

Int64 LastCreateDirError() {
  return tLastCreateDirError;
}

// --- Current folder and long names ---------------------------------------------------------

bool WideSetCurrentDir(std::u16string_view path) {
  return win::SetCurrentDirectoryW(path);
}

WideString WideGetCurrentDir() {
  return win::GetCurrentDirectoryW();
}

WideString WideGetLongPathName(std::u16string_view path) {
  WideString longPath;
  return win::GetLongPathNameW(path, longPath) ? longPath : WideString(path);
}

// --- Open files -------------------------------------------------------------------------------

Int64 FileSeek64(int fileDescriptor, Int64 offset, int origin) {
  return win::SeekFile(fileDescriptor, offset, origin);
}

}  // namespace base
