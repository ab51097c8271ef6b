// The side traversal: one folder level of both sides listed, merged by name,
// filtered, decided and appended to the file list, then each kept folder entered.
//
// Names are matched exactly. A local Linux folder may hold "A.txt" and "a.txt"
// side by side; matching names while ignoring case would pair one of them with
// the other side's "a.txt" and copy or delete across two different files. So a
// pair is only ever two items of the very same name, and a name that differs
// only in case is an item of its own side, copied as itself.
#include <algorithm>
#include <system_error>
#include <typeinfo>

#include "base/DateTexts.h"
#include "base/FileTimeCompare.h"
#include "base/MaskLists.h"
#include "base/NetShares.h"
#include "base/PackedWideText.h"
#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/SyncFileHelpers.h"
#include "base/TextHelpers.h"
#include "base/ThreadRunLog.h"
#include "base/WidePathParts.h"
#include "platform/win/FileAttributes.h"
#include "platform/win/Text.h"
#include "scan/CacheFolderTraverse.h"
#include "scan/FoundItems.h"
#include "scan/ListBuilding.h"
#include "scan/SideReadAhead.h"

namespace scan {

namespace pw = platform::win;
using platform::win::WideToUtf8;
using platform::win::WIN32_FIND_DATAW;

namespace {

constexpr DWORD kShareItem = 0x20000000;
constexpr std::size_t kSkippedNamesShown = 100;

using TListing = TFoundList;

bool IsFolder(const WIN32_FIND_DATAW& item) {
  return item.dwFileAttributes & pw::FILE_ATTRIBUTE_DIRECTORY;
}

// Ignoring case first so that names a person sees together stay together, then
// by case and code units: 0 only for the very same name.
int NameOrder(const WideString& a, const WideString& b) {
  const int ignoringCase = base::CompareTextLocaleP(a.c_str(), b.c_str());
  if (ignoringCase != 0) return ignoringCase;
  return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
}

// Puts a listing in the merge's order: one total order in which only the very same names
// are equal. A listing mostly comes in that order already; then one pass checks it.
void SortForMerge(TListing& items) {
  const auto before = [](const auto& a, const auto& b) {
    return NameOrder(a->Data.cFileName, b->Data.cFileName) < 0;
  };
  if (!std::is_sorted(items.begin(), items.end(), before))
    std::sort(items.begin(), items.end(), before);
}

// One folder level of one side through the side's listing, in NameOrder. False
// when the folder could not be listed (an empty folder lists fine).
bool ListLevel(tSyncProfilePrep& p, base::tKZFolderTraverse& traverser, const WideString& folder,
               const WideString& where, bool right, const tSyncProfilePrep::TTraverseLevel& level,
               TListing& items) {
  bool anyFiltered = false, sideFlag = false, failed = false;
  p.FindThem(items, folder, right, where, level.FolderUnmatched, anyFiltered,
             p.SideHasItems[right ? 1 : 0], sideFlag, traverser, traverser.UseCache,
             p.SideEmpty[right ? 1 : 0], right ? p.RightFileCount : p.LeftFileCount,
             right ? p.RightFolderCount : p.LeftFolderCount, p.IsRemoteSideOf(right), failed,
             level.Level == 0, level.Recurse ? 1 : 0, 2, u"*");
  if (failed) return false;
  SortForMerge(items);
  return true;
}

// What a side's listing adds to the counters, so that a side listed again counts once.
struct TListingCounts {
  std::int32_t Files = 0;
  std::int32_t Folders = 0;
  Int64 SkippedFiles = 0;
  Int64 SkippedFolders = 0;

  static TListingCounts Of(const tSyncProfilePrep& p, bool right) {
    return right ? TListingCounts{p.RightFileCount, p.RightFolderCount, p.RightSkippedFiles,
                                  p.RightSkippedFolders}
                 : TListingCounts{p.LeftFileCount, p.LeftFolderCount, p.LeftSkippedFiles,
                                  p.LeftSkippedFolders};
  }
  void RestoreTo(tSyncProfilePrep& p, bool right) const {
    (right ? p.RightFileCount : p.LeftFileCount) = Files;
    (right ? p.RightFolderCount : p.LeftFolderCount) = Folders;
    (right ? p.RightSkippedFiles : p.LeftSkippedFiles) = SkippedFiles;
    (right ? p.RightSkippedFolders : p.LeftSkippedFolders) = SkippedFolders;
  }
};

Int64 SizeOf(const WIN32_FIND_DATAW& item) {
  return (Int64(item.nFileSizeHigh) << 32) | item.nFileSizeLow;
}

// The side's traverser when it is the plain one of local folders, whose listing can be
// read ahead on another thread; others (remote, cached, special) are listed as they are.
base::tKZWindowsFolderTraverse* LocalTraverser(base::tKZFolderTraverse* traverser) {
  if (!traverser || typeid(*traverser) != typeid(base::tKZWindowsFolderTraverse)) return nullptr;
  return static_cast<base::tKZWindowsFolderTraverse*>(traverser);
}

// The helper thread of a traversal: made by the base level when both sides are local
// folders, used by every level below it, ended with the base level.
class TReadAheadOwner {
 public:
  TReadAheadOwner(tSyncProfilePrep& p, const tSyncProfilePrep::TTraverseLevel& level) : p_(p) {
    if (level.Level != 0 || p.SideReadAhead || !LocalTraverser(p.LeftTraverser.get()) ||
        !LocalTraverser(p.RightTraverser.get()))
      return;
    try {
      p.SideReadAhead = std::make_unique<TSideReadAhead>(p.LogonToken);
      owns_ = true;
    } catch (const std::system_error&) {
      // No second thread: both sides are listed one after the other.
    }
  }
  ~TReadAheadOwner() {
    if (owns_) p_.SideReadAhead.reset();
  }
  TReadAheadOwner(const TReadAheadOwner&) = delete;
  TReadAheadOwner& operator=(const TReadAheadOwner&) = delete;

