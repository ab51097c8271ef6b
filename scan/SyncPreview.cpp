// The synchronisation preview: the last whole-list action adjustments, what the preview
// shows and its numbering, the run's counts and byte totals, and the folder tree with the
// totals beneath each folder.
#include <algorithm>

#include "base/KZCheckpoints.h"
#include "base/Paths.h"
#include "scan/PassHelpers.h"
#include "scan/SyncProfilePrep.h"

namespace scan {

using namespace passes;

namespace {

// A byte total that met an unknown size stays unknown (-1).
void AddBytes(Int64& total, Int64 size) {
  // Later known sizes can't repair a total: 10, then -1, then 5 ends at -1. So a negative total
  // must be read as unknown, not as a number of bytes.
  total = (total < 0 || size < 0) ? -1 : total + size;
}

// The range test relies on cmOwner to cmAttributes staying consecutive in the action numbering; an
// unrelated action placed between them would be counted and shown as a security change.
bool IsSecurityOrTimeChange(BYTE a) {
  return a == cmAdjustCase || a == cmAdjustFolderTime || (a >= cmOwner && a <= cmAttributes);
}

// These kinds make a folder row removable in PruneEmptyPreviewFolders when the host doesn't show
// unchanged entries.
bool IsUnchangedKind(BYTE a) {
  return a == cmNot || a == cmUndetermined || a == cmUnsuccessful || a == cmDeleteFromSource ||
         a == cmSkipped;
}

// The size of a side the folder totals may add: found there and known.
bool SizeKnown(bool found, Int64 size) {
  return found && size >= 0;
}

}  // namespace

// Returns the number of rows left in the preview. CountOnly just keeps the rows from the host;
// actions are still adjusted and all totals rebuilt. KeepActions skips the adjustment block and
// the folder reset to cmUndetermined, but a folder due for deletion can still be set to cmNot when
// something beneath it stays. Every total is cleared first, so a repeated call doesn't add to the
// previous result.
int tSyncProfilePrep::PrepSyncPreview(bool CountOnly, bool KeepActions) {
  PreviewEntryCount = PreviewActionCount = PreviewLeftFiles = PreviewRightFiles = 0;
  CopyToRightCount = CopyToLeftCount = ReplaceOnRightCount = ReplaceOnLeftCount = 0;
  LeftConflictCount = RightConflictCount = LeftMoveCount = RightMoveCount = 0;
  LeftDeleteCount = RightDeleteCount = OldVersionCleanCount = 0;
  PreviewScannedCount = PreviewChangeCount = 0;
  TotalActionBytes = CopyToRightBytes = CopyToLeftBytes = RightGrowthBytes = LeftGrowthBytes = 0;
  LeftMoveBytes = RightMoveBytes = DeleteBytes[0] = DeleteBytes[1] = DeleteBytes[2] = 0;
  LargestCopySize = 0;
  PreviewCount = 0;
  if (FileList.empty()) return 0;

  // Rows are numbered from 1 and slot 0 stays unused, hence the extra element. Each slot holds the
  // zero-based FileList index of its row.
  PreviewIndex.assign(FileList.size() + 1, 0);
  int deepest = 0;
  for (const auto& e : FileList) deepest = std::max(deepest, e->Depth);
  // One slot per depth holds the list index of the latest folder at that depth, -1 for none.
  // Sizing it by the deepest entry keeps the level lookups below within range.
  previewLevels_.assign(size_t(deepest) + 1, -1);
  lastPreviewLevel_ = -1;
  // A side without a traverser counts as able to hold folders, so then SyncEmptyFolders alone
  // decides.
  const auto foldersReal = [&](base::tKZFolderTraverse* traverser) {
    return SyncEmptyFolders && (!traverser || traverser->SupportsFolders());
  };
  const bool leftKeepsFolders = foldersReal(LeftTraverser.get());
  const bool rightKeepsFolders = foldersReal(RightTraverser.get());
  const bool realTime = ChangeListRun;
  const bool sourceWins = SourceWins();
  base::TraceCheckpoint("PrepSP1");

  for (size_t index = 0; index < FileList.size(); ++index) {
    TFileListEntry& e = *FileList[index];
    e.ClearStateBits(kStateListed | kStateSelected);
    e.FileNumber = e.ActionNumber = 0;
    bool destinationOnly = false;
    // When the preview is detached the pass stops here; the totals then cover just the entries
    // handled so far, and the closing prune still runs.
    if (!Host.PreviewAttached()) break;

    if (!KeepActions) {
      if (e.Action == cmNot && (e.ItemFlags & DeletionWithheld)) {
        // A withheld deletion on a side without history is restored as a copy.
        if (e.LeftExists && RightDatabaseFresh) {
          e.Action = cmLeftToRight;
          // The entry leaves the withheld group as it becomes a copy, so the counter has to drop
          // with it.
          --LeftDeletionsWithheld;
        } else if (e.RightExists && LeftDatabaseFresh) {
          e.Action = cmRightToLeft;
          --RightDeletionsWithheld;
        }
      }
      if (HasAction(e.Action) && FoundOnOneSide(e) && ExactMirror && IsOneWay() &&
          !IsMoveKind(e.Action)) {
        // Marks an entry missing on the source of a one-way mirror, for example found just on the
        // right when copying left to right. The mark stays set even if DoubleCheckDeletion refuses
        // the deletion, and ShowsFile then lets the entry past the copy and move filters.
        destinationOnly = (!e.LeftExists && CopyLeftToRight) || (!e.RightExists && CopyRightToLeft);
        if (destinationOnly && DoubleCheckDeletion(e)) {
          SetActions(e, cmDelete);
          LogDeletionReason("PrepSyncPreview", e);
        }
      }
      base::TraceCheckpoint("PrepSP5");
      // Forces copies into the run's direction. Copying left to right, a cmRightToLeft entry that
      // exists on the left becomes cmLeftToRight if the source wins; in a plain mirror it becomes
      // cmNot.
      if ((ExactMirror || sourceWins) && (CopiesToRight(e.Action) || CopiesToLeft(e.Action))) {
        const bool towardsRight = CopyLeftToRight;
        base::tKZFolderTraverse* destination =
            towardsRight ? RightTraverser.get() : LeftTraverser.get();
        const bool keepsTimes = !destination || destination->SupportsFileTimes(false);
        const bool towardsSource = towardsRight ? CopiesToLeft(e.Action) : CopiesToRight(e.Action);
        // With equal block sizes and a destination that can't keep file times, a copy towards the
        // destination is left as it is and one towards the source is dropped. A missing
        // destination traverser counts as keeping times.
        if (SameSizeInBlocks(e.LeftSize, e.RightSize) && !keepsTimes) {
          if (towardsSource) SetActions(e, cmNot);
        } else if (towardsRight) {
          SetActions(
              e, e.LeftExists && (e.Action == cmLeftToRight || sourceWins) ? cmLeftToRight : cmNot);
        } else {
          SetActions(e, e.RightExists && (e.Action == cmRightToLeft || sourceWins) ? cmRightToLeft
                                                                                   : cmNot);
        }
      }
    }

    // A kept entry keeps the folders above it.
    if (!realTime && e.Action != cmDelete && !IsMoveKind(e.Action)) {
      // Levels below e.Depth hold the entry's ancestors, because a folder comes before its
      // contents in the list. Pruning a row doesn't clear its slot, so a folder already hidden is
      // still protected from deletion.
      for (int level = 0; level < e.Depth && level < int(previewLevels_.size()); ++level) {
        const int folderIndex = previewLevels_[level];
        if (folderIndex < 0) continue;
        TFileListEntry& folder = *FileList[folderIndex];
        if (folder.Action != cmDelete) continue;
        const bool onDestinationOnly = CopyLeftToRight ? (folder.RightExists && !folder.LeftExists)
                                                       : (folder.LeftExists && !folder.RightExists);
        // A folder that exists just on the destination keeps its deletion in a mirror or
        // source-wins run, even with a kept entry inside.
        if (!((ExactMirror || sourceWins) && onDestinationOnly)) folder.Action = cmNot;
      }
    }

    // Must be set before ShowsFile and the pruning read it, since both hide a move that isn't
    // marked as shown.
    if (IsMoveKind(e.Action)) e.MoveShown = MoveCheckedByDefault(e);

    if (IsFolderEntry(e)) {
      base::TraceCheckpoint("PrepSP5b");
      // Pruning has to come before the new row is appended, because it recognises an empty folder
      // by its being the last row. The new folder is listed without a filter and removed later if
      // nothing keeps it.
      if (!realTime) PruneEmptyPreviewFolders(e.Depth, &e);
      e.SetStateBits(kStateListed);
      PreviewIndex[++PreviewCount] = int(index);
      if (!KeepActions && !destinationOnly) {
        const bool receiverKeepsFolders =
            e.Action == cmLeftToRight ? rightKeepsFolders : leftKeepsFolders;
        const bool keepsOwnAction = e.Action == cmMove || e.Action == cmDelete ||
                                    e.Action == cmAdjustCase || e.Action == cmAdjustFolderTime ||
                                    e.Action >= cmOwner;
        // A receiver that doesn't keep folders has nothing to do for a plain folder entry. Moves,
        // deletions, case, time and security changes are kept because they act on a folder that is
        // already there.
        if (!receiverKeepsFolders && !keepsOwnAction) SetActions(e, cmUndetermined);
      }
      if (HasAction(e.Action)) ++PreviewChangeCount;
      ++PreviewScannedCount;
      if (!realTime && e.Depth < int(previewLevels_.size())) {
        lastPreviewLevel_ = e.Depth;
        previewLevels_[e.Depth] = int(index);
      }
      if (HasAction(e.Action)) e.SetStateBits(kStateSelected);
    } else {
      // A filtered file skips everything below, so it gets no number and adds nothing to the
      // preview totals.
      if (!ShowsFile(e, destinationOnly)) continue;
      e.SetStateBits(kStateListed);
      if (HasAction(e.Action)) e.SetStateBits(kStateSelected);
      PreviewIndex[++PreviewCount] = int(index);
      ++PreviewEntryCount;
      const bool bothKnown = e.LeftSize >= 0 && e.RightSize >= 0;
      // A pair counts with its average, or with the larger size if one is zero: 100 and 300 give
      // 200, 0 and 300 give 300. One unknown size makes the total -1 for the rest of the pass.
      if (TotalActionBytes >= 0 && bothKnown) {
        TotalActionBytes += (e.LeftSize != 0 && e.RightSize != 0)
                                ? (e.LeftSize + e.RightSize) / 2
                                : std::max(e.LeftSize, e.RightSize);
      } else {
        TotalActionBytes = -1;
      }
      e.FileNumber = PreviewEntryCount;
      // Three listed files of which the second has no action get file numbers 1, 2, 3 and action
      // numbers 1, 0, 2.
      e.ActionNumber = HasAction(e.Action) ? ++PreviewActionCount : 0;
      if (CopiesToRight(e.Action)) LargestCopySize = std::max(LargestCopySize, e.LeftSize);
      if (CopiesToLeft(e.Action)) LargestCopySize = std::max(LargestCopySize, e.RightSize);
    }
    base::TraceCheckpoint("PrepSP7");
    CountPreviewTotals(e);
    // The host gets a row number from 1 and a list index from 0. A row number can be reported
    // again after pruning freed it, and the later entry then takes that row.
    if (!CountOnly && !Unattended) Host.AddPreviewEntry(PreviewCount, int(index));
  }
  base::TraceCheckpoint("PrepSPA");
  // Removes empty folders left at the end of the list, which no following folder has caused to be
  // checked.
  if (!realTime) PruneEmptyPreviewFolders(0, nullptr);
  base::TraceCheckpoint("PrepSPB");
  return PreviewCount;
}

// Origin 1 and change-list runs are accepted, other non-zero origins refused. For origin 0 a true
// PreviewCheckRule picks entries missing on the right, a false one those present there.
bool tSyncProfilePrep::MoveCheckedByDefault(const TFileListEntry& e) {
  if (e.MoveOrigin == 1 || ChangeListRun) return true;
  if (e.MoveOrigin != 0) return false;
  return Host.PreviewCheckRule() == !e.RightExists;
}

bool tSyncProfilePrep::ShowsFile(const TFileListEntry& e, bool destinationOnly) {
  if (FoundOnBoth(e) ? Host.HideTwoSided() : (FoundOnOneSide(e) && Host.HideOneSided()))
    return false;
  if (e.Action == cmDelete) {
    if (!Host.ShowDeletions() || Host.UnchangedOnlyMode() || Host.MovesOnlyMode()) return false;
  } else if (Host.DeletionsOnlyMode()) {
    return false;
  }
  // Comes after the side and deletion filters, so those still apply to entries marked
  // destinationOnly; only the move and copy-direction filters are bypassed.
  if (destinationOnly) return true;
  if (Host.MovesOnlyMode() && !IsMoveKind(e.Action)) return false;
  if (IsMoveKind(e.Action) && !e.MoveShown) return false;
  switch (e.Action) {
    case cmLeftToRight:
    case cmLeftToRightAfterRename:
      return Host.CopyToRightAllowed();
    case cmRightToLeft:
    case cmRightToLeftAfterRename:
      return Host.CopyToLeftAllowed();
    case cmConflict:
    case cmDelete:
      return true;
    case cmMove:
    case cmRename:
      return Host.MovesAllowed() && (!e.MovePaired || Host.ShowUnchanged());
    case cmRenameLeftCopyBoth:
    case cmRenameRightCopyBoth:
      return Host.CopyToLeftAllowed() || Host.CopyToRightAllowed();
    default:
      return IsSecurityOrTimeChange(e.Action) || Host.ShowUnchanged();
  }
}

// Works from the final action, so it must run after all adjustments to the entry. Folders take
// part in the conflict and move counts but not in the copy and deletion totals.
void tSyncProfilePrep::CountPreviewTotals(const TFileListEntry& e) {
  const bool folder = IsFolderEntry(e);
  if (!e.FlagBit13()) {
    if (e.LeftExists && !e.LeftIsFolder) ++PreviewLeftFiles;
    if (e.RightExists && !e.RightIsFolder) ++PreviewRightFiles;
  }
  const BYTE a = e.Action;
  // A copy from the side of size `from` onto the side of size `to`.
  const auto countCopy = [](Int64 from, Int64 to, bool replaces, std::int32_t& count, Int64& bytes,
                            Int64& growth, std::int32_t& replaced) {
    ++count;
    AddBytes(bytes, from);
    // Growth is the extra space on the receiving side: 100 bytes over 40 add 60, while 40 over 100
    // add nothing. An unknown source size makes the growth unknown.
    if (to >= 0 && to < from)
      AddBytes(growth, from - to);
    else if (from < 0)
      growth = -1;
    if (replaces) ++replaced;
  };
  if (!folder && CopiesToRight(a))
    countCopy(e.LeftSize, e.RightSize, a != cmLeftToRight, CopyToRightCount, CopyToRightBytes,
              RightGrowthBytes, ReplaceOnRightCount);
  if (!folder && CopiesToLeft(a))
    countCopy(e.RightSize, e.LeftSize, a != cmRightToLeft, CopyToLeftCount, CopyToLeftBytes,
              LeftGrowthBytes, ReplaceOnLeftCount);
  if (a == cmConflict) {
    if (e.LeftExists) ++LeftConflictCount;
    if (e.RightExists) ++RightConflictCount;
  }
  if (a == cmMove) {
    if (e.LeftExists) {
      AddBytes(LeftMoveBytes, e.LeftSize);
      ++LeftMoveCount;
    } else {
      AddBytes(RightMoveBytes, e.RightSize);
      ++RightMoveCount;
    }
  }
  if (folder || !IsDeletion(a)) return;
  const bool oldVersion = e.State & kStateOldVersion;
  if (e.LeftExists && !e.RightExists) {
    ++LeftDeleteCount;
    AddBytes(DeleteBytes[0], e.LeftSize);
    AddBytes(DeleteBytes[1], e.LeftSize);
  } else if (e.RightExists && !e.LeftExists) {
    // Cleaning up an old version is counted apart and adds neither to the deletion counts nor to
    // their bytes.
    if (oldVersion) {
      ++OldVersionCleanCount;
      return;
    }
    ++RightDeleteCount;
    AddBytes(DeleteBytes[0], e.RightSize);
    AddBytes(DeleteBytes[2], e.RightSize);
  } else if (e.LeftExists && e.RightExists) {
    if (oldVersion) {
      ++OldVersionCleanCount;
      return;
    }
    ++LeftDeleteCount;
    ++RightDeleteCount;
    // DeleteBytes[0] takes a pair's average while [1] and [2] take the left and right sizes. Sizes
    // 100 and 300 add 200, 100 and 300, so [0] is not the sum of the other two.
    AddBytes(DeleteBytes[0],
             e.LeftSize < 0 || e.RightSize < 0 ? -1 : (e.LeftSize + e.RightSize) / 2);
    AddBytes(DeleteBytes[1], e.LeftSize);
    AddBytes(DeleteBytes[2], e.RightSize);
  }
}

// Walks up from the deepest tracked folder and stops at the first one that stays. If A is row 1
// and its subfolder B row 2, with nothing else listed, removing B makes A the last row, so A is
// tested next and both can go.
void tSyncProfilePrep::PruneEmptyPreviewFolders(int depth, const TFileListEntry* newEntry) {
  if (ChangeListRun) return;
  while (lastPreviewLevel_ >= 0) {
    if (Host.PreviewLimited() && lastPreviewLevel_ < depth) return;
    const int folderIndex = previewLevels_[lastPreviewLevel_];
    // Any row listed after the folder means it has visible content, so neither it nor its parents
    // may be removed.
    if (folderIndex < 0 || PreviewCount == 0 || PreviewIndex[PreviewCount] != folderIndex) return;
    TFileListEntry& folder = *FileList[folderIndex];
    // BuildFolderTreeLevel sets this flag, so the result depends on the last tree built.
    if (folder.NameFlags & kNameVisibleContent) return;
    const BYTE a = folder.Action;
    bool hide;
    if (Host.PreviewMovesOnly()) {
      hide = !IsMoveKind(a) || folder.MovePaired || !folder.MoveShown;
    } else {
      const bool right = Host.CopyToRightAllowed(), left = Host.CopyToLeftAllowed();
      switch (a) {
        case cmLeftToRight:
        case cmLeftToRightAfterRename:
          hide = !right;
          break;
        case cmRightToLeft:
        case cmRightToLeftAfterRename:
          hide = !left;
          break;
        case cmMove:
        case cmRename:
          hide = !Host.MovesAllowed();
          break;
        case cmRenameLeftCopyBoth:
        case cmRenameRightCopyBoth:
          hide = !(left && right);
          break;
        default:
          hide = IsUnchangedKind(a) && !Host.ShowUnchanged();
          break;
      }
      // A copied folder whose sub-folder is copied the same way goes with it.
      const bool copyFolder = ((a == cmLeftToRight || a == cmLeftToRightAfterRename) && right) ||
                              ((a == cmRightToLeft || a == cmRightToLeftAfterRename) && left);
      // The subfolder's row already implies its parent, so a chain of folders copied the same way
      // shows just the deeper one.
      if (!hide && copyFolder && newEntry && IsFolderEntry(*newEntry) && newEntry->Action == a &&
          base::IsPathInFolder(newEntry->GetRelativePath(true), folder.GetRelativePath(true),
                               false))
        hide = true;
      if (!hide) hide = FoundOnBoth(folder) ? Host.HideTwoSided() : Host.HideOneSided();
    }
    if (!hide) return;
    folder.ClearStateBits(kStateListed);
    // Takes back what listing the folder added, so the next entry reuses the row number; the
    // scanned count stays.
    --PreviewCount;
    --lastPreviewLevel_;
    if (HasAction(a)) --PreviewChangeCount;
  }
}

void tSyncProfilePrep::BuildFolderTree() {
  base::TFolderCounters top;
  FolderSideBits.assign(FileList.size(), 0);
  size_t position = 0;
  bool content = false;
  // The parent reference -1 marks top-level entries and ends the upward walk in AddToFolderTotals.
  BuildFolderTreeLevel(-1, 0, position, top, content);
}

// Returns the sides the action touches, 1 for left and 2 for right, or 0 if it has no effect or
// the host hides it. Counters are raised for files only; the caller counts folders with an action
// itself.
BYTE tSyncProfilePrep::ClassifyForTree(const TFileListEntry& e, base::TFolderCounters& counters) {
  const bool file = !IsFolderEntry(e);
  const BYTE a = e.Action;
  const bool deletionsOnly = Host.DeletionsOnlyMode();
  const auto copyRight = [&] {
    ++counters.CopiesLeftToRight;
    if (e.LeftSize > 0) counters.BytesLeftToRight += e.LeftSize;
  };
  const auto copyLeft = [&] {
    ++counters.CopiesRightToLeft;
    if (e.RightSize > 0) counters.BytesRightToLeft += e.RightSize;
  };
  BYTE bits = 0;
  if (a == cmLeftToRight) {
    if (!Host.CopyToRightAllowed()) return 0;
    bits = MoveFilesMode ? 3 : 2;
    if (file) copyRight();
  } else if (a == cmRightToLeft) {
    if (!Host.CopyToLeftAllowed()) return 0;
    bits = MoveFilesMode ? 3 : 1;
    if (file) copyLeft();
  } else if (a == cmConflict || a == cmMove || a == cmRename || IsDeletion(a)) {
    const bool shown = IsDeletion(a) ? Host.ShowDeletions() : !deletionsOnly;
    if (!shown) return 0;
    bits = (e.LeftExists ? 1 : 0) | (e.RightExists ? 2 : 0);
    if (file) {
      if (IsDeletion(a))
        ++counters.Deletions;
      else if (a == cmMove)
        ++counters.Moves;
      else
        ++counters.OtherActions;
    }
  } else if (a >= cmLeftToRightAfterRename && a <= cmRenameRightCopyBoth) {
    if (deletionsOnly) return 0;
    bits = 3;
    // A copy after a rename counts in its own direction, while the two copy-both actions count
    // once in each.
    if (file && a != cmRightToLeftAfterRename) copyRight();
    if (file && a != cmLeftToRightAfterRename) copyLeft();
  } else if (IsSecurityOrTimeChange(a)) {
    if (CopyLeftToRight && Host.CopyToRightAllowed())
      bits = 2;
    else if (Host.CopyToLeftAllowed())
      bits = 1;
    if (bits && file) ++counters.OtherActions;
  }
  return bits;
}

// Handles one folder's contents and returns the combined side bits. The position is shared by all
// recursion levels, so each entry is taken once; an entry shallower than the level ends the loop
// and is left for the caller. This needs a list where contents directly follow their folder.
BYTE tSyncProfilePrep::BuildFolderTreeLevel(int parentRef, int level, size_t& position,
                                            base::TFolderCounters& counters, bool& content) {
  content = false;
  BYTE bits = 0;
  int foldersWithContent = 0;
  while (position < FileList.size() && FileList[position]->Depth >= level) {
    const size_t index = position++;
    TFileListEntry& e = *FileList[index];
    e.ParentIndex = parentRef;
    const bool folder = IsFolderEntry(e);
    const BYTE own = e.StateBit4() ? ClassifyForTree(e, counters) : 0;
    if (own) {
      content = true;
      ++(folder ? counters.FoldersWithAction : counters.FilesWithAction);
    }
    if (!folder) {
      const bool leftKnown = SizeKnown(e.LeftExists, e.LeftSize);
      const bool rightKnown = SizeKnown(e.RightExists, e.RightSize);
      if (leftKnown && rightKnown)
        counters.PairBytes += (e.LeftSize + e.RightSize) / 2;
      else if (leftKnown)
        counters.PairBytes += e.LeftSize;
      else if (rightKnown)
        counters.PairBytes += e.RightSize;
      if (e.StateBit4()) {
        if (leftKnown) counters.LeftBytes += e.LeftSize;
        if (rightKnown) counters.RightBytes += e.RightSize;
      }
      bits |= own;
      continue;
    }
    e.NameFlags &= ~kNameVisibleContent;
    if (!e.GetCounters()) e.CreateCounters();
    base::TFolderCounters& mine = *e.GetCounters();
    // Clearing the counters first keeps a rebuilt tree from adding to old totals. Adding them to
    // the parent after the recursion makes each folder's totals include everything beneath it.
    mine.Init();
    bool belowContent = false;
    const BYTE below =
        BuildFolderTreeLevel(int(index) + 1, e.Depth + 1, position, mine, belowContent);
    counters.Add(mine);
    // A single active subfolder doesn't make its parent worth showing, but a second one does, as
    // the parent is then where the branches meet. An entry with its own action directly inside is
    // enough by itself.
    if (below && ++foldersWithContent >= 2) content = true;
    FolderSideBits[index] = below | own;
    if (!FlatRightSide &&
        (e.Action == cmNot || e.Action == cmUndetermined || e.Action == cmDelete)) {
      // Something inside goes to a side where this folder is missing, so the folder must be copied
      // there too, even if it was due for deletion. This can be decided only once the contents
      // have been visited.
      if ((below & 2) && !e.RightExists)
        SetActions(e, cmLeftToRight);
      else if ((below & 1) && !e.LeftExists)
        SetActions(e, cmRightToLeft);
    }
    if (belowContent) e.NameFlags |= kNameVisibleContent;
    bits |= below | own;
  }
  return bits;
}

// Uses the entry's current action, so a change of action needs a call with -1 before it and one
// with +1 after it. BuildFolderTree must have run, as it sets the parent links and creates the
// counters.
void tSyncProfilePrep::AddToFolderTotals(const TFileListEntry& entry, int delta) {
  if (IsFolderEntry(entry)) return;
  const BYTE a = entry.Action;
  // Parent links are list indexes plus one, so link 5 means FileList[4], and zero or less means no
  // parent.
  for (int parent = entry.ParentIndex; parent > 0;) {
    TFileListEntry& folder = *FileList[size_t(parent) - 1];
    if (base::TFolderCounters* c = folder.GetCounters()) {
      if (CopiesToRight(a)) {
        c->CopiesLeftToRight += delta;
        if (entry.LeftSize > 0) c->BytesLeftToRight += delta * entry.LeftSize;
      }
      if (CopiesToLeft(a)) {
        c->CopiesRightToLeft += delta;
        if (entry.RightSize > 0) c->BytesRightToLeft += delta * entry.RightSize;
      }
      if (IsDeletion(a)) c->Deletions += delta;
      if (a == cmMove) c->Moves += delta;
      if (a == cmConflict || a == cmRename || IsSecurityOrTimeChange(a)) c->OtherActions += delta;
    }
    parent = folder.ParentIndex;
  }
}

}  // namespace scan
