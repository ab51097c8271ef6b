// Destination preparation: an existing destination before the copy replaces it, and the
// renaming of conflicting files.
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

// Clears the way for a copy by working on the shared TDestinationState, whose paths may come back
// changed. HandleDestinationFile either picks a free numbered name or deals with the existing
// file: it asks about a protected one, keeps a version, or removes it through TFileRemoval. It
// returns 0 when the copy may go on; otherwise the code says why, and ErrorSide is 2 for the
// destination. RenameConflictingFile instead gives source and destination new names with a common
// number, and renames the source on disk.
constexpr int kMaxConflictNumber = 9999;

WideString Number(Int64 value) {
  const std::string digits = std::to_string(value);
  return WideString(digits.begin(), digits.end());
}

WideString Display(const WideString& path) {
  return base::DisplayPathOfW(path);
}

void Log(const WideString& line) {
  if (base::RunLogOpen()) base::RunLogLineW(line);
}

std::unique_ptr<base::tKZFile> FileOn(const WideString& path) {
  auto file = base::NewWinFile64();
  file->FileName = path;
  return file;
}

// "name-12" loses "-12"; one or two digits only.
WideString StripNumberSuffix(WideString name) {
  size_t digits = 0;
  // Counting goes up to three digits so that a longer number can be told apart: name-123 and
  // name-2023 both count as three and stay whole. The size test below keeps a name of digits alone
  // from being indexed before its start.
  while (digits < name.size() && digits < 3 && name[name.size() - 1 - digits] >= u'0' &&
         name[name.size() - 1 - digits] <= u'9')
    ++digits;
  if (digits >= 1 && digits <= 2 && name.size() > digits && name[name.size() - 1 - digits] == u'-')
    name.resize(name.size() - 1 - digits);
  return name;
}

// An earlier conflict number is replaced, not added to: for n = 3, D:\a\name-12.txt gives
// D:\a\name-3.txt, and with the mark D:\a\name-3.txt$.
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
  // In this mode the existing file is left alone: the copy goes to the free name that
  // FindFreeDestName puts into DestPath.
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
    // A protected file has its attributes made writable before it is replaced. The question comes
    // first, and a nonzero answer returns before the file is touched; FilenameMangling skips the
    // question, as does an auxiliary copy.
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
      // These settings steer DeleteFile: without Bookkeeping it makes no version and no DELETE
      // line, and Permanent bypasses the deleted-files folder. What remains is the recycle bin or
      // plain deletion.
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
  // VersionsHandled keeps a second call with the same state from making another version.
  if (keepsVersions && state.DestExists && !state.VersionsHandled && removal_ != nullptr) {
    const bool kept = removal_->KeepDestinationVersion(
        state.DestPath, state.DestBase, state.DestFoldersCreatedCounter, state.DestRenamedCounter,
        state.DestTime, true, state.DestinationSide());
    if (!kept && base::WideFileExists(state.DestPath)) {
      // Overwriting it now would lose the version the profile keeps.
      state.ErrorSide = 2;
      const DWORD code = pw::GetLastError();
      // A missing error code becomes 5 (access denied), since 0 would tell the caller to go on and
      // overwrite the file.
      return code != 0 ? static_cast<std::int32_t>(code) : 5;
    }
    state.VersionsHandled = true;
  }
  // For D:\a.txt.zip the unzipped name D:\a.txt is prepared in the same way. The nested call gets
  // ignoreZip, so a name such as a.zip.zip loses one ending only, and DestPath is the zip's again
  // afterwards.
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

// A free name stays as it is. If D:\a.txt is taken, D:\a.$1$.txt is tried next, then D:\a.$2$.txt,
// up to MaxNumberedNames; when all are taken DestPath is unchanged.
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
    // Both names must be free for the same number, so that the two sides stay a pair: if name-1 is
    // taken on either side, both move on to name-2.
    if (!SideFileExists(state.DestPath, state.DestinationSide()) &&
        !SideFileExists(state.SourcePath, state.SourceSide()))
      break;
  }
  if (hooks_.IgnoreChange) hooks_.IgnoreChange(oldSource, state.SourceSide());
  // Only the source is renamed on disk. The destination's old file keeps its name, and the copy is
  // to be written beside it under the new DestPath.
  const base::MoveResult move = base::MoveFileRetry(oldSource, state.SourcePath, false);
  if (!move.moved) {
    // The item fails; its names stay as they were.
    state.SourcePath = oldSource;
    state.DestPath = oldDest;
    // Set after the names are restored, as the last step, so that the caller can read the move's
    // own error.
    pw::SetLastError(move.error);
    return false;
  }
  state.RenamedSourcePath = state.SourcePath;
  state.WrittenDestPath = state.DestPath;
  return true;
}

}  // namespace engine