 private:
  tSyncProfilePrep& p_;
  bool owns_ = false;
};

// A folder the traversal enters; a link to a folder is handled as a file.
bool EntersAsFolder(const TFileListEntry& entry) {
  return (entry.LeftIsFolder || entry.RightIsFolder) && !(entry.LeftIsLink || entry.RightIsLink);
}

// Folders queued for reading ahead, released when the queue goes: what was read and not
// listed (a side failed, a folder was not entered) is dropped.
class TReadAheadQueue {
 public:
  TReadAheadQueue(tSyncProfilePrep& p, const tSyncProfilePrep::TTraverseLevel& level)
      : p_(p), level_(level), reader_(p.SideReadAhead.get()) {}
  ~TReadAheadQueue() {
    for (const TSideReadAhead::TFolder& folder : queued_) reader_->Release(folder);
  }
  TReadAheadQueue(const TReadAheadQueue&) = delete;
  TReadAheadQueue& operator=(const TReadAheadQueue&) = delete;

 protected:
  TSideReadAhead::TFolder FolderOf(bool isRight, const WideString& folder) const {
    base::tKZWindowsFolderTraverse* traverser = Traverser(isRight);
    if (!traverser) return {};
    const TListingRequest request = ListingRequestOf(p_, folder, isRight, u"*");
    return {traverser, request.SearchPath, request.AttributeMask};
  }

  base::tKZWindowsFolderTraverse* Traverser(bool isRight) const {
    return LocalTraverser(isRight ? p_.RightTraverser.get() : p_.LeftTraverser.get());
  }

  WideString SidePath(bool isRight, const WideString& where) const {
    return base::NormalizePath((isRight ? level_.RightBase : level_.LeftBase) + u"\\" + where,
                               u'\\');
  }

  // The folders of both sides named inside `where` (each side's names in NameOrder), in
  // the order the recursion enters them: by name as the merge pairs them, left before
  // right, so that both sides of the next folder are read first.
  void QueueInside(const WideString& where, const std::vector<const WideString*>& left,
                   const std::vector<const WideString*>& right, TSideReadAhead::TWhen when) {
    std::vector<TSideReadAhead::TFolder> folders;
    const auto add = [&](bool isRight, const WideString& name) {
      TSideReadAhead::TFolder side = FolderOf(isRight, SidePath(isRight, where + u"\\" + name));
      if (side.Traverser) folders.push_back(std::move(side));
    };
    const std::vector<const WideString*> none;
    const auto& rightListed = p_.FlatRightSide ? none : right;
    auto l = left.begin();
    auto r = rightListed.begin();
    while (l != left.end() || r != rightListed.end()) {
      const bool leftNext = r == rightListed.end() || (l != left.end() && NameOrder(**l, **r) <= 0);
      if (leftNext) {
        add(false, **l++);
      } else {
        add(true, **r++);
      }
    }
    Queue(folders, when);
  }

  void Queue(const std::vector<TSideReadAhead::TFolder>& folders,
             TSideReadAhead::TWhen when = TSideReadAhead::TWhen::Next) {
    reader_->Queue(folders, when);
    queued_.insert(queued_.end(), folders.begin(), folders.end());
  }

  tSyncProfilePrep& p_;
  const tSyncProfilePrep::TTraverseLevel& level_;
  TSideReadAhead* reader_;

 private:
  std::vector<TSideReadAhead::TFolder> queued_;
};

// The read-ahead of one level: its second side is read while this thread lists the first,
// and the folders both sides hold are read while this thread merges and enters the ones
// before them.
class TLevelReadAhead : TReadAheadQueue {
 public:
  TLevelReadAhead(tSyncProfilePrep& p, const tSyncProfilePrep::TTraverseLevel& level,
                  const WideString& leftFolder, const WideString& rightFolder, bool leftFirst)
      : TReadAheadQueue(p, level) {
    if (!reader_) return;
    for (const bool isRight : {false, true})
      side_[isRight] = FolderOf(isRight, isRight ? rightFolder : leftFolder);
    const bool bothListed = level.LeftExists && level.RightExists;
    if (bothListed && side_[leftFirst].Traverser) Queue({side_[leftFirst]});
  }

  // Before a side's folder is touched on this thread.
  void Before(bool isRight) {
    if (reader_ && side_[isRight].Traverser) reader_->Claim(side_[isRight]);
  }

