// The copier's destination steps: the destination preparation keeps the old
// file's version or picks a numbered name, then the destination is created
// under its temporary name (or, where no file was listed, without a name),
// flushed when asked, given the source's times, and put in place in one step.
#include <utility>

#include "base/LocalDestination.h"
#include "base/RemoteUrls.h"
#include "base/ThreadRunLog.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "engine/DestinationFiles.h"
#include "engine/FileCopyClass.h"
#include "platform/win/Errors.h"
#include "platform/win/FileAttributes.h"
#include "platform/win/FileHandles.h"
#include "platform/win/FileOperations.h"
#include "platform/win/Text.h"

namespace engine {

namespace win = platform::win;

namespace {

// The name of an unfinished copy kept for resuming, as opposed to the
// copier's other work files.
bool IsUnfinishedCopyName(const WideString& path) {
  return path.find(u".incomplete") != WideString::npos;
}

}  // namespace

TDestinationOptions TFileCopyClass::DestinationOptions() const {
  TDestinationOptions options;
  static_cast<TDestinationSettings&>(options) = CopyRun->Options;
  options.MoveFilesMode = CopyRun->Options.MoveFilesMode;
  options.Unattended = CopyRun->Profile.Unattended;
  if (const TFileRemoval* removal = CopyRun->Removal()) {
    const TRemovalOptions& settings = removal->Options();
    options.KeepMultipleVersions = settings.KeepMultipleVersions;
    options.MaxNumberedNames = settings.MaxNumberedNames;
    options.VersionsOnRightOnly = settings.VersionsOnRightOnly;
    options.OldVersionsToRecycleBin = settings.OldVersionsToRecycleBin;
  }
  return options;
}

Int64 TFileCopyClass::HandleDestinationFile(bool /*deleteFirst*/) {
  TDestinationState state;
  state.SourcePath = Copy.SourcePath;
  state.DestPath = Copy.DestPath;
  state.SourceBase = Request.SourceBase;
  state.DestBase = Request.DestBase;
  state.DestExists = Copy.DestExists;
  state.DestTime = Request.DestTime;
  state.LeftToRight = Copy.LeftToRight;
  state.DestWrittenInPlace = DestSide().WritesInPlace();
  state.VersionsHandled = Copy.VersionsHandled;
  state.AuxiliaryCopy = Request.AuxiliaryCopy;
  state.ZipFileMode = Copy.ZipFileMode;
  state.ClearReadOnly = Request.ClearReadOnly;
  state.DestRenamedCounter = Request.DestRenamedCounter;
  state.DestFoldersCreatedCounter = Request.DestFoldersCreatedCounter;
  TDestinationHooks hooks;
  hooks.AskOverwrite = [this](const TDestinationState&) { return AskOverwrite(kReadOnlyQuestion); };
  TDestinationFiles preparation(DestinationOptions(), std::move(hooks), CopyRun->Removal());
  std::unique_ptr<base::tKZFile> existing;
  // Never deleted first: the copy or the move replaces the destination in one
  // step, so a failure on the way leaves the old file.
  const Int64 result = preparation.HandleDestinationFile(state, existing, false, false);
  const WideString plannedPath = Copy.DestPath;
  Copy.DestPath = state.DestPath;
  Copy.DestExists = state.DestExists;
  Copy.VersionsHandled = state.VersionsHandled;
  if (state.ErrorSide != 0) Copy.ErrorSide = BYTE(state.ErrorSide);
  // A numbered name moves the temporary name along with it.
  if (Copy.DestPath != plannedPath && Copy.TempDestPath == plannedPath + WideString(base::kPartialSuffix)) {
    Copy.TempDestPath.clear();
    ChooseTempName();
  }
  if (Copy.Destination) Copy.Destination->SetFinalPath(Copy.DestPath);
  return result;
}

bool TFileCopyClass::CreateOrAppendDest() {
  Copy.DestTouched = true;
  base::tLocalDestination& destination = *Copy.Destination;
  if (Copy.TempDestPath.empty()) {
    return Copy.AppendToDest || UndoJournal_ ? destination.OpenAt(Copy.DestPath)
                                             : destination.CreateAt(Copy.DestPath);
  }
  // The copy of the destination keeps its unchanged slices; an unfinished copy
  // is continued, or started again under its own name.
  if (Copy.AppendToDest || PartialUpdate.UseDestinationData)
    return destination.OpenAt(Copy.TempDestPath);
  if (IsUnfinishedCopyName(Copy.TempDestPath)) return destination.CreateAt(Copy.TempDestPath);
  if (MayWriteUnnamed()) {
    if (destination.CreateUnnamedIn(Request.DestFolder, Copy.TempDestPath)) return true;
    if (destination.File().LastError != win::ERROR_NOT_SUPPORTED) return false;
    UnnamedUnsupported_ = true;
  }
  // Another file may carry the temporary name (a leftover, or the user's own):
  // it is never emptied, the copy takes the next free name.
  if (!destination.CreateUnderFreeName(Copy.TempDestPath)) return false;
  Copy.TempDestPath = destination.PartialPath();
  return true;
}

bool TFileCopyClass::MayWriteUnnamed() const {
  // A copy the run may resume later must outlive it under its name; attributes are set by
  // name before the copy takes its place.
  return DestLookDeferred_ && !UnnamedUnsupported_ && !CopyRun->Options.ResumeTransfers &&
         AttributesSetByName() == 0;
}

bool TFileCopyClass::DestUnnamed() const {
  return Copy.Destination && Copy.Destination->Unnamed();
}

bool TFileCopyClass::NameUnnamedUnderTempName() {
  if (!Copy.Destination->NameUnderFreeName()) return false;
  Copy.TempDestPath = Copy.Destination->PartialPath();
  return true;
}

base::tWinFile64& TFileCopyClass::DestFile() {
  return Copy.Destination->File();
}

bool TFileCopyClass::FinishTempFile() {
  const TCopierOptions& options = CopyRun->Options;
  if (UndoJournal_ && !FinishInPlaceUpdate()) return false;
  base::tLocalDestination& destination = *Copy.Destination;
  base::TLocalCommit how;
  // A moved file's source goes away next: its copy must be on the disk first.
  how.Flush = options.FlushAfterCopy || options.MoveFilesMode != 0;
  // A file that came under the name after the listing gets what any existing destination
  // gets (its version kept, its protection asked about) before the copy replaces it.
  how.ReplaceExisting = !DestLookDeferred_;
  how.OnNameTaken = [this] { return DWORD(HandleDestinationFile(false)); };
  const base::TCommitStep step = destination.Commit(how);
  if (step != base::TCommitStep::kFlush && step != base::TCommitStep::kName) {
    DestLookDeferred_ = false;
    Copy.WrittenDestPath = Copy.DestPath;
  }
  if (step != base::TCommitStep::kDone) {
    // An unnamed copy may have taken a temporary name on the way.
    if (!destination.PartialPath().empty()) Copy.TempDestPath = destination.PartialPath();
    return false;
  }
  if (!Copy.TempDestPath.empty() && Copy.DestTempCopyPath == Copy.TempDestPath)
    Copy.DestTempCopyPath.clear();
  Copy.TempDestPath.clear();
  return true;
}

bool TFileCopyClass::MayTrustListedAbsence() const {
  // Numbered names and ZIP files look for their names themselves.
  return !Copy.DestExists && !Request.AuxiliaryCopy && DestSide().WritesInPlace() &&
         !Copy.ZipFileMode && CopyRun->Options.MoveFilesMode != 3 && !Copy.TempDestPath.empty();
}

void TFileCopyClass::GiveDestSourcePermissions() {
  // Failing leaves the copy open to its owner only, which is safe: the copy goes on.
  if (!Copy.SourceFile->GivePermissionsTo(DestFile())) {
    LogDetail("Unable to set permissions for " + base::DisplayPathOfA(Copy.DestPath) + ": " +
              win::SystemErrorText(win::GetLastError()));
  }
}

bool TFileCopyClass::SetDestTimes(bool all) {
  if (!Copy.SourceStat) return true;
  const bool wasOpen = DestFile().IsOpen();
  if (!wasOpen && !DestFile().OpenReadWrite()) return false;
  const bool timed = DestFile().WriteTimes(*Copy.SourceStat);
  if (!wasOpen) DestFile().Close();
  if (!timed) return false;
  if (!all) return true;
  const DWORD attributes = AttributesSetByName();
  if (attributes == 0) return true;
  tWinFile64Stat wanted = *Copy.SourceStat;
  wanted.Attributes = std::int32_t(attributes);
  return DestFile().SetAttributes(wanted);
}

DWORD TFileCopyClass::AttributesSetByName() const {
  if (!Copy.SourceStat || Copy.SourceStat->Attributes == tWinFile64Stat::kUnknownAttributes)
    return 0;
  DWORD attributes = DWORD(Copy.SourceStat->Attributes);
  if (Request.ClearReadOnly) attributes &= ~win::FILE_ATTRIBUTE_READONLY;
  return (attributes & (win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_HIDDEN |
                        win::FILE_ATTRIBUTE_SYSTEM)) != 0
             ? attributes
             : 0;
}

void TFileCopyClass::HandleIncompleteFile() {
  if (Copy.Destination) DestFile().Close();
  if (UndoJournal_) return RollBackInPlaceUpdate();
  // An unnamed copy is gone with its handle; its temporary name was never its own.
  if (DestUnnamed()) {
    Copy.Destination->Discard();
    Copy.TempDestPath.clear();
  }
  if (Copy.TempDestPath.empty()) return;
  if (CopyRun->Options.ResumeTransfers && IsUnfinishedCopyName(Copy.TempDestPath)) {
    if (base::RunLogOpen()) {
      base::RunLogLine("Stopped transfer at " + base::DisplayPathOfA(Copy.TempDestPath));
    }
    return;
  }
  base::WideDeleteFile(Copy.TempDestPath);
  Copy.TempDestPath.clear();
}

void TFileCopyClass::CleanUp() {
  // The source was only read: nothing its closing could report concerns the copy. A work
  // file read as the source is deleted next, which would wait for a later close to happen.
  if (Copy.SourceFile) {
    if (Copy.SourcePath == Copy.StagedFilePath) {
      Copy.SourceFile->Close();
    } else {
      Copy.SourceFile->CloseSoon();
    }
  }
  HandleIncompleteFile();
  for (WideString* work :
       {&Copy.StagedFilePath, &Copy.DownloadedSourcePath, &Copy.DestTempCopyPath}) {
    if (!work->empty()) base::WideDeleteFile(*work);
    work->clear();
  }
}

void TFileCopyClass::GetSourceTimes(tKZFile& file) {
  if (Copy.SourceStat) file.ReadTimes(*Copy.SourceStat);
}

void TFileCopyClass::ReportReadError(Int64& result) {
  result =
      Copy.SourceFile->LastError != 0 ? Copy.SourceFile->LastError : Int64(win::GetLastError());
  if (result == 0) result = kCopyNoCode;
  Copy.ErrorSide = 1;
  if (base::RunLogOpen() && !CopyRun->Options.BriefLog) {
    base::RunLogLine("Read error: " + base::DisplayPathOfA(Copy.SourceFile->FileName) + " (" +
                     win::SystemErrorText(DWORD(result)) + ")");
  }
  Copy.SourceFile->Close();
  if (tSyncResults* results = CopyRun->Results()) {
    tSyncResults::EnterChanging(results);
    ++results->SourceReadFailures;
    tSyncResults::LeaveChanging(results);
  }
  HandleIncompleteFile();
}

void TFileCopyClass::ReportSourceError(Int64& result) {
  ReportReadError(result);
}

void TFileCopyClass::RefreshDestExists() {
  if (Copy.DestExistsChecked || !CopyRun->Options.RecheckDestExists) return;
  Copy.DestExists = base::WideFileExists(Copy.DestPath);
  Copy.DestExistsChecked = true;
}

}  // namespace engine
