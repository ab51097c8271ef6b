// The profile's masks and subfolder selection: mask texts compiled into mask and item
// lists, mask files, and the include, exclude, folder and selection tests.
#include <algorithm>

#include "base/BasicUtils.h"
#include "base/Paths.h"
#include "base/ProgramSwitches.h"
#include "base/RemoteUrls.h"
#include "base/TextHelpers.h"
#include "base/ThreadRunLog.h"
#include "base/WidePathParts.h"
#include "platform/win/Errors.h"
#include "platform/win/Locale.h"
#include "platform/win/SharedRead.h"
#include "platform/win/Text.h"
#include "profile/SyncProfileBase.h"

namespace profile {
namespace {

namespace win = platform::win;
using base::TMaskObjectList;

bool IsSlash(char16_t c) {
  return c == u'\\' || c == u'/';
}

// Only "?" and "*" count; a set such as "[ab]" does not make a text a wildcard mask here.
bool HasWildcards(std::u16string_view text) {
  return text.find_first_of(u"?*") != std::u16string_view::npos;
}

WideString Upper(std::u16string_view text) {
  return win::CharUpperW(text);
}

// A linear search ignoring case, for lists that keep their items as written and in no sorted
// order.
bool Contains(const std::vector<WideString>& items, std::u16string_view path) {
  return std::ranges::any_of(
      items, [&](const WideString& item) { return base::WideSameTextW(item, path); });
}

// The sorted include items are kept upper-cased, so that a lookup is a binary search.
bool ContainsSorted(const std::vector<WideString>& sortedUpper, std::u16string_view path) {
  return std::ranges::binary_search(sortedUpper, Upper(path));
}

void ListLine(const WideString& line) {
  if (base::ListLogging && base::RunLogOpen()) base::RunLogLineW(line);
}

// Removes one separator at most, since items are stored without their leading one and lookups must
// use the same form.
std::u16string_view WithoutLeadingSlash(std::u16string_view path) {
  if (!path.empty() && IsSlash(path.front())) path.remove_prefix(1);
  return path;
}

std::u16string_view LastName(std::u16string_view path) {
  const std::size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

WideString JoinedItems(const std::vector<WideString>& items) {
  WideString text;
  for (const WideString& item : items) text += (text.empty() ? u"" : u",") + item;
  return text;
}

// A base folder as the selection compares it: a URL's folder path, no trailing separators
// (a drive root keeps its own). Storage holds what a URL makes of it.
std::u16string_view SelectionBase(std::u16string_view base, WideString& storage) {
  if (base::IsRemoteUrl(base)) {
    // The returned view points into storage in this case, so storage has to outlive every use of
    // the result.
    storage = base::RemoveTrailingSlash(base::UrlFolderPath(base));
    base = storage;
  }
  while (base.size() > 3 && IsSlash(base.back())) base.remove_suffix(1);
  return base;
}

// The upper-cased path begins with the base in any case.
bool BeginsWithIgnoringCase(std::u16string_view upperPath, std::u16string_view base) {
  // Only the base is upper-cased during the comparison; a path still holding lower-case letters
  // would fail to match.
  return upperPath.size() >= base.size() &&
         std::equal(base.begin(), base.end(), upperPath.begin(),
                    [](char16_t b, char16_t p) { return win::CharUpperW(b) == p; });
}

// ... and the base ends where a name ends.
bool BeginsWithFolder(std::u16string_view upperPath, std::u16string_view base) {
  // With base "C:\Data", "C:\DATA\DOCS" passes because a separator follows the base, while
  // "C:\DATAOLD" fails on its "O". A base such as "C:\" ends in its own separator and needs none
  // after it.
  if (base.empty() || !BeginsWithIgnoringCase(upperPath, base)) return false;
  return upperPath.size() == base.size() || IsSlash(upperPath[base.size()]) || IsSlash(base.back());
}

// Doubled separators or ".." steps, which NormalizePath would change.
bool NeedsNormalising(std::u16string_view path) {
  return path.find(u"\\\\") != path.npos || path.find(u"..") != path.npos;
}

// Cuts the base off the path: the rest as a "\" path from the base. In place, since it
// runs for every listed file.
void CutBase(WideString& path, std::size_t baseLength) {
  // "C:\DATA\DOCS" with length 7 leaves "\DOCS". The base itself leaves nothing and becomes "\",
  // and a cut after "C:\" gets back the leading separator it lost.
  path.erase(0, baseLength);
  std::ranges::replace(path, u'/', u'\\');
  if (!path.starts_with(u'\\')) path.insert(0, 1, u'\\');
  if (NeedsNormalising(path)) path = base::NormalizePath(path);
}

// The name (in any case) is one of the upper-cased "|"-separated names of the list.
bool InFileList(std::u16string_view files, std::u16string_view name) {
  for (std::size_t start = 0; start < files.size();) {
    const std::size_t end = std::min(files.find(u'|', start), files.size());
    // The lengths are compared first, so a name cannot match just the beginning of a longer one.
    // In "A.JPG|B.JPG" the second round starts at 6 and compares five characters.
    if (end - start == name.size() && BeginsWithIgnoringCase(files.substr(start), name))
      return true;
    start = end + 1;
  }
  return false;
}

WideString BelowRoot(std::u16string_view path) {
  WideString rest = base::ExtractPathBelowRoot(path);
  std::ranges::replace(rest, u'/', u'\\');
  return rest;
}

// One side's base-folder items, with their marks.
struct SelectionItems {
  // References to the profile's lists, meant for the duration of one call. The mark lists may be
  // shorter than the items: a missing mark reads as not recursive, not forced and without a file
  // list.
  const std::vector<WideString>& items;
  const std::vector<bool>& recursive;
  const std::vector<bool>& forced;
  const std::vector<WideString>& files;

  bool Recursive(std::size_t i) const { return i < recursive.size() && recursive[i]; }
  int Hit(std::size_t i) const { return i < forced.size() && forced[i] ? 2 : 1; }
  std::u16string_view Files(std::size_t i) const {
    return i < files.size() ? std::u16string_view(files[i]) : std::u16string_view();
  }
};

// Sets result to 1 (or 2 for a forced item) when an item selects the path: the item is the
// path itself (for a file, its folder, with the file in the item's file list when it has
// one), or a recursive item above it; a folder on the way to an item counts as selected.
void MatchSelectionItems(const SelectionItems& side, WideString& path, std::u16string_view fileName,
                         bool isFolder, int& result) {
  // Items are tried in order. A plain hit ends the search with 1, while a forced hit of 2 lets
  // later items be tried, and one of those may still replace it with 1.
  for (std::size_t i = 0; i < side.items.size(); ++i) {
    std::u16string_view item = side.items[i];
    // An empty text and "\" both stand for the base itself. The next line may clear the caller's
    // path for the same reason, and it stays cleared after the return.
    if (item == u"\\" && path.empty()) item = {};
    if (path == u"\\" && item.empty()) path.clear();
    const std::size_t n = path.size();
    // An exact comparison, so the items must already be in the same upper case as the path.
    if (item.size() == n && item == path) {
      const std::u16string_view files = side.Files(i);
      if (isFolder || files.empty() || fileName.empty() || InFileList(files, fileName))
        result = side.Hit(i);
    } else if (!item.empty() && item.size() < n && path.starts_with(item)) {
      // The recursive item "\DOCS" selects "\DOCS\SUB", where a separator stands at index 5, but
      // not "\DOCSOLD\SUB", where that place holds "O".
      if ((item.back() == u'\\' || path[item.size()] == u'\\') && side.Recursive(i))
        result = side.Hit(i);
    }
    if (result == 1) return;
    // The listing must be able to walk down to a deeper item: for "\DOCS\SUB" the folder "\DOCS"
    // counts as selected. Files are left out of this rule, so those directly in "\DOCS" stay
    // unselected.
    if (isFolder && item.size() > n && n > 0 && item.starts_with(path) &&
        (item[n] == u'\\' || path.back() == u'\\')) {
      result = 1;
      return;
    }
  }
}

// Maps a path below a former base onto the current one.
void MapFormerBase(WideString& path, const WideString& former, const WideString& current) {
  if (former.empty() || former == current || !Upper(path).starts_with(Upper(former))) return;
  // "E:\Moved\Docs" with former base "E:\Moved" and current base "C:\Old" becomes "C:\Old\\Docs",
  // and normalising removes the doubled separator. The joined text is cut to 1000 characters
  // before that.
  const WideString mapped = current + u"\\" + path.substr(former.size());
  path = base::NormalizePath(std::u16string_view(mapped).substr(0, 1000));
}

}  // namespace

// Everything from an earlier build is dropped first, because BuildMaskList adds to the item lists
// and TakeExactItem only ever sets ItemsPresent. A mask that cannot be compiled throws out of
// here, after the old lists are gone.
void tSyncProfileBase::BuildMaskLists() {
  ItemsPresent = false;
  IncludeItems.clear();
  IncludeItemsSorted.clear();
  ExcludeItems.clear();
  FreeMaskLists();
  // The override replaces the file masks alone; the profile's exclusions stay in force.
  IncludeMaskList = BuildMaskList(MaskOverride ? win::AnsiToWide(*MaskOverride) : FileMasks, true);
  ExcludeMaskList = BuildMaskList(ExcludeMasks, false);
}

namespace {

// Appends a mask file's content to the mask text. A mask file is read once per list, so
// files that name themselves or each other cannot make the list endless.
void AppendMaskFile(std::u16string_view piece, WideString& text,
                    std::vector<win::FileIdentity>& filesRead) {
  const WideString name = base::TrimBlanksWide(piece.substr(1));
  std::string content;
  win::FileIdentity identity;
  WideString problem;
  // The file is opened and read before the duplicate check, since its identity is known only then.
  // Comparing identities instead of names also catches one file named by two spellings.
  if (!win::ReadFileDenyingWrites(name, content, identity)) {
    // Fetched at once, before another system call can replace the error code.
    const win::DWORD code = win::GetLastError();
    problem = u"Cannot open file \"" + name + u"\". " +
              win::AnsiToWide(win::SystemErrorText(code)) + u" (" +
              win::AnsiToWide(std::to_string(code)) + u")";
  } else if (std::ranges::find(filesRead, identity) != filesRead.end()) {
    problem = u"the mask file \"" + name +
              u"\" was read already for this list; mask files that name each other are read once";
  } else {
    filesRead.push_back(identity);
    // Joined at the end of the text, so a file's masks follow all pieces already waiting there.
    // The ";" keeps its first mask apart from the last of those pieces.
    text += u";" + win::AnsiToWide(content);
    return;
  }
  // A mask file that fails is logged when a run log is open and otherwise skipped; the rest of the
  // list is still built.
  if (base::RunLogOpen())
    base::RunLogLineW(u"Error processing mask " + WideString(piece) + u" (" + problem + u")");
}

}  // namespace

std::unique_ptr<TMaskObjectList> tSyncProfileBase::BuildMaskList(WideString text, bool include) {
  // The extra exclusions belong to the exclude list alone, and only while deleted files are moved.
  // The line break keeps them apart from the last mask of the profile.
  if (!include && MoveDeletedFiles) {
    if (ExtraExclusionLeftOn) text += u"\r\n" + ExtraExclusionLeft;
    if (ExtraExclusionRightOn) text += u"\r\n" + ExtraExclusionRight;
  }
  if (base::TrimBlanksWide(text).empty()) return nullptr;
  std::unique_ptr<TMaskObjectList> list;
  std::vector<win::FileIdentity> maskFilesRead;
  // Mask files grow the text while it is read.
  for (std::size_t position = 0; position < text.size();) {
    const std::size_t end = std::min(text.find_first_of(u";\r\n", position), text.size());
    WideString piece =
        base::TrimBlanksWide(std::u16string_view(text).substr(position, end - position));
    // May end up one past the text. If ":a.txt" is the last piece, end is 6 and position 7; the
    // appended ";" then lands at index 6, and reading goes on with the file's first character.
    position = end + 1;
    if (piece.empty()) continue;
    if (piece.front() == u':') {
      AppendMaskFile(piece, text, maskFilesRead);
      continue;
    }
    win::DWORD flags = base::kMaskFlagsValid;
    if (piece.find_first_of(u"\\/") != WideString::npos) {
      flags |= base::kMaskHasPath;
      // An exact path goes into the item lists and needs no mask. One with wildcards comes back
      // rewritten from the base and is compiled below.
      if (TakeExactItem(piece, include)) continue;
    }
    if (piece == u"(none)" || piece == u"(keine)") continue;
    if (piece == u"(all)" || piece == u"(alle)") {
      piece = u"*";
    } else if (piece.front() == u'.' && !HasWildcards(piece)) {
      // ".tmp" is taken as an extension and becomes "*.tmp"; ".t?p" has a wildcard of its own and
      // stays as it is.
      piece.insert(0, 1, u'*');
    }
    // Tested after the rewriting above, so that the "*" put in for "(all)" or an extension is
    // counted.
    if (HasWildcards(piece)) flags |= base::kMaskHasWildcards;
    if (piece.find(u'[') != WideString::npos && piece.find(u']') != WideString::npos)
      flags |= base::kMaskHasSet;
    // Created with the first real mask, so a text made only of items or "(none)" gives null, just
    // as a blank one does.
    if (!list) list = std::make_unique<TMaskObjectList>();
    list->emplace_back(std::move(piece), flags);
  }
  return list;
}

// Brings a piece with a separator into the form of a "\" path from the left base. True means the
// piece is dealt with; false means it remains a mask, which the caller compiles in its changed
// form.
bool tSyncProfileBase::TakeExactItem(WideString& piece, bool include) {
  std::ranges::replace(piece, u'/', u'\\');
  const bool drivePath = piece.size() > 1 && piece[1] == u':';
  if (!piece.starts_with(u'\\') && !drivePath) {
    piece.insert(0, 1, u'\\');
  } else if (!LeftPathExpanded.empty() && base::IsPathInFolder(piece, LeftPathExpanded, false)) {
    // The length is taken without the base's trailing backslash, so the separator survives: with
    // base "C:\Data", "C:\Data\Temp" becomes "\Temp". A drive path outside the base keeps its
    // drive.
    piece.erase(0, base::RemoveTrailingBackslash(LeftPathExpanded).size());
  }
  // Set before the wildcard test, so masks with a path count as well as exact items.
  ItemsPresent = true;
  if (HasWildcards(piece)) return false;
  const std::u16string_view item = WithoutLeadingSlash(piece);
  if (item.empty()) return true;
  if (include) {
    if (!Contains(IncludeItems, item)) {
      IncludeItems.emplace_back(item);
      // Both include lists must change together: one keeps the spelling for display, the other the
      // upper-cased key. Inserting at the upper bound keeps the keys sorted, which ContainsSorted
      // depends on.
      const WideString key = Upper(item);
      IncludeItemsSorted.insert(std::ranges::upper_bound(IncludeItemsSorted, key), key);
    }
    ListLine(u"Include item: " + WideString(item));
  } else {
    if (!Contains(ExcludeItems, item)) ExcludeItems.emplace_back(item);
    ListLine(u"Exclude item: " + WideString(item));
  }
  return true;
}

bool tSyncProfileBase::IncludeItemMatches(std::u16string_view path) const {
  if (IncludeItemsSorted.empty()) return false;
  WideString candidate(WithoutLeadingSlash(path));
  // The path itself is tested first, then each parent: "Docs\Letters\2024\a.doc" is found at
  // "Docs\Letters". Since whole names are cut off, "Docs\LettersOld" does not match that item.
  do {
    if (ContainsSorted(IncludeItemsSorted, candidate)) return true;
  } while (base::CutToParentPath(candidate, u"\\"));
  return false;
}

bool tSyncProfileBase::ItemNotExcluded(std::u16string_view path) const {
  if (ExcludeItems.empty() || path.empty()) return true;
  ListLine(u"ItemNotExcluded? " + WideString(path) + u", exclit:" + JoinedItems(ExcludeItems));
  const auto decided = [](bool result, std::u16string_view rule) {
    // The number in brackets tells which of the five tests below decided.
    ListLine(u"ItemNotExcluded = " + WideString(result ? u"True" : u"False") + u" (" +
             WideString(rule) + u")");
    return result;
  };
  WideString candidate(WithoutLeadingSlash(path));
  // At each level the include item is asked before the exclude item, and nearer levels before
  // farther ones. So "\Temp\sub" included wins over "\Temp" excluded for anything below "sub".
  if (ContainsSorted(IncludeItemsSorted, candidate)) return decided(true, u"1");
  if (Contains(ExcludeItems, candidate)) return decided(false, u"2");
  while (base::CutToParentPath(candidate, u"\\")) {
    if (ContainsSorted(IncludeItemsSorted, candidate)) return decided(true, u"3");
    if (Contains(ExcludeItems, candidate)) return decided(false, u"4");
    // Exclude masks are applied to the parents' names only: with "bin" as a mask, "src\bin\a.o" is
    // excluded through its folder, while the path "bin" itself passes this method.
    if (base::MatchesMaskObjects(LastName(candidate), u"", ExcludeMaskList.get(), false))
      return decided(false, u"5");
  }
  return true;
}

bool tSyncProfileBase::ExcludedByMasks(std::u16string_view name, std::u16string_view relativePath,
                                       bool checkParents) const {
  if (base::MatchesMaskObjects(name, relativePath, ExcludeMaskList.get(), false)) return true;
  if (!checkParents) return false;
  WideString previous(relativePath);
  for (;;) {
    const std::size_t slash = previous.find_last_of(u"\\/");
    const WideString parent = slash == WideString::npos ? WideString() : previous.substr(0, slash);
    // The climb ends at the root, at a bare drive or when no parent is left. From
    // "\proj\bin\obj\x" it tests "\proj\bin\obj", then "\proj\bin", then "\proj".
    if (parent.empty() || parent == u"\\" || parent == u"/" || parent == previous ||
        (parent.size() == 2 && parent[1] == u':'))
      return false;
    if (base::MatchesMaskObjects(LastName(parent), parent, ExcludeMaskList.get(), false))
      return true;
    previous = parent;
  }
}

bool tSyncProfileBase::PassesMasks(std::u16string_view name, std::u16string_view relativePath,
                                   DWORD* detail, bool checkParents, bool isFolder) const {
  bool excluded = false;
  bool passes = false;
  if (isFolder) {
    // Despite its name, FolderExcluded returns true for a selected folder; the exclusion comes
    // back through the last argument.
    passes = FolderExcluded(name, relativePath, true, checkParents, &excluded);
  } else {
    passes = base::MatchesMaskObjects(name, relativePath, IncludeMaskList.get(), true);
    // Exclusions are asked only for a file that an include mask accepts, so a file no include mask
    // accepts reports 0 in detail.
    if (passes) excluded = ExcludedByMasks(name, relativePath, checkParents);
    passes = passes && !excluded;
    // An include item on the file or one of its parents overrides the masks, exclusions among
    // them. Detail can therefore be 1 although the result is true.
    if (!passes && IncludeItemMatches(relativePath.empty() ? name : relativePath)) passes = true;
  }
  if (detail) *detail = excluded ? 1 : 0;
  return passes;
}

bool tSyncProfileBase::FolderExcluded(std::u16string_view name, std::u16string_view relativePath,
                                      bool useFolderMasks, bool checkParents,
                                      bool* excluded) const {
  // Blank folder masks select every folder; with useFolderMasks false the file masks decide
  // instead.
  bool selected = useFolderMasks
                      ? base::TrimBlanksWide(FolderMasks).empty() ||
                            base::MatchesMaskList(name, relativePath, FolderMasks, u"*")
                      : base::MatchesMaskObjects(name, relativePath, IncludeMaskList.get(), true);
  bool matched = false;
  // A folder the folder masks leave out is still tested when the caller asks for the exclusion, so
  // that it learns of both. The result itself cannot change here from false to true.
  if (selected || (excluded && useFolderMasks && !base::TrimBlanksWide(FolderMasks).empty())) {
    matched = ExcludedByMasks(name, relativePath, checkParents);
    if (matched) selected = false;
  }
  // Rescues a folder that is itself an include item, even an excluded one. Parents are not
  // searched, and the path must begin with "\", which is cut off to match the stored keys.
  if (!selected && !IncludeItemsSorted.empty() && relativePath.size() > 1 &&
      relativePath.front() == u'\\')
    selected = ContainsSorted(IncludeItemsSorted, relativePath.substr(1));
  if (excluded) *excluded = matched;
  return selected;
}

// Returns 0 for not selected, 1 for selected and 2 for selected by a forced item. The path is
// first brought into the form of the items, then matched against both sides' items, and finally
// corrected by the include and exclude items.
int tSyncProfileBase::SelectedFolderIncluded(std::u16string_view folderPath,
                                             std::u16string_view name, bool isFolder,
                                             bool alternativeBase, bool rightSide,
                                             bool fullPath) const {
  // Runs for every listed file and folder: the bases are compared in place, not copied.
  WideString leftStorage, rightStorage, folderStorage;
  const std::u16string_view left = SelectionBase(LeftPathExpanded, leftStorage);
  const std::u16string_view right = SelectionBase(RightPathExpanded, rightStorage);
  if (base::IsRemoteUrl(folderPath)) {
    folderStorage = base::RemoveTrailingSlash(base::UrlFolderPath(folderPath));
    folderPath = folderStorage;
  }
  if (alternativeBase && EngineValue1363 == 3) return 1;
  // A folder without a name is the base itself, which is included before any item is looked at.
  if (isFolder && name.empty()) return 1;
  WideString path =
      isFolder ? Upper(base::NormalizePath(WideString(folderPath) + u"\\" + WideString(name)))
               : Upper(folderPath);
  // The mapping has to precede the cutting and matching below, which know the current base: with
  // "C:\Old" moved to "C:\Data", "C:\OLD\DOCS" becomes "C:\DATA\DOCS".
  if (alternativeBase && !AlternativeFormerBase.empty() &&
      BeginsWithIgnoringCase(path, AlternativeFormerBase)) {
    path = base::NormalizePath(Upper(AlternativeCurrentBase) + u"\\" +
                               path.substr(AlternativeFormerBase.size()));
  }
  if (path.ends_with(u'\\')) path.pop_back();
  if (UsesRelativeItems()) {
    if (fullPath && !rightSide && BeginsWithFolder(path, left)) {
      CutBase(path, left.size());
    } else if (fullPath && rightSide && !right.empty() && BeginsWithIgnoringCase(path, right)) {
      if (BeginsWithFolder(path, right)) {
        CutBase(path, right.size());
      } else {
        path = BelowRoot(path);
      }
    } else {
      path = BelowRoot(path);
    }
  } else if (path.starts_with(u'\\')) {
    // The items are full paths in this mode, so a path without a drive is first put below the
    // current alternative base.
    path = base::NormalizePath(Upper(AlternativeCurrentBase) + u"\\" + path);
  }
  int result = 1;
  if (UseSubfolderSelection) {
    // For a file, path holds its folder and the name is matched separately. "*" stands for no
    // particular file, so an item's file list is not consulted.
    const std::u16string_view fileName = !isFolder && name != u"*" ? name : std::u16string_view();
    result = 0;
    MatchSelectionItems({LeftBaseItems, LeftItemRecursive, LeftItemForced, LeftItemFiles}, path,
                        fileName, isFolder, result);
    // A plain hit on the left settles the matter; after 0 or 2 the right side's items are tried as
    // well.
    if (result != 1)
      MatchSelectionItems({RightBaseItems, RightItemRecursive, RightItemForced, RightItemFiles},
                          path, fileName, isFolder, result);
  }
  // Leaving here is what lets a forced item bypass the exclude items.
  if (result == 2) return 2;
  // Without items neither test can change the result.
  if (result == 0 ? IncludeItemsSorted.empty() : ExcludeItems.empty()) return result;
  const WideString tested = isFolder ? path : base::JoinPath(path, name, u"\\");
  if (result == 0 && IncludeItemMatches(tested)) result = 1;
  // Also run after an include item has just raised the result to 1, so an exclude item nearer to
  // the path can take it away again.
  if (result == 1 && !ItemNotExcluded(tested)) result = 0;
  return result;
}

bool tSyncProfileBase::RelocateBasePath(std::u16string_view path) const {
  WideString relocated(path);
  // The two mappings run in turn, the second on the result of the first. The caller's path is not
  // changed; the method only answers whether it belongs to the alternative base and is selected.
  MapFormerBase(relocated, FormerLeftBase, CurrentLeftBase);
  MapFormerBase(relocated, FormerRightBase, CurrentRightBase);
  const auto inAlternativeBase = [&](std::u16string_view candidate) {
    return (!AlternativeFormerBase.empty() &&
            base::IsPathInFolder(candidate, AlternativeFormerBase, false)) ||
           (!AlternativeCurrentBase.empty() &&
            base::IsPathInFolder(candidate, AlternativeCurrentBase, false));
  };
  if (!inAlternativeBase(path) && !inAlternativeBase(relocated)) return false;
  if (!UseSubfolderSelection) return true;
  return SelectedFolderIncluded(base::WideExtractFileDir(path), base::WideExtractFileName(path),
                                /*isFolder=*/true, /*alternativeBase=*/false, /*rightSide=*/false,
                                /*fullPath=*/false) != 0;
}

}  // namespace profile
