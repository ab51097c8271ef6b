// Older versions of destination files: numbered versions next to the file or
// in a versions folder, and the clean-up of older decorated names.
#include <algorithm>

#include "base/DateTexts.h"
#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/StoredNameMangling.h"
#include "base/StoredNames.h"
#include "base/SystemUtils.h"
#include "base/ThreadRunLog.h"
#include "base/VersionPruning.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "engine/FileRemoval.h"
#include "platform/win/Errors.h"
#include "platform/win/Text.h"

namespace engine {

namespace {

// Digits and the minus sign are ASCII, so widening them one by one gives the right text without a
// code page conversion.
WideString Number(platform::win::Int64 value) {
  const std::string digits = std::to_string(value);
  return WideString(digits.begin(), digits.end());
}

// An empty `b` gives `a` back unchanged, so an unset subfolder adds no trailing separator:
// Join(u"D:\\v", u"") stays D:\v.
WideString Join(const WideString& a, const WideString& b) {
  return b.empty() ? a : base::NormalizePath(a + u"\\" + b);
}

// Adds the folders made by this call to the caller's running total; callers that do not count pass
// null.
bool MakeFolder(base::tKZFolderTraverse& side, const WideString& folder, int* foldersCreated) {
  int made = 0;
  const bool exists = side.CreateFolder(folder, made, false, false);
  if (foldersCreated != nullptr) *foldersCreated += made;
  return exists;
}

WideString NameOf(const WideString& path) {
  const size_t slash = path.rfind(u'/');
  return base::WideExtractFileName(slash == path.npos ? path : path.substr(slash + 1));
}

}  // namespace

// The number goes between stem and extension, so the version keeps its file type: report.txt with
// n = 2 becomes report.$2$.txt in `folder`.
WideString TFileRemoval::VersionName(const WideString& folder, const WideString& path, int n) {
  WideString ignored, name, extension;
  base::FSplitWide(path, ignored, name, extension);
  return folder + u"\\" + name + u".$" + Number(n) + u"$" + extension;
}

// Picks the folder for the tree and per-folder layouts and creates it on the given side. With base
// D:\b, file folder D:\b\x and versions folder "old", the tree layout mirrors x below D:\b\old,
// while the per-folder layout gives D:\b\x\old. `perFolderAlwaysAppends` matters only for an
// absolute versions folder outside the tree layout: false uses that folder as it is, true still
// joins it to the file's folder, as MoveIntoVersionsFolder does.
WideString TFileRemoval::VersionsFolderOf(const WideString& folder, const WideString& baseFolder,
                                          bool perFolderAlwaysAppends, int* foldersCreated,
                                          int side) {
  const WideString& versions = options_.VersionsFolder;
  const bool absolute = base::IsAbsolutePath(versions);
  WideString result;
  if (options_.VersionsFolderTree)
    result = Join(absolute ? versions : Join(baseFolder, versions), BelowBase(folder, baseFolder));
  else if (absolute && !perFolderAlwaysAppends)
    result = versions;
  else
    result = Join(folder, versions);
  MakeFolder(Side(side), result, foldersCreated);
  return result;
}

// Answers for the right side only. The tree and per-folder layouts also create the folder on the
// way, through VersionsFolderOf; the single shared folder is only named here. Without versions in
// a folder, the answer is the file's own folder.
WideString TFileRemoval::GetVersionsFolder(const WideString& path, const WideString& baseFolder,
                                           int* foldersCreated) {
  const WideString folder = base::WideExtractFileDir(path);
  if (!options_.KeepMultipleVersions || !options_.VersionsInFolder) return folder;
  if (options_.VersionsFolderTree || options_.VersionsFolderPerFolder)
    return VersionsFolderOf(folder, baseFolder, true, foldersCreated, kRightSide);
  if (base::IsAbsolutePath(options_.VersionsFolder)) return options_.VersionsFolder;
  return Join(baseFolder, options_.VersionsFolder);
}

// Frees the name `path` by moving the file there to version 1, after shifting the older versions
// up by one. On false the file was not moved, and the thread's last error holds the reason.
// `renamed` and `foldersCreated` may be null; `renamed` grows only after a successful move.
bool TFileRemoval::KeepDestinationVersion(const WideString& path, const WideString& baseFolder,
                                          int* foldersCreated, int* renamed,
                                          const FILETIME& fileTime, bool prune, int side) {
  base::tKZFolderTraverse& sideObject = Side(side);
  // A URL's folder ends at its last separator of either kind.
  WideString folder = sideObject.FoldersAreLocalPaths() ? base::WideExtractFileDir(path)
                                                        : path.substr(0, path.find_last_of(u"/\\"));
  // Both options are needed to leave the file's own folder; otherwise the versions stay next to
  // the file.
  if (options_.KeepMultipleVersions && options_.VersionsInFolder) {
    if (options_.VersionsFolderTree || options_.VersionsFolderPerFolder)
      folder = VersionsFolderOf(folder, baseFolder, false, foldersCreated, side);
    else
      folder = base::IsAbsolutePath(options_.VersionsFolder)
                   ? options_.VersionsFolder
                   : Join(baseFolder, options_.VersionsFolder);
    // A versions folder that cannot be made fails the rename below, which is reported.
    MakeFolder(sideObject, folder, foldersCreated);
  }
  // Sides that do not number their versions get names with the file's time instead, and skip the
  // shifting and pruning below.
  if (!sideObject.NumbersOlderVersions())
    return KeepVersionOnSide(sideObject, path, folder, renamed, fileTime);
  const int newest = std::max(1, options_.MaxNumberedNames);
  const WideString oldest = VersionName(folder, path, newest);
  // The highest number must be free before the shift, so its holder is deleted rather than moved
  // on. With a maximum of 1 that is version 1 itself, and the shift loop does not run.
  if (SideFileExists(oldest, side)) {
    TDeleteRequest removal;
    removal.Path = oldest;
    removal.Base = baseFolder;
    removal.Bookkeeping = false;
    removal.Permanent = true;
    removal.ToRecycleBin = options_.DeleteToRecycleBin;
    removal.FileTime = fileTime;
    removal.Side = side;
    DeleteFile(removal);
  }
  // Runs from the top down so that each target has just been vacated. With newest = 3, version 2
  // goes to 3, then 1 to 2, which leaves 1 for the current file; counting upwards would run into
  // versions not yet moved. Failed moves are ignored here because gaps in the numbering are
  // normal.
  for (int n = newest; n >= 2; --n)
    sideObject.MoveFile(VersionName(folder, path, n - 1), VersionName(folder, path, n));
  const WideString first = VersionName(folder, path, 1);
  const bool moved = sideObject.MoveFile(path, first);
  // Taken right after the move, before the logging calls, and put back as the last error only
  // after them, since they may change that state.
  const std::int32_t error = sideObject.ErrorCode;
  if (base::RunLogOpen()) {
    if (moved)
      base::RunLogLineW(u"MOVE " + base::DisplayPathOfW(path) + u"\r\n" + u"    " + u" -> " +
                        base::DisplayPathOfW(first));
    else
      base::RunLogLineW(
          u"MOVE ERROR " + Number(error) + u", " +
          platform::win::AnsiToWide(base::SystemErrorTextForCodeA("", "", true, error)) + u", " +
          path + u" -> " + first);
  }
  if (!moved) {
    // The thread's last error tells the caller why no version was kept.
    platform::win::SetLastError(platform::win::DWORD(error));
    return false;
  }
  if (renamed != nullptr) ++*renamed;
  // The pattern is wider than the numbered names: for report.txt it is report.*, so the demangled
  // plain name is passed along with it.
  if (prune && options_.VersionsInFolder) {
    WideString ignored, name, extension;
    base::FSplitWide(path, ignored, name, extension);
    base::DeleteOldestFileVersions(newest, folder + u"\\" + name + u".*", u"", 0,
                                   base::DemangleName(name + extension, false, false));
  }
  return true;
}

// Builds name.TIME.ext for the first attempt and name.TIME-2.ext, name.TIME-3.ext for later ones.
// NameOf comes first because `path` may be a URL, and the side's own delimiter joins the result.
WideString TFileRemoval::VersionNameOnSide(base::tKZFolderTraverse& side, const WideString& folder,
                                           const WideString& path, const FILETIME& fileTime,
                                           int n) {
  WideString ignored, name, extension;
  base::FSplitWide(NameOf(path), ignored, name, extension);
  WideString tag = u"." + base::MakeFileNameSafeFlat(base::FileTimeToText(fileTime, true, false));
  if (n > 1) tag += u"-" + Number(n);
  return folder + side.PathDelimiter() + name + tag + extension;
}

// Renames the file to the first time-stamped name the side accepts. Earlier versions are neither
// shifted nor deleted.
bool TFileRemoval::KeepVersionOnSide(base::tKZFolderTraverse& side, const WideString& path,
                                     const WideString& folder, int* renamed,
                                     const FILETIME& fileTime) {
  // The thread's last error tells the caller why no version was kept.
  if (!side.CanMoveFiles()) {
    platform::win::SetLastError(platform::win::ERROR_NOT_SUPPORTED);
    return false;
  }
  // Tested up front so that a missing file is reported as such; otherwise every attempt below
  // would fail and end as ERROR_ALREADY_EXISTS.
  if (!side.FileExists(path, 0)) {
    platform::win::SetLastError(platform::win::ERROR_FILE_NOT_FOUND);
    return false;
  }
  // At least one attempt is made even if the maximum is zero or negative. Any result but
  // kRenameDone leads to the next number.
  for (int n = 1; n <= std::max(1, options_.MaxNumberedNames); ++n) {
    const WideString version = VersionNameOnSide(side, folder, path, fileTime, n);
    if (side.RenameFile(path, version) != base::kRenameDone) continue;
    if (base::RunLogOpen())
      base::RunLogLineW(u"MOVE " + base::DisplayPathOfW(path) + u"\r\n" + u"    " + u" -> " +
                        base::DisplayPathOfW(version));
    if (renamed != nullptr) ++*renamed;
    return true;
  }
  platform::win::SetLastError(platform::win::ERROR_ALREADY_EXISTS);
  return false;
}

// Moves one older version from the destination folder into the versions folder, replacing a file
// of the same name there. The result speaks for the version alone: the outcome of moving its
// companion is not reported.
bool TFileRemoval::MoveIntoVersionsFolder(const TCleanUpRequest& request, const WideString& name) {
  const WideString& versions = options_.VersionsFolder;
  WideString folder;
  if (options_.VersionsFolderTree)
    folder = Join(base::IsAbsolutePath(versions) ? versions : Join(request.RightBase, versions),
                  request.EntryFolder);
  else if (options_.VersionsFolderPerFolder)
    folder = Join(Join(request.RightBase, request.EntryFolder), versions);
  else
    folder = base::IsAbsolutePath(versions) ? versions : Join(request.DestinationFolder, versions);
  base::tKZFolderTraverse& side = Side(kRightSide);
  int made = 0;
  const bool moved =
      side.MoveReplacing(Join(request.DestinationFolder, name), Join(folder, name), made);
  if (options_.AlternateDataStreams) {
    const WideString companion = options_.AppleDoublePrefix + name;
    side.MoveReplacing(Join(request.DestinationFolder, companion), Join(folder, companion), made);
  }
  return moved;
}

// Deletes the surplus older versions, then moves the remaining ones to the versions folder if that
// is in use. `OlderNames` is changed on the way: the current name is added if absent, and each
// name dealt with is erased. The return value counts deletions and moves to the holding folder,
// but not moves to the versions folder.
int TFileRemoval::CleanUpOlderVersions(const TCleanUpRequest& request) {
  if (request.DestinationPath.empty() || request.OlderNames == nullptr) return 0;
  std::vector<WideString>& names = *request.OlderNames;
  const WideString current = NameOf(request.DestinationPath);
  if (std::ranges::find(names, current) == names.end()) names.push_back(current);
  const int count = static_cast<int>(names.size());
  // The current file is in the list by now, hence the + 1. With six older names and Keep = 3,
  // count is 7 and excess is 3.
  int excess = count - (request.Keep + 1);
  const bool detailedLog = base::RunLogOpen() && !options_.BriefLog;
  if (excess <= 0 && detailedLog)
    base::RunLogLineW(u"   (" + Number(count) + u" older versions present for " +
                      request.EntryName + u")");
  int deleted = 0;
  if (excess > 0) {
    const bool zipNames = std::ranges::any_of(
        names, [](const WideString& name) { return name.find(u".zip.d") != name.npos; });
    // Names are removed from the front, so order decides which ones go. Only lists with such ZIP
    // names are sorted here; others are taken in the caller's order.
    if (zipNames) {
      // Oldest first, by the time in each name.
      auto timeOf = [](const WideString& name) {
        FILETIME time{};
        WideString plain;
        base::DemangleNameAndTime(name, time, false, plain, false);
        // Both halves joined into one 64-bit number compare in time order.
        return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
      };
      std::ranges::stable_sort(names, {}, timeOf);
    }
    bool announced = false;
    for (auto name = names.begin(); name != names.end() && excess > 0;) {
      // The current file is passed over without using up `excess`, so an older name further on
      // goes instead.
      if (*name == current) {
        ++name;
        continue;
      }
      if (!announced) {
        announced = true;
        if (base::RunLogOpen())
          base::RunLogLineW(u"Cleaning up older versions for " +
                            base::DisplayPathOfW(request.DestinationPath));
      }
      const WideString path = Join(request.DestinationFolder, *name);
      bool gone = false;
      // With a holding folder the version is moved there instead of deleted, and still counts as
      // deleted.
      if (!request.HoldingFolder.empty()) {
        int made = 0;
        gone = Side(kRightSide).MoveReplacing(path, Join(request.HoldingFolder, *name), made);
      } else {
        TDeleteRequest removal;
        removal.Path = path;
        removal.Base = request.RightBase;
        removal.Side = kRightSide;
        removal.FileTime = request.RightTime;
        removal.Permanent = options_.DeleteOldVersionsPermanently;
        removal.ToRecycleBin = options_.OldVersionsToRecycleBin && !removal.Permanent;
        removal.ShowDetails = true;
        removal.Bookkeeping = false;
        // DeleteFile reports success as 0.
        gone = DeleteFile(removal) == 0;
      }
      if (gone) ++deleted;
      // The name leaves the list and uses up one of `excess` even if its removal failed. So no
      // newer version is deleted in its place, and the step below does not try to move it.
      name = names.erase(name);
      --excess;
    }
    if (detailedLog && deleted > 0)
      base::RunLogLineW(u"   (deleted " + Number(deleted) + u" of " +
                        Number(static_cast<int>(names.size()) + deleted - 1) +
                        u" older versions for " + request.EntryName + u")");
  }
  bool movedToVersions = false;
  if (options_.KeepMultipleVersions && options_.VersionsInFolder &&
      Side(kRightSide).NumbersOlderVersions()) {
    // What is left here is within the number to keep; only the current file stays in the
    // destination folder.
    for (auto name = names.begin(); name != names.end();) {
      if (*name == current) {
        ++name;
        continue;
      }
      movedToVersions |= MoveIntoVersionsFolder(request, *name);
      name = names.erase(name);
    }
  }
  // New arrivals can push the versions folder over the limit, so it is pruned only when at least
  // one move succeeded.
  if (movedToVersions) {
    WideString ignored, stem, extension;
    base::FSplitWide(request.EntryName, ignored, stem, extension);
    const WideString folder =
        GetVersionsFolder(request.DestinationPath, request.RightBase, nullptr);
    base::DeleteOldestFileVersions(request.Keep, folder + u"\\" + stem + u".*", u"", 0,
                                   request.EntryName);
  }
  return deleted;
}

}  // namespace engine
