// What the list building does for a read-only HTTP side: items that its links lead to join
// the file list late, and the pages it reads are kept as the local side's copies. Nothing of
// either ever lands outside the local side's base folder.
#include <algorithm>

#include "base/BasicUtils.h"
#include "base/DateTexts.h"
#include "base/PackedWideText.h"
#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/SystemUtils.h"
#include "base/ThreadRunLog.h"
#include "base/WidePathParts.h"
#include "platform/win/DateTime.h"
#include "platform/win/FileHandles.h"
#include "platform/win/FileOperations.h"
#include "platform/win/Find.h"
#include "platform/win/Text.h"
#include "scan/ListBuildingText.h"
#include "scan/RemoteTraverser.h"
#include "scan/SyncActions.h"
#include "scan/SyncProfilePrep.h"
#include "ui/Progress.h"

namespace scan {
namespace {

namespace win = platform::win;

// Stands in for the file name of a page whose URL ends in a slash, since such a URL names a folder
// and gives no name to store the page under. MapPageToLocalFile appends it and
// DropKeptPageOfFolder looks for it, so both must use the same text.
constexpr std::u16string_view kIndexPageName = u"$index.html";

// A relative folder whose every name could be a listed one: none climbs above the base or
// holds a control character.
bool IsSafeRelativeFolder(std::u16string_view folder) {
  // Empty names are skipped, so leading, doubled and trailing backslashes do no harm. For "\sub\a"
  // the names are cut at 0-0 (empty), 1-4 "sub" and 5-6 "a"; start then becomes 7, past the size
  // of 6, and the loop ends. An empty folder, the base itself, passes.
  for (std::size_t start = 0; start < folder.size();) {
    const std::size_t end = std::min(folder.find(u'\\', start), folder.size());
    const std::u16string_view name = folder.substr(start, end - start);
    if (!name.empty() && !base::IsSafeListedName(name)) return false;
    start = end + 1;
  }
  return true;
}

// Appends the file to the stream in blocks until a read yields no bytes, so an empty file
// succeeds. When a later read fails, the stream already holds the earlier blocks; callers must
// ignore its content on false.
bool ReadWholeLocalFile(const WideString& path, base::TStream& page) {
  win::FileHandle file =
      win::CreateFileW(path, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING, 0);
  if (!file.IsValid()) return false;
  char buffer[65536];
  for (;;) {
    win::DWORD done = 0;
    if (!win::ReadFile(file, buffer, sizeof buffer, done)) return false;
    if (done == 0) return true;
    page.Write(buffer, int(done));
  }
}

// The page into a work file beside the path, which then takes the path's place whole.
bool WriteWholeLocalFile(const WideString& path, base::TStream& page, const win::FILETIME& time) {
  const WideString work = path + u".incomplete";
  bool written = false;
  {
    // The inner scope closes the handle before the file is moved or deleted; it is opened without
    // sharing, so either would fail while it is still open. CREATE_ALWAYS overwrites a work file
    // left by an interrupted run.
    win::FileHandle file = win::CreateFileW(work, win::GENERIC_WRITE, 0, win::CREATE_ALWAYS, 0);
    if (!file.IsValid()) return false;
    // The caller may hand over the stream positioned at its end, after filling or parsing it.
    page.SetPosition(0);
    char buffer[65536];
    written = true;
    for (int count = 0; written && (count = page.Read(buffer, sizeof buffer)) > 0;) {
      win::DWORD done = 0;
      // A short write counts as a failure, so a truncated page never replaces a complete one. An
      // empty page skips the loop with written still true and gives an empty file.
      written = win::WriteFile(file, buffer, win::DWORD(count), done) && done == win::DWORD(count);
    }
    // The time is set after the last block, because writing would move it on again.
    written = written && win::SetFileTime(file, nullptr, nullptr, &time);
  }
  if (written && win::ReplaceWithOwnFile(work, path)) return true;
  win::DeleteFileW(work);
  return false;
}

}  // namespace

// Recognises the right side by its own traverser or by the remote one that GetRemoteTraverser
// finds behind it. Everything else, null included, counts as the left side, so callers must pass a
// traverser of this profile.
bool tSyncProfilePrep::IsRightTraverser(base::tKZFolderTraverse* traverser) const {
  return traverser != nullptr && (traverser == RightTraverser.get() ||
                                  traverser == GetRemoteTraverser(RightTraverser.get()));
}

// Translates a URL of the asking side into a path on the other side and accepts it only inside
// that side's base folder. The path is already filled in when a later check fails, so it may be
// used only after true.
bool tSyncProfilePrep::MapUrlToOtherSide(const WideString& url, WideString& path,
                                         base::tKZFolderTraverse*& other,
                                         base::tKZFolderTraverse* asking, bool& isRightAsking) {
  isRightAsking = IsRightTraverser(asking);
  other = isRightAsking ? LeftTraverser.get() : RightTraverser.get();
  if (isRightAsking) {
    RightToLeftPath(url, path);
  } else {
    LeftToRightPath(url, path);
  }
  // Only a local folder keeps page copies.
  if (!dynamic_cast<base::tKZWindowsFolderTraverse*>(other)) return false;
  // Tested before the slashes are turned, while a URL still has its own form.
  if (base::IsRemoteUrl(path)) return false;
  std::replace(path.begin(), path.end(), u'/', u'\\');
  // The trailing backslash tells MapPageToLocalFile that the URL named a folder. It is noted first
  // and put back afterwards in case normalizing drops it.
  const bool folder = path.ends_with(u'\\');
  path = base::NormalizePath(path);
  if (folder && !path.ends_with(u'\\')) path += u'\\';
  const WideString& base = isRightAsking ? LeftPathExpanded : RightPathExpanded;
  return base::IsPathInFolder(path, base::NormalizePath(base), false);
}

bool tSyncProfilePrep::MapPageToLocalFile(const WideString& url, base::tKZFolderTraverse* asking,
                                          WideString& path, bool& isRightAsking) {
  base::tKZFolderTraverse* other = nullptr;
  if (!MapUrlToOtherSide(url, path, other, asking, isRightAsking)) return false;
  if (path.ends_with(u'\\')) path += kIndexPageName;
  return true;
}

// Deletes the kept index page only when it is the sole item in the folder, and returns true only
// when that deletion succeeded. An empty or unreadable folder gives false.
bool tSyncProfilePrep::DropKeptPageOfFolder(const WideString& folder, bool left) {
  // Pages are kept on the side across from the site.
  if (!(left ? RightIsHttpListing : LeftIsHttpListing)) return false;
  const WideString base = base::RemoveTrailingBackslash(folder);
  win::WIN32_FIND_DATAW found;
  win::FindHandle listing = win::FindFirstFileW(base + u"\\*", found);
  bool pageFound = false;
  for (bool more = listing.IsValid(); more; more = win::FindNextFileW(listing, found)) {
    const WideString name = found.cFileName;
    if (name == u"." || name == u"..") continue;
    // Any other file or subfolder ends the search before anything is deleted, so a folder with
    // "$index.html" and "a.txt" keeps both.
    if (name != kIndexPageName) return false;
    pageFound = true;
  }
  return pageFound && win::DeleteFileW(base + u"\\" + WideString(kIndexPageName));
}

bool tSyncProfilePrep::GetLocalPageInfo(const WideString& url, TDateTime& time,
                                        base::tKZFolderTraverse* asking, std::string& contentType,
                                        Int64& size) {
  WideString path;
  bool isRightAsking = false;
  if (!MapPageToLocalFile(url, asking, path, isRightAsking)) return false;
  const base::FileSizeAndTime found = base::GetFileSizeAndTime(path);
  // A negative size means there is no such file; the output parameters are then left as the caller
  // set them.
  if (found.size < 0) return false;
  time = base::FileTimeToDateTimeRaw(found.lastWrite);
  size = found.size;
  // The type is judged from the file name alone, as no content type is stored with the copy.
  contentType = base::IsWebPageUrl(path) ? "text/html" : "unknown";
  return true;
}

bool tSyncProfilePrep::LoadLocalPage(const WideString& url, base::TStream& page,
                                     base::tKZFolderTraverse* asking) {
  WideString path;
  bool isRightAsking = false;
  return MapPageToLocalFile(url, asking, path, isRightAsking) && ReadWholeLocalFile(path, page);
}

bool tSyncProfilePrep::SaveLocalPage(const WideString& url, base::TStream& page, TDateTime time,
                                     base::tKZFolderTraverse* asking) {
  WideString path;
  bool isRightAsking = false;
  if (!MapPageToLocalFile(url, asking, path, isRightAsking)) return false;
  win::DWORD error = 0;
  // The work file is created in the page's own folder, so that folder has to exist before the
  // write.
  if (!SyncMakeSurePathExists(base::WideExtractFileDir(path), error)) return false;
  const win::FILETIME fileTime = base::DateTimeToFileTimeRaw(time);
  if (!WriteWholeLocalFile(path, page, fileTime)) return false;
  WideString name;
  WideString folder;
  SplitRelativePath(name, folder, true, isRightAsking, url);
  const int index = FindEntry(base::NormalizedFolderText(folder), name, false);
  // A page that is not in the list is still stored, and the call succeeds; only the list update is
  // left out.
  if (index < 0) return true;
  TFileListEntry& entry = *FileList[std::size_t(index)];
  // An entry that already had its local side keeps its data, and saving the page again does not
  // raise the counts a second time.
  if (isRightAsking ? entry.LeftExists : entry.RightExists) return true;
  (isRightAsking ? entry.LeftExists : entry.RightExists) = true;
  (isRightAsking ? entry.LeftPresent : entry.RightPresent) = true;
  (isRightAsking ? entry.LeftTime : entry.RightTime) =
      isRightAsking ? entry.RightTime : entry.LeftTime;
  (isRightAsking ? entry.LeftSize : entry.RightSize) =
      isRightAsking ? entry.RightSize : entry.LeftSize;
  (isRightAsking ? entry.LeftIsFolder : entry.RightIsFolder) = false;
  ++(isRightAsking ? LeftFileCount : RightFileCount);
  ++(isRightAsking ? LeftEntryCount : RightEntryCount);
  // The saved side has just taken over the site's time and size, so the pair is equal and the copy
  // planned by LateAddFile is no longer needed.
  entry.Action = entry.OriginalAction = cmNot;
  return true;
}

void tSyncProfilePrep::LateAddFile(const WideString& url, bool isPage, bool outside,
                                   base::tKZFolderTraverse* asking, bool isFolder, Int64 size,
                                   TDateTime time) {
  const bool right = IsRightTraverser(asking);
  WideString name;
  WideString folder;
  SplitRelativePath(name, folder, true, right, url);
  // A link that leaves the mirrored tree, or climbs above the base, is not followed: what it
  // names would be written outside the other side's base folder.
  if (folder.find(u':') != WideString::npos || !base::IsSafeListedName(name) ||
      !IsSafeRelativeFolder(folder) || JoinedPathLeavesBase(right, name, folder)) {
    if (base::RunLogOpen()) LogLine("Ignoring link: " + win::WideToUtf8(url));
    return;
  }
  (void)outside;
  const bool selectionApplies = !(right && FlatRightSide) && UseSubfolderSelection &&
                                !base::TrimBlanksWide(BaseFolderItems).empty();
  if (selectionApplies &&
      SelectedFolderIncluded(folder, name, isFolder, right && !Host.LateAddRespectsFolders(), right,
                             false) < 1) {
    return;
  }
  // Brings the folder into the form the list is searched by: "sub" becomes "\sub", while the base
  // level stays empty.
  if (!folder.empty() && !folder.starts_with(u'\\')) folder = u"\\" + folder;
  int index = FindEntry(folder, name, false);
  if (base::RunLogOpen()) {
    const auto word = [](bool value) { return std::string(value ? "TRUE" : "FALSE"); };
    LogLine(win::WideToUtf8(win::FormatDateTime(u"hh:nn:ss", ClockNow())) +
            " Late adding  : " + win::WideToUtf8(url) + " (new=" + word(index < 0) +
            ",isHTML/isFolder=" + word(isPage) + "/" + word(isFolder) + ")");
  }
  if (index < 0) {
    auto entry = std::make_unique<TFileListEntry>();
    entry->LeftBase = base::TPackedText(base::PackWideString(win::Utf8ToWide(LeftBaseText), 0));
    entry->RightBase = base::TPackedText(base::PackWideString(win::Utf8ToWide(RightBaseText), 0));
    entry->Folder = base::TPackedText(base::PackWideString(base::NormalizedFolderText(folder), 0));
    entry->SetName(name);
    entry->NormalizeFolder();
    // Starts as a copy from the linking side to the other; this stands unless a counterpart turns
    // up on disk below.
    entry->Action = right ? cmRightToLeft : cmLeftToRight;
    DeepestLevel = std::max(DeepestLevel, entry->Depth);
    FileList.push_back(std::move(entry));
    index = int(FileList.size()) - 1;
    ++EntryCount;
    ++ItemsFound;
  }
  TFileListEntry& entry = *FileList[std::size_t(index)];
  // An item already known on this side stops here, before the counts and the late flag. This also
  // ends link cycles: two pages that link to each other are each flagged once, even after their
  // flags have been cleared.
  if (right ? entry.RightExists : entry.LeftExists) return;
  (right ? entry.RightPresent : entry.LeftPresent) = true;
  (right ? entry.RightExists : entry.LeftExists) = true;
  (right ? entry.RightTime : entry.LeftTime) = base::DateTimeToFileTimeRaw(time);
  (right ? entry.RightSize : entry.LeftSize) = size;
  (right ? entry.RightIsFolder : entry.LeftIsFolder) = isFolder;
  const bool otherFound = right ? entry.LeftExists : entry.RightExists;
  // The missing side takes the same kind, so a new folder counts as a folder on both sides.
  if (!otherFound) (right ? entry.LeftIsFolder : entry.RightIsFolder) = isFolder;
  ++(isFolder ? (right ? RightFolderCount : LeftFolderCount)
              : (right ? RightFileCount : LeftFileCount));
  ++(right ? RightEntryCount : LeftEntryCount);
  if (!otherFound) {
    const WideString& otherBase = right ? LeftPathExpanded : RightPathExpanded;
    // The list knows no counterpart, but the disk may hold one, for instance a copy from an
    // earlier run. If so, the one-way copy is withdrawn and DecideAction compares the pair.
    const base::FileSizeAndTime counterpart =
        base::GetFileSizeAndTime(base::NormalizePath(otherBase + u"\\" + folder + u"\\" + name));
    if (counterpart.size >= 0) {
      (right ? entry.LeftPresent : entry.RightPresent) = true;
      (right ? entry.LeftExists : entry.RightExists) = true;
      (right ? entry.LeftTime : entry.RightTime) = counterpart.lastWrite;
      (right ? entry.LeftSize : entry.RightSize) = counterpart.size;
      entry.Action = cmUndetermined;
      DecideAction(entry);
    }
  }
  // Only folders and pages can lead to further links. Flag and counter must change together, since
  // ProcessLateAddedFiles lowers the counter once for each flag it clears.
  if (isFolder || isPage) {
    entry.NameFlags |= kNameAddedLate;
    ++LateEntryCount;
  }
}

bool tSyncProfilePrep::HarvestedItemIncluded(const WideString& url, base::tKZFolderTraverse* asking,
                                             bool isFolder) {
  if (!FiltersActive) return true;
  WideString name;
  WideString folder;
  SplitRelativePath(name, folder, true, IsRightTraverser(asking), url);
  // A URL without a name is the base folder itself, which no mask applies to.
  if (name.empty()) return true;
  if (!folder.empty() && !folder.starts_with(u'\\')) folder = u"\\" + folder;
  // Separates an item hit by an exclusion from one that merely matches no inclusion. With only
  // "*.html" included, the folder "pics" fails the masks but leaves this at 0, so it is still
  // entered for the pages inside.
  DWORD excluded = 0;
  if (PassesMasks(name, folder + u"\\" + name, &excluded, true, isFolder)) return true;
  // The listing enters a folder that only no folder mask names; only an exclusion keeps it out.
  if (isFolder && excluded == 0) return true;
  AddFilteredPath(url, asking, true);
  if (base::RunLogOpen()) LogLine("Filtered link: " + win::WideToUtf8(url));
  return false;
}

void tSyncProfilePrep::ListingIncomplete() {
  // The message is reported once, however often the listing is cut short.
  if (IncompleteListing) return;
  IncompleteListing = true;
  if (!RunMessages) RunMessages = std::make_unique<std::vector<WideString>>();
  RunMessages->push_back(u"The listing of the web site was skipped before it completed.");
}

namespace {

// The URL of a folder of the side: its base URL and the names of the relative folder.
WideString SideFolderUrl(const WideString& baseUrl, std::u16string_view folder) {
  WideString url = baseUrl;
  while (url.ends_with(u'/')) url.pop_back();
  for (std::size_t start = 0; start < folder.size();) {
    const std::size_t end = std::min(folder.find(u'\\', start), folder.size());
    if (end > start) url += u"/" + WideString(folder.substr(start, end - start));
    start = end + 1;
  }
  return url;
}

}  // namespace

void tSyncProfilePrep::ProcessLateAddedFiles() {
  LogLine("\r\n\r\n---- PROCESSING OF FILES ADDED LATE ----\r\n");
  tRemoteFolderTraverse* left =
      LeftIsHttpListing ? GetRemoteTraverser(LeftTraverser.get()) : nullptr;
  tRemoteFolderTraverse* right =
      RightIsHttpListing ? GetRemoteTraverser(RightTraverser.get()) : nullptr;
  std::vector<WideString> failedFolders;
  const auto parse = [&](tRemoteFolderTraverse* traverser, const TFileListEntry& entry,
                         bool folder) {
    const WideString& baseUrl = traverser == left ? LeftPathExpanded : RightPathExpanded;
    const WideString relative = entry.GetFolder();
    const WideString name = entry.GetName(false);
    const WideString path = (relative.ends_with(u'\\') ? relative : relative + u"\\") + name;
    const WideString folderUrl = SideFolderUrl(baseUrl, folder ? path : relative);
    try {
      traverser->HarvestLinksOf(folderUrl, folder ? WideString() : name);
    } catch (const std::exception& error) {  // a side's client raises its own kinds too
      const WideString message = win::ExceptionMessage(error);
      LogLine("ERROR " + win::WideToUtf8(message) + " for " + win::WideToUtf8(path));
      // A failed page costs only the links it held. A folder that failed because the user
      // cancelled is not reported as failed either.
      if (!folder || CheckCancel(true)) return;
      // What the folder holds on the site is not known: the run names it as failed.
      if (!RunMessages) RunMessages = std::make_unique<std::vector<WideString>>();
      if (!RunNotes) RunNotes = std::make_unique<std::vector<WideString>>();
      RunMessages->push_back(base::DisplayPathOfW(folderUrl) + u": " + message);
      RunNotes->push_back(path);
      failedFolders.push_back(path);
    }
  };

  bool flaggedAny = true;
  // The second condition ends the loop when a full pass finds no flagged entry although the
  // counter is still above zero.
  while (LateEntryCount > 0 && flaggedAny && !CheckCancel(true)) {
    flaggedAny = false;
    // Entries appended while a page is read are reached in the same pass.
    for (std::size_t i = 0; i < FileList.size(); ++i) {
      // The reference stays valid while harvesting appends entries, because the list owns them
      // through pointers; an iterator over the list would not.
      TFileListEntry& entry = *FileList[i];
      if (!(entry.NameFlags & kNameAddedLate)) continue;
      // Cleared before the page is read and before the cancel check, so no entry is harvested
      // twice and the counter stays in step.
      entry.NameFlags &= ~kNameAddedLate;
      --LateEntryCount;
      flaggedAny = true;
      if (CheckCancel(true)) break;
      if (entry.GetName(false) == u"..") continue;
      const ui::TFListProgress* window = ui::FListProgress();
      // Asked anew for each entry, so a change of the checkbox takes effect during the run. It
      // skips pages only; folders are still read.
      const bool pagesSkipped = window && !window->cbParseAllPages.Checked();
      if (left && entry.LeftExists && !(pagesSkipped && !entry.LeftIsFolder)) {
        parse(left, entry, entry.LeftIsFolder);
      }
      if (right && entry.RightExists && !(pagesSkipped && !entry.RightIsFolder)) {
        parse(right, entry, entry.RightIsFolder);
      }
    }
  }
  // As with any folder that fails its listing, neither side's items in it take part: the
  // mirror's would be taken for items the site deleted.
  std::erase_if(FileList, [&](const std::unique_ptr<TFileListEntry>& entry) {
    const WideString folder = entry->GetFolder();
    return std::any_of(failedFolders.begin(), failedFolders.end(), [&](const WideString& failed) {
      // The added backslash keeps a failure of "\pics" from removing items in "\pics2". The failed
      // folder's own entry stays, since its folder is the parent.
      return folder == failed || folder.starts_with(failed + u"\\");
    });
  });
}

}  // namespace scan
