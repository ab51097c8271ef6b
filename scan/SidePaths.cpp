// Paths between the sides: a path of one side on the other, a path relative to a side's
// base (".." steps above it), and the parent-folder entries those steps need.
#include <algorithm>

#include "base/PackedWideText.h"
#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "platform/win/Locale.h"
#include "platform/win/Text.h"
#include "scan/SyncActions.h"
#include "scan/SyncProfilePrep.h"

namespace scan {
namespace {

namespace win = platform::win;

char16_t DelimiterOf(base::tKZFolderTraverse* traverser) {
  return traverser ? traverser->PathDelimiter() : u'\\';
}

// The rest of a path after the folder it lies in, on the other base.
WideString Rebased(const WideString& path, const WideString& folder, const WideString& otherBase) {
  const WideString rest =
      path.substr(std::min(path.size(), base::RemoveTrailingSlash(folder).size()));
  return base::NormalizePath(rest.size() > 1 ? otherBase + u"\\" + rest : otherBase);
}

// How many levels a path may climb above the base: up to its first-level folder (a URL's
// below its server, a network path's below its server).
int LevelsBelowTopFolder(const WideString& basePath) {
  std::size_t start = 0;
  if (base::IsRemoteUrl(basePath)) {
    const std::size_t scheme = basePath.find(u"://");
    start = basePath.find(u'/', scheme + 3);
  } else if (basePath.starts_with(u"\\\\")) {
    start = basePath.find(u'\\', 2);
  } else if (basePath.size() >= 2 && basePath[1] == u':') {
    start = 2;
  }
  if (start == WideString::npos) return 0;
  int names = 0;
  bool inName = false;
  for (std::size_t i = start; i < basePath.size(); ++i) {
    const bool separator = basePath[i] == u'\\' || basePath[i] == u'/';
    if (!separator && !inName) ++names;
    inName = !separator;
  }
  return std::max(0, names - 1);
}

// Walks both bases up together until the path lies in one of them.
WideString MapToOtherBase(const WideString& path, WideString ownBase, char16_t otherDelimiter,
                          char16_t ownDelimiter, WideString otherBase) {
  for (;;) {
    if (base::IsPathInFolder(path, ownBase, false)) return Rebased(path, ownBase, otherBase);
    if (!base::CutToParentPath(ownBase, std::u16string_view(&ownDelimiter, 1)) ||
        !base::CutToParentPath(otherBase, std::u16string_view(&otherDelimiter, 1)))
      return {};
  }
}

// The ".." entries' folder of a level: empty for the first, "\.." more for each further.
WideString ParentLevelFolder(int level) {
  WideString folder;
  for (int i = 1; i < level; ++i) folder += u"\\..";
  return folder;
}

}  // namespace

void tSyncProfilePrep::LeftToRightPath(const WideString& path, WideString& result) const {
  const WideString left = base::DisplayPathOf(LeftPathExpanded, false);
  const WideString right = base::DisplayPathOf(RightPathExpanded, false);
  result = MapToOtherBase(path, left, DelimiterOf(RightBaseTraverser),
                          DelimiterOf(LeftBaseTraverser), right);
  if (!result.empty()) return;
  if (FileSharesOption08() && !LeftShareBaseFolder.empty() &&
      base::IsPathInFolder(path, LeftShareBaseFolder, false)) {
    result = Rebased(path, LeftShareBaseFolder, right);
    return;
  }
  result = path;
}

void tSyncProfilePrep::RightToLeftPath(const WideString& path, WideString& result) const {
  const WideString left = base::DisplayPathOf(LeftPathExpanded, false);
  const WideString right = base::DisplayPathOf(RightPathExpanded, false);
  if (base::IsPathInFolder(path, right, false)) {
    result = Rebased(path, right, left);
  } else if (FileSharesOption08() && !RightShareBaseFolder.empty() &&
             base::IsPathInFolder(path, RightShareBaseFolder, false)) {
    result = Rebased(path, RightShareBaseFolder, left);
  } else {
    result = path;
  }
}

// The path relative to base, level steps above the side's own base.
void tSyncProfilePrep::RelativePathOf(const WideString& path, const WideString& basePath,
                                      WideString& result, int side, int level, bool addParents,
                                      char16_t delimiter) {
  if (base::IsPathInFolder(path, basePath, false)) {
    const std::size_t baseLength = base::IsRemoteUrl(basePath) && basePath.ends_with(u"://")
                                       ? basePath.size()
                                       : base::RemoveTrailingSlash(basePath).size();
    result = base::NormalizePath(path.substr(std::min(baseLength, path.size())), delimiter);
    if (addParents && ParentLevelCount < level) {
      const bool httpRoot = win::CharUpperW(basePath) == u"HTTP://";
      AddParentEntries(httpRoot ? level - 1 : level, side);
    }
    return;
  }
  result = path;
  WideString parent = base::ExtractUrlFolder(basePath);
  if (parent == basePath) return;
  if (parent.size() > 1 && parent.back() == delimiter && !parent.ends_with(u"://"))
    parent.pop_back();
  if (parent == basePath) return;
  WideString inner;
  RelativePathOf(path, parent, inner, side, level + 1, addParents, delimiter);
  if (inner == path) return;
  result = !inner.empty() && inner.front() == delimiter ? u".." + inner
                                                        : u".." + WideString(1, delimiter) + inner;
}

void tSyncProfilePrep::LeftRelativePath(const WideString& path, bool addParents,
                                        WideString& result) {
  RelativePathOf(path, LeftPathExpanded, result, 0, 0, addParents, DelimiterOf(LeftBaseTraverser));
}

void tSyncProfilePrep::RightRelativePath(const WideString& path, bool addParents,
                                         WideString& result) {
  RelativePathOf(path, RightPathExpanded, result, 1, 0, addParents,
                 DelimiterOf(RightBaseTraverser));
}

bool tSyncProfilePrep::ParentLevelAllowed(int level, int side) const {
  return level <= LevelsBelowTopFolder(side == 0 ? LeftPathExpanded : RightPathExpanded);
}

void tSyncProfilePrep::AddParentEntries(int levels, int side) {
  if (levels <= 0) {
    ParentLevelCount = levels;
    return;
  }
  for (int level = 1; level <= levels; ++level) {
    if (level > ParentLevelCount && !ParentLevelAllowed(level, side)) break;
    const WideString folder = ParentLevelFolder(level);
    int index = FindEntry(folder, u"..", false);
    if (index < 0) {
      auto entry = std::make_unique<TFileListEntry>();
      entry->LeftBase = base::TPackedText(LeftBaseText);
      entry->RightBase = base::TPackedText(RightBaseText);
      entry->Folder = base::TPackedText(base::PackWideString(folder, 0));
      entry->NormalizeFolder();
      entry->Action = cmNot;
      entry->SetName(u"..");
      MaxFolderDepth = std::max(MaxFolderDepth, entry->Depth);
      FileList.push_back(std::move(entry));
      index = int(FileList.size()) - 1;
      ++EntryCount;
      ++ItemsFound;
    }
    TFileListEntry& entry = *FileList[std::size_t(index)];
    const bool present = side == 0 ? entry.LeftExists : entry.RightExists;
    if (present) continue;
    if (!entry.LeftExists) {
      ++LeftFolderCount;
      ++LeftEntryCount;
    }
    if (!entry.RightExists) {
      ++RightFolderCount;
      ++RightEntryCount;
    }
    entry.LeftExists = entry.RightExists = true;
    entry.LeftPresent = entry.RightPresent = true;
    entry.LeftIsFolder = entry.RightIsFolder = true;
    entry.NameFlags |= kNameAddedLate;
    ++LateEntryCount;
  }
  ParentLevelCount = levels;
}

}  // namespace scan
