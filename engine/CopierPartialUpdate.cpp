// Partial updating in the copier: the choice of the copy mode, the
// destination's slice checksums from the database, where the changed slices
// go (a clone of the destination, or the destination itself behind an undo
// journal), and the pages of a changed slice that differ from the old ones,
// the only ones written.
#include <algorithm>
#include <cstring>

#include "base/FileCopy.h"
#include "base/FileTimeCompare.h"
#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/SyncFileHelpers.h"
#include "base/ThreadRunLog.h"
#include "base/UndoJournal.h"
#include "base/WideFiles.h"
#include "engine/FileCopyClass.h"
#include "platform/win/Errors.h"
#include "platform/win/FileOperations.h"
#include "platform/win/Text.h"
#include "scan/SyncDatabase.h"

namespace engine {

namespace win = platform::win;

namespace {

constexpr const char16_t* kTempCopySuffix = u".$vrldpartial$";
// Names tried for the copy of the destination: ".$vrldpartial$", "...$$", ...
constexpr int kTempCopyNames = 16;
// Changed slices are compared with the old ones page by page.
constexpr Int64 kPageSize = 4096;

}  // namespace

void TFileCopyClass::ChooseCopyMode() {
  const TCopierOptions& options = CopyRun->Options;
  TCopyModeInputs inputs;
  static_cast<TCopyModeSettings&>(inputs) = options;
  inputs.HasDatabase = CopyRun->Profile.Database != nullptr;
  inputs.AuxiliaryCopy = AuxiliaryCopy;
  inputs.LeftToRight = LeftToRight;
  inputs.SourceSize = SourceSize;
  inputs.DestExists = DestExists;
  inputs.DestSize = DestSize;
  inputs.SourceIsRemote = SourceIsRemote;
  inputs.DestIsRemote = DestIsRemote;
  inputs.TempCopyOfDestExists = false;
  std::string checksums;
  // The database is asked only where its answer can matter.
  if (options.PartialFileUpdating && !options.RemoteChecksums && inputs.HasDatabase && DestExists &&
      DestSize >= MinPartialUpdateSize && !AuxiliaryCopy) {
    inputs.Database = LookUpDestinationChecksums(checksums);
  }
  const TCopyModeChoice choice = engine::ChooseCopyMode(inputs);
  StartPartialUpdating(choice, std::move(checksums));
  AppendToDest = choice.Append;
  if (choice.AppendRuledOut) {
    LogDetail("Appending/Resuming not used for " + base::DisplayPathOfA(SourcePath) +
              " due to incompatibility with other settings.");
  }
}

void TFileCopyClass::StartPartialUpdating(const TCopyModeChoice& choice, std::string checksums) {
  const TCopierOptions& options = CopyRun->Options;
  PartialUpdate.Init(CopyRun->Results());
  PartialUpdate.Reset(LeftToRight);
  PartialUpdate.DetailedLog = DetailedLog();
  PartialUpdate.Enabled = choice.PartialEnabled;
  PartialUpdate.UseDestinationData = choice.UseDestinationData;
  PartialUpdateReason = choice.Reason;
  if (PartialUpdate.UseDestinationData && options.RemoteChecksums) {
    // Only a copy to the right asks: the instance stands beside the right-side files.
    checksums = DestExists && LeftToRight ? RemoteOrOwnChecksums() : std::string();
    if (checksums.empty()) {
      PartialUpdate.UseDestinationData = false;
      PartialUpdateReason = "(remote MD5 checksums not found)";
    }
  }
  if (PartialUpdate.UseDestinationData) {
    PartialUpdate.DestinationChecksums = std::move(checksums);
    if (!PrepareDestinationForSlices()) {
      PartialUpdate.UseDestinationData = false;
      PartialUpdate.DestinationChecksums.clear();
    }
  }
  if (options.PartialFileUpdating && !PartialUpdate.UseDestinationData &&
      !PartialUpdateReason.empty()) {
    LogDetail(TimePrefix() + "Not using partial file updating for " +
              base::DisplayPathOfA(CopyFileName) + " " + PartialUpdateReason);
  }
}

TDatabaseChecksums TFileCopyClass::LookUpDestinationChecksums(std::string& checksums) {
  scan::tSyncDatabase& database = *CopyRun->Profile.Database;
  scan::DatabaseLock lock(database);
  DatabaseKey = base::NormalizePath(RelFolder + u"\\" + CopyFileName, u'\\');
  scan::TSyncDatabaseRecord record;
  if (database.FindRecord(DatabaseKey, record) < 1) return TDatabaseChecksums::RecordNotFound;
  if (record.ID() < 1) return TDatabaseChecksums::FileIdZero;
  if (record.PartCount() < 1) return TDatabaseChecksums::NoChecksums;
  const auto slot = record.Entry(LeftToRight ? database.RightVolIdx : database.LeftVolIdx);
  if (slot.FileSize != DestSize || base::CompareFileTimes(slot.FileTime, DestTime, true) != 0) {
    return TDatabaseChecksums::DoesNotMatch;
  }
  checksums = database.ReadBinaryData(record.ID(), kSliceChecksumKind);
  if (Int64(checksums.size()) != Int64(base::SliceCount(DestSize)) * kSliceDigestSize) {
    checksums.clear();
    return TDatabaseChecksums::WrongLength;
  }
  return TDatabaseChecksums::Usable;
}

// The changed slices go where an interrupted update never leaves a destination that is
// partly old and partly new: into a clone of it that shares its data blocks (nothing is
// written but the slices) and is renamed over it once complete, or, where the file system
// shares no blocks or the profile asks for no copy, into the destination itself behind an
// undo journal of the bytes they overwrite.
bool TFileCopyClass::PrepareDestinationForSlices() {
  // The checksums describe the listed destination; one changed since must not
  // be taken for it.
  base::TSearchRecW found;
  const bool listed = base::WideFindFirst(DestPath, base::faAnyFile, found) == 0;
  base::WideFindClose(found);
  if (!listed || found.Size != DestSize ||
      base::CompareFileTimes(found.FindData.ftLastWriteTime, DestTime, true) != 0) {
    PartialUpdateReason = "(dest file does not match database)";
    return false;
  }
  if (!CopyRun->Options.NoDestTempCopy) {
    if (CloneDestination()) return true;
    if (win::GetLastError() != win::ERROR_NOT_SUPPORTED) {
      PartialUpdateReason =
          "(temp copy of destination failed: " + win::SystemErrorText(win::GetLastError()) + ")";
      return false;
    }
  }
  return StartInPlaceUpdate();
}

bool TFileCopyClass::CloneDestination() {
  const AnsiString display = base::DisplayPathOfA(DestPath);
  CopyActivity = caCreatingTempFile;
  if (OnMainThread()) CopyRun->ShowStatus(u"Creating temp copy for " + win::AnsiToWide(display));
  LogDetail(TimePrefix() + "Creating temp copy for " + display);
  DestTempCopyPath = DestPath + kTempCopySuffix;
  for (int attempt = 0; attempt < kTempCopyNames; ++attempt, DestTempCopyPath += u'$') {
    if (win::ReflinkFileW(DestPath, DestTempCopyPath)) {
      TempDestPath = DestTempCopyPath;
      return true;
    }
    // A name already taken is left alone: it may be another run's copy.
    if (win::GetLastError() != win::ERROR_ALREADY_EXISTS) break;
  }
  const DWORD error = win::GetLastError();
  DestTempCopyPath.clear();
  win::SetLastError(error);
  return false;
}

bool TFileCopyClass::StartInPlaceUpdate() {
  if (!MayUpdateInPlace()) {
    PartialUpdateReason =
        "(the old file must stay whole and the volume makes no shared-block copy)";
    return false;
  }
  // A journal still there tells of an update the listing could not roll back.
  if (base::WideFileExists(base::UndoJournalPath(DestPath))) {
    PartialUpdateReason = "(an interrupted update of the file is not rolled back)";
    return false;
  }
  LogDetail(TimePrefix() + "Updating in place: " + base::DisplayPathOfA(DestPath));
  UndoJournal_ = std::make_unique<base::TUndoJournal>(DestPath);
  return true;
}

bool TFileCopyClass::MayUpdateInPlace() const {
  const TDestinationOptions options = DestinationOptions();
  const bool keepsVersions =
      options.KeepMultipleVersions && (LeftToRight || !options.VersionsOnRightOnly);
  // Another name of the file must keep the old content, as it does when a copy replaces it.
  return !keepsVersions && !options.OldVersionsToRecycleBin && options.MoveFilesMode != 3 &&
         win::FileLinkCount(DestPath) == 1;
}

bool TFileCopyClass::SaveOldBytes(Int64 position, Int64 count) {
  if (UndoJournal_->SaveOldBytes(DestFile->Handle, position, count)) return true;
  DestFile->LastError = UndoJournal_->LastError();
  WrittenCount = 0;
  base::RunLogLine(
      "Cannot keep the old content of " + base::DisplayPathOfA(DestPath) +
      " before updating it in place: " + win::SystemErrorText(UndoJournal_->LastError()));
  return false;
}

bool TFileCopyClass::FinishInPlaceUpdate() {
  if (UndoJournal_->Started()) {
    // Until the updated file is on the disk, a crash leaves the journal to undo it.
    const bool durable = win::FlushFileBuffers(DestFile->Handle);
    if (!durable || !UndoJournal_->Discard()) {
      DestFile->LastError = durable ? UndoJournal_->LastError() : win::GetLastError();
      RollBackInPlaceUpdate();
      return false;
    }
  }
  UndoJournal_.reset();
  return true;
}

// A failed or cancelled update gives the destination its old content at once.
void TFileCopyClass::RollBackInPlaceUpdate() {
  if (DestFile) DestFile->Close();
  const std::unique_ptr<base::TUndoJournal> journal = std::move(UndoJournal_);
  if (!journal || !journal->Started()) return;
  journal->Close();
  DWORD error = 0;
  const base::TRollBackResult result = base::RollBackInterruptedUpdate(DestPath, error);
  const AnsiString display = base::DisplayPathOfA(DestPath);
  if (result == base::TRollBackResult::RolledBack) {
    LogDetail("Restored the old content of " + display);
  } else if (result != base::TRollBackResult::NoJournal) {
    base::RunLogLine("Could not restore the old content of " + display + " (" +
                     win::SystemErrorText(error) +
                     "); the next run restores it before it compares the folders");
  }
}

bool TFileCopyClass::WriteChangedBlock(Int64 position) {
  PartialUpdate.AddData(CopyBuffer.data(), position, ReadCount, DestSize);
  if (!PartialUpdate.SliceChanged) {
    // The copy of the destination holds this slice already.
    SeekBeforeWrite = true;
    WrittenCount = ReadCount;
    PartialUpdate.AddSavedAmount(ReadCount);
    return true;
  }
  const bool written = PartialUpdate.UseDestinationData ? WriteChangedPages(position)
                                                        : WriteBlock(position, ReadCount);
  if (!written) return false;
  if (PartialUpdate.Enabled && WrittenCount > 0) {
    PartialUpdate.AddTransferredAmount(position, WrittenCount);
  }
  return true;
}

// The destination (or its clone) holds the old slice: only the pages that differ from it
// are written, each kept in the journal first when written in place.
bool TFileCopyClass::WriteChangedPages(Int64 position) {
  const Int64 count = ReadCount;
  const Int64 held = std::clamp<Int64>(DestSize - position, 0, count);
  OldBytes_.resize(size_t(held));
  DWORD read = 0;
  if (!win::ReadFileAt(DestFile->Handle, OldBytes_.data(), DWORD(held), position, read) ||
      read != held) {
    OldBytes_.clear();
  }
  // Pages are the file's own, so that a change within one page dirties that page only,
  // however the block lies in the file.
  const auto pageEnd = [&](Int64 at) {
    return std::min(count, (position + at) / kPageSize * kPageSize + kPageSize - position);
  };
  const auto pageDiffers = [&](Int64 at) {
    const Int64 end = pageEnd(at);
    return end > Int64(OldBytes_.size()) ||
           std::memcmp(OldBytes_.data() + at, CopyBuffer.data() + at, size_t(end - at)) != 0;
  };
  for (Int64 from = 0; from < count;) {
    if (!pageDiffers(from)) {
      from = pageEnd(from);
      continue;
    }
    Int64 to = pageEnd(from);
    while (to < count && pageDiffers(to)) to = pageEnd(to);
    if (UndoJournal_ && !SaveOldBytes(position + from, to - from)) return false;
    win::ForgetCachedBlocksAround(DestFile->Handle, position + from, to - from);
    if (!WriteBlock(position + from, to - from, size_t(from))) return false;
    from = to;
  }
  WrittenCount = count;
  return true;
}

void TFileCopyClass::StoreChecksumsOf(const TFileListEntry& entry, int recordPosition) {
  scan::tSyncProfilePrep& profile = CopyRun->Profile;
  if (!profile.Database || !entry.LeftPresent || !entry.RightPresent || entry.LeftIsFolder) return;
  TChecksumStore store;
  store.Database = profile.Database.get();
  store.LeftLocal = !profile.LeftIsRemote;
  store.RightLocal = !profile.RightIsRemote;
  store.FlatRightSide = profile.FlatRightSide;
  store.MapPathForReading = [&profile](const WideString& path, int side) {
    WideString mapped;
    profile.MapPathForReading(path, true, mapped, false, side == 1);
    return mapped;
  };
  PartialUpdate.StoreChecksums(store, entry, recordPosition, true);
}

}  // namespace engine
