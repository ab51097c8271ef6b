// Folder times after the copying: what the run copied into a folder, deleted or moved in it
// gave the destination folder a new time; it gets its source folder's times and attributes
// again, from the deepest changed folder up. Folders in which nothing changed keep theirs.
#include "base/Paths.h"
#include "engine/SyncProfileRun.h"

namespace engine {

namespace {

// A moved entry, or one whose action was carried out, other than a folder time set.
bool ChangedItsFolder(const TFileListEntry& entry) {
  return entry.Action == base::cmMove ||
         (entry.ResultAction != base::cmNot && entry.ResultAction != base::cmUndetermined &&
          entry.ResultAction != base::cmAdjustFolderTime);
}

}  // namespace

void tSyncProfileRun::AdjustFolderTimes() {
  std::size_t index = 0;
  bool stopped = false;
  while (index < FileList.size() && !stopped) AdjustFolderLevel(index, stopped);
}

// The list holds every folder's entries directly after the folder, each with its depth and
// its parent's position, so one pass visits each level once.
bool tSyncProfileRun::AdjustFolderLevel(std::size_t& index, bool& stopped) {
  if (index >= FileList.size()) return false;
  if (CancelRequest != 0) {
    stopped = true;
    return false;
  }
  const int parent = FileList[index]->ParentIndex;
  const int depth = FileList[index]->Depth;
  bool changed = false;
  while (index < FileList.size() && !stopped) {
    const TFileListEntry& entry = *FileList[index];
    if (entry.ParentIndex == parent) {
      changed = changed || ChangedItsFolder(entry);
      ++index;
      continue;
    }
    if (entry.Depth <= depth) return changed;
    // The first entry of a subfolder: the folder entry before it is the subfolder itself.
    if (!AdjustFolderLevel(index, stopped)) continue;
    changed = true;
    MatchChangedFolder(*FileList[std::size_t(entry.ParentIndex) - 1]);
  }
  return changed;
}

void tSyncProfileRun::MatchChangedFolder(const TFileListEntry& folder) {
  const WideString relative = folder.GetFolder() + u"\\" + folder.GetName(false);
  const WideString left = base::NormalizePath(folder.GetLeftBase() + u"\\" + relative);
  const WideString right = base::NormalizePath(folder.GetRightBase() + u"\\" + relative);
  tSyncResults* results = ResultsOf(*this);
  DWORD error = 0;
  if (CopyLeftToRight && folder.LeftPresent) {
    const bool existed = Side(true).FolderExists(right, false);
    if (CreateFolderMatching(left, right, base::cmLeftToRight, error) && !existed && results)
      ++results->FoldersCreatedRight;
  } else if (CopyRightToLeft && folder.RightPresent) {
    const bool existed = Side(false).FolderExists(left, false);
    if (CreateFolderMatching(right, left, base::cmRightToLeft, error) && !existed && results)
      ++results->FoldersCreatedLeft;
  }
}

}  // namespace engine
