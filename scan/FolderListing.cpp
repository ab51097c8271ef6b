// The listing of one folder level of a side: filters, stored versions folded into one
// item, short-name marks, text removal, versioning tags, and the work-file test.
#include <algorithm>
#include <optional>

#include "base/BasicUtils.h"
#include "base/CancelableSort.h"
#include "base/DateTexts.h"
#include "base/FileTimeCompare.h"
#include "base/MainThread.h"
#include "base/NowText.h"
#include "base/Paths.h"
#include "base/ProgramSwitches.h"
#include "base/RemoteUrls.h"
#include "base/StoredNameMangling.h"
#include "base/StoredNames.h"
#include "base/TextHelpers.h"
#include "base/ThreadRunLog.h"
#include "base/UndoJournal.h"
#include "base/WideFiles.h"
#include "platform/win/Errors.h"
#include "platform/win/FileAttributes.h"
#include "platform/win/Locale.h"
#include "platform/win/Text.h"
#include "profile/GlobalOptions.h"
#include "scan/ListBuilding.h"
#include "scan/SyncActions.h"
#include "scan/SyncProfilePrep.h"
#include "ui/Decision.h"
#include "ui/Progress.h"
#include "ui/SyncMainFormBase.h"
#include "ui/UserIO.h"

namespace scan {
namespace {

namespace win = platform::win;
using base::TSearchRecW;
using win::WIN32_FIND_DATAW;

constexpr DWORD kEncryptedSizeAttribute = 0x800000;
constexpr std::size_t kMaxName = 259;

bool IsFolder(const WIN32_FIND_DATAW& data) {
  return (data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Int64 SizeOf(const WIN32_FIND_DATAW& data) {
  return Int64((std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

// A "/LOGLIST" line with the time in front; the text is only made when the line is written,
// since most runs list without it and the lines come per item.
template <typename MakeText>
void ListLog(MakeText&& text) {
  if (!base::ListLogging || !base::RunLogOpen()) return;
  base::RunLogLineW(win::AnsiToWide(base::NowText(u"hh:nn:ss.zzz")) + u" " + text());
}

WideString Quoted(std::u16string_view text) {
  WideString quoted;
  quoted.reserve(text.size() + 2);
  quoted += u'"';
  quoted += text;
  quoted += u'"';
  return quoted;
}

WideString TrueFalse(bool value) {
  return value ? u"TRUE" : u"FALSE";
}

// The two reserved words go back to their plain meaning for each entry.
void ClearReserved(TSearchRecW& record) {
  record.FindData.dwReserved0 = 0;
  record.FindData.dwReserved1 = 0;
}

// The name (at most 259 characters) in both the record and its find data.
void SetName(TSearchRecW& record, std::u16string_view name) {
  record.Name = WideString(name.substr(0, kMaxName));
  record.FindData.cFileName = record.Name;
}

WideString DecoratedName(const FoundItem& item, char16_t delimiter) {
  const Int64 size = SizeOf(item.Data);
  return base::DecorateFileName(item.Data.cFileName, item.Data.dwFileAttributes >> 16,
                                item.NameFlags, size, item.Data.ftLastWriteTime, delimiter, size);
}

void AddSortedOnce(std::vector<WideString>& names, WideString name) {
  const auto at = std::ranges::lower_bound(names, name);
  if (at == names.end() || *at != name) names.insert(at, std::move(name));
}

// The other's stored name and the names folded into it join the kept item's names.
void AddAlt(FoundItem& kept, FoundItem& other, char16_t delimiter) {
  if (!kept.AlternativeNames) {
    kept.AlternativeNames = std::make_unique<std::vector<WideString>>();
    if (&kept != &other) AddSortedOnce(*kept.AlternativeNames, DecoratedName(kept, delimiter));
  }
  AddSortedOnce(*kept.AlternativeNames, DecoratedName(other, delimiter));
  if (&kept != &other && other.AlternativeNames) {
    for (WideString& name : *other.AlternativeNames)
      AddSortedOnce(*kept.AlternativeNames, std::move(name));
    other.AlternativeNames.reset();
  }
}

// The other version takes the kept item's place; both names stay known.
void Repl(FoundItem& kept, FoundItem& other, char16_t delimiter) {
  auto joined = std::make_unique<std::vector<WideString>>();
  for (auto* names : {kept.AlternativeNames.get(), other.AlternativeNames.get()})
    if (names)
      for (WideString& name : *names) AddSortedOnce(*joined, std::move(name));
  kept.AlternativeNames = std::move(joined);
  other.AlternativeNames.reset();
  AddAlt(kept, kept, delimiter);
  AddAlt(kept, other, delimiter);
  kept.Data = other.Data;
  kept.NameFlags = other.NameFlags;
}

// 8.3 aliases ("REPORT~1.DOC") get character 1 in front so that they never pair
// with a long name.
void MarkShortName(TSearchRecW& record) {
  const WideString& name = record.Name;
  if (!name.empty() && name[0] == u'\x01') return;
  if ((record.FindData.dwFileAttributes & (win::FILE_ATTRIBUTE_DIRECTORY | kShortNameMark)) != 0)
    return;
  if (name.size() > 12) return;
  const std::size_t tilde = name.find(u'~');
  const std::size_t dot = name.find(u'.');
  if (tilde == WideString::npos || dot == WideString::npos) return;
  // 1-based positions: the dot at most at 9 and at least two after the tilde.
  if (dot + 1 > 9 || dot < tilde + 2) return;
  if (tilde + 1 >= name.size() || name[tilde + 1] < u'0' || name[tilde + 1] > u'9') return;
  SetName(record, u"\x01" + name);
  record.FindData.dwFileAttributes |= kShortNameMark;
}

std::unique_ptr<FoundItem> NewItem(const TSearchRecW& record, DWORD nameFlags) {
  auto item = std::make_unique<FoundItem>();
  item->Data = record.FindData;
  item->Data.cFileName = record.Name;
  item->NameFlags = nameFlags;
  return item;
}

// Which of two versions of one file stays the item: the newer (then the more recently
// read, then the larger), unless a date limit prefers the one at or before it.
void PickVersion(const tSyncProfilePrep& profile, FoundItem& kept, FoundItem& other,
                 char16_t delimiter) {
  int c = base::CompareFileTimes(kept.Data.ftLastWriteTime, other.Data.ftLastWriteTime, true);
  if (c == 0)
    c = base::CompareFileTimes(kept.Data.ftLastAccessTime, other.Data.ftLastAccessTime, true);
  if (c == 0) {
    const Int64 a = SizeOf(kept.Data), b = SizeOf(other.Data);
    c = a < b ? -1 : (a > b ? 1 : 0);
  }
  if (profile.FileDateLimitOn) {
    const auto atOrBefore = [&](const FoundItem& item) {
      return base::FileTimeToDateTime(item.Data.ftLastWriteTime) <= profile.FileDateLimit;
    };
    const bool keptOld = atOrBefore(kept), otherOld = atOrBefore(other);
    if (keptOld != otherOld) c = keptOld ? 1 : -1;
  }
  if (c == 0) {
    const bool keptMarked = (kept.Data.dwFileAttributes & kEncryptedSizeAttribute) != 0;
    const bool otherMarked = (other.Data.dwFileAttributes & kEncryptedSizeAttribute) != 0;
    if (keptMarked != otherMarked) c = keptMarked ? 1 : -1;
  }
  if (c < 0) {
    Repl(kept, other, delimiter);
  } else {
    AddAlt(kept, other, delimiter);
  }
}

// The state of one FindThem call that its steps share.
struct ListingPass {
  tSyncProfilePrep& Profile;
  TFoundList& List;
  base::tKZFolderTraverse& Traverser;
  bool IsRight;
  WideString RelativePath;
  // The folder as the side names it, and where it is read.
  WideString Folder;
  WideString MappedFolder;
  bool FolderUnmatched;
  bool AtBase;
  bool InLogFolder = false;
  char16_t Delimiter = u'\\';
};

bool IsRunLogFile(const ListingPass& pass, std::u16string_view name) {
  return pass.InLogFolder && !pass.Profile.LogFileName[2].empty() &&
         base::WideSameTextW(name, pass.Profile.LogFileName[2]);
}

bool IsVersionsFolder(const ListingPass& pass, std::u16string_view name) {
  const tSyncProfilePrep& p = pass.Profile;
  if (!p.SkipVersionsFolder || p.VersionsFolder.empty()) return false;
  if (p.VersionsFolderTree && !pass.AtBase) return false;
  return base::CompareTextLocale(name, p.VersionsFolder) == 0;
}

// A linked folder is kept only when it can be listed.
bool LinkedFolderReadable(const ListingPass& pass, const TSearchRecW& record) {
  const WideString path = pass.MappedFolder + u"\\" + record.Name;
  TSearchRecW probe;
  const DWORD result = base::WideFindFirst(path + u"\\*", base::faAnyFile, probe);
  base::WideFindClose(probe);
  if (result != 0 && result != 18) {
    ListLog([&] {
      return u" Unreadable Reparse Point, " + win::AnsiToWide(win::SystemErrorText(result)) + u" " +
             path;
    });
    return false;
  }
  ListLog([&] { return u" Reparse Point readable OK, " + path; });
  return true;
}

// Entries that never become items and are not counted. Names that could not stand for
// one item of this folder are reported, since a peer or a damaged listing sent them.
bool UnusableName(const ListingPass& pass, const WideString& name) {
  if (base::IsSafeListedName(name)) return false;
  base::RunLogLineW(u"Skipped an item with an unusable name in " +
                    base::DisplayPathOfW(pass.MappedFolder) + u": " + Quoted(name));
  return true;
}

AnsiString ItemDisplayPath(const ListingPass& pass, std::u16string_view name) {
  return base::DisplayPathOfA(pass.MappedFolder + u"\\" + WideString(name));
}

// A run-log line from whichever thread lists: a list-building thread keeps its lines
// for the run log until the run takes them.
void LogSkippedItem(std::u16string_view what, const ListingPass& pass, std::u16string_view name) {
  if (TraceOn()) TraceLine(win::WideToUtf8(what) + ItemDisplayPath(pass, name));
}

// Devices, pipes and sockets are never listed (reading one may never end); the run log
// names them so that nothing is left out unseen.
void LogSpecialItems(const ListingPass& pass, base::tKZFolderTraverse& traverser,
                     TSearchRecW& record) {
  for (const WideString& name : traverser.SpecialItemsPassedOver(record))
    LogSkippedItem(u"Skipped special file (device, pipe or socket): ", pass, name);
}

bool PassedOver(const ListingPass& pass, const TSearchRecW& record) {
  const WideString& name = record.Name;
  if (name.empty() || name == u"." || name == u"..") return true;
  if (UnusableName(pass, name)) return true;
  if (IsRunLogFile(pass, name) || IsVersionsFolder(pass, name)) return true;
  const DWORD attributes = record.FindData.dwFileAttributes;
  const bool link =
      (attributes & (win::FILE_ATTRIBUTE_SYMBOLIC_LINK | win::FILE_ATTRIBUTE_REPARSE_POINT)) != 0;
  if (link && !pass.Profile.FollowReparsePoints) {
    LogSkippedItem(u"Skipped symbolic link: ", pass, name);
    return true;
  }
  if (link && (attributes & win::FILE_ATTRIBUTE_DIRECTORY) &&
      !pass.Profile.IsRemoteSideOf(pass.IsRight))
    return !LinkedFolderReadable(pass, record);
  return false;
}

constexpr DWORD kNotAPlainFile = win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_SYMBOLIC_LINK |
                                 win::FILE_ATTRIBUTE_REPARSE_POINT;

// The journal of an update in place that a killed run left.
bool IsUndoJournal(const ListingPass& pass, const TSearchRecW& record) {
  return !pass.Profile.IsRemoteSideOf(pass.IsRight) &&
         !base::UndoJournalOwner(record.Name).empty() &&
         (record.FindData.dwFileAttributes & kNotAPlainFile) == 0;
}

// The listed size and times of a file as they are now.
void RelistFile(TFoundList& list, const WideString& path, std::u16string_view name) {
  for (auto& item : list) {
    if (item->Data.cFileName != name) continue;
    TSearchRecW found;
    if (base::WideFindFirst(path, base::faAnyFile, found) == 0) {
      item->Data.ftCreationTime = found.FindData.ftCreationTime;
      item->Data.ftLastAccessTime = found.FindData.ftLastAccessTime;
      item->Data.ftLastWriteTime = found.FindData.ftLastWriteTime;
      item->Data.nFileSizeHigh = found.FindData.nFileSizeHigh;
      item->Data.nFileSizeLow = found.FindData.nFileSizeLow;
    }
    base::WideFindClose(found);
  }
}

// Files whose update in place a killed run left unfinished get their old content back
// before the listing shows them: a half-written size or time is never compared, nor taken
// for a change of the user's.
void RollBackInterruptedUpdates(ListingPass& pass, const std::vector<WideString>& journals) {
  for (const WideString& journal : journals) {
    const std::u16string_view owner = base::UndoJournalOwner(journal);
    const WideString path = pass.Folder + u"\\" + WideString(owner);
    DWORD error = 0;
    const base::TRollBackResult result = base::RollBackInterruptedUpdate(path, error);
    if (result == base::TRollBackResult::Busy || result == base::TRollBackResult::Failed) {
      throw EPrepException(u"The file " + base::DisplayPathOfW(path) +
                           u" was left half-updated by an interrupted run and cannot be "
                           u"restored now (" +
                           win::AnsiToWide(win::SystemErrorText(error)) +
                           u"); the run stops so that it is not taken for a changed file. "
                           u"Run the profile again when the file can be written.");
    }
    if (result == base::TRollBackResult::RolledBack) {
      TraceLine("Restored the old content of " + base::DisplayPathOfA(path) +
                ", whose update an earlier run left unfinished");
      RelistFile(pass.List, path, owner);
    }
    std::erase_if(pass.List, [&](const auto& item) { return item->Data.cFileName == journal; });
  }
}

// Takes the stored-name parts off a name and applies the side's replace rule.
bool TakeNameApart(ListingPass& pass, TSearchRecW& record, DWORD& nameFlags, bool& skipVersion) {
  tSyncProfilePrep& p = pass.Profile;
  const bool skip =
      base::NoDemangling || (pass.IsRight ? p.RightSkipDemangling : p.LeftSkipDemangling);
  bool demangled = false;
  if (!skip) {
    demangled = base::DemangleSearchRecEx(record, nameFlags, skipVersion, false, pass.IsRight,
                                          pass.IsRight && p.RightRepeatDemangling);
  }
  const WideString& rule = pass.IsRight ? p.ReplaceRight : p.ReplaceLeft;
  if (!rule.empty()) base::ApplyReplaceRuleToSearchRec(record, rule, pass.IsRight, nameFlags);
  return demangled;
}

// The mask and selection verdict of one entry: 0 passes, else the verification mark.
DWORD FilterMark(const ListingPass& pass, const TSearchRecW& record) {
  const tSyncProfilePrep& p = pass.Profile;
  const bool folder = IsFolder(record.FindData);
  const WideString relative =
      p.MasksOnRelativePaths ? pass.RelativePath + u"\\" + record.Name : WideString();
  DWORD detail = 0;
  bool passes = p.PassesMasks(record.Name, relative, &detail, false, folder);
  const bool folderMasksSet = p.UseFolderMasks && !base::TrimBlanksWide(p.FolderMasks).empty();
  if (folderMasksSet) {
    if (folder && !passes && (p.EnterUnmatchedFolders || !pass.FolderUnmatched) && detail == 0)
      passes = true;
    if (!folder) passes = passes && !pass.FolderUnmatched;
  }
  ListLog([&] {
    return record.Name + u": itMatches=" + TrueFalse(passes) + u", isDir=" + TrueFalse(folder) +
           u", FolderMasks=" + Quoted(p.FolderMasks);
  });
  if (!passes) {
    ListLog([&] { return record.Name + u": filtered."; });
    return kSkippedByMask;
  }
  if (pass.IsRight && p.FlatRightSide) return 0;
  if (p.SelectedFolderIncluded(pass.Folder, record.Name, folder, false, pass.IsRight, true) == 0) {
    ListLog([&] { return record.Name + u": deselected."; });
    return kSkippedDeselected;
  }
  return 0;
}

void CountFiltered(ListingPass& pass, bool folder) {
  tSyncProfilePrep& p = pass.Profile;
  Int64& counter = pass.IsRight ? (folder ? p.RightSkippedFolders : p.RightSkippedFiles)
                                : (folder ? p.LeftSkippedFolders : p.LeftSkippedFiles);
  ++counter;
}

// One entry that passed the name gate: counted, named, filtered, folded or added.
void TakeEntry(ListingPass& pass, TSearchRecW& record, bool& anyFiltered, bool& demangled,
               std::int32_t& fileCount, std::int32_t& folderCount) {
  tSyncProfilePrep& p = pass.Profile;
  const bool folder = IsFolder(record.FindData);
  ++(folder ? folderCount : fileCount);
  ++p.ScannedItemCount;
  DWORD nameFlags = 0;
  bool skipVersion = false;
  if (TakeNameApart(pass, record, nameFlags, skipVersion)) demangled = true;
  // Taking a name apart or renaming it must not make it leave its folder either.
  if (UnusableName(pass, record.Name)) return;
  const DWORD mark = skipVersion ? kSkippedEmptyZip : FilterMark(pass, record);
  if (mark != 0) {
    anyFiltered = true;
    if (!p.VerifyOnly && mark != kSkippedDeselected) CountFiltered(pass, folder);
  }
  FoundItem* previous = pass.List.empty() ? nullptr : pass.List.back().get();
  if (mark == 0 && !folder && previous && !IsFolder(previous->Data) &&
      std::u16string_view(previous->Data.cFileName).substr(0, kMaxName) ==
          std::u16string_view(record.Name).substr(0, kMaxName)) {
    MarkShortName(record);
    FoundItem other;
    other.Data = record.FindData;
    other.Data.cFileName = record.Name;
    other.NameFlags = nameFlags;
    PickVersion(p, *previous, other, pass.Delimiter);
    return;
  }
  if (mark == 0 || p.VerifyOnly) {
    ListLog([&] { return record.Name + u": added."; });
    MarkShortName(record);
    pass.List.push_back(NewItem(record, mark != 0 && p.VerifyOnly ? mark : nameFlags));
    return;
  }
  ListLog([&] { return record.Name + u": skipped."; });
}

// What killed uploads leave on a side: the old file an upload moved aside to its replaced-file
// name, and on a server that renames by copying, a partial file that was copied to its name
// but not yet deleted. Neither is ever the user's: they are held back while the folder is
// listed and settled once every name in it is known.
class TUploadLeftovers {
 public:
  explicit TUploadLeftovers(ListingPass& pass)
      : pass_(pass),
        active_(!pass.Profile.ListWorkFiles && !pass.Profile.VerifyOnly),
        remote_(pass.Profile.IsRemoteSideOf(pass.IsRight)) {}

  // Notes every name of the folder, whatever becomes of its entry.
  void Note(const TSearchRecW& record) {
    if (!IsFolder(record.FindData)) files_.emplace_back(record.Name, SizeOf(record.FindData));
  }

  // Whether an entry that may be listed is held back.
  bool HoldBack(const TSearchRecW& record) {
    if (!active_ || (record.FindData.dwFileAttributes & kNotAPlainFile) != 0) return false;
    if (!base::ReplacedFileOwner(record.Name).empty()) {
      replaced_.push_back({record.Name, record.FindData});
      return true;
    }
    if (remote_ && record.Name.ends_with(u".incomplete")) {
      partials_.push_back({record.Name, record.FindData});
      return true;
    }
    return false;
  }

  // Deletes what is of no more use; what is still of use is listed.
  void Settle(bool& anyFiltered, bool& demangled, std::int32_t& fileCount,
              std::int32_t& folderCount) {
    if (replaced_.empty() && partials_.empty()) return;
    std::ranges::sort(files_);
    for (const Held& file : replaced_) {
      const WideString owner(base::ReplacedFileOwner(file.Name));
      if (Listed(owner)) {
        Delete(file, "the old file an interrupted upload left");
      } else if (GiveNameBack(file, owner)) {
        List(file, owner, anyFiltered, demangled, fileCount, folderCount);
      }
    }
    for (const Held& file : partials_) {
      if (Placed(file)) {
        Delete(file, "the copy an interrupted upload left after giving it its name");
      } else {
        List(file, file.Name, anyFiltered, demangled, fileCount, folderCount);
      }
    }
  }

 private:
  struct Held {
    WideString Name;
    WIN32_FIND_DATAW Data;
  };

  bool Listed(const WideString& name, std::optional<Int64> size = std::nullopt) const {
    const auto found = std::ranges::lower_bound(files_, std::make_pair(name, Int64(-1)));
    for (auto at = found; at != files_.end() && at->first == name; ++at) {
      if (!size || at->second == *size) return true;
    }
    return false;
  }

  // A whole partial file beside a file of its name and size was copied there already.
  bool Placed(const Held& file) const {
    const base::TStoredNameParts parts = base::ParseStoredName(file.Name, u'\\', false);
    if (!(parts.NameFlags & base::kNameRightUnfinished) || parts.Size != SizeOf(file.Data))
      return false;
    return Listed(parts.Name, parts.Size);
  }

  WideString PathOf(const Held& file) const {
    return base::NormalizePath(pass_.Folder + u"\\" + file.Name, u'\\');
  }

  // The side and the path in it: never the side's URL, which may hold its log-on.
  std::string Shown(const Held& file) const {
    std::string path = win::WideToUtf8(pass_.RelativePath + u"\\" + file.Name);
    std::ranges::replace(path, '\\', '/');
    return (pass_.IsRight ? "right side " : "left side ") + path;
  }

  void Delete(const Held& file, const std::string& what) {
    const std::string shown = Shown(file);
    if (pass_.Traverser.DeleteFile(PathOf(file))) {
      TraceLine("Removed " + what + ": " + shown);
    } else {
      TraceLine("Could not remove " + what + ": " + shown + " (" + pass_.Traverser.ErrorText + ")");
    }
  }

  bool GiveNameBack(const Held& file, const WideString& owner) {
    const std::string shown = Shown(file);
    if (pass_.Traverser.RenameFile(PathOf(file), owner) != base::kRenameDone) {
      TraceLine("Could not give the old file an interrupted upload left its name back: " + shown +
                " (" + pass_.Traverser.ErrorText + ")");
      return false;
    }
    TraceLine("Gave the old file an interrupted upload left its name back: " + shown);
    return true;
  }

  void List(const Held& file, const WideString& name, bool& anyFiltered, bool& demangled,
            std::int32_t& fileCount, std::int32_t& folderCount) {
    TSearchRecW record;
    record.Name = name;
    record.FindData = file.Data;
    record.FindData.cFileName = name;
    TakeEntry(pass_, record, anyFiltered, demangled, fileCount, folderCount);
  }

  ListingPass& pass_;
  const bool active_;
  const bool remote_;
  std::vector<std::pair<WideString, Int64>> files_;
  std::vector<Held> replaced_;
  std::vector<Held> partials_;
};

// Neighbours whose plain names are equal ignoring case are versions of one file.
void FoldEqualNames(tSyncProfilePrep& profile, TFoundList& list, char16_t delimiter) {
  TFoundList folded;
  for (auto& item : list) {
    FoundItem* last = folded.empty() ? nullptr : folded.back().get();
    if (last && !IsFolder(last->Data) && !IsFolder(item->Data) &&
        base::WideSameTextW(std::u16string_view(last->Data.cFileName).substr(0, kMaxName),
                            std::u16string_view(item->Data.cFileName).substr(0, kMaxName))) {
      PickVersion(profile, *last, *item, delimiter);
      continue;
    }
    folded.push_back(std::move(item));
  }
  list = std::move(folded);
}

// The AppleDouble file that carries a file's streams is no file of its own.
void RemoveStreamFiles(TFoundList& list, std::u16string_view prefix) {
  std::vector<WideString> upperNames;
  upperNames.reserve(list.size());
  for (const auto& item : list) upperNames.push_back(win::CharUpperW(item->Data.cFileName));
  std::ranges::sort(upperNames);
  const WideString upperPrefix = win::CharUpperW(prefix);
  std::erase_if(list, [&](const std::unique_ptr<FoundItem>& item) {
    const WideString name = win::CharUpperW(item->Data.cFileName);
    return name.size() > upperPrefix.size() && name.starts_with(upperPrefix) &&
           std::ranges::binary_search(upperNames, name.substr(upperPrefix.size()));
  });
}

void RemoveTextsFromNames(TFoundList& list, const std::vector<WideString>& texts) {
  for (auto& item : list) {
    if (IsFolder(item->Data)) continue;
    for (const WideString& text : texts) {
      WideString& name = item->Data.cFileName;
      const std::size_t at = text.empty() ? WideString::npos : name.find(text);
      if (at == WideString::npos) continue;
      const WideString shorter =
          (name.substr(0, at) + name.substr(at + text.size())).substr(0, kMaxName);
      if (!base::IsSafeListedName(shorter)) continue;
      if (!item->AlternativeNames)
        item->AlternativeNames = std::make_unique<std::vector<WideString>>();
      auto& names = *item->AlternativeNames;
      if (names.empty()) {
        names.push_back(name);
      } else {
        names.front() = name;
      }
      name = shorter;
      item->Data.dwFileAttributes |= kTextRemovedMark;
    }
  }
}

// Sorts by name; false when the sort was stopped.
bool SortByName(tSyncProfilePrep& profile, TFoundList& list) {
  const ui::TFProgress* progress = ui::ThreadProgress;
  base::SortOwnedListCancelable(
      list,
      [](const FoundItem* a, const FoundItem* b) {
        return base::CompareFindDataNames(a->Data, b->Data);
      },
      base::IsMainThread(), progress ? &progress->Cancelled : nullptr);
  return !profile.CheckCancel(false);
}

}  // namespace

TListingRequest ListingRequestOf(const tSyncProfilePrep& profile, const WideString& folder,
                                 bool isRight, const WideString& mask) {
  TListingRequest request;
  request.AttributeMask =
      (!profile.IncludeSubfolders || (isRight && profile.FlatRightSide)) ? 0x67 : 0x77;
  // The folder is read through a shadow copy, never renamed: replace rules rename files only.
  profile.MapPathForReading(folder, true, request.Mapped, true, isRight);
  if (request.Mapped.ends_with(u'\\')) request.Mapped.pop_back();
  request.SearchPath = base::NormalizePath(request.Mapped + u"\\" + mask);
  return request;
}

bool tSyncProfilePrep::IsRemoteSideOf(bool isRight) const {
  return isRight ? RightIsRemote : LeftIsRemote;
}

int tSyncProfilePrep::FindThem(TFoundList& list, const WideString& folder, bool isRight,
                               const WideString& relativePath, bool folderUnmatched,
                               bool& anyFiltered, bool& sideHasItems, bool& /*sideFlag*/,
                               base::tKZFolderTraverse& traverser, bool useCache, bool& sideEmpty,
                               std::int32_t& fileCount, std::int32_t& folderCount,
                               bool isRemoteSide, bool& listingFailed, bool allowRecursive,
                               int listingOption, int listingMode, const WideString& mask) {
  Checkpoint("FindThem");
  listingFailed = false;
  traverser.UseCache = useCache;
  list.clear();
  Checkpoint("FindTh-A");
  const TListingRequest request = ListingRequestOf(*this, folder, isRight, mask);
  const WideString& mapped = request.Mapped;
  ListingPass pass{*this,
                   list,
                   traverser,
                   isRight,
                   relativePath,
                   folder,
                   mapped,
                   folderUnmatched,
                   relativePath.empty()};
  pass.InLogFolder =
      !LogFileName[1].empty() &&
      win::CharUpperW(base::RemoveTrailingSlash(LogFileName[1])) == win::CharUpperW(mapped);
  pass.Delimiter = traverser.PathDelimiter();
  const WideString& searchPath = request.SearchPath;
  const DWORD attributeMask = request.AttributeMask;
  Checkpoint("FindTh-B");

  TSearchRecW record;
  base::TListingOptions options;
  options.AllowRecursive = allowRecursive && pass.AtBase;
  options.ListingOption = listingOption;
  options.ListingMode = listingMode;
  int result = traverser.FindFirst(searchPath, attributeMask, record, options);
  if (result != 0 && result != 2 && result != 3 && result != 18 && pass.AtBase &&
      base::IsRemoteUrl(mapped) && traverser.TogglePassiveMode()) {
    options.ListingMode = 2;
    result = traverser.FindFirst(searchPath, attributeMask, record, options);
    if (result >= 0 && result <= 3) {
      profile::TFTPSettings& ftp = isRight ? RightFtp : LeftFtp;
      ftp.Passive = !ftp.Passive;
    } else {
      traverser.TogglePassiveMode();
    }
  }
  ListLog([&] {
    return u" FindFirst(" + base::DisplayPathOfW(mapped + u"\\*") + u")=" +
           win::AnsiToWide(std::to_string(result));
  });
  if (traverser.SizeGranularity > SizeGranularity) SizeGranularity = traverser.SizeGranularity;

  bool demangled = false;
  const bool firstFailed = result != 0;
  int entries = 0;
  std::vector<WideString> journals;
  TUploadLeftovers leftovers(pass);
  while (result == 0) {
    if (entries++ % 250 == 0) ui::ProcessMessagesIfMainThread();
    ClearReserved(record);
    if (IsUndoJournal(pass, record)) journals.push_back(record.Name);
    leftovers.Note(record);
    if (!PassedOver(pass, record) && !leftovers.HoldBack(record)) {
      TakeEntry(pass, record, anyFiltered, demangled, fileCount, folderCount);
    }
    result = traverser.FindNext(record);
    if (result == 123) result = 18;
  }
  Checkpoint("FindTh-X");
  if (!firstFailed) LogSpecialItems(pass, traverser, record);
  // A listing broken off is closed as well, so that a remote side can go on.
  if (!firstFailed) traverser.FindClose(record);
  // Nothing matched, or a base folder that is not there (checked before it is listed). A
  // sub-folder is listed because its parent's listing just showed it: "not found" now is a
  // listing that failed, never a folder whose files were all deleted.
  const bool notThere = result == 3 && pass.AtBase;
  const bool emptyFolder = firstFailed && (result == 2 || result == 18 || notThere);
  if (!emptyFolder && result != 18) {
    RecordListingError(pass.MappedFolder, relativePath, result, firstFailed, traverser);
    if (!(result == 55 && firstFailed)) {
      listingFailed = true;
      list.clear();
      return 0;
    }
  }

  RollBackInterruptedUpdates(pass, journals);
  leftovers.Settle(anyFiltered, demangled, fileCount, folderCount);
  if (RemoveVersioningTags) RemoveVersioningTagsOf(list, mapped, isRemoteSide);
  if (!SortByName(*this, list) || RunFailed) {
    listingFailed = listingFailed || !RunFailed;
    list.clear();
    return 0;
  }
  if (demangled) {
    NamesDemangled = true;
    FoldEqualNames(*this, list, pass.Delimiter);
  }
  if (isRight && AlternateDataStreams && !DotUnderscorePrefix.empty())
    RemoveStreamFiles(list, DotUnderscorePrefix);
  if (isRight) {
    const std::vector<WideString> texts = profile::RemoveFromFileNamesList();
    if (!texts.empty()) RemoveTextsFromNames(list, texts);
  }
  if (!sideHasItems && !list.empty()) {
    sideEmpty = false;
    sideHasItems = true;
    if (LeftExistsByOpen && RightExistsByOpen) base::CaseSensitiveSort = true;
  }
  const auto count = [](Int64 value) { return win::AnsiToWide(std::to_string(value)); };
  ListLog([&] {
    return u" Result: " + count(Int64(list.size())) + u" RightFilteredFolderCount: " +
           count(RightSkippedFolders) + u" RightFilteredFileCount: " + count(RightSkippedFiles) +
           u" LeftFilteredFolderCount: " + count(LeftSkippedFolders) + u" LeftFilteredFileCount: " +
           count(LeftSkippedFiles);
  });
  return int(list.size());
}

void tSyncProfilePrep::RecordListingError(const WideString& folder, const WideString& relativePath,
                                          int code, bool atFirst,
                                          base::tKZFolderTraverse& traverser) {
  const WideString display = base::DisplayPathOfW(folder);
  const WideString message = win::AnsiToWide(win::SystemErrorText(DWORD(code)));
  if (code == 55 && atFirst) {
    const WideString text = u"Error accessing folder " + display + u": " + message;
    LastResult = text;
    RunFailed = true;
    AccessErrorShown = true;
    RunStopped = true;
    if (!Unattended) {
      ui::ESCWarningW(text);
      BaseFolderMissing = true;
    }
    win::SetLastError(DWORD(code));
    return;
  }
  if (CheckCancel(false)) return;
  if (base::WideSameTextW(relativePath, u"\\System Volume Information")) return;
  WideString reason = message;
  if (atFirst && !traverser.ErrorText.empty())
    reason += (reason.empty() ? u"" : u" ") + win::AnsiToWide(traverser.ErrorText);
  // A base folder that cannot be listed fails the run, which names this reason.
  if (relativePath.empty() && LastErrorDetail.empty()) LastErrorDetail = win::WideToUtf8(reason);
  const WideString line = display + u": " + reason;
  if (!RunMessages) RunMessages = std::make_unique<std::vector<WideString>>();
  if (!RunNotes) RunNotes = std::make_unique<std::vector<WideString>>();
  RunMessages->push_back(line);
  RunNotes->push_back(relativePath);
}

void tSyncProfilePrep::RemoveVersioningTagsOf(TFoundList& list, const WideString& folder,
                                              bool isRemoteSide) {
  if (Unattended) {
    LogLine("Not removing the versioning tags -1 and -2 due to unattended mode.");
    return;
  }
  if (isRemoteSide) {
    LogLine("Removing the versioning tags -1 and -2 only on local storage.");
    return;
  }
  for (auto& item : list) {
    if (item->Data.dwFileAttributes &
        (0x08 | win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_SYMBOLIC_LINK))
      continue;
    const WideString name = item->Data.cFileName;
    const std::size_t dot = name.rfind(u'.');
    const WideString stem = dot == WideString::npos ? name : name.substr(0, dot);
    const WideString extension = dot == WideString::npos ? WideString() : name.substr(dot);
    if (stem.size() <= 2 || !(stem.ends_with(u"-1") || stem.ends_with(u"-2"))) continue;
    const WideString newName = stem.substr(0, stem.size() - 2) + extension;
    if (base::WideFileExists(folder + u"\\" + newName) ||
        base::WideDirectoryExists(folder + u"\\" + newName))
      continue;
    const int answer = ui::DecisionBoxW(u"Rename the file\r\n" + name + u"\r\nto\r\n" + newName +
                                            u"\r\nin folder\r\n" + folder + u" ?",
                                        false, true, "", 0, 7, 0);
    if (answer < 0) return;
    if (answer == 0) continue;
    if (base::WideRenameFile(folder + u"\\" + name, folder + u"\\" + newName)) {
      item->Data.cFileName = newName;
      base::RunLogLineW(u"Renamed " + name + u" to " + newName);
    } else {
      base::RunLogLineW(u"Error (" +
                        win::AnsiToWide(win::SystemErrorText(base::WideFileLastError())) +
                        u") renaming " + name + u" to " + newName);
    }
  }
}

std::u16string_view tSyncProfilePrep::CopierWorkNameOwner(std::u16string_view name) {
  // The file's name + ".$$$", with more "$" while one is taken.
  const std::size_t lastOther = name.find_last_not_of(u'$');
  if (lastOther == std::u16string_view::npos || lastOther == 0 || name[lastOther] != u'.' ||
      name.size() - lastOther <= 3)
    return {};
  return name.substr(0, lastOther);
}

bool tSyncProfilePrep::IsOwnWorkFile(std::u16string_view name) const {
  if (ListWorkFiles || VerifyOnly) return false;
  for (std::u16string_view marker : std::initializer_list<std::u16string_view>{
           u".VRLD.md5.$$$", u"VRLD.checksumrequest", u"VRLD.listingrequest.$$$.",
           u"VRLD.listing.$$$.", u".$vrldpartial$", base::kUndoJournalSuffix}) {
    if (name.find(marker) != std::u16string_view::npos) return true;
  }
  if ((LeftIsHttpListing || RightIsHttpListing) && name == u"$index.html") return true;
  if (!CopierWorkNameOwner(name).empty()) return true;
  const std::size_t dot = name.rfind(u'.');
  const std::u16string_view stem = dot == std::u16string_view::npos ? name : name.substr(0, dot);
  const std::u16string_view extension =
      dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot);
  WideString text;
  if (stem.ends_with(u'$')) {
    text = WideString(stem);
  } else if (extension.size() >= 4 && extension.starts_with(u".$") && extension.ends_with(u'$')) {
    text = WideString(name);
  } else {
    return false;
  }
  text.pop_back();
  const std::size_t digitsFrom = text.find_last_not_of(u"0123456789") + 1;
  if (digitsFrom == text.size() || digitsFrom == 0) return false;
  text.resize(digitsFrom);
  if (text.ends_with(u'$')) text.pop_back();
  if (text.size() > 7 && win::CharUpperW(text).ends_with(u".KOPIE ")) return true;
  return text.ends_with(u'.');
}

}  // namespace scan
