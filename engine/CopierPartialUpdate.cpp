// Partial updating in the copier: the choice of the copy mode, the
// destination's slice checksums from the database, where the changed slices
// go (a clone of the destination, or the destination itself behind an undo
// journal), the pages of a changed slice that differ from the old ones, the
// only ones written, and the wait for the remote checksums of the destination.
#include <algorithm>
#include <cstring>

#include "base/FileCopy.h"
#include "base/FileTimeCompare.h"
#include "base/Paths.h"
#include "base/RemoteExchange.h"
#include "base/RemoteUrls.h"
#include "base/SyncFileHelpers.h"
#include "base/ThreadRunLog.h"
#include "base/UndoJournal.h"
#include "base/WideFiles.h"
#include "engine/FileCopyClass.h"
#include "engine/RemoteChecksums.h"
#include "platform/win/Errors.h"
#include "platform/win/FileOperations.h"
#include "platform/win/Text.h"
#include "scan/SyncDatabase.h"

namespace engine {

namespace win = platform::win;

namespace {

// 5400 s in all for the replies of one copier.
constexpr int kReplyWaitTenths = 54000;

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
  inputs.AuxiliaryCopy = Request.AuxiliaryCopy;
  inputs.LeftToRight = Copy.LeftToRight;
  inputs.SourceSize = Copy.SourceSize;
  inputs.DestExists = Copy.DestExists;
  inputs.DestSize = Copy.DestSize;
  inputs.SourceReadInPlace = SourceSide().ReadsInPlace();
  inputs.DestWrittenInPlace = DestSide().WritesInPlace();
  inputs.TempCopyOfDestExists = false;
  std::string checksums;
  // The database is asked only where its answer can matter.
  if (options.PartialFileUpdating && !options.RemoteChecksums && inputs.HasDatabase &&
      Copy.DestExists && Copy.DestSize >= MinPartialUpdateSize && !Request.AuxiliaryCopy) {
    inputs.Database = LookUpDestinationChecksums(checksums);
  }
  const TCopyModeChoice choice = engine::ChooseCopyMode(inputs);
  StartPartialUpdating(choice, std::move(checksums));
  Copy.AppendToDest = choice.Append;
  if (choice.AppendRuledOut) {
    LogDetail("Appending/Resuming not used for " + base::DisplayPathOfA(Copy.SourcePath) +
              " due to incompatibility with other settings.");
  }
}

void TFileCopyClass::StartPartialUpdating(const TCopyModeChoice& choice, std::string checksums) {
  const TCopierOptions& options = CopyRun->Options;
  PartialUpdate.Init(CopyRun->Results());
  PartialUpdate.Reset(Copy.LeftToRight);
  PartialUpdate.DetailedLog = DetailedLog();
  PartialUpdate.Enabled = choice.PartialEnabled;
  PartialUpdate.UseDestinationData = choice.UseDestinationData;
  Copy.PartialUpdateReason = choice.Reason;
  if (PartialUpdate.UseDestinationData && options.RemoteChecksums) {
    // Only a copy to the right asks: the instance stands beside the right-side files.
    checksums = Copy.DestExists && Copy.LeftToRight ? RemoteOrOwnChecksums() : std::string();
    if (checksums.empty()) {
      PartialUpdate.UseDestinationData = false;
      Copy.PartialUpdateReason = "(remote MD5 checksums not found)";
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
      !Copy.PartialUpdateReason.empty()) {
    LogDetail(TimePrefix() + "Not using partial file updating for " +
              base::DisplayPathOfA(Request.FileName) + " " + Copy.PartialUpdateReason);
  }
}

TDatabaseChecksums TFileCopyClass::LookUpDestinationChecksums(std::string& checksums) {
  scan::tSyncDatabase& database = *CopyRun->Profile.Database;
  scan::DatabaseLock lock(database);
  Copy.DatabaseKey = base::NormalizePath(Request.RelFolder + u"\\" + Request.FileName, u'\\');
  scan::TSyncDatabaseRecord record;
  if (database.FindRecord(Copy.DatabaseKey, record) < 1) return TDatabaseChecksums::RecordNotFound;
  if (record.ID() < 1) return TDatabaseChecksums::FileIdZero;
  if (record.PartCount() < 1) return TDatabaseChecksums::NoChecksums;
  const auto slot = record.Entry(Copy.LeftToRight ? database.RightVolIdx : database.LeftVolIdx);
  if (slot.FileSize != Copy.DestSize ||
      base::CompareFileTimes(slot.FileTime, Request.DestTime, true) != 0) {
    return TDatabaseChecksums::DoesNotMatch;
  }
  checksums = database.ReadBinaryData(record.ID(), kSliceChecksumKind);
  if (Int64(checksums.size()) != Int64(base::SliceCount(Copy.DestSize)) * kSliceDigestSize) {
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
  const bool listed = base::WideFindFirst(Copy.DestPath, base::faAnyFile, found) == 0;
  base::WideFindClose(found);
  if (!listed || found.Size != Copy.DestSize ||
      base::CompareFileTimes(found.FindData.ftLastWriteTime, Request.DestTime, true) != 0) {
    Copy.PartialUpdateReason = "(dest file does not match database)";
    return false;
  }
  if (!CopyRun->Options.NoDestTempCopy) {
    if (CloneDestination()) return true;
    if (win::GetLastError() != win::ERROR_NOT_SUPPORTED) {
      Copy.PartialUpdateReason =
          "(temp copy of destination failed: " + win::SystemErrorText(win::GetLastError()) + ")";
      return false;
    }
  }
  return StartInPlaceUpdate();
}

bool TFileCopyClass::CloneDestination() {
  const AnsiString display = base::DisplayPathOfA(Copy.DestPath);
  CopyActivity = caCreatingTempFile;
  if (OnMainThread()) CopyRun->ShowStatus(u"Creating temp copy for " + win::AnsiToWide(display));
  LogDetail(TimePrefix() + "Creating temp copy for " + display);
  Copy.DestTempCopyPath = Copy.DestPath + kTempCopySuffix;
  for (int attempt = 0; attempt < kTempCopyNames; ++attempt, Copy.DestTempCopyPath += u'$') {
    if (win::ReflinkFileW(Copy.DestPath, Copy.DestTempCopyPath)) {
      Copy.TempDestPath = Copy.DestTempCopyPath;
      return true;
    }
    // A name already taken is left alone: it may be another run's copy.
    if (win::GetLastError() != win::ERROR_ALREADY_EXISTS) break;
  }
  const DWORD error = win::GetLastError();
  Copy.DestTempCopyPath.clear();
  win::SetLastError(error);
  return false;
}

bool TFileCopyClass::StartInPlaceUpdate() {
  if (!MayUpdateInPlace()) {
    Copy.PartialUpdateReason =
        "(the old file must stay whole and the volume makes no shared-block copy)";
    return false;
  }
  // A journal still there tells of an update the listing could not roll back.
  if (base::WideFileExists(base::UndoJournalPath(Copy.DestPath))) {
    Copy.PartialUpdateReason = "(an interrupted update of the file is not rolled back)";
    return false;
  }
  LogDetail(TimePrefix() + "Updating in place: " + base::DisplayPathOfA(Copy.DestPath));
  UndoJournal_ = std::make_unique<base::TUndoJournal>(Copy.DestPath);
  return true;
}

bool TFileCopyClass::MayUpdateInPlace() const {
  const TDestinationOptions options = DestinationOptions();
  const bool keepsVersions =
      options.KeepMultipleVersions && (Copy.LeftToRight || !options.VersionsOnRightOnly);
  // Another name of the file must keep the old content, as it does when a copy replaces it.
  return !keepsVersions && !options.OldVersionsToRecycleBin && options.MoveFilesMode != 3 &&
         win::FileLinkCount(Copy.DestPath) == 1;
}

bool TFileCopyClass::SaveOldBytes(Int64 position, Int64 count) {
  if (UndoJournal_->SaveOldBytes(DestFile().Handle, position, count)) return true;
  DestFile().LastError = UndoJournal_->LastError();
  Copy.WrittenCount = 0;
  base::RunLogLine(
      "Cannot keep the old content of " + base::DisplayPathOfA(Copy.DestPath) +
      " before updating it in place: " + win::SystemErrorText(UndoJournal_->LastError()));
  return false;
}

bool TFileCopyClass::FinishInPlaceUpdate() {
  if (UndoJournal_->Started()) {
    // Until the updated file is on the disk, a crash leaves the journal to undo it.
    const bool durable = win::FlushFileBuffers(DestFile().Handle);
    if (!durable || !UndoJournal_->Discard()) {
      DestFile().LastError = durable ? UndoJournal_->LastError() : win::GetLastError();
      RollBackInPlaceUpdate();
      return false;
    }
  }
  UndoJournal_.reset();
  return true;
}

// A failed or cancelled update gives the destination its old content at once.
void TFileCopyClass::RollBackInPlaceUpdate() {
  if (Copy.Destination) DestFile().Close();
  const std::unique_ptr<base::TUndoJournal> journal = std::move(UndoJournal_);
  if (!journal || !journal->Started()) return;
  journal->Close();
  DWORD error = 0;
  const base::TRollBackResult result = base::RollBackInterruptedUpdate(Copy.DestPath, error);
  const AnsiString display = base::DisplayPathOfA(Copy.DestPath);
  if (result == base::TRollBackResult::RolledBack) {
    LogDetail("Restored the old content of " + display);
  } else if (result != base::TRollBackResult::NoJournal) {
    base::RunLogLine("Could not restore the old content of " + display + " (" +
                     win::SystemErrorText(error) +
                     "); the next run restores it before it compares the folders");
  }
}

bool TFileCopyClass::WriteChangedBlock(Int64 position) {
  PartialUpdate.AddData(CopyBuffer.data(), position, Copy.ReadCount, Copy.DestSize);
  if (!PartialUpdate.SliceChanged) {
    // The copy of the destination holds this slice already.
    Copy.SeekBeforeWrite = true;
    Copy.WrittenCount = Copy.ReadCount;
    PartialUpdate.AddSavedAmount(Copy.ReadCount);
    return true;
  }
  const bool written = PartialUpdate.UseDestinationData ? WriteChangedPages(position)
                                                        : WriteBlock(position, Copy.ReadCount);
  if (!written) return false;
  if (PartialUpdate.Enabled && Copy.WrittenCount > 0) {
    PartialUpdate.AddTransferredAmount(position, Copy.WrittenCount);
  }
  return true;
}

// The destination (or its clone) holds the old slice: only the pages that differ from it
// are written, each kept in the journal first when written in place.
bool TFileCopyClass::WriteChangedPages(Int64 position) {
  const Int64 count = Copy.ReadCount;
  const Int64 held = std::clamp<Int64>(Copy.DestSize - position, 0, count);
  OldBytes_.resize(size_t(held));
  DWORD read = 0;
  if (!win::ReadFileAt(DestFile().Handle, OldBytes_.data(), DWORD(held), position, read) ||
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
    win::ForgetCachedBlocksAround(DestFile().Handle, position + from, to - from);
    if (!WriteBlock(position + from, to - from, size_t(from))) return false;
    from = to;
  }
  Copy.WrittenCount = count;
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

std::string TFileCopyClass::RemoteOrOwnChecksums() {
  const WideString replyPath = Copy.DestPath + WideString(kChecksumReplySuffix);
  const AnsiString display = base::DisplayPathOfA(Copy.DestPath);
  std::string checksums;
  std::string problem;
  const bool requested = CopyRun->ChecksumsRequested.contains(
      ChecksumRequestLine(Request.RelFolder, Request.FileName, CopyRun->Profile.FlatRightSide));
  const TChecksumReply reply =
      requested ? WaitForChecksumReply(replyPath, checksums, problem) : TChecksumReply::NotAsked;
  base::RemoveExchangeFile(replyPath);
  switch (reply) {
    case TChecksumReply::Valid:
      LogDetail(TimePrefix() + "Read checksum file successfully");
      return checksums;
    case TChecksumReply::Empty:
      base::RunLogLine("Remote service unable to generate checksums for " + display +
                       " (file locked or access problem?)");
      break;
    case TChecksumReply::Outdated:
      base::RunLogLine("Checksum file is outdated: " + base::DisplayPathOfA(replyPath) + " " +
                       problem);
      break;
    case TChecksumReply::NotValid:
      base::RunLogLine("Checksum file is not valid: " + base::DisplayPathOfA(replyPath) + " " +
                       problem);
      break;
    case TChecksumReply::NotAsked:
      LogDetail(TimePrefix() + "No remote checksums were asked for " + display);
      break;
    case TChecksumReply::Missing:
      base::RunLogLine("No checksum file came for " + display + ": it " + problem);
      if (CopyRun->Profile.CheckCancel(true)) return {};
      break;
  }
  if (!SliceChecksumsOf(Copy.DestPath, checksums)) {
    base::RunLogLine("Cannot read " + display + " for its checksums either (" +
                     win::SystemErrorText(win::GetLastError()) + ")");
    return {};
  }
  base::RunLogLine("The checksums of " + display + " were computed from the file itself");
  return checksums;
}

TChecksumReply TFileCopyClass::WaitForChecksumReply(const WideString& replyPath,
                                                    std::string& checksums, std::string& problem) {
  CopyActivity = caWaitingForMD5;
  bool waitLogged = false;
  base::TExchangeWait wait;
  wait.LimitTenths = std::max(0, kReplyWaitTenths - ChecksumWaitTenths);
  wait.Cancelled = [this] { return CopyRun->Profile.CheckCancel(true); };
  wait.EachSecond = [&](int) {
    if (!waitLogged) LogDetail(TimePrefix() + "Waiting for remotely generated checksum file");
    waitLogged = true;
    ChecksumWaitTenths += 10;
  };
  const base::TExchangeWaitEnd end = base::WaitForAnswer(
      [&] { return base::WideFileExists(replyPath) || base::WideDirectoryExists(replyPath); },
      wait);
  CopyActivity = caNone;
  if (end != base::TExchangeWaitEnd::Arrived) {
    problem = end == base::TExchangeWaitEnd::Cancelled ? "did not come before the run was stopped"
                                                       : "did not come in time";
    if (end == base::TExchangeWaitEnd::TimedOut) {
      LogDetail(TimePrefix() + "Gave up waiting for checksum file");
    }
    return TChecksumReply::Missing;
  }
  return ReadChecksumReply(replyPath, Copy.DestSize, Request.DestTime, checksums, problem);
}

}  // namespace engine
