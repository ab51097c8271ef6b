// Deleting files and folders of a side.
#include <utility>

#include "base/KZFile.h"
#include "base/NowText.h"
#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/SystemUtils.h"
#include "base/ThreadRunLog.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "engine/FileRemoval.h"
#include "platform/win/Errors.h"
#include "platform/win/Text.h"
#include "profile/PathMacros.h"

namespace engine {

using platform::win::DWORD;

namespace {

// Deletes a file by the first way that applies and works: keeping it as a version, moving it into
// the folder for deleted files, the recycle bin, or deletion for good. Once a way that would have
// preserved the file has failed, the file stays and an error code comes back; 0 means success.
// DeleteFile drives this, and moves and deletions go through the side's traverser, whose ErrorCode
// supplies the reason for a failure. RemoveFolder handles folders separately, and
// UnattendedDeleteAllAllowed only answers from the options and the sides whether emptying a side
// may go ahead without a user.
constexpr Int64 kAccessDenied = 5;

WideString Display(const WideString& path) {
  return base::DisplayPathOfW(path);
}

// Callers return this as a result code, where 0 means success, so a failure that left no last
// error takes the fallback instead.
Int64 LastErrorOr(Int64 fallback) {
  const DWORD code = platform::win::GetLastError();
  return code != 0 ? code : fallback;
}

}  // namespace

// Leading backslashes go so that the result can be appended to another folder: with base D:\Docs,
// D:\Docs\a\b.txt gives a\b.txt. Empty when MakeItemRelative reports false.
WideString TFileRemoval::BelowBase(const WideString& path, const WideString& baseFolder) {
  WideString relative = path;
  if (!profile::MakeItemRelative(baseFolder, relative)) return {};
  while (!relative.empty() && relative.front() == u'\\') relative.erase(0, 1);
  return relative;
}

TFileRemoval::TFileRemoval(TRemovalOptions options, TRemovalHooks hooks)
    : options_(std::move(options)), hooks_(std::move(hooks)) {}

WideString TFileRemoval::MapForWriting(const WideString& path, int side) const {
  return hooks_.MapPathForWriting ? hooks_.MapPathForWriting(path, side) : path;
}

base::tKZFolderTraverse& TFileRemoval::Side(int side) {
  return base::SideOrLocal(hooks_.Sides[side]);
}

bool TFileRemoval::SideFileExists(const WideString& path, int side) const {
  return hooks_.SideFileExists ? hooks_.SideFileExists(path, side) : base::WideFileExists(path);
}

bool TFileRemoval::MoveIntoDeletedFilesFolder(const TDeleteRequest& request,
                                              const WideString& path) {
  const WideString& folder = options_.DeletedFilesFolder[request.Side];
  // A file below the base keeps its subfolders: with base D:\Docs and target folder D:\Old,
  // D:\Docs\a\b.txt goes to D:\Old\a\b.txt. A path outside the base has no relative part, so the
  // whole path goes through MakeFileNameSafe instead.
  const WideString below = base::IsPathInFolder(path, request.Base, false)
                               ? BelowBase(path, request.Base)
                               : base::MakeFileNameSafe(path);
  const WideString target = base::NormalizePath(folder + u"\\" + below);
  const bool moved = MoveOnSide(request, path, target);
  if (!moved && !request.Companion && base::RunLogOpen()) {
    const Int64 code = LastErrorOr(kAccessDenied);
    base::RunLogLineW(u"Moving " + Display(path) + u"\r\n" +
                      u" into the folder for deleted files, " + Display(target) + u" failed." +
                      u"\r\nError message: " +
                      platform::win::AnsiToWide(base::SystemErrorTextForCodeA("", "", true, code)));
  }
  return moved;
}

bool TFileRemoval::MoveOnSide(const TDeleteRequest& request, const WideString& path,
                              const WideString& target) {
  base::tKZFolderTraverse& side = Side(request.Side);
  // The thread's last error tells the caller why nothing moved.
  const auto failed = [&] {
    // A side that gives no code counts as access denied, so the caller finds a reason other than
    // 0.
    platform::win::SetLastError(DWORD(side.ErrorCode != 0 ? side.ErrorCode : kAccessDenied));
    return false;
  };
  // Cleared first, so that a code left by an earlier operation is not reported as the reason for
  // this move's failure.
  side.ErrorCode = 0;
  if (!side.CanMoveFiles()) {
    side.ErrorCode = platform::win::ERROR_NOT_SUPPORTED;
    return failed();
  }
  if (base::RunLogOpen() && !request.Companion)
    base::RunLogLineW(u"(Moving file to " + Display(target) + u")");
  int made = 0;
  const bool moved = side.MoveReplacing(path, target, made);
  // Folders made on the way are counted even when the move itself then fails.
  if (request.FoldersCreated != nullptr) *request.FoldersCreated += made;
  return moved || failed();
}

void TFileRemoval::LogDeletion(const TDeleteRequest& request, Int64 result) {
  const WideString line = WideString(u"DELETE ") + (request.Side == kLeftSide ? u"L" : u"R") +
                          u" " + Display(request.Path);
  if (base::RunLogOpen()) {
    const WideString time =
        options_.LogWithTimes ? platform::win::AnsiToWide(base::NowText(u"hh:nn:ss")) + u": " : u"";
    // Only the run log gets the time in front; the change list takes the bare line, such as DELETE
    // R D:\Docs\a.txt.
    base::RunLogLineW(time + line);
    if (hooks_.LogResultCode) hooks_.LogResultCode(result);
  }
  if (options_.ChangeListing && hooks_.AddChangeListLine) hooks_.AddChangeListLine(line);
}

Int64 TFileRemoval::DeleteFile(const TDeleteRequest& request) {
  WideString baseFolder = request.Base;
  if (baseFolder.size() > 3 && baseFolder.ends_with(u'\\')) baseFolder.pop_back();
  TDeleteRequest call = request;
  call.Base = baseFolder;
  if (hooks_.IgnoreChange) hooks_.IgnoreChange(request.Path, request.Side);
  // The mapped path serves the file operations; the log line and the companion's name are built
  // from the unmapped request.Path.
  const WideString path = MapForWriting(request.Path, request.Side);
  base::tKZFolderTraverse& side = Side(request.Side);
  if (hooks_.ShowDeleting)
    hooks_.ShowDeleting(request.ShowDetails, base::WideExtractFilePath(path),
                        base::WideExtractFileName(path));

  // Starting from failure matters for the recycle bin: if it reports success but the file is still
  // there, this code is what the caller gets.
  Int64 result = kAccessDenied;
  bool done = false;
  bool versionKept = false;
  // A file that was to be kept as a version or moved away (deleted-files folder,
  // recycle bin) and could not be is kept: deleting it for good would lose it.
  bool keptAfterFailedMove = false;
  const bool sideKeepsVersions = options_.KeepMultipleVersions &&
                                 (request.Side == kRightSide || !options_.VersionsOnRightOnly);
  // With the deleted-files folder switched on, a version is made only for a Permanent request, and
  // the folder step below skips those. So one request never goes through both.
  if (request.Bookkeeping && sideKeepsVersions &&
      (!options_.MoveDeletedFilesIntoFolder || request.Permanent)) {
    done = KeepDestinationVersion(path, baseFolder, request.FoldersCreated, request.Renamed,
                                  request.FileTime, true, request.Side);
    if (done) {
      result = 0;
      versionKept = true;
    } else if (side.FileExists(path, 0)) {
      // The version could not be made: deleting the file now would lose it.
      result = LastErrorOr(kAccessDenied);
      keptAfterFailedMove = true;
    }
  }
  if (!done && options_.MoveDeletedFilesIntoFolder && !request.Permanent &&
      options_.DeletedFilesFolderUsable[request.Side]) {
    done = MoveIntoDeletedFilesFolder(call, path);
    if (done) {
      result = 0;
      if (request.Deleted != nullptr) ++*request.Deleted;
    } else {
      result = LastErrorOr(kAccessDenied);
      keptAfterFailedMove = true;
    }
  }
  if (!done && !keptAfterFailedMove && request.ToRecycleBin && side.OffersRecycleBin()) {
    if (!side.MoveToRecycleBin(path)) {
      result = side.ErrorCode != 0 ? side.ErrorCode : kAccessDenied;
      if (base::RunLogOpen() && !request.Companion)
        base::RunLogLineW(platform::win::AnsiToWide(side.ErrorText));
    }
    // The file's absence decides, not what MoveToRecycleBin returned: a reported failure still
    // counts as done if the file is gone.
    done = !side.FileExists(path, 0);
    if (done) {
      result = 0;
      if (request.Deleted != nullptr) ++*request.Deleted;
    } else {
      keptAfterFailedMove = true;
    }
  }
  if (!done && !keptAfterFailedMove) {
    done = side.DeleteFile(path);
    if (done) {
      result = 0;
      if (request.Deleted != nullptr) ++*request.Deleted;
    } else {
      result = side.ErrorCode != 0 ? side.ErrorCode : kAccessDenied;
    }
  }
  // A file kept as a version was not lost and gets no DELETE line. Failures on the left are logged
  // regardless of RetryDecorated, those on the right only while it is off.
  if (request.Bookkeeping && !versionKept && !request.Companion &&
      (result == 0 || request.Side == kLeftSide || !options_.RetryDecorated))
    LogDeletion(call, result);
  if (!done && result == 0) result = kAccessDenied;

  // The companion file carries AppleDoublePrefix before the name in the same folder. It is deleted
  // only after its main file is gone, and its Companion mark keeps the nested call from looking
  // for a companion in turn.
  if (result == 0 && options_.AlternateDataStreams && request.Side == kRightSide &&
      !request.Companion) {
    TDeleteRequest companion = call;
    companion.Path = base::WideExtractFilePath(request.Path) + options_.AppleDoublePrefix +
                     base::WideExtractFileName(request.Path);
    companion.Companion = true;
    if (SideFileExists(MapForWriting(companion.Path, request.Side), request.Side))
      DeleteFile(companion);
  }
  return result;
}

WideString TFileRemoval::RemoveFolder(const WideString& path, int side) {
  base::tKZFolderTraverse& folderSide = Side(side);
  if (!folderSide.RemoveFolder(path))
    return platform::win::AnsiToWide(
        base::SystemErrorTextForCodeA("", "", true, folderSide.ErrorCode));
  const WideString& sideBase = side == kLeftSide ? options_.LeftBase : options_.RightBase;
  if (options_.MoveDeletedFilesIntoFolder && options_.DeletedFilesFolderUsable[side] &&
      base::IsPathInFolder(path, sideBase, false)) {
    int made = 0;
    folderSide.CreateFolder(base::NormalizePath(options_.DeletedFilesFolder[side] + u"\\" +
                                                BelowBase(base::RemoveTrailingBackslash(path),
                                                          base::RemoveTrailingBackslash(sideBase))),
                            made, false, false);
  }
  return {};
}

bool TFileRemoval::UnattendedDeleteAllAllowed() {
  if (options_.DeletePercentLimit < 100) return false;
  // Usable folders for deleted files on both sides stand in for the explicit setting; a usable
  // folder on one side alone does not.
  const bool bothFoldersUsable = options_.MoveDeletedFilesIntoFolder &&
                                 options_.DeletedFilesFolderUsable[kLeftSide] &&
                                 options_.DeletedFilesFolderUsable[kRightSide];
  if (!bothFoldersUsable && !options_.UnattendedDeleteAllSetting) return false;
  // An empty listing that may be a failed one never empties the other side on trust.
  if (options_.LeftToRight && !Side(kLeftSide).EmptyListingsAreTrusted()) return false;
  // Each direction in use asks about the side it copies from, so a two-way run needs both sides'
  // empty listings to be trusted.
  if (options_.RightToLeft) return Side(kRightSide).EmptyListingsAreTrusted();
  return true;
}

}  // namespace engine
