// "Copy Only If All Files Copyable": before the first copy, every planned copy's source must
// open for reading and its destination take a write, or the run stops naming the file. The
// check changes nothing it tests: it creates no folder, and its test writes go to a new file
// that no one else can see (or a fresh work name) that is gone again at once.
#include "base/Paths.h"
#include "base/WidePathParts.h"
#include "engine/SyncProfileRun.h"
#include "platform/win/Errors.h"
#include "platform/win/FileAttributes.h"
#include "platform/win/FileHandles.h"
#include "platform/win/FileInfo.h"
#include "platform/win/FileOperations.h"
#include "platform/win/NewFile.h"
#include "platform/win/SideFolders.h"

namespace engine {

namespace pw = platform::win;

namespace {

// The stop test costs a little; a long list is checked in steps of this many entries.
constexpr std::size_t kEntriesBetweenStopTests = 200;
// A fresh work name takes one more "$" while one is taken; this many tries at most.
constexpr int kWorkNameTries = 16;
constexpr DWORD kNotSupported = 50;
constexpr DWORD kAlreadyExists = 80;

const char16_t* const kReadRefusal =
    u"Unable to read file - stopping due to the checkbox \"Copy Only If All Files Copyable\": ";
const char16_t* const kWriteRefusal =
    u"Unable to write to file - stopping due to the checkbox \"Copy Only If All Files "
    u"Copyable\": ";

// Copies towards the right; of the two-way renames only their left-to-right copy is tested.
bool CopiesToRight(BYTE action) {
  return action == base::cmLeftToRight || action == base::cmLeftToRightAfterRename ||
         action == base::cmRenameLeftCopyBoth || action == base::cmRenameRightCopyBoth;
}

bool CopiesToLeft(BYTE action) {
  return action == base::cmRightToLeft || action == base::cmRightToLeftAfterRename;
}

// The destination is written under its own name (not after a rename of the old one).
bool WritesDestination(BYTE action) {
  return action == base::cmLeftToRight || action == base::cmRenameRightCopyBoth ||
         action == base::cmRightToLeft;
}

bool IsFolder(const WideString& path) {
  const DWORD attributes = pw::GetFileAttributesW(path);
  return attributes != pw::INVALID_FILE_ATTRIBUTES &&
         (attributes & pw::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The folder that holds the path, or its nearest ancestor that exists: the copy makes the
// missing ones there.
WideString NearestExistingFolder(const WideString& path) {
  WideString folder = FolderOf(path);
  while (!folder.empty() && !IsFolder(folder)) {
    if (!base::CutToParentPath(folder, u"\\")) return {};
  }
  return folder;
}

// A new file can be made in the folder. The test file has no name where the file system
// allows that, so even a crash leaves nothing; elsewhere it takes a work name that the list
// building knows as the copier's, and is deleted again.
bool FolderTakesNewFile(const WideString& folder, const WideString& name) {
  if (pw::CreateUnnamedFile(folder).IsValid()) return true;
  if (pw::GetLastError() != kNotSupported) return false;
  WideString probe = folder + u"\\" + name + u".$$$";
  for (int attempt = 0; attempt < kWorkNameTries; ++attempt, probe += u'$') {
    if (pw::CreateNewFileW(probe)) return pw::DeleteFileW(probe);
    if (pw::GetLastError() != kAlreadyExists) return false;
  }
  return false;
}

bool NeedsWritableAttributes(DWORD attributes) {
  return (attributes & (pw::FILE_ATTRIBUTE_READONLY | pw::FILE_ATTRIBUTE_HIDDEN |
                        pw::FILE_ATTRIBUTE_SYSTEM)) != 0;
}

}  // namespace

void tSyncProfileRun::CheckAllFilesCopyable() {
  const pw::SideFoldersScope sideFolders(RunSideFolders());
  const bool leftLocal = Side(false).HoldsLocalFiles();
  const bool rightLocal = Side(true).HoldsLocalFiles();
  for (std::size_t i = 0; i < FileList.size(); ++i) {
    if (i % kEntriesBetweenStopTests == 0 && CancelRequest != 0) return;
    const TFileListEntry& entry = *FileList[i];
    if (!entry.StateBit4() || entry.FlagBit13() || entry.LeftIsFolder || entry.RightIsFolder)
      continue;
    SetEntryPaths(entry);
    if (CopiesToRight(entry.Action)) {
      if (leftLocal) TestReadAccess(CurrentLeftPath, false);
      if (WritesDestination(entry.Action) && rightLocal) TestWriteAccess(CurrentRightPath);
    } else if (CopiesToLeft(entry.Action)) {
      if (rightLocal) TestReadAccess(CurrentRightPath, true);
      if (WritesDestination(entry.Action) && leftLocal) TestWriteAccess(CurrentLeftPath);
    }
  }
}

void tSyncProfileRun::TestReadAccess(const WideString& path, bool right) {
  WideString mapped;
  MapPathForReading(path, true, mapped, false, right);
  // Shared as the copy will open it.
  const DWORD share = IsPstFile(path)
                          ? pw::FILE_SHARE_READ
                          : pw::FILE_SHARE_READ | pw::FILE_SHARE_WRITE | pw::FILE_SHARE_DELETE;
  const pw::FileHandle file =
      pw::CreateFileW(mapped, pw::GENERIC_READ, share, pw::OPEN_EXISTING, 0);
  if (!file.IsValid()) throw ERunException(kReadRefusal + path);
}

void tSyncProfileRun::TestWriteAccess(const WideString& path) {
  pw::WIN32_FILE_ATTRIBUTE_DATA existing;
  const bool fileWritable =
      !pw::GetFileAttributesExW(path, existing) || ExistingFileWritable(path, existing);
  const WideString folder = fileWritable ? NearestExistingFolder(path) : WideString();
  if (folder.empty() || !FolderTakesNewFile(folder, base::WideExtractFileName(path)))
    throw ERunException(kWriteRefusal + path);
}

// The file opens for reading and writing with no one else holding it. A read-only one asks
// first whether it may be overwritten; the copy takes the attribute away once allowed.
bool tSyncProfileRun::ExistingFileWritable(const WideString& path,
                                           const pw::WIN32_FILE_ATTRIBUTE_DATA& existing) {
  if (NeedsWritableAttributes(existing.dwFileAttributes) && !FilenameMangling) {
    const Int64 size = (Int64(existing.nFileSizeHigh) << 32) | existing.nFileSizeLow;
    return AskUserDecision(qkReadOnly, WideString(), path, true, 0, size, existing.ftLastAccessTime,
                           existing.ftLastAccessTime) == kActionAllowed;
  }
  return pw::CreateFileW(path, pw::GENERIC_READ | pw::GENERIC_WRITE, 0, pw::OPEN_EXISTING, 0)
      .IsValid();
}

}  // namespace engine
