// Partial updating in the copier: the choice of the copy mode, the
// destination's slice checksums from the database, the copy of the
// destination that takes the changed slices, and the block that is written
// only when its slice changed.
#include "base/FileCopy.h"
#include "base/FileTimeCompare.h"
#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/SyncFileHelpers.h"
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

}  // namespace

void TFileCopyClass::ChooseCopyMode() {
  const TCopierOptions& options = CopyRun->Options;
  TCopyModeInputs inputs;
  inputs.PartialFileUpdating = options.PartialFileUpdating;
  inputs.RemoteChecksums = options.RemoteChecksums;
  inputs.ChecksumsAtStart = options.ChecksumsAtStart;
  inputs.AppendSmallerDestFiles = options.AppendSmallerDestFiles;
  inputs.MoveFilesMode = options.MoveFilesMode;
  inputs.ZipEachFile = options.ZipEachFile;
  inputs.EncryptionMode = options.EncryptionMode;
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
    // No remote instance serves checksum files to a local copy.
    PartialUpdate.UseDestinationData = false;
    PartialUpdateReason = "(remote MD5 checksums not found)";
  }
  if (PartialUpdate.UseDestinationData) {
    PartialUpdate.DestinationChecksums = std::move(checksums);
    if (!MakeTempCopyOfDest()) {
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

// The changed slices go into a copy of the destination, which is renamed over
// it once complete: an interrupted update never leaves a destination that is
// partly old and partly new under its own name. The copy shares the
// destination's data blocks where the file system can, so it writes nothing.
bool TFileCopyClass::MakeTempCopyOfDest() {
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
  const AnsiString display = base::DisplayPathOfA(DestPath);
  CopyActivity = caCreatingTempFile;
  if (OnMainThread()) CopyRun->ShowStatus(u"Creating temp copy for " + win::AnsiToWide(display));
  LogDetail(TimePrefix() + "Creating temp copy for " + display);
  DestTempCopyPath = DestPath + kTempCopySuffix;
  for (int attempt = 0; attempt < kTempCopyNames; ++attempt, DestTempCopyPath += u'$') {
    if (win::CloneFileW(DestPath, DestTempCopyPath)) {
      TempDestPath = DestTempCopyPath;
      return true;
    }
    // A name already taken is left alone: it may be another run's copy.
    if (win::GetLastError() != win::ERROR_ALREADY_EXISTS) break;
  }
  const DWORD error = win::GetLastError();
  DestTempCopyPath.clear();
  PartialUpdateReason = "(temp copy of destination failed: " + win::SystemErrorText(error) + ")";
  return false;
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
  if (!WriteBlock(position, ReadCount)) return false;
  if (PartialUpdate.Enabled && WrittenCount > 0) {
    PartialUpdate.AddTransferredAmount(position, WrittenCount);
  }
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