  // The folders of the two listings, which the recursion enters next.
  void QueueFolders(const WideString& where, const TListing& left, const TListing& right) {
    if (!reader_ || !level_.Recurse) return;
    const auto folderNames = [](const TListing& items) {
      std::vector<const WideString*> names;
      for (const auto& item : items)
        if ((item->Data.dwFileAttributes &
             (pw::FILE_ATTRIBUTE_DIRECTORY | pw::FILE_ATTRIBUTE_SYMBOLIC_LINK)) ==
            pw::FILE_ATTRIBUTE_DIRECTORY)
          names.push_back(&item->Data.cFileName);
      return names;
    };
    QueueInside(where, folderNames(left), folderNames(right), TSideReadAhead::TWhen::Next);
  }

 private:
  TSideReadAhead::TFolder side_[2];
};

// While the recursion enters a level's folders: the folders inside the next one are
// queued as soon as its listing was read ahead, so that readers are busy with them while
// this thread works through the folder before it, and not only once it got there.
class TNextFolderReadAhead : TReadAheadQueue {
 public:
  TNextFolderReadAhead(tSyncProfilePrep& p, const tSyncProfilePrep::TTraverseLevel& level,
                       const WideString& where)
      : TReadAheadQueue(p, level), where_(where) {}

  // Before the recursion enters the level's entry at `index`.
  void Before(std::size_t index, std::size_t end) {
    if (!reader_ || !level_.Recurse) return;
    for (next_ = std::max(next_, index + 1); next_ < end; ++next_) {
      const TFileListEntry& entry = *p_.FileList[next_];
      if (!EntersAsFolder(entry)) continue;
      if (QueueInsideFolder(entry)) ++next_;
      return;
    }
  }

 private:
  // False while a side's listing of the folder is not read yet.
  bool QueueInsideFolder(const TFileListEntry& entry) {
    const WideString where = where_ + u"\\" + entry.GetName(false);
    std::optional<std::vector<WideString>> names[2];
    for (const bool isRight : {false, true}) {
      if (!(isRight ? entry.RightExists && entry.RightIsFolder
                    : entry.LeftExists && entry.LeftIsFolder) ||
          (isRight && p_.FlatRightSide))
        continue;
      const TSideReadAhead::TFolder folder = FolderOf(isRight, SidePath(isRight, where));
      if (!folder.Traverser) continue;
      names[isRight] = folder.Traverser->ReadAheadFolders(folder.Path, folder.AttributeMask);
      if (!names[isRight]) return false;
      std::sort(names[isRight]->begin(), names[isRight]->end(),
                [](const WideString& a, const WideString& b) { return NameOrder(a, b) < 0; });
    }
    const auto pointers = [](const std::optional<std::vector<WideString>>& side) {
      std::vector<const WideString*> result;
      if (side)
        for (const WideString& name : *side) result.push_back(&name);
      return result;
    };
    // After what the folder before needs: these are only needed once it is done.
    QueueInside(where, pointers(names[0]), pointers(names[1]), TSideReadAhead::TWhen::Later);
    return true;
  }

  const WideString& where_;
  std::size_t next_ = 0;
};

void FillSide(TFileListEntry& entry, const FoundItem& found, bool right) {
  const WIN32_FIND_DATAW& item = found.Data;
  (right ? entry.RightTime : entry.LeftTime) = item.ftLastWriteTime;
  (right ? entry.RightSize : entry.LeftSize) = IsFolder(item) ? 0 : base::FindDataSize(item);
  (right ? entry.RightAttributes : entry.LeftAttributes) = item.dwFileAttributes;
  (right ? entry.RightIsFolder : entry.LeftIsFolder) = IsFolder(item);
  (right ? entry.RightIsLink : entry.LeftIsLink) =
      item.dwFileAttributes & pw::FILE_ATTRIBUTE_SYMBOLIC_LINK;
  entry.NameFlags |= found.NameFlags;
}

void CopyFoundToExists(TFileListEntry& entry) {
  entry.LeftPresent = entry.LeftExists;
  entry.RightPresent = entry.RightExists;
}

// A part ends after a finished folder. It has handled every file of that folder's parent
// levels too; the folders after it, at each of those levels, belong to the next part. So a
// level on the way to the previous part's last folder keeps only the folder leading there
// and the folders after it, and each file is handled in exactly one part.
class PartResume {
 public:
  PartResume(tSyncProfilePrep& profile, const WideString& where)
      : p_(profile),
        where_(where),
        restricted_(!profile.PartResumeAfter.empty() &&
                    profile.PartResumeAfter.starts_with(where + u"\\")) {}

  bool Keeps(const TFileListEntry& entry) {
    if (!restricted_) return true;
    const bool folder = EntersAsFolder(entry);
    const WideString name = entry.GetName(false);
    if (!passed_) {
      const WideString& last = p_.PartResumeAfter;
      const std::size_t start = where_.size() + 1;
      const std::size_t stop = last.find(u'\\', start);
      const int order = NameOrder(name, last.substr(start, stop - start));
      if (order < 0) return false;  // handled by an earlier part
      passed_ = true;
      const bool leadsThere = stop + 1 < last.size();
      if (order == 0 && folder && leadsThere) return true;
      // The last folder itself, or the first name after it when it is gone.
      p_.PartStartFolder = last;
      p_.PartResumeAfter.clear();
      reachedHere_ = true;
      if (order == 0) return false;
    }
    if (!folder) return false;
    if (reachedHere_ && p_.PartRangeText.empty()) p_.PartRangeText = where_ + u"\\" + name;
    return true;
  }

