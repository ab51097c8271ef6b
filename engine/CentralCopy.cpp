// The central copy routine of a local file: set-up and routing, opening the
// source, picking up an unfinished copy, creating the destination under a
// temporary name, the block loop with write-error recovery, and completion.
#include <algorithm>
#include <utility>

#include "base/LocalisableTexts.h"
#include "base/RemoteUrls.h"
#include "base/StoredNames.h"
#include "base/SyncFileHelpers.h"
#include "base/ThreadRunLog.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "engine/FileCopyClass.h"
#include "engine/ZipPackages.h"
#include "platform/win/Errors.h"
#include "platform/win/FileAttributes.h"
#include "platform/win/Text.h"
#include "ui/SyncMainFormBase.h"

namespace engine {

namespace win = platform::win;

namespace {

constexpr double kMinutesPerDay = 1440.0;
// The largest range handed to the kernel at once: progress and cancel stay
// responsive well within 100 ms on local disks.
constexpr Int64 kRangeChunk = 8 * 1048576;
constexpr DWORD kWriteProtected = 19;
const char* const kFolderCreationError = "Error creating folder on the destination volume.";

}  // namespace

bool IsPstFile(std::u16string_view path) {
  return path.size() > 4 && win::AsciiUpper(path.substr(path.size() - 4)) == u".PST";
}

// --- Set-up and routing ----------------------------------------------------------------------

Int64 TFileCopyClass::CentralCopyingRoutine() {
  const TCopierOptions& options = CopyRun->Options;
  Copy.StagedFilePath.clear();
  Copy.DownloadedSourcePath.clear();
  Copy.DestTempCopyPath.clear();
  Copy.TempDestPath.clear();
  UndoJournal_.reset();
  Copy.SourceFile.reset();
  Copy.Destination.reset();
  Copy.SourceStat.reset();
  Copy.VersionsHandled = false;
  Copy.ActualSourceSize = -1;
  SizeAtStart = Copy.SourceSize;
  Copy.ShareSource = options.DenyWritersWhileReading || IsPstFile(Copy.SourcePath);
  Copy.ResultText.clear();
  RangeCopy_ = SourceEndSeen_ = SourceChanged_ = false;
  DestLookDeferred_ = false;

  if (Copy.LeftToRight && RemainingWebSpace != 0) {
    if (Copy.SourceSize > RemainingWebSpace) {
      Copy.ResultText = u"Your WebDAV storage space is full.";
      return kCopyTransferFailed;
    }
    if (Copy.DestExists) RemainingWebSpace += Copy.DestSize - Copy.SourceSize;
  }
  Checkpoint("DCopy01");
  if (options.LogWithTimes && !options.BriefLog && base::RunLogOpen()) {
    base::RunLogLine(TimePrefix() + "-");
  }
  const bool resumeBit = (Request.EntryFlags2 >> 8) & (Copy.LeftToRight ? 0x02 : 0x01);
  Copy.ResumePosition = resumeBit ? Copy.DestSize : (Copy.LeftToRight ? 0 : -1);

  ChooseCopyMode();

  Copy.SourceFile = std::make_unique<tWinFile64>();
  Checkpoint("DCopy02");

  Int64 result = 0;
  if (Request.RenameConflicting && !PartialUpdate.UseDestinationData &&
      !RenameConflictingSource(result)) {
    return result;
  }
  if (SourceSide().ReadsInPlace()) {
    if (MayTakeSourceStatFromList()) {
      TakeSourceStatFromList();
    } else if (!ReadSourceStat(result)) {
      return result;
    }
  }

  Checkpoint("DCopy03");
  Checkpoint("DCopy04");
  if (CopyRun->Packages && CopyRun->Packages->UsesZipPackage(Copy.LeftToRight, Copy.SourceSize))
    return AddToPackage();
  // Zipping comes before encryption, and unzipping after decryption.
  if (Copy.LeftToRight && options.ZipEachFile && !StageZippedSource(result)) return result;
  if (const int method = CipherMethodOfCopy();
      method != 0 && !StageCipheredSource(method, result)) {
    return result;
  }
  if (Copy.SourceIsZipped && !StageUnzippedSource(result)) return result;
  Checkpoint("DCopy04e");
  CopyActivity = caCopying;
  Copy.SourceFile->FileName = MappedSourcePath();
  Checkpoint("DCopy04m");
  if (OnMainThread()) {
    if (options.MoveFilesMode != 0) {
      CopyRun->ShowMoving(Request.FileName);
    } else {
      CopyRun->ShowCopying(Request.FileName, Copy.DisplaySourcePath);
    }
  } else {
    CopyActivity = options.MoveFilesMode != 0 ? caMoving : caCopying;
  }
  Checkpoint("DCopy05");
  // Blocks go from file to file where both sides keep their files in place; otherwise the
  // sides' transfers carry the whole file.
  result = SourceReadLocally() && DestSide().WritesInPlace() ? CopyLocalFile() : CopyThroughSides();
  Checkpoint("DCopyEND");
  // The profile's label is the run thread's own: pool copiers keep to the engine label.
  if (OnMainThread()) CopyRun->Profile.SetCheckpoint("DCopyEND");
  return result;
}

bool TFileCopyClass::SourceReadLocally() const {
  return SourceSide().ReadsInPlace() ||
         (!Copy.StagedFilePath.empty() && Copy.SourcePath == Copy.StagedFilePath);
}

base::tKZFolderTraverse& TFileCopyClass::SourceSide() const {
  return base::SideOrLocal(Request.SourceTraverser);
}

base::tKZFolderTraverse& TFileCopyClass::DestSide() const {
  return base::SideOrLocal(Request.DestTraverser);
}

WideString TFileCopyClass::MappedSourcePath() const {
  // A work file is never mapped: it is not the side's.
  if (!Copy.StagedFilePath.empty() && Copy.SourcePath == Copy.StagedFilePath)
    return Copy.SourcePath;
  WideString mapped;
  CopyRun->Profile.MapPathForReading(Copy.SourcePath, true, mapped, false, !Copy.LeftToRight);
  return mapped;
}

bool TFileCopyClass::ReadSourceStat(Int64& result) {
  Copy.SourceFile->FileName = MappedSourcePath();
  Checkpoint("DCopy02b");
  const bool withSecurity = CopyRun->Profile.CopySecurity();
  for (;;) {
    Copy.SourceFile->LastError = 0;
    auto stat = Copy.SourceFile->GetStat(withSecurity);
    Copy.SourceStat.reset(static_cast<tWinFile64Stat*>(stat.release()));
    const bool read = Copy.SourceFile->LastError == 0;
    if (RetryFailedOperation(Copy.SourceFile.get(), read, Copy.SourceFile->LastError,
                             Copy.ShareSource, "Read error")) {
      break;
    }
  }
  if (Copy.SourceFile->LastError != 0) {
    result = Copy.SourceFile->LastError;
    Copy.ErrorSide = 1;
    return false;
  }
  Copy.SourceTime = Copy.SourceStat->LastWriteTime;
  return true;
}

bool TFileCopyClass::MayTakeSourceStatFromList() const {
  // Security is read by name; an unfinished copy is named after the source's time before
  // the source is open; an auxiliary copy has no entry of its own.
  if (!Request.Entry || Request.AuxiliaryCopy || CopyRun->Options.ResumeTransfers ||
      CopyRun->Profile.CopySecurity()) {
    return false;
  }
  const DWORD listed =
      Copy.LeftToRight ? Request.Entry->LeftAttributes : Request.Entry->RightAttributes;
  return listed != win::INVALID_FILE_ATTRIBUTES;
}

// The attributes as listed; the times follow from the open source.
void TFileCopyClass::TakeSourceStatFromList() {
  Copy.SourceStat = std::make_unique<tWinFile64Stat>();
  Copy.SourceStat->Attributes = std::int32_t(Copy.LeftToRight ? Request.Entry->LeftAttributes
                                                              : Request.Entry->RightAttributes);
  Copy.SourceStat->CreationTime = Copy.SourceStat->LastAccessTime = Copy.SourceStat->LastWriteTime =
      Copy.SourceTime;
}

// --- Local copy set-up -----------------------------------------------------------------------

Int64 TFileCopyClass::CopyLocalFile() {
  Int64 result = 0;
  // The destination's side hands out the file the copy is written to and named by.
  Copy.Destination = DestSide().OpenLocalDestination(Copy.DestPath);
  Checkpoint("DCopy07");
  if (!OpenSource(result)) return result;
  if (PickUpPartialFile(result)) return result;
  Int64 currentSize = 0;
  if (!CheckSourceSize(result, currentSize)) return result;
  if (Copy.ActualSourceSize < 0) Copy.ActualSourceSize = currentSize;

  Checkpoint("DCopy9c");
  Copy.ReadCount = Copy.WrittenCount = Copy.PendingInitialRead = 0;
  if (tSyncResults* results = CopyRun->Results()) {
    RunBytesAtStart = results->BytesCopied();
  }
  Copy.SeekBeforeWrite = false;
  // With partial updating a block is one slice.
  PartialUpdate.StartFile(BufferSize, Copy.DestSize, currentSize);
  AllocateBuffer();
  if (!Copy.AppendToDest) {
    ChooseTempName();
    DestLookDeferred_ = MayTrustListedAbsence();
    // The first block is read before a destination is prepared, so that an unreadable source
    // leaves it as it was. A file the listing found no destination for has nothing to
    // prepare: its content goes to the kernel in whole ranges from the start.
    const bool readFirst = !DestLookDeferred_ || !KernelCopiesRanges();
    // What the file holds, not a whole block: a small file needs no second read.
    const int first = readFirst ? int(std::min(BufferSize, currentSize)) : 0;
    const int got = first == 0 ? 0
                               : ReadBlockWithRetry(*Copy.SourceFile, CopyBuffer.data(), 0, first,
                                                    false, false, Copy.ShareSource);
    if (got == 0 && Copy.SourceFile->LastError != 0) {
      ReportSourceError(result);
      return result;
    }
    Copy.PendingInitialRead = got;
    Checkpoint("DCopy9f");
    if (!DestLookDeferred_) result = HandleDestinationFile(false);
    if (result != 0) {
      LogDetail(
          "Dst handle error: " + std::to_string(win::GetLastError()) + "/" +
          std::to_string(DestFile().LastError) + "/" + std::to_string(result) + " = " +
          win::SystemErrorText(result) + "\r\nFile path    : " +
          base::DisplayPathOfA(Copy.TempDestPath.empty() ? Copy.DestPath : Copy.TempDestPath));
      Copy.SourceFile->Close();
      return result;
    }
  }
  Checkpoint("DCop10b");
  if (!CreateDestination(result)) return result;
  return CopyBlocks(currentSize);
}

bool TFileCopyClass::OpenSource(Int64& result) {
  for (;;) {
    Checkpoint("DCopy070");
    const bool opened = Copy.SourceFile->OpenRead(Copy.ShareSource);
    Checkpoint("DCopy071");
    if (RetryFailedOperation(Copy.SourceFile.get(), opened, Copy.SourceFile->LastError,
                             Copy.ShareSource, "Read error")) {
      if (opened) return true;
      break;
    }
  }
  Checkpoint("DCopy07a");
  const Int64 error = Copy.SourceFile->LastError;
  const bool sourceExists = base::WideFileExists(Copy.SourceFile->FileName);
  if (!sourceExists && Request.AuxiliaryCopy) {
    result = 0;
    return false;
  }
  result = !sourceExists ? 2 : (error == 9 ? kCopyOpenFailed9 : error);
  LogDetail("\r\nFile path    : " + base::DisplayPathOfA(Copy.DisplaySourcePath) +
            "\r\nOpening error: " + std::to_string(result) + " = " + win::SystemErrorText(result));
  Copy.ErrorSide = 1;
  return false;
}

// An unfinished copy of this source version is moved into place when complete,
// else appended to from its verified end.
bool TFileCopyClass::PickUpPartialFile(Int64& result) {
  Checkpoint("DCopy07b");
  if (!CopyRun->Options.ResumeTransfers || Request.AuxiliaryCopy) return false;
  if (PartialUpdate.Enabled || PartialUpdate.UseDestinationData) return false;
  Copy.TempDestPath = base::PartialFileName(Copy.DestPath, Copy.SourceTime, Copy.SourceSize);
  Copy.Destination->TakeClosedFile(Copy.TempDestPath);
  Int64 partialSize = DestFile().Size();
  if (partialSize == Copy.SourceSize && partialSize >= 0) {
    if (FinishTempFile()) {
      SetDestTimes(false);
      Copy.ActualSourceSize = Copy.SourceSize;
      result = 0;
      return true;
    }
    partialSize = 0;
  }
  Copy.AppendToDest = partialSize > 0 && partialSize < Copy.SourceSize;
  return false;
}

bool TFileCopyClass::CheckSourceSize(Int64& result, Int64& currentSize) {
  Checkpoint("DCopy08");
  // The open file's times and its size come from one look at it.
  Int64 sizeSeen = -1;
  if (!Copy.SourceStat || Copy.SourceFile->FilePos != 0 ||
      !Copy.SourceFile->ReadTimesAndSize(*Copy.SourceStat, sizeSeen)) {
    GetSourceTimes(*Copy.SourceFile);
    sizeSeen = -1;
  }
  // The time of the content this copy reads.
  if (Copy.SourceStat) Copy.SourceTime = Copy.SourceStat->LastWriteTime;
  Checkpoint("DCopy09");
  for (;;) {
    currentSize = sizeSeen >= 0 ? std::exchange(sizeSeen, -1) : Copy.SourceFile->Size();
    if (currentSize == -2) {
      Copy.ResultText = u"Error: this is a folder.";
      result = kCopyTransferFailed;
      return false;
    }
    if (currentSize >= 0) break;
    if (RetryFailedOperation(Copy.SourceFile.get(), false, 0, Copy.ShareSource, "Read error")) {
      result = Copy.LastOperationError;
      Copy.ErrorSide = 1;
      return false;
    }
  }
  if (Copy.SourceSize == -1) Copy.SourceSize = currentSize;
  if (currentSize != Copy.SourceSize && !Request.AuxiliaryCopy) {
    tWinFile64 byName;
    byName.FileName = Copy.SourceFile->FileName;
    if (byName.Size() != currentSize) {
      LogDetail("File system reports inconsistent file sizes for " +
                base::DisplayPathOfA(Copy.DisplaySourcePath) +
                ".\r\nFile may be changing, skipping this file for now.");
      Copy.SourceFile->Close();
      Copy.ErrorSide = 1;
      SourceChanged_ = true;
      result = kSourceChanging;
      return false;
    }
    LogDetail("File size of " + base::DisplayPathOfA(Copy.DisplaySourcePath) +
              " has changed since building the file list. Current size is: " +
              std::to_string(currentSize) + " (this is not an error).");
  }
  return true;
}

// A new copy is written beside the destination and renamed over it when done;
// CreateOrAppendDest moves on to a further name while one is taken.
void TFileCopyClass::ChooseTempName() {
  // An update in place writes the destination itself.
  if (!Copy.TempDestPath.empty() || Copy.DestPath.empty() || UndoJournal_) return;
  Copy.TempDestPath = Copy.DestPath + WideString(base::kPartialSuffix);
}

bool TFileCopyClass::CreateDestination(Int64& result) {
  if (CreateOrAppendDest()) return true;
  if (DestFile().LastError == kWriteProtected) {
    CopyRun->Profile.Host.BeforeQuestion();
    while (!CopyRun->Options.NoQuestions &&
           AskUser(u"The media is write-protected. Please remove write-protection. Try again?",
                   true, true, 120)) {
      if (CreateOrAppendDest()) return true;
      if (DestFile().LastError != kWriteProtected) break;
    }
    if (DestFile().LastError == kWriteProtected) {
      Copy.SourceFile->Close();
      result = DestFile().LastError;
      LogDetail("Write protection error, file " + base::DisplayPathOfA(Copy.DestPath) +
                "\r\n  -  Last message: " + win::SystemErrorText(result));
      return false;
    }
  }
  const bool folderExisted = base::WideDirectoryExists(Request.DestFolder);
  const bool folderMade = MakeDestinationFolder();
  if (folderMade && !folderExisted && CreateOrAppendDest()) return true;
  result = GiveUpOnCreation(folderMade);
  return false;
}

// A local folder is made through the run, which keeps the folders it made; another side's
// through the copier's own traverser: a pool copier talks to a server over a connection of its
// own.
bool TFileCopyClass::MakeFolderOnDestinationSide() {
  if (DestSide().FoldersAreLocalPaths()) return CopyRun->MakeSurePathExists(Request.DestFolder);
  int made = 0;
  if (Request.DestTraverser->CreateFolder(Request.DestFolder, made, false, false)) return true;
  win::SetLastError(Request.DestTraverser->ErrorCode != 0 ? DWORD(Request.DestTraverser->ErrorCode)
                                                          : DWORD(3));
  return false;
}

bool TFileCopyClass::MakeDestinationFolder() {
  for (;;) {
    if (MakeFolderOnDestinationSide()) return true;
    const DWORD error = win::GetLastError();
    std::int32_t choice = 3;
    if (!CopyRun->Options.WarningsOff && !CopyRun->Profile.IsUnattended() && error != 5) {
      choice =
          AskChoice(Request.DestFolder + u"\r\n" + win::AnsiToWide(win::SystemErrorText(error)) +
                        u" " + win::AnsiToWide(kFolderCreationError),
                    3);
    }
    if (choice == 2) {
      ShowWarning(u"Please insert the new disk/volume now.");
      CopyRun->NewDiskRequested = true;
    }
    if (choice != 1 && choice != 2) {
      win::SetLastError(error);
      return false;
    }
  }
}

Int64 TFileCopyClass::GiveUpOnCreation(bool folderMade) {
  const Int64 result = folderMade ? DestFile().LastError : Int64(win::GetLastError());
  Copy.SourceFile->Close();
  if (!folderMade) {
    LogDetail(AnsiString(kFolderCreationError) +
              "\r\nCreation error: " + base::DisplayPathOfA(Request.DestFolder) +
              "\r\n  -  Last message: " + win::SystemErrorText(result));
    Copy.PackageTransferError = win::AnsiToWide(kFolderCreationError);
  }
  LogDetail("Creation error: " + base::DisplayPathOfA(Copy.DestPath) + " (" +
            win::SystemErrorText(result) + ")");
  const std::int32_t failures = ++CopyRun->WriteFailureCount;
  if (CopyRun->Options.NoQuestions && failures > CopyRun->Profile.Host.ItemLimit()) {
    CopyRun->Profile.RunFailed = true;
    CopyRun->RequestCancel();
  }
  Copy.ErrorSide = 2;
  return result;
}

// --- Block copy loop ---------------------------------------------------------------------------

Int64 TFileCopyClass::CopyBlocks(Int64 currentSize) {
  Int64 position = 0;
  Int64 result = 0;
  Checkpoint("DCop10d");
  if (Copy.AppendToDest) {
    position = currentSize;
    if (!FindResumePoint(*Copy.SourceFile, DestFile(), position, CopyBuffer.data(), BufferSize)) {
      result = DestFile().LastError != 0 ? DestFile().LastError : Copy.SourceFile->LastError;
      if (result == 0) result = kCopyNoCode;
      LogDetail("Appending error: " + base::DisplayPathOfA(DestFile().FileName) +
                "\r\n  -  Last message: " + win::SystemErrorText(result));
      Copy.SourceFile->Close();
      DestFile().Close();
      return result;
    }
    Copy.ResumeStart = position;
    LogDetail("Appending from " + base::SizeToShortText(" ", position) + ": " +
              base::DisplayPathOfA(DestFile().FileName));
  }
  if (OnMainThread()) {
    const bool showBar =
        CopyRun->ObeySpeedLimit() ? currentSize >= 32769 : BufferSize < currentSize;
    CopyRun->StartFileProgress(showBar, currentSize, position);
  }
  // Whole ranges go to the kernel once the first block, if read, is written.
  RangeCopy_ = KernelCopiesRanges();
  TotalBytes = currentSize;
  Checkpoint("DCopy11");
  while (Copy.PendingInitialRead > 0 || position < currentSize) {
    if (OnMainThread()) ui::ProcessMessagesIfMainThread();
    Copy.ReadCount = 0;
    if (CopyRun->Profile.CheckCancel(true)) return FinishWithCancel();
    BytesDone = position;
    if (OnMainThread()) CopyRun->ShowFileBytes(position, currentSize);
    UpdateProgressTotals(position, currentSize, 0);

    bool written = false;
    if (Copy.PendingInitialRead > 0) {
      Copy.ReadCount = Copy.PendingInitialRead;
      Copy.PendingInitialRead = 0;
      written = WriteChangedBlock(position);
    } else if (RangeCopy_) {
      written = CopyLastRangeOrChunk(position, currentSize);
      if (!RangeCopy_) continue;  // the block path takes the same range again
    } else {
      const Int64 count = std::min(BufferSize, currentSize - position);
      Copy.ReadCount = ReadBlockWithRetry(*Copy.SourceFile, CopyBuffer.data(), position, int(count),
                                          false, false, Copy.ShareSource);
      if (Copy.ReadCount == 0 && Copy.SourceFile->LastError != 0) {
        ReportReadError(result);
        return result;
      }
      if (Copy.ReadCount == 0) break;
      written = WriteChangedBlock(position);
    }
    if (!written) {
      if (!RecoverFromWriteError(position, result)) return result;
      continue;
    }
    CopyRun->WriteFailureCount = 0;
    position += Copy.ReadCount;
    if (Copy.ReadCount == 0) break;
  }
  return CompleteCopy(currentSize, position);
}

bool TFileCopyClass::KernelCopiesRanges() const {
  // Partial updating compares every block; a speed limit paces them.
  return !PartialUpdate.Enabled && !CopyRun->ObeySpeedLimit() && !RangesRefusedBetween();
}

bool TFileCopyClass::RangesRefusedBetween() const {
  // A mount point is a folder: files of the same two folders lie on the same file systems.
  return !RangesRefusedDest_.empty() && RangesRefusedDest_ == Request.DestFolder &&
         RangesRefusedSource_ == base::WideExtractFileDir(Copy.SourceFile->FileName);
}

bool TFileCopyClass::WriteBlock(Int64 position, Int64 count, size_t offset) {
  if (Copy.SeekBeforeWrite || DestFile().FilePos != position) {
    if (!DestFile().Seek(position)) {
      Copy.WrittenCount = 0;
      return false;
    }
    Copy.SeekBeforeWrite = false;
  }
  const int written = DestFile().Write(CopyBuffer.data() + offset, int(count));
  Copy.WrittenCount = std::max(written, 0);
  return Copy.WrittenCount == count;
}

bool TFileCopyClass::CopyLastRangeOrChunk(Int64 position, Int64 currentSize) {
  const Int64 remaining = currentSize - position;
  // An unnamed copy asks for one byte more than the source should hold: a source that grew
  // gives it (and the copy is dropped), and one that did not has shown where it ends.
  const bool probeEnd = DestUnnamed() && remaining <= kRangeChunk;
  SourceEndSeen_ = false;
  if (!CopyRange(position, probeEnd ? remaining + 1 : std::min(kRangeChunk, remaining)))
    return false;
  SourceEndSeen_ = probeEnd && Copy.ReadCount == remaining;
  return true;
}

bool TFileCopyClass::CopyRange(Int64 position, Int64 count) {
  if (Copy.SourceFile->FilePos != position || DestFile().FilePos != position) {
    if (!Copy.SourceFile->Seek(position) || !DestFile().Seek(position)) {
      RangeCopy_ = false;
      return false;
    }
  }
  const int copied = Copy.SourceFile->CopyTo(DestFile(), int(count));
  if (copied < 0) {
    // Unsupported, or a failure whose side the block path tells apart: copy
    // this range again with reads and writes. A failed call moved no position.
    RangeCopy_ = false;
    if (Copy.SourceFile->LastError == win::ERROR_NOT_SUPPORTED) {
      RangesRefusedSource_ = base::WideExtractFileDir(Copy.SourceFile->FileName);
      RangesRefusedDest_ = Request.DestFolder;
    }
    Copy.SourceFile->LastError = 0;
    return false;
  }
  Copy.ReadCount = Copy.WrittenCount = copied;
  return true;
}

bool TFileCopyClass::RecoverFromWriteError(Int64& position, Int64& result) {
  const TCopierOptions& options = CopyRun->Options;
  Checkpoint("DCopy17");
  TDateTime writeErrorTime = Now();
  // A retry reopens the copy by its name: an unnamed copy takes its temporary name first, and
  // one that cannot is given up. An update in place is rolled back at once instead.
  const Int64 writeError =
      DestFile().LastError != 0 ? DestFile().LastError : Int64(win::GetLastError());
  const bool resumable = (!DestUnnamed() || NameUnnamedUnderTempName()) && !UndoJournal_;
  DestFile().LastError = writeError;
  for (;;) {
    result = DestFile().LastError != 0 ? DestFile().LastError : Int64(win::GetLastError());
    LogDetail(TimePrefix() + "error writing to " + base::DisplayPathOfA(DestFile().FileName) +
              "\r\n" + win::SystemErrorText(result));
    if (OnMainThread()) CopyRun->Profile.Host.BeforeQuestion();
    DestFile().Close();
    std::int32_t choice = 3;
    if (resumable && options.RetryOnErrors && !IsPermanentError(&DestFile(), result) &&
        (Now() - writeErrorTime) * kMinutesPerDay <= options.RetryMinutes) {
      choice = 1;
      AnnounceRetry(result);
      if (!WaitBeforeRetry()) choice = 0;
    }
    if (resumable && choice == 3 && !CopyRun->Profile.IsUnattended() &&
        !CopyRun->Profile.CheckCancel(true) && !options.WarningsOff && !options.NoQuestions) {
      choice = AskChoice(Copy.DestPath + u"\r\n" + win::AnsiToWide(win::SystemErrorText(result)) +
                             u" Error writing to the destination volume.",
                         3);
    }
    const bool questionCancelled = choice == 0;
    if (choice == 2) {
      DestFile().Delete();
      ShowWarning(u"Please insert the new disk/volume now.");
      CopyRun->NewDiskRequested = true;
      CopyRun->MakeSurePathExists(Request.DestFolder);
      Copy.AppendToDest = false;
      PartialUpdate.UseDestinationData = PartialUpdate.Enabled = false;
      position = 0;
      Copy.ReadCount = Copy.WrittenCount = Copy.PendingInitialRead = 0;
      if (CreateOrAppendDest() && Copy.SourceFile->Seek(0)) {
        AnnounceCopying();
        return true;
      }
      continue;
    }
    if (choice == 1) {
      if (DestFile().OpenReadWrite()) {
        CopyActivity = caFindingResumePoint;
        if (OnMainThread()) CopyRun->ShowStatus(u"Finding Resume Point");
        if (FindResumePoint(*Copy.SourceFile, DestFile(), position, CopyBuffer.data(),
                            BufferSize)) {
          Copy.ReadCount = Copy.WrittenCount = 0;
          PartialUpdate.SliceIndex = std::int32_t(position / kSliceSize);
          LogDetail("Resuming at  " + base::SizeToText(false, 0, position));
          AnnounceCopying();
          return true;
        }
        continue;
      }
      if (DestFile().LastError != 2 || !base::WideDirectoryExists(Request.DestFolder)) continue;
    }
    // Giving up.
    if (result == 0) result = DestFile().LastError != 0 ? DestFile().LastError : kWriteFailedNoCode;
    Copy.SourceFile->Close();
    HandleIncompleteFile();
    if (OnMainThread()) CopyRun->AdviseOnNetworkError(result);
    LogDetail("error writing to " + base::DisplayPathOfA(Copy.DestPath) + "\r\n" +
              win::SystemErrorText(result) + " - skipping this file\r\n");
    const std::int32_t failures = ++CopyRun->WriteFailureCount;
    const bool tooMany = options.NoQuestions && failures > CopyRun->Profile.Host.ItemLimit();
    if (questionCancelled || tooMany) {
      if (questionCancelled) {
        CopyRun->Profile.Cancelled = -1;
      } else {
        CopyRun->Profile.RunFailed = true;
      }
      CopyRun->RequestCancel();
      Copy.PackageTransferError = u"ABORTED DUE TO WRITING PROBLEMS (disk full?)";
    } else {
      Copy.PackageTransferError = u"writing problems (full?)";
    }
    return false;
  }
}

Int64 TFileCopyClass::CompleteCopy(Int64 currentSize, Int64 position) {
  Checkpoint("DCopy20");
  // A source that shrank or grew while it was read is not a copy of anything.
  // A source whose last range ended where it was to end needs no second look.
  Int64 sizeNow = position;
  if (!SourceEndSeen_ &&
      !(Copy.SourceFile->IsOpen() && win::GetFileSizeEx(Copy.SourceFile->Handle, sizeNow)))
    sizeNow = -1;
  if (position != currentSize || sizeNow != currentSize) {
    LogDetail("File system reports inconsistent file sizes for " +
              base::DisplayPathOfA(Copy.DisplaySourcePath) +
              ".\r\nFile may be changing, skipping this file for now.");
    Copy.SourceFile->Close();
    Copy.Destination->Discard();
    Copy.TempDestPath.clear();
    Copy.ErrorSide = 1;
    SourceChanged_ = true;
    return kSourceChanging;
  }
  if (Copy.ResumeStart > 0 || PartialUpdate.UseDestinationData) {
    // An update in place keeps the end it cuts off, as it keeps the slices it overwrites.
    const bool endKept = !UndoJournal_ || currentSize >= Copy.DestSize ||
                         SaveOldBytes(currentSize, Copy.DestSize - currentSize);
    if (!endKept || !DestFile().Seek(currentSize) || !DestFile().Truncate()) {
      LogDetail("Error: cannot set file site at " + std::to_string(currentSize));
      const Int64 result = DestFile().LastError != 0 ? DestFile().LastError : kCopyNoCode;
      HandleIncompleteFile();
      return result;
    }
  }
  GiveDestSourcePermissions();
  if (!SetDestTimes(true)) {
    const Int64 result = DestFile().LastError != 0 ? DestFile().LastError : kCopyNoCode;
    HandleIncompleteFile();
    return result;
  }
  const bool finished = FinishTempFile();
  if (CopyRun->ObeySpeedLimit()) UpdateProgressTotals(currentSize, currentSize, 0);
  BytesDone = currentSize;
  if (finished) return 0;
  return DestFile().LastError != 0 ? DestFile().LastError : kCopyNoCode;
}

Int64 TFileCopyClass::FinishWithCancel() {
  AnsiString line = "User abort during file " + base::DisplayPathOfA(Copy.DestPath);
  if (win::GetLastError() != 0)
    line += "  -  Last message: " + win::SystemErrorText(win::GetLastError());
  LogDetail(line);
  Copy.SourceFile->Close();
  HandleIncompleteFile();
  return kCopyCancelled;
}

}  // namespace engine
