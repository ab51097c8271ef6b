// Destination preparation: existing destinations, work files, times,
// attributes and security of a copied file.
#include "engine/DestinationFiles.h"

#include <ctime>
#include <utility>

#include "base/DateTexts.h"
#include "base/FileCopy.h"
#include "base/FileSecurity.h"
#include "base/FileTimeCompare.h"
#include "base/NowText.h"
#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/SyncFileHelpers.h"
#include "base/SystemUtils.h"
#include "base/TextHelpers.h"
#include "base/ThreadRunLog.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "platform/win/Errors.h"
#include "platform/win/FileInfo.h"
#include "platform/win/FileOperations.h"
#include "platform/win/FileTime.h"
#include "platform/win/Text.h"

namespace engine {

namespace pw = platform::win;

namespace {

constexpr const char16_t* kTempCopySuffix = u".$vrldpartial$";
constexpr int kMaxConflictNumber = 9999;
constexpr int kMaxTempCopyNames = 64;
constexpr DWORD kSpecialAttributes = base::faReadOnly | base::faHidden | base::faSysFile;

WideString Number(Int64 value) {
  const std::string digits = std::to_string(value);
  return WideString(digits.begin(), digits.end());
}

WideString Display(const WideString& path) {
  return base::DisplayPathOfW(path);
}

WideString TimeStamp() {
  return pw::AnsiToWide(base::NowText(u"hh:nn:ss"));
}

WideString ErrorText(Int64 code) {
  return pw::AnsiToWide(base::SystemErrorTextForCodeA("", "", true, code));
}

WideString SizeText(Int64 size) {
  return pw::AnsiToWide(base::SizeToShortText(" ", size));
}

void Log(const WideString& line) {
  if (base::RunLogOpen()) base::RunLogLineW(line);
}

base::tWinFile64Stat* WinStat(base::tKZFileStat* stat) {
  return dynamic_cast<base::tWinFile64Stat*>(stat);
}

std::unique_ptr<base::tKZFile> FileOn(const WideString& path) {
  auto file = base::NewWinFile64();
  file->FileName = path;
  return file;
}

FILETIME Now() {
  std::timespec now{};
  std::timespec_get(&now, TIME_UTC);
  return pw::FileTimeFromUnixTime(now);
}

// "name-12" loses "-12"; one or two digits only.
WideString StripNumberSuffix(WideString name) {
  size_t digits = 0;
  while (digits < name.size() && digits < 3 && name[name.size() - 1 - digits] >= u'0' &&
         name[name.size() - 1 - digits] <= u'9')
    ++digits;
  if (digits >= 1 && digits <= 2 && name.size() > digits && name[name.size() - 1 - digits] == u'-')
    name.resize(name.size() - 1 - digits);
  return name;
}

WideString ConflictName(const WideString& path, int n, bool mark) {
  WideString folder, name, extension;
  base::FSplitWide(path, folder, name, extension);
  WideString result = folder + u"\\" + StripNumberSuffix(name) + u"-" + Number(n) + extension;
  if (mark && !result.ends_with(u'$')) result += u'$';
  return result;
}

}  // namespace

TDestinationFiles::TDestinationFiles(TDestinationOptions options, TDestinationHooks hooks,
                                     TFileRemoval* removal)
    : options_(std::move(options)), hooks_(std::move(hooks)), removal_(removal) {}

bool TDestinationFiles::SideFileExists(const WideString& path, int side) const {
  return hooks_.SideFileExists ? hooks_.SideFileExists(path, side) : base::WideFileExists(path);
}

std::int32_t TDestinationFiles::HandleDestinationFile(TDestinationState& state,
                                                      std::unique_ptr<base::tKZFile>& fileObj,
                                                      bool deleteFirst, bool ignoreZip) {
  if (options_.MoveFilesMode == 3) {
    if (FindFreeDestName(state)) return 0;
    state.ErrorSide = 2;
    Log(u"No free numbered name for " + Display(state.DestPath));
    return kNameTaken;
  }
  state.WrittenDestPath = state.DestPath;
  state.DestExists = base::WideFileExists(state.DestPath);
  const bool keepsVersions =
      options_.KeepMultipleVersions && (state.LeftToRight || !options_.VersionsOnRightOnly);
  std::int32_t result = 0;
  if (!keepsVersions && state.DestExists) {
    if (!fileObj) fileObj = FileOn(state.DestPath);
    const auto stat = fileObj->GetStat(false);
    if (fileObj->IsProtected(*stat) && !options_.FilenameMangling) {
      if (!state.AuxiliaryCopy && hooks_.AskOverwrite) result = hooks_.AskOverwrite(state);
      if (result != 0) {
        state.ErrorSide = 2;
        return result;
      }
      if (auto* win = dynamic_cast<base::tWinFile64*>(fileObj.get()))
        win->SetWritableAttributes(*stat);
    } else if (fileObj->IsProtected(*stat)) {
      if (auto* win = dynamic_cast<base::tWinFile64*>(fileObj.get()))
        win->SetWritableAttributes(*stat);
    }
    if (removal_ != nullptr && (options_.OldVersionsToRecycleBin || deleteFirst)) {
      TFileRemoval::TDeleteRequest removal;
      removal.Path = state.DestPath;
      removal.Base = options_.OldVersionsToRecycleBin ? state.DestBase : WideString();
      removal.Bookkeeping = false;
      removal.Permanent = true;
      removal.ToRecycleBin = options_.OldVersionsToRecycleBin;
      removal.Side = state.DestinationSide();
      removal.FileTime = state.DestTime;
      const Int64 code = removal_->DeleteFile(removal);
      // A replaced file that should have gone to the recycle bin and did not is kept:
      // the item fails rather than overwrite it.
      if (code != 0 && options_.OldVersionsToRecycleBin && base::WideFileExists(state.DestPath)) {
        state.ErrorSide = 2;
        return static_cast<std::int32_t>(code);
      }
    }
  }
  if (keepsVersions && state.DestExists && !state.VersionsHandled && removal_ != nullptr) {
    const bool kept = removal_->KeepDestinationVersion(
        state.DestPath, state.DestBase, state.DestFoldersCreatedCounter, state.DestRenamedCounter,
        state.DestTime, true, state.DestinationSide());
    if (!kept && base::WideFileExists(state.DestPath)) {
      // Overwriting it now would lose the version the profile keeps.
      state.ErrorSide = 2;
      const DWORD code = pw::GetLastError();
      return code != 0 ? static_cast<std::int32_t>(code) : 5;
    }
    state.VersionsHandled = true;
  }
  if (result == 0 && state.ZipFileMode && !ignoreZip && state.DestPath.size() > 4 &&
      base::WideSameTextW(state.DestPath.substr(state.DestPath.size() - 4), u".ZIP")) {
    const WideString zipPath = state.DestPath;
    state.DestPath.resize(state.DestPath.size() - 4);
    std::unique_ptr<base::tKZFile> plainFile;
    result = HandleDestinationFile(state, plainFile, deleteFirst, true);
    state.DestPath = zipPath;
  }
  return result;
}

bool TDestinationFiles::FindFreeDestName(TDestinationState& state) {
  if (!SideFileExists(state.DestPath, state.DestinationSide())) return true;
  WideString folder, name, extension;
  base::FSplitWide(state.DestPath, folder, name, extension);
  for (int n = 1; n <= options_.MaxNumberedNames; ++n) {
    const WideString candidate = folder + u"\\" + name + u".$" + Number(n) + u"$" + extension;
    if (!SideFileExists(candidate, state.DestinationSide())) {
      state.DestPath = candidate;
      return true;
    }
  }
  return false;
}

bool TDestinationFiles::RenameConflictingFile(TDestinationState& state) {
  if (!state.SourceMovesThroughFileSystem) {
    Log(u"Renaming conflicting files not supported for FTP.");
    return false;
  }
  const WideString oldSource = state.SourcePath, oldDest = state.DestPath;
  for (int n = 1;; ++n) {
    if (n > kMaxConflictNumber) return false;
    state.DestPath = ConflictName(oldDest, n, options_.MarkConflictRenames);
    state.SourcePath = ConflictName(oldSource, n, options_.MarkConflictRenames);
    if (!SideFileExists(state.DestPath, state.DestinationSide()) &&
        !SideFileExists(state.SourcePath, state.SourceSide()))
      break;
  }
  if (hooks_.IgnoreChange) hooks_.IgnoreChange(oldSource, state.SourceSide());
  const base::MoveResult move = base::MoveFileRetry(oldSource, state.SourcePath, false);
  if (!move.moved) {
    // The item fails; its names stay as they were.
    state.SourcePath = oldSource;
    state.DestPath = oldDest;
    pw::SetLastError(move.error);
    return false;
  }
  state.RenamedSourcePath = state.SourcePath;
  state.WrittenDestPath = state.DestPath;
  return true;
}

bool TDestinationFiles::CreateOrAppendDest(TDestinationState& state) {
  if (!state.DestFile) state.DestFile = FileOn(state.DestPath);
  base::tKZFile& file = *state.DestFile;
  bool opened = false;
  if (state.AppendToDest || state.PartialUpdate.UseDestinationData) {
    opened = file.OpenReadWrite();
    if (!opened && (file.LastError == 2 || file.LastError == 3)) {
      opened = file.CreateNew();
      state.DestSize = 0;
      state.PartialUpdate.UseDestinationData = false;
    }
  } else if (options_.CreateNewByOpeningExisting && file.CanTruncate()) {
    opened = file.OpenReadWrite() && file.Seek(0) && file.Truncate();
    if (!opened) {
      file.Close();
      opened = file.CreateNew();
    }
  } else {
    opened = file.CreateNew();
  }
  if (opened)
    state.DestTouched = true;
  else
    state.ErrorSide = 2;
  return opened;
}

void TDestinationFiles::HandleIncompleteFile(TDestinationState& state) {
  if (!state.DestFile) return;
  base::tKZFile& file = *state.DestFile;
  const WideString path = file.FileName;
  const bool resumableUpdate = options_.PartialFileUpdating && options_.RemoteChecksums;
  if (resumableUpdate && state.DestTempCopyPath != path) {
    const Int64 size = file.Size();
    Log(u"Incomplete file left at destination, file size is" + WideString(u": ") + Number(size) +
        u" " + u"Bytes");
    file.Close();
    const auto* source = WinStat(state.SourceStat.get());
    pw::SetFileTimesW(base::AddLongPathPrefix(path), nullptr, nullptr, &state.SourceTime,
                      source ? &source->TimeRemainders : nullptr);
    if (!state.LeftToRight && !options_.NoDestTempCopy &&
        state.DestTempCopyPath.find(kTempCopySuffix) == WideString::npos)
      base::MoveFileRetry(path, path + kTempCopySuffix, true);
    return;
  }
  file.Close();
  const bool tempCopy = state.DestTempCopyPath.find(kTempCopySuffix) != WideString::npos;
  const bool keepIncomplete =
      options_.KeepIncompleteFiles && path.find(u".incomplete") != WideString::npos;
  if (tempCopy && resumableUpdate) {
    // Kept for the next run.
  } else if (keepIncomplete) {
    Log(u"Stopped transfer at " + SizeText(state.BytesDone) + u": " + Display(path));
    if (state.ResumeStart > 0)
      Log(u"Amount transferred: " + SizeText(state.BytesDone - state.ResumeStart));
  } else {
    base::WideDeleteFile(path);
    if (path != state.DestTempCopyPath) Log(u"Incomplete file deleted from destination");
  }
  state.DestTempCopyPath.clear();
}

void TDestinationFiles::ReportReadError(TDestinationState& state, Int64& code) {
  code = state.SourceFile && state.SourceFile->LastError != 0 ? state.SourceFile->LastError : 30;
  if (options_.SilentShadowPass && (code == 5 || code == 32 || code == 33)) {
    Log(state.SourcePath + u" " + u"will be retried after creating a shadow volume snapshot. (1)");
  } else {
    if (!options_.Unattended && hooks_.ShowWarning)
      hooks_.ShowWarning(u"Read error - " + ErrorText(code));
    Log(TimeStamp() + u" - " + u"Read error at position" + u" " + SizeText(state.BytesDone) +
        u": " + state.DestPath + u"\r\n" + ErrorText(code));
  }
  HandleIncompleteFile(state);
  state.ErrorSide = 1;
}

void TDestinationFiles::ReportSourceError(TDestinationState& state, Int64& code) {
  const Int64 lastError = pw::GetLastError();
  code = state.SourceFile && state.SourceFile->LastError != 0 ? state.SourceFile->LastError
         : lastError != 0                                     ? lastError
                                                              : 108;
  if (state.SourceFile) state.SourceFile->Close();
  if (options_.SilentShadowPass && (code == 5 || code == 32 || code == 33))
    Log(state.SourcePath + u" " + u"will be retried after creating a shadow volume snapshot. (2)");
  else
    Log(u"Read error : " + Number(lastError) + u"/" + Number(code) + u" = " + ErrorText(code) +
        u"\r\n" + u"File path    : " + Display(state.SourcePath));
  state.ErrorSide = 1;
}

std::int32_t TDestinationFiles::CreateTempCopyOfDest(TDestinationState& state) {
  if (options_.NoDestTempCopy || state.LeftToRight || !state.DestWrittenInPlace) return 0;
  state.DestTempCopyPath = state.DestPath + kTempCopySuffix;
  for (int attempt = 0; attempt < kMaxTempCopyNames; ++attempt, state.DestTempCopyPath += u'$') {
    const WideString& temp = state.DestTempCopyPath;
    if (!base::WideFileExists(temp)) {
      state.CopyActivity = 9;
      if (hooks_.ShowStatus)
        hooks_.ShowStatus(u"Creating temp copy for " + Display(state.DestPath));
      Log(TimeStamp() + u" " + u"Creating temp copy for" + u" " + Display(state.DestPath));
      base::TMD5 digests;
      base::TCopyRequest copy;
      copy.Source = state.DestPath;
      copy.Destination = temp;
      copy.Silent = true;
      copy.Cancel = hooks_.Cancel;
      copy.Digests = &digests;
      const Int64 code = base::CopyOrCompareFile(copy);
      if (hooks_.Cancel != nullptr && hooks_.Cancel->load()) {
        if (hooks_.OnCancelled) hooks_.OnCancelled();
        base::WideDeleteFile(temp);
        return kCopyCancelled;
      }
      if (code == 0) {
        state.PartialUpdate.Digests.assign(digests.begin(), digests.end());
        state.PartialUpdate.DigestsKnown = true;
        Log(TimeStamp() + u" Done");
      } else {
        Log(TimeStamp() + u" " + ErrorText(code));
      }
      return static_cast<std::int32_t>(code);
    }
    if (options_.RemoteChecksums) {
      const Int64 size = FileOn(temp)->Size();
      pw::WIN32_FIND_DATAW found{};
      base::TSearchRecW record;
      const bool listed = base::WideFindFirst(temp, base::faAnyFile, record) == 0;
      if (listed) found = record.FindData;
      base::WideFindClose(record);
      if (listed && (size >= state.SourceSize || size >= state.DestSize) &&
          base::CompareFileTimes(found.ftLastWriteTime, state.DestTime, true) >= 0) {
        Log(TimeStamp() + u" Using preexisting temp copy of destination file");
        state.DestSize = size;
        return 0;
      }
    }
  }
  return kNameTaken;
}

bool TDestinationFiles::FinishTempFile(TDestinationState& state, Int64& code) {
  code = 0;
  if (state.DestTempCopyPath.empty()) return true;
  // The rename below replaces the destination in one step, so the old file
  // is not deleted first: a crash leaves the old file or the new one.
  std::unique_ptr<base::tKZFile> destination = FileOn(state.DestPath);
  code = HandleDestinationFile(state, destination, false, false);
  if (code != 0) return false;
  if (!pw::MoveFileExW(base::AddLongPathPrefix(state.DestTempCopyPath),
                       base::AddLongPathPrefix(state.DestPath),
                       pw::MOVEFILE_REPLACE_EXISTING | pw::MOVEFILE_COPY_ALLOWED)) {
    code = pw::GetLastError();
    return false;
  }
  state.DestTempCopyPath.clear();
  if (state.DestFile) state.DestFile->FileName = state.DestPath;
  return true;
}

void TDestinationFiles::ApplyAttributes(const WideString& path, const base::tKZFileStat& stat,
                                        bool full) {
  std::unique_ptr<base::tKZFile> file = FileOn(path);
  if (full) {
    file->SetAttributes(stat);
    return;
  }
  base::tWinFile64Stat reduced = *dynamic_cast<const base::tWinFile64Stat*>(&stat);
  reduced.Security = {};
  reduced.Attributes &= ~static_cast<std::int32_t>(kSpecialAttributes);
  file->SetAttributes(reduced);
}

void TDestinationFiles::ApplySecurity(TDestinationState& state, const WideString& path) {
  if (!options_.CopySecurity || !options_.LeftSupportsSecurity || !options_.RightSupportsSecurity)
    return;
  auto* stat = WinStat(state.SourceStat.get());
  if (stat == nullptr) return;
  if (options_.MapSecurityAccounts && state.LeftToRight)
    base::TranslateFileSecuritySids(stat->Security, path, options_.AccountMapping);
  base::tWinFile64 file;
  file.FileName = path;
  if (!file.SetSecurity(*stat, options_.CopyOwner, options_.CopyGroup, options_.CopyPermissions))
    Log(u"Unable to set security for : " + path + u", Error Code=" + Number(file.LastError) +
        u", Msg=" + ErrorText(file.LastError));
}

bool TDestinationFiles::SetDestTimes(TDestinationState& state, bool all) {
  state.OriginalSourceStat.reset();
  bool result = true;
  if (!state.DestFile) state.DestFile = FileOn(state.WrittenDestPath);
  base::tKZFile& destination = *state.DestFile;
  const WideString path = destination.FileName;
  const bool setTimes =
      (all && !options_.UseCurrentTimeForDest) ||
      (!all && (state.ReadPath != state.SourcePath || options_.UseCurrentTimeForDest));
  if (setTimes) {
    if (!destination.IsOpen() && !destination.OpenReadWrite()) {
      state.ErrorSide = 2;
      return false;
    }
    if (!GetSourceTimes(state, state.SourceFile.get())) {
      destination.Close();
      state.ErrorSide = 1;
      return false;
    }
    auto* stat = WinStat(state.SourceStat.get());
    if (options_.UseCurrentTimeForDest && stat != nullptr) {
      if (options_.RestoreSourceAccessTime)
        state.OriginalSourceStat = std::make_unique<base::tWinFile64Stat>(*stat);
      stat->CreationTime = stat->LastAccessTime = stat->LastWriteTime = Now();
    }
    if (!destination.WriteTimes(*state.SourceStat)) result = false;
  }
  if (!destination.Close()) return false;
  auto* stat = WinStat(state.SourceStat.get());
  const bool setsAttributes =
      stat != nullptr && !((options_.ZipCompression && state.LeftToRight) || state.ZipFileMode);
  bool special = false;
  if (setsAttributes) {
    if (state.ClearReadOnly && stat->Attributes != base::tWinFile64Stat::kUnknownAttributes)
      stat->Attributes &= ~static_cast<std::int32_t>(base::faReadOnly);
    special = stat->Attributes == base::tWinFile64Stat::kUnknownAttributes ||
              (stat->Attributes & kSpecialAttributes) != 0;
    if (stat->Attributes != base::tWinFile64Stat::kUnknownAttributes)
      ApplyAttributes(path, *stat, !special);
  }
  ApplySecurity(state, path);
  if (result) VerifyDestTimestamp(state, true);
  if (special && stat->Attributes != base::tWinFile64Stat::kUnknownAttributes)
    ApplyAttributes(path, *stat, true);
  if (options_.RestoreSourceAccessTime && state.SourceFile && hooks_.RestoreSourceTimes)
    hooks_.RestoreSourceTimes(state.SourcePath);
  if (!result) pw::SetLastError(0);
  return result;
}

void TDestinationFiles::ResetDestinationTime(TDestinationState& state, const WideString& path) {
  base::tWinFile64 file;
  file.FileName = path;
  const auto current = file.GetStat(false);
  file.SetWritableAttributes(*current);
  if (file.OpenWithBackupSemantics(true)) {
    if (!file.WriteTimes(*state.SourceStat))
      Log(u"Unable to set timestamp for " + path + u", Error Code=" + Number(file.LastError) +
          u", Msg=" + ErrorText(file.LastError));
    file.Close();
  } else {
    Log(u"Unable to open file for setting timstamp: " + path + u", Error Code=" +
        Number(file.LastError) + u", Msg=" + ErrorText(file.LastError));
  }
  file.SetAttributes(*current);
}

void TDestinationFiles::RecordEffectiveTime(TDestinationState& state, const WideString& path) {
  base::TSearchRecW record;
  if (base::WideFindFirst(path, base::faAnyFile, record) == 0) {
    const FILETIME time = record.FindData.ftLastWriteTime;
    if (state.LeftToRight) {
      state.EffectiveTimeRight = time;
      state.EffectiveSizeRight = record.Size;
    } else {
      state.EffectiveTimeLeft = time;
      state.EffectiveSizeLeft = record.Size;
    }
    Log(u"Destination file time is: " + base::FileTimeToText(time, true, true));
  }
  base::WideFindClose(record);
}

void TDestinationFiles::VerifyDestTimestamp(TDestinationState& state, bool again) {
  bool changed = options_.UseCurrentTimeForDest || options_.ReadBackEffectiveTimes ||
                 options_.ReadBackDestination;
  const WideString path = state.DestFile ? state.DestFile->FileName : state.WrittenDestPath;
  auto* source = WinStat(state.SourceStat.get());
  if (state.DestWrittenInPlace && !options_.UseCurrentTimeForDest && source != nullptr) {
    base::TSearchRecW record;
    const DWORD error = base::WideFindFirst(path, base::faAnyFile, record);
    const FILETIME destinationTime = record.FindData.ftLastWriteTime;
    base::WideFindClose(record);
    if (error == 0) {
      const bool differs =
          base::CompareFileTimes(destinationTime, source->LastWriteTime, true) != 0 &&
          !base::FileTimesMatch(destinationTime, source->LastWriteTime,
                                {.ToleranceOn = true, .ToleranceSeconds = 2}, false);
      if (differs) {
        ResetDestinationTime(state, path);
        changed = true;
        if (again) VerifyDestTimestamp(state, false);
      }
    } else {
      Log(u"Not found for timestamp verification (" + path + u"), error " + Number(error));
    }
  }
  const bool detects =
      state.LeftToRight ? options_.DetectUnchangedRight : options_.DetectUnchangedLeft;
  if (again && (options_.QuellinOn || options_.ReadBackDestination) && changed &&
      state.DestWrittenInPlace && (detects || options_.ReadBackDestination))
    RecordEffectiveTime(state, path);
}

bool TDestinationFiles::GetSourceTimes(TDestinationState& state, base::tKZFile* fileObj) {
  std::unique_ptr<base::tKZFileStat> stat;
  if (state.ReadPath != state.SourcePath || fileObj == nullptr) {
    WideString path = state.ReadPath.empty() ? state.SourcePath : state.ReadPath;
    if (hooks_.MapPathForReading) path = hooks_.MapPathForReading(path, state.SourceSide());
    std::unique_ptr<base::tKZFile> reader = FileOn(path);
    if (reader->OpenRead(false)) {
      stat = reader->GetStat(true);
      if (reader->LastError != 0) stat.reset();
    } else if (fileObj != nullptr) {
      stat = fileObj->GetStat(true);
      if (fileObj->LastError != 0) stat.reset();
    }
  } else {
    if (!fileObj->IsOpen()) fileObj->OpenRead(false);
    stat = fileObj->GetStat(true);
    if (fileObj->LastError != 0) stat.reset();
  }
  if (!stat) return false;
  state.SourceStat = std::move(stat);
  state.SourceTime = WinStat(state.SourceStat.get())->LastWriteTime;
  return true;
}

void TDestinationFiles::EnsureSourceStat(TDestinationState& state, const WideString& path) {
  for (const WideString* work :
       {&state.DestTempCopyPath, &state.StagedFilePath, &state.EncryptedFilePath,
        &state.WorkFilePath, &state.DownloadedSourcePath})
    if (!work->empty() && *work == path) return;
  if (state.SourceStat) return;
  if (state.SourceFile && state.SourceFile->FileName == path) {
    state.SourceStat = state.SourceFile->GetStat(true);
  } else {
    state.SourceStat = FileOn(path)->GetStat(true);
  }
}

void TDestinationFiles::CleanUp(TDestinationState& state) {
  state.SourceFile.reset();
  state.DestFile.reset();
  state.SourceStat.reset();
  state.OriginalSourceStat.reset();
  for (WideString* work :
       {&state.DestTempCopyPath, &state.StagedFilePath, &state.DownloadedSourcePath}) {
    if (!work->empty()) base::WideDeleteFile(*work);
    work->clear();
  }
}

}  // namespace engine