 private:
  tSyncProfilePrep& p_;
  const WideString where_;
  const bool restricted_;
  bool passed_ = false;
  bool reachedHere_ = false;
};

}  // namespace

bool tSyncProfilePrep::AttributeFilterPasses(DWORD attributes) const {
  const bool folder = attributes & pw::FILE_ATTRIBUTE_DIRECTORY;
  if (!AttributeFilterOn) {
    if (!(attributes & pw::FILE_ATTRIBUTE_HIDDEN)) return true;
    return folder ? IncludeHiddenFolders : IncludeHiddenFiles;
  }
  if ((attributes & pw::FILE_ATTRIBUTE_HIDDEN) && AttrSelectHidden) return true;
  if (folder) return true;
  if (!(attributes & (pw::FILE_ATTRIBUTE_READONLY | pw::FILE_ATTRIBUTE_HIDDEN |
                      pw::FILE_ATTRIBUTE_SYSTEM | pw::FILE_ATTRIBUTE_ARCHIVE)))
    return AttrSelectNone;
  return ((attributes & pw::FILE_ATTRIBUTE_ARCHIVE) && AttrSelectArchive) ||
         ((attributes & pw::FILE_ATTRIBUTE_READONLY) && AttrSelectReadOnly) ||
         ((attributes & pw::FILE_ATTRIBUTE_SYSTEM) && AttrSelectSystem);
}

bool tSyncProfilePrep::HiddenOK(const WIN32_FIND_DATAW& item) const {
  return AttributeFilterPasses(item.dwFileAttributes);
}

bool tSyncProfilePrep::FiltersOK(const WIN32_FIND_DATAW& item) const {
  if (item.dwFileAttributes & kShareItem) return true;
  const bool folder = IsFolder(item);
  if (!folder) {
    if (ArchiveBitOnly && !(item.dwFileAttributes & pw::FILE_ATTRIBUTE_ARCHIVE)) return false;
    const Int64 size = base::FindDataSize(item);
    if (SizeFilterOn && (size < MinFileSize || size > MaxFileSize)) return false;
  }
  if (UseFileAgeFilter && (!folder || DateFilterFolders)) {
    const TDateTime time = base::FileTimeToDateTime(item.ftLastWriteTime);
    if ((FileDateFrom != 0 && time < FileDateFrom) || (FileDateTo != 0 && time > FileDateTo))
      return false;
  }
  if (!folder && FileDateLimitOn && base::FileTimeToDateTime(item.ftLastWriteTime) > FileDateLimit)
    return false;
  return true;
}

void tSyncProfilePrep::Traverse(const TTraverseLevel& level, bool& SomethingSkipped,
                                bool& LevelHasFiles) {
  Checkpoint("Trav-A" + std::to_string(level.Level));
  if (IsOutsideTimeWindow(true)) {
    LastErrorDetail = "End of Time Window reached.";
    BaseFolderMissing = RunFailed = true;
    return;
  }
  WideString where = level.Where;
  if (!where.empty() && where[0] != u'\\' && where[0] != u'/') {
    TraceLine("Path corrected from " + WideToUtf8(where));
    where = u"\\" + where;
    TraceLine("   to " + WideToUtf8(where));
  }
  LevelHasFiles = false;
  ListProgressPath = where;
  if (CheckCancel(true)) {
    SomethingSkipped = true;
    return;
  }
  DeepestLevel = std::max(DeepestLevel, level.Level);
  StartPartTraversal(level, where);

  const WideString leftFolder = base::NormalizePath(level.LeftBase + u"\\" + where, u'\\');
  const WideString rightFolder =
      FlatRightSide ? level.RightBase : base::NormalizePath(level.RightBase + u"\\" + where, u'\\');
  // A side's base inside the other side is not listed into itself. Paths are
  // compared as they are: local folders tell letter case apart.
  if (level.Level > 0 && (leftFolder == base::NormalizePath(level.RightBase, u'\\') ||
                          rightFolder == base::NormalizePath(level.LeftBase, u'\\')))
    return;

  const TReadAheadOwner readAheadOwner(*this, level);
  TListing left, right;
  const bool leftFirst = !RightIsHttpListing;
  TLevelReadAhead readAhead(*this, level, leftFolder, rightFolder, leftFirst);
  TListingCounts countsBefore[2];
  const auto list = [&](bool isRight) {
    countsBefore[isRight] = TListingCounts::Of(*this, isRight);
    readAhead.Before(isRight);
    const bool exists = isRight ? level.RightExists : level.LeftExists;
    base::tKZFolderTraverse* traverser = isRight ? RightTraverser.get() : LeftTraverser.get();
    if (!exists || !traverser) return true;
    // A listing takes a missing folder for an empty one; a missing base must
    // never look like a side whose files were all deleted.
    const WideString& folder = isRight ? rightFolder : leftFolder;
    if (level.Level == 0 && !traverser->FolderExists(folder, false)) {
      LastErrorDetail = "The folder does not exist.";
      return false;
    }
    return ListLevel(*this, *traverser, folder, where, isRight, level, isRight ? right : left);
  };
  for (const bool isRight : {!leftFirst, leftFirst}) {
    if (list(isRight)) continue;
    SomethingSkipped = true;
    if (level.Level == 0 && !CancelRequest && !Cancelled) {
      throw EPrepException(u"The folder " +
                           base::DisplayPathOfW(isRight ? rightFolder : leftFolder) +
                           u" cannot be listed: " + platform::win::Utf8ToWide(LastErrorDetail));
    }
    TraceLine(AnsiString(isRight ? "3" : "1") + " SkipThisLevel=J " + base::DisplayPathOfA(where));
    return;
  }
  if (CacheDestinationListing && VerifyCachedListing) {
    for (const bool isRight : {false, true}) {
      base::tKZFolderTraverse* real = DatabaseListedSide(isRight);
      if (!real || !CachedListingDiffers(left, right)) continue;
      countsBefore[isRight].RestoreTo(*this, isRight);
      TListing& listing = isRight ? right : left;
      listing.clear();
      if (ListLevel(*this, *real, isRight ? rightFolder : leftFolder, where, isRight, level,
                    listing))
        continue;
      SomethingSkipped = true;
      TraceLine(AnsiString(isRight ? "3" : "1") + " SkipThisLevel=J " +
                base::DisplayPathOfA(where));
      return;
    }
  }
  readAhead.QueueFolders(where, left, right);
  if (level.Level == 0 && SyncFileShares()) ListSideShares(level, left, right);
  const std::size_t firstOfLevel = FileList.size();
  const std::size_t longestListing = std::max(left.size(), right.size());
  MergeLevel(level, where, left, right, SomethingSkipped, LevelHasFiles);
  // The listings are not needed below this level: a deep tree holds only its own.
  TListing().swap(left);
  TListing().swap(right);
  if (level.Recurse) RecurseLevel(level, where, firstOfLevel, SomethingSkipped, LevelHasFiles);
  CheckPartMemory(where, longestListing);
}

// The shares of the computers that hold the two bases join the base listings as pseudo
// items, so that a share pairs with its namesake on the other side.
void tSyncProfilePrep::ListSideShares(const TTraverseLevel& level, TFoundList& left,
                                      TFoundList& right) {
  base::TShareSelection selection;
  if (ShareSelectedFoldersOnly())
    selection = [this](const WideString& path) { return RelocateBasePath(path); };
  const auto listSide = [&](bool isRight) {
    std::vector<WIN32_FIND_DATAW> shares;
    base::TShareListing listing;
    int added = 0;
    base::ListRelevantShares(&shares, isRight ? level.RightBase : level.LeftBase, added, listing,
                             selection);
    TFoundList& items = isRight ? right : left;
    for (const WIN32_FIND_DATAW& share : shares) {
      items.push_back(std::make_unique<FoundItem>());
      items.back()->Data = share;
    }
    SortForMerge(items);
    (isRight ? RightShares : LeftShares) = std::move(listing.Shares);
    (isRight ? RightSharesRead : LeftSharesRead) = true;
    (isRight ? RightShareBaseFolder : LeftShareBaseFolder) = listing.ShareBaseFolder;
    (isRight ? RightUncBaseFolder : LeftUncBaseFolder) = listing.ShareBaseNetPath;
  };
  listSide(false);
  listSide(true);
  if (FileSharesOption08()) {
    // What the two share roots have in common at their ends maps one onto the other.
    LeftShareMinimumLocalFolder = LeftShareBaseFolder;
    RightShareMinimumLocalFolder = RightShareBaseFolder;
    base::StripCommonTail(LeftShareMinimumLocalFolder, RightShareMinimumLocalFolder);
  }
}

void tSyncProfilePrep::StartPartTraversal(const TTraverseLevel& level, const WideString& where) {
  if (level.Level == 0 && where.empty()) {
    // A verification lists the whole tree whatever part the run is in.
    PartResumeAfter = VerifyOnly ? WideString() : PartFolderText;
    if (!PartResumeAfter.empty() && !PartResumeAfter.ends_with(u'\\')) PartResumeAfter += u'\\';
  }
  if (!PartResumeAfter.empty()) FirstPartFlag = false;
  if (PartFolderText.empty() && PartRangeText.empty()) PartRangeText = where;
}

// After a level is complete: when the list has grown past the memory budget, the run asks
// to go on in a further part.
void tSyncProfilePrep::CheckPartMemory(const WideString& where, std::size_t longestListing) {
  if (NeverSplitJobs || VerifyOnly || where == PartRangeText) return;
  if (Int64(EntryCount) <= Int64(longestListing) + PartSplitting.EntryMargin) return;
  PartRequest = std::max(PartRequest, MemoryLevel());
}

// The part ends after the finished folder: the later folders of its level go to the next
// part, the level's files stay in this one.
void tSyncProfilePrep::EndPartAfter(const WideString& folder, std::size_t laterFrom,
                                    std::size_t levelEnd) {
  if (PartText.empty()) PartText = folder;
  FirstPartFlag = false;
  const auto first = FileList.begin() + std::ptrdiff_t(laterFrom);
  const auto last = FileList.begin() + std::ptrdiff_t(levelEnd);
  const auto kept =
      std::remove_if(first, last, [](const auto& entry) { return EntersAsFolder(*entry); });
  EntryCount -= std::int32_t(last - kept);
  FileList.erase(kept, last);
}

void tSyncProfilePrep::MergeLevel(const TTraverseLevel& level, const WideString& where,
                                  const TFoundList& left, const TFoundList& right,
                                  bool& SomethingSkipped, bool& LevelHasFiles) {
  const bool deleteNonMatching =
      DeleteNonMatching && AllowDeleteNonMatching && !(CopyLeftToRight && CopyRightToLeft);
  PartResume resume(*this, where);
  const base::TPackedText leftBase(
      base::PackWideString(platform::win::Utf8ToWide(level.LeftBaseText), 0));
  const base::TPackedText rightBase(
      base::PackWideString(platform::win::Utf8ToWide(level.RightBaseText), 0));
  const base::TPackedText folder(base::PackWideString(where, 0));
  const auto newEntry = [&](const WIN32_FIND_DATAW& named) {
    auto entry = std::make_unique<TFileListEntry>();
    entry->LeftBase = leftBase;
    entry->RightBase = rightBase;
    entry->Folder = folder;
    entry->Depth = level.Level;
    entry->SetName(named.cFileName);
    entry->IsWorkFile = IsOwnWorkFile(named.cFileName);
    entry->Action = cmUndetermined;
    return entry;
  };

  std::size_t l = 0, r = 0;
  while (l < left.size() || r < right.size()) {
    if ((l & 255) == 0 && CheckCancel(true)) {
      SomethingSkipped = true;
      break;
    }
    int order;
    if (l == left.size())
      order = 1;
    else if (r == right.size())
      order = -1;
    else
      order = NameOrder(left[l]->Data.cFileName, right[r]->Data.cFileName);
    std::unique_ptr<TFileListEntry> entry;
    bool failsFilters = false;
    if (order == 0) {
      const FoundItem& leftItem = *left[l++];
      const FoundItem& rightItem = *right[r++];
      const WIN32_FIND_DATAW& li = leftItem.Data;
      const WIN32_FIND_DATAW& ri = rightItem.Data;
      const bool passes = (HiddenOK(li) || HiddenOK(ri)) && (FiltersOK(li) || FiltersOK(ri));
      if (!passes && !deleteNonMatching) {
        CountSkipped(where, li, true, SomethingSkipped);
        continue;
      }
      failsFilters = !passes;
      entry = newEntry(RightIsRemote ? ri : li);
      FillSide(*entry, leftItem, false);
      FillSide(*entry, rightItem, true);
      entry->ItemFlags |= (ri.dwFileAttributes >> 16) | ((li.dwFileAttributes >> 16) & 0xA000);
      entry->LeftExists = passes || CopyRightToLeft;
      entry->RightExists = passes || CopyLeftToRight;
      DecidePairOfLevel(*entry, level);
      if (failsFilters) entry->Action = cmDelete;
      if (VerifyOnly && !IsFolder(li) && !IsFolder(ri)) {
        CountVerifiedPair(*entry);
        continue;
      }
      if (!IsFolder(li) && (IsUnattended() || MoveFilesMode == 1) && !Database && !VerifyOnly &&
          (entry->Action == cmNot || entry->Action == cmUndetermined)) {
        // Unchanged pairs are not kept without a database; conflicts are, so
        // that they reach the counts, the report and the conflict mail.
        ++ItemsFound;
        continue;
      }
    } else {
      const bool isRight = order > 0;
      const FoundItem& found = isRight ? *right[r++] : *left[l++];
      const WIN32_FIND_DATAW& item = found.Data;
      const bool passes = HiddenOK(item) && FiltersOK(item);
      const bool deletable = deleteNonMatching && (isRight ? CopyLeftToRight : CopyRightToLeft);
      if (!passes && !deletable) {
        CountSkipped(where, item, !isRight, SomethingSkipped);
        continue;
      }
      entry = newEntry(item);
      FillSide(*entry, found, isRight);
      entry->ItemFlags |= item.dwFileAttributes >> 16;
      (isRight ? entry->RightExists : entry->LeftExists) = true;
      (isRight ? entry->LeftIsFolder : entry->RightIsFolder) = IsFolder(item);
      (isRight ? entry->LeftIsLink : entry->RightIsLink) =
          item.dwFileAttributes & pw::FILE_ATTRIBUTE_SYMBOLIC_LINK;
      entry->Action = OneSidedPreset(*entry, isRight);
      if (!passes) entry->Action = cmDelete;
      if (VerifyOnly) CountOneSided(*entry, isRight);
    }
    if (DropsEntry(*entry) && !(VerifyOnly && order != 0)) {
      ++ItemsFound;
      CountSkipped(where, *entry, SomethingSkipped);
      continue;
    }
    if (!resume.Keeps(*entry)) continue;  // another part's
    KeepEntry(std::move(entry), LevelHasFiles);
  }
  LeftEntryCount += std::int32_t(left.size());
  RightEntryCount += std::int32_t(right.size());
}

bool tSyncProfilePrep::CachedListingDiffers(const TFoundList& left, const TFoundList& right) const {
  const auto counts = [this](const WIN32_FIND_DATAW& item) {
    return HiddenOK(item) && FiltersOK(item);
  };
  std::size_t l = 0, r = 0;
  while (l < left.size() || r < right.size()) {
    const int order = l == left.size() ? 1
                      : r == right.size()
                          ? -1
                          : NameOrder(left[l]->Data.cFileName, right[r]->Data.cFileName);
    if (order != 0) {
      const WIN32_FIND_DATAW& item = (order < 0 ? left[l++] : right[r++])->Data;
      if (counts(item) && !IsOwnWorkFile(item.cFileName)) return true;
      continue;
    }
    const WIN32_FIND_DATAW& a = left[l++]->Data;
    const WIN32_FIND_DATAW& b = right[r++]->Data;
    if (!counts(a) || !counts(b) || IsFolder(a) || IsFolder(b)) continue;
    if (!SameSizeInBlocks(SizeOf(a), SizeOf(b)) ||
        !SameFileTime(a.ftLastWriteTime, b.ftLastWriteTime, 0))
      return true;
  }
  return false;
}

base::tKZFolderTraverse* tSyncProfilePrep::DatabaseListedSide(bool right) const {
  const auto* cache =
      dynamic_cast<const tKZCacheFolderTraverse*>((right ? RightTraverser : LeftTraverser).get());
  return cache && cache->ListedFromDatabase() ? cache->Wrapped() : nullptr;
}

// A verification run lists what differs: a file found on both sides is counted when the two
// differ and is not kept.
void tSyncProfilePrep::CountVerifiedPair(const TFileListEntry& entry) {
  ++ItemsFound;
  if (entry.Action != cmNot && entry.Action != cmUndetermined) ++BinaryCompareErrors;
}

// An item found on one side only is counted, and kept for the report's lists.
void tSyncProfilePrep::CountOneSided(const TFileListEntry& entry, bool right) {
  if (entry.LeftIsFolder || entry.RightIsFolder) {
    ++(right ? RightOnlyFolderCount : LeftOnlyFolderCount);
  } else {
    ++(right ? CopyToLeftCount : CopyToRightCount);
  }
}

// The decisions of a pair listed on both sides, before the change tracking.
void tSyncProfilePrep::DecidePairOfLevel(TFileListEntry& entry, const TTraverseLevel& level) {
  if (entry.IsWorkFile || level.NoDecisions) {
    entry.Action = cmNot;
    return;
  }
  if (entry.LeftIsFolder != entry.RightIsFolder) {
    entry.Action = cmConflict;
    SetReasonText(entry, u"One side is a folder, the other one is a file.");
    ++LeftConflictCount;
    ++RightConflictCount;
    TraceLine("CONFLICT: " + platform::win::WideToDisplayText(entry.GetName(false)) +
              "\r\n   (One side is a folder, the other one is a file.)");
    return;
  }
  CopyFoundToExists(entry);
  DecideAction(entry);
}

BYTE tSyncProfilePrep::OneSidedPreset(const TFileListEntry& entry, bool right) const {
  if (entry.IsWorkFile) return cmNot;
  if (entry.FlagBit13()) return OneSidedSharePreset(entry, right);
  const WideString otherBase = right ? entry.GetLeftBase() : entry.GetRightBase();
  if ((entry.LeftIsLink || entry.RightIsLink) && base::IsRemoteUrl(otherBase)) return cmNot;
  const bool folder = right ? entry.RightIsFolder : entry.LeftIsFolder;
  const bool towards = right ? CopyRightToLeft : CopyLeftToRight;
  if (folder && SyncEmptyFolders && !towards) return cmNot;
  if (folder && !right && FlatRightSide) return cmNot;
  if (entry.NameFlags & (right ? 0x200 : 0x100)) return cmNot;
  return right ? cmRightToLeft : cmLeftToRight;
}

// A share on one side only is made on the other when its record there is complete and,
// where the profile shares selected folders only, its folder is selected.
BYTE tSyncProfilePrep::OneSidedSharePreset(const TFileListEntry& entry, bool right) const {
  const int index = int(right ? entry.RightSize : entry.LeftSize);
  const int left = right ? 0 : index;
  const int other = right ? index : 0;
  const bool selected = !ShareSelectedFoldersOnly() || ShareSelected(left, other);
  const auto& shares = right ? RightShares : LeftShares;
  const bool complete = (right ? IsRightShareIndex(index) : IsLeftShareIndex(index)) &&
                        !shares[std::size_t(index - 1)].securityDescriptor.empty();
  const AnsiString flags =
      AnsiString(" ShareSelectedFoldersOnly=") + (ShareSelectedFoldersOnly() ? "1" : "0") +
      ", FileShareSelected=" + (selected ? "1" : "0") +
      (right ? ", RightShareInfoComplete=" : ", LeftShareInfoComplete=") + (complete ? "1" : "0");
  if (!selected || !complete) {
    TraceLine("Share " + entry.GetNameA(false) + " ignored." + flags);
    return cmNot;
  }
  TraceLine("Share " + entry.GetNameA(false) +
            (right ? " to be copied R2L." : " to be copied L2R.") + flags);
  return right ? cmRightToLeft : cmLeftToRight;
}

bool tSyncProfilePrep::DropsEntry(const TFileListEntry& entry) const {
  const bool folder = entry.LeftIsFolder || entry.RightIsFolder;
  if (folder && !MirrorOptionsOn() && !Database && !DetectMoves &&
      (IsUnattended() || MoveFilesMode != 0) &&
      !((entry.LeftExists && CopyLeftToRight) || (entry.RightExists && CopyRightToLeft)))
    return true;
  if (!folder && MoveFilesMode != 0 &&
      ((CopyLeftToRight && entry.Action != cmLeftToRight) ||
       (CopyRightToLeft && entry.Action != cmRightToLeft)))
    return true;
  if (!folder && base::RunLogOpen() && !LogFileName[0].empty() &&
      LogFileName[0] ==
          base::NormalizePath((entry.LeftExists ? entry.GetLeftBase() : entry.GetRightBase()) +
                                  u"\\" + entry.GetFolder() + u"\\" + entry.GetName(false),
                              u'\\'))
    return true;
  return false;
}

// An entry that stays: the change tracking refines it, the byte totals grow and
// a pair still undecided gets the pair decision.
void tSyncProfilePrep::KeepEntry(std::unique_ptr<TFileListEntry> entry, bool& LevelHasFiles) {
  TFileListEntry& e = *entry;
  const bool folder = e.LeftIsFolder || e.RightIsFolder;
  if (!folder) LevelHasFiles = true;
  e.OriginalAction = e.Action;
  if (e.LeftIsLink || e.RightIsLink) e.LeftIsFolder = e.RightIsFolder = false;
  CopyFoundToExists(e);
  if (Database && UseQuellin && !MirrorOptionsOn()) QuellinDecision(e);
  const auto addBytes = [](Int64& total, Int64 size) {
    if (total < 0) return;
    total = size < 0 ? -1 : total + size;
  };
  if (e.LeftExists) addBytes(CopyToRightBytes, e.LeftSize);
  if (e.RightExists) addBytes(CopyToLeftBytes, e.RightSize);
  if (!folder && e.LeftExists != e.RightExists && !e.FlagBit13())
    ++(e.LeftExists ? LeftOnlyFileCount : RightOnlyFileCount);
  if (e.Action == cmUndetermined) DecideAction(e);
  FileList.push_back(std::move(entry));
  ++EntryCount;
  ++ItemsFound;
}

void tSyncProfilePrep::CountSkipped(const WideString& where, const WIN32_FIND_DATAW& item,
                                    bool left, bool& SomethingSkipped) {
  ++ItemsFound;
  NoteSkipped(where + u"\\" + item.cFileName);
  Int64& counter = IsFolder(item) ? (left ? LeftSkippedFolders : RightSkippedFolders)
                                  : (left ? LeftSkippedFiles : RightSkippedFiles);
  ++counter;
  SomethingSkipped = true;
}

void tSyncProfilePrep::CountSkipped(const WideString& where, const TFileListEntry& entry,
                                    bool& SomethingSkipped) {
  NoteSkipped(where + u"\\" + entry.GetName(false));
  const bool left = entry.LeftExists;
  const bool folder = entry.LeftIsFolder || entry.RightIsFolder;
  Int64& counter = folder ? (left ? LeftSkippedFolders : RightSkippedFolders)
                          : (left ? LeftSkippedFiles : RightSkippedFiles);
  ++counter;
  SomethingSkipped = true;
}

void tSyncProfilePrep::NoteSkipped(const WideString& path) {
  if (SkippedNames.size() < kSkippedNamesShown) {
    SkippedNames.push_back(path);
  } else if (SkippedNames.size() == kSkippedNamesShown) {
    SkippedNames.push_back(u"etc.");
  }
}

void tSyncProfilePrep::RecurseLevel(const TTraverseLevel& level, const WideString& where,
                                    std::size_t firstOfLevel, bool& SomethingSkipped,
                                    bool& LevelHasFiles) {
  const std::size_t end = FileList.size();
  TNextFolderReadAhead readAhead(*this, level, where);
  for (std::size_t i = firstOfLevel; i < end; ++i) {
    TFileListEntry& entry = *FileList[i];
    if (entry.Action == cmConflict || !(entry.LeftIsFolder || entry.RightIsFolder)) continue;
    if (FlatRightSide && !entry.LeftExists) continue;
    readAhead.Before(i, end);
    if (CheckCancel(true)) {
      SomethingSkipped = true;
      break;
    }
    if (MoveFilesMode != 0 && !(CopyLeftToRight ? entry.LeftExists : entry.RightExists)) {
      entry.ContentsIncomplete = true;
      continue;
    }
    TTraverseLevel child = level;
    child.LeftExists = entry.LeftExists;
    child.RightExists = entry.RightExists;
    child.Where = where + u"\\" + entry.GetName(false);
    child.Level = level.Level + 1;
    child.FolderUnmatched = false;
    bool childSkipped = false, childHasFiles = false;
    Traverse(child, childSkipped, childHasFiles);
    if (childSkipped) {
      FileList[i]->ContentsIncomplete = true;
      SomethingSkipped = true;
    }
    LevelHasFiles = LevelHasFiles || childHasFiles;
    // Over the budget a part ends after any finished folder; close to it, only after a
    // folder of the top two levels.
    if (PartRequest == 2 || (PartRequest == 1 && level.Level <= 1)) {
      EndPartAfter(child.Where, i + 1, end);
      break;
    }
  }
}

}  // namespace scan
