// "Copy Only If All Files Copyable": before the first copy, every planned copy's source must
// open for reading and its destination take a write, or the run stops naming the file. The
// first stage of a run through an intermediate path tests its destinations the same way, so
// that a stage that cannot take the files fails before any is copied, and drops the copies
// an earlier, broken-off run already staged. The check changes nothing it tests: it creates
// no folder, and its test writes go to a new file that no one else can see (or a fresh work
// name) that is gone again at once.
#include "base/FileTimeCompare.h"
#include "base/Paths.h"
#include "base/RemoteUrls.h"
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
const char16_t* const kStageRefusal =
    u"Unable to write to the intermediate folder - stopping before any file is copied: ";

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
// missing ones there. Empty when a file stands where a folder is needed.
WideString NearestExistingFolder(const WideString& path) {
  WideString folder = FolderOf(path);
  while (!folder.empty() && !IsFolder(folder)) {
    if (pw::GetFileAttributesW(folder) != pw::INVALID_FILE_ATTRIBUTES) return {};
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
  const bool leftOpens = Side(false).ChecksCopyabilityByOpening();
  // The first stage's copies go to the intermediate folder's side, not to the right side.
  const bool rightOpens =
      IntermediateActivePath.empty()
          ? Side(true).ChecksCopyabilityByOpening()
          : IntermediateTraverser && IntermediateTraverser->ChecksCopyabilityByOpening();
  for (std::size_t i = 0; i < FileList.size(); ++i) {
    if (i % kEntriesBetweenStopTests == 0 && CancelRequest != 0) return;
    TFileListEntry& entry = *FileList[i];
    if (!entry.StateBit4() || entry.FlagBit13() || entry.LeftIsFolder || entry.RightIsFolder)
      continue;
    SetEntryPaths(entry);
    if (CopiesToRight(entry.Action)) {
      if (PrecheckCopyability && leftOpens) TestReadAccess(CurrentLeftPath, false);
      if (WritesDestination(entry.Action) && rightOpens) TestWriteAccess(entry, true);
    } else if (CopiesToLeft(entry.Action)) {
      if (PrecheckCopyability && rightOpens) TestReadAccess(CurrentRightPath, true);
      if (WritesDestination(entry.Action) && leftOpens) TestWriteAccess(entry, false);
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
  if (!file.IsValid()) throw ERunException(kReadRefusal + base::DisplayPathOfW(path));
}

void tSyncProfileRun::TestWriteAccess(TFileListEntry& entry, bool toRight) {
  const WideString& path = toRight ? CurrentRightPath : CurrentLeftPath;
  pw::WIN32_FILE_ATTRIBUTE_DATA existing;
  const bool exists = pw::GetFileAttributesExW(path, existing);
  if (exists && !IntermediateActivePath.empty() && AlreadyStaged(entry, existing, toRight)) {
    DropStagedCopy(entry, toRight);
    return;
  }
  const bool fileWritable = !exists || ExistingFileWritable(path, existing);
  const WideString folder = fileWritable ? NearestExistingFolder(path) : WideString();
  if (folder.empty() || !FolderTakesNewFile(folder, base::WideExtractFileName(path)))
    throw ERunException((PrecheckCopyability ? kWriteRefusal : kStageRefusal) +
                        base::DisplayPathOfW(path));
}

// The destination already has the source's size and time.
bool tSyncProfileRun::AlreadyStaged(const TFileListEntry& entry,
                                    const pw::WIN32_FILE_ATTRIBUTE_DATA& existing,
                                    bool toRight) const {
  const Int64 size = (Int64(existing.nFileSizeHigh) << 32) | existing.nFileSizeLow;
  if (size != (toRight ? entry.LeftSize : entry.RightSize)) return false;
  const pw::FILETIME& sourceTime = toRight ? entry.LeftTime : entry.RightTime;
  const bool minutesOnly = (entry.ItemFlags & scan::kItemMinutePrecision) != 0;
  return base::CompareFileTimes(existing.ftLastWriteTime, sourceTime,
                                !ExactTimes && !minutesOnly) == 0 ||
         base::FileTimesMatch(existing.ftLastWriteTime, sourceTime, TimeMatchRules(), minutesOnly);
}

// A copy an earlier run already staged leaves the plan and its counts.
void tSyncProfileRun::DropStagedCopy(TFileListEntry& entry, bool toRight) {
  const Int64 size = toRight ? entry.LeftSize : entry.RightSize;
  --PreviewActionCount;
  --(toRight ? CopyToRightCount : CopyToLeftCount);
  if (size > 0) (toRight ? CopyToRightBytes : CopyToLeftBytes) -= size;
  entry.Action = base::cmNot;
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
