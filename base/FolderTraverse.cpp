// The traverser's defaults and the traverser of local and network paths over
// the wide file helpers.
#include "base/FolderTraverse.h"

#include "base/Paths.h"
#include "base/SystemUtils.h"
#include "base/WidePathParts.h"
#include "platform/win/Errors.h"

namespace base {
namespace {

namespace win = platform::win;

constexpr size_t kMaxShortName = 14;
constexpr size_t kMaxLookupPath = 5000;
constexpr size_t kMaxLongName = 260;

int RenameResultOf(DWORD error) {
  switch (error) {
    case win::ERROR_ACCESS_DENIED:
    case win::ERROR_SHARING_VIOLATION:
    case win::ERROR_LOCK_VIOLATION:
      return kRenameDeniedOrInUse;
    case win::ERROR_ALREADY_EXISTS:
      return kRenameTargetExists;
    default:
      return kRenameFailed;
  }
}

}  // namespace

// --- Defaults ----------------------------------------------------------------------------

bool tKZFolderTraverse::PrefetchFolders(const WideString&, bool, bool) {
  return true;
}

bool tKZFolderTraverse::PrefetchFolderList(const std::vector<WideString>&, bool, bool) {
  return true;
}

bool tKZFolderTraverse::LongNameOf(const WideString&, const TSearchRecW&, WideString& longName) {
  longName.clear();
  return false;
}

bool tKZFolderTraverse::LastWrittenFileTime(FILETIME&, Int64&) {
  return false;
}

bool tKZFolderTraverse::SupportsFileTimes(bool) {
  return true;
}

void tKZFolderTraverse::Abort() {}

bool tKZFolderTraverse::CanRenameFolders() {
  return CanRename();
}

bool tKZFolderTraverse::SupportsFolders() {
  return true;
}

char16_t tKZFolderTraverse::PathDelimiter() {
  return u'\\';
}

bool tKZFolderTraverse::IsReadOnlySide() {
  return false;
}

bool tKZFolderTraverse::TogglePassiveMode() {
  return false;
}

// --- Local and network paths ----------------------------------------------------------------

int tKZWindowsFolderTraverse::SetCurrentFolder(const WideString& path) {
  return WideSetCurrentDir(path) ? 0 : int(win::GetLastError());
}

bool tKZWindowsFolderTraverse::FolderExists(const WideString& path, bool) {
  if (WideDirectoryExists(path)) {
    ErrorCode = 0;
    return true;
  }
  ErrorCode = std::int32_t(WideFileLastError());
  ErrorText = SystemErrorTextForCodeA("", "", false, ErrorCode);
  return false;
}

bool tKZWindowsFolderTraverse::FileExists(const WideString& path, int) {
  const bool exists = WideFileExists(path);
  ErrorCode = exists ? 0 : std::int32_t(win::GetLastError());
  return exists;
}

int tKZWindowsFolderTraverse::FindFirst(const WideString& pathWithMask, DWORD attributeMask,
                                        TSearchRecW& record, const TListingOptions&) {
  ErrorCode = std::int32_t(WideFindFirst(pathWithMask, attributeMask, record));
  return ErrorCode;
}

int tKZWindowsFolderTraverse::FindNext(TSearchRecW& record) {
  ErrorCode = std::int32_t(WideFindNext(record));
  return ErrorCode;
}

void tKZWindowsFolderTraverse::FindClose(TSearchRecW& record) {
  WideFindClose(record);
}

bool tKZWindowsFolderTraverse::LongNameOf(const WideString& folder, const TSearchRecW& record,
                                          WideString& longName) {
  longName.clear();
  const WideString shortName = record.FindData.cAlternateFileName.substr(0, kMaxShortName);
  WideString path = NormalizePath(folder + u"\\" + shortName);
  if (kIsWindowsNTFamily) path = u"\\\\?\\" + path;
  if (path.size() > kMaxLookupPath) return false;
  win::WIN32_FIND_DATAW entry;
  win::FindHandle handle = win::FindFirstFileW(path, entry);
  if (!handle.IsValid()) return false;
  longName = entry.cFileName.substr(0, kMaxLongName);
  win::FindClose(handle);
  return true;
}

platform::win::FindHandle tKZWindowsFolderTraverse::RawFindFirst(
    const WideString& path, platform::win::WIN32_FIND_DATAW& entry) {
  return win::FindFirstFileW(path, entry);
}

void tKZWindowsFolderTraverse::RawFindClose(platform::win::FindHandle& handle) {
  win::FindClose(handle);
}

bool tKZWindowsFolderTraverse::CreateFolder(const WideString& path, int& count, bool pathNamesFile,
                                            bool) {
  WideString folder = path;
  if (pathNamesFile) CutToParentPath(folder, u"\\");
  const bool made = WideForceDirectories(folder, count, nullptr);
  ErrorCode = made ? 0 : std::int32_t(LastCreateDirError());
  return made;
}

int tKZWindowsFolderTraverse::RenameFile(const WideString& oldPath,
                                         const WideString& newPathOrName) {
  const WideString newPath =
      newPathOrName.find(u'\\') != WideString::npos
          ? newPathOrName
          : NormalizePath(WideExtractFilePath(oldPath) + u"\\" + newPathOrName);
  if (WideRenameFile(oldPath, newPath)) return kRenameDone;
  return RenameResultOf(WideFileLastError());
}

int tKZWindowsFolderTraverse::RenameFolder(const WideString& oldPath,
                                           const WideString& newPathOrName) {
  return RenameFile(oldPath, newPathOrName);
}

}  // namespace base
