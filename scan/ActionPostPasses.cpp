// The passes that refine the decided actions by the profile's options: mask direction
// rules, dropped one- or two-sided actions, renames, locking files, the profile's
// direction, exact-mirror deletions, the conflict prompt's answer and the flat right side.
#include <algorithm>
#include <map>
#include <vector>

#include "base/FileTimeCompare.h"
#include "base/MaskLists.h"
#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/Text.h"
#include "scan/PassHelpers.h"
#include "scan/SyncProfilePrep.h"
#include "ui/Progress.h"

namespace scan {

using namespace passes;

namespace {

constexpr char kFlatRightConflict[] =
    "File exists in several folders on the left, but the right side is flat.";
constexpr char kFlatRightCopyConflict[] =
    "Conflict detected processing \"flat right side\" option.";

// The pair as the listing found it (its found flags, not the present ones that a run's
// bookkeeping records), for the exact mirror's delayed deletions.
TDatabaseEntry FoundPairEntryOf(const TFileListEntry& e) {
  TDatabaseEntry entry;
  entry.Folder = e.GetFolder();
  entry.Name = e.GetName(false);
  entry.Left = {e.LeftExists, e.LeftIsFolder, e.LeftIsLink, e.LeftTime, e.LeftSize};
  entry.Right = {e.RightExists, e.RightIsFolder, e.RightIsLink, e.RightTime, e.RightSize};
  return entry;
}

// The window's Skip (its Cancel button) ends a pass, not the run.
bool SkipPressed() {
  ui::TFProgress* window = ui::ThreadProgress;
  if (!window || !window->Cancelled) return false;
  window->Cancelled = false;
  return true;
}

// Sizes in blocks of the granularity; unknown sizes match every size.
class TSizeBuckets {
 public:
  TSizeBuckets(Int64 granularity) : granularity_(granularity) {}
  void Add(Int64 size, int index) {
    if (size < 0)
      unknown_.push_back(index);
    else
      buckets_[Block(size)].push_back(index);
  }
  // The lowest index that accepts among those of the same size in blocks and those of
  // unknown size; every index for an unknown size.
  template <typename Accept>
  int First(Int64 size, Accept accept) const {
    int best = FirstIn(unknown_, accept);
    const auto consider = [&](const std::vector<int>& indices) {
      const int known = FirstIn(indices, accept);
      if (known >= 0 && (best < 0 || known < best)) best = known;
    };
    if (size < 0) {
      for (const auto& bucket : buckets_) consider(bucket.second);
    } else if (const auto bucket = buckets_.find(Block(size)); bucket != buckets_.end()) {
      consider(bucket->second);
    }
    return best;
  }

 private:
  Int64 Block(Int64 size) const {
    return granularity_ > 0 ? (size + granularity_ - 1) / granularity_ : size;
  }
  template <typename Accept>
  static int FirstIn(const std::vector<int>& indices, Accept accept) {
    for (int index : indices)
      if (accept(index)) return index;
    return -1;
  }
  Int64 granularity_;
  std::map<Int64, std::vector<int>> buckets_;
  std::vector<int> unknown_;
};

}  // namespace

void tSyncProfilePrep::ClearDeletionWithheld(TFileListEntry& entry) {
  if (!(entry.ItemFlags & DeletionWithheld)) return;
  if (entry.RightExists) --RightDeletionsWithheld;
  if (entry.LeftExists) --LeftDeletionsWithheld;
  entry.ItemFlags &= ~DeletionWithheld;
}

void tSyncProfilePrep::ApplyMaskDirectionRules() {
  for (auto& item : FileList) {
    TFileListEntry& e = *item;
    if (IsFolderEntry(e)) continue;
    if (base::MatchesMaskList(e.GetName(false), e.GetRelativePath(true), DirectionMasks, u"*"))
      continue;
    switch (e.Action) {
      case cmLeftToRight:
      case cmLeftToRightAfterRename:
        if (MaskDropsToRight) e.Action = cmNot;
        break;
      case cmRightToLeft:
      case cmRightToLeftAfterRename:
        if (MaskDropsToLeft) e.Action = cmNot;
        break;
      case cmRenameLeftCopyBoth:
      case cmRenameRightCopyBoth:
        // Without a drop rule a copy both ways stays as it is.
        if (MaskDropsToLeft)
          e.Action = cmLeftToRightAfterRename;
        else if (MaskDropsToRight)
          e.Action = cmRightToLeftAfterRename;
        break;
      default:
        break;
    }
  }
}

void tSyncProfilePrep::DropSingleSidedActions() {
  if (!IgnoreOneSidedFiles) return;
  for (auto& e : FileList)
    if (FoundOnOneSide(*e)) SetActions(*e, cmNot);
}

void tSyncProfilePrep::DropDoubleSidedActions() {
  if (!IgnoreTwoSidedFiles) return;
  for (auto& e : FileList)
    if (!FoundOnOneSide(*e)) SetActions(*e, cmNot);
}

void tSyncProfilePrep::DetectRenamedFiles() {
  if (!DetectRenames) return;
  // A deletion found on the left pairs with a copy from the right, and the other way round;
  // each is filed by the size of the side it was found on.
  TSizeBuckets copies[2] = {TSizeBuckets(SizeGranularity), TSizeBuckets(SizeGranularity)};
  TSizeBuckets deletions[2] = {TSizeBuckets(SizeGranularity), TSizeBuckets(SizeGranularity)};
  const auto isDeletion = [&](const TFileListEntry& p, bool onLeft) {
    if (p.Action != cmDelete || !FoundOnOneSide(p) || p.LeftExists != onLeft) return false;
    return onLeft ? !p.LeftIsFolder && p.LeftSize > 0 : !p.RightIsFolder && p.RightSize > 0;
  };
  // Without a deletion there is nothing a new file could have been renamed from.
  const bool anyDeletion = std::any_of(FileList.begin(), FileList.end(), [&](const auto& p) {
    return isDeletion(*p, true) || isDeletion(*p, false);
  });
  if (!anyDeletion) return;
  for (size_t i = 0; i < FileList.size(); ++i) {
    const TFileListEntry& e = *FileList[i];
    // Only a new file, found on one side, can be the new name: renaming onto a file that the
    // other side holds already would replace that file.
    const bool newFile = FoundOnOneSide(e);
    if (newFile && e.Action == cmRightToLeft && !e.RightIsFolder)
      copies[0].Add(e.RightSize, int(i));
    if (newFile && e.Action == cmLeftToRight && !e.LeftIsFolder) copies[1].Add(e.LeftSize, int(i));
    if (isDeletion(e, true)) deletions[0].Add(e.LeftSize, int(i));
    if (isDeletion(e, false)) deletions[1].Add(e.RightSize, int(i));
  }
  // P deleted on its side, Q the new file copied from the other side.
  const auto pair = [&](const TFileListEntry& p, const TFileListEntry& q, bool onLeft) {
    const DWORD flags = p.ItemFlags | q.ItemFlags;
    if (onLeft)
      return isDeletion(p, true) && q.Action == cmRightToLeft &&
             SameSizeInBlocks(p.LeftSize, q.RightSize) &&
             SameFileTime(q.RightTime, p.LeftTime, flags);
    return isDeletion(p, false) && q.Action == cmLeftToRight &&
           SameSizeInBlocks(p.RightSize, q.LeftSize) &&
           SameFileTime(q.LeftTime, p.RightTime, flags);
  };
  for (size_t i = 0; i < FileList.size(); ++i) {
    TFileListEntry& p = *FileList[i];
    const bool onLeft = p.LeftExists;
    if (!isDeletion(p, onLeft)) continue;
    const int side = onLeft ? 0 : 1;
    const Int64 size = onLeft ? p.LeftSize : p.RightSize;
    const int found =
        copies[side].First(size, [&](int q) { return pair(p, *FileList[q], onLeft); });
    if (found < 0) continue;
    TFileListEntry& q = *FileList[found];
    // Two files that fit equally well: guessing could rename the wrong one.
    const bool secondCopy = copies[side].First(size, [&](int other) {
      return other != found && pair(p, *FileList[other], onLeft);
    }) >= 0;
    const bool secondDeletion =
        deletions[side].First(onLeft ? q.RightSize : q.LeftSize, [&](int other) {
          return other != int(i) && pair(*FileList[other], q, onLeft);
        }) >= 0;
    if (secondCopy || secondDeletion) continue;
    SetActions(q, cmNot);
    SetActions(p, cmRename);
    const bool leadingSeparator = q.Folder.Empty() && !p.Folder.Empty();
    SetReasonText(p, (leadingSeparator ? u"\\" : u"") + q.GetRelativePath(false));
    ClearDeletionWithheld(q);
    ClearDeletionWithheld(p);
    // P carries the rename out on its side; Q only waits for its record.
    p.MovePaired = true;
    p.MoveShown = true;
    p.MoveOrigin = 1;
  }
}

void tSyncProfilePrep::HandleLockingFiles() {
  if (EntryCount <= 0 && FileList.empty()) return;
  // Only locking files are looked for.
  const TEntryIndex index(FileList, [](const TFileListEntry& e) {
    return NameStartsWith(e, u"R_") || NameStartsWith(e, u"r_");
  });
  for (size_t i = 0; i < FileList.size(); ++i) {
    if (i % 20 == 0 && SkipPressed()) break;
    TFileListEntry& e = *FileList[i];
    if (e.Action != cmLeftToRight && e.Action != cmRightToLeft) continue;
    const WideString folder = e.GetFolder();
    const WideString name = e.GetName(false);
    int lock = index.Find(folder, u"R_" + name);
    if (lock < 0) lock = index.Find(folder, u"r_" + name);
    if (lock < 0) continue;
    const TFileListEntry& guard = *FileList[lock];
    if ((CopyLeftToRight && guard.RightExists) || (CopyRightToLeft && guard.LeftExists))
      e.Action = cmNot;
  }
}

void tSyncProfilePrep::DropActionsAgainstDirection() {
  if (!IsOneWay()) return;
  for (auto& e : FileList) {
    if (e->Action == cmLeftToRight && !CopyLeftToRight) e->Action = cmNot;
    if (e->Action == cmRightToLeft && !CopyRightToLeft) e->Action = cmNot;
  }
}

void tSyncProfilePrep::SetExactMirrorDeletions() {
  MirrorDeleteCount = 0;
  if (!ExactMirror || !IsOneWay()) return;
  for (auto& e : FileList) SetExactMirrorDeletion(*e, true);
  if (MirrorDeleteCount > 0) LogLine("");
}

void tSyncProfilePrep::SetExactMirrorDeletion(TFileListEntry& e, bool /*showCaption*/) {
  if (!FoundOnOneSide(e) || e.IsWorkFile || IsMoveKind(e.Action)) return;
  const bool candidate = (!e.LeftExists && CopyLeftToRight) || (!e.RightExists && CopyRightToLeft);
  if (!candidate) return;
  if (e.LeftIsFolder || e.RightIsFolder) {
    base::tKZFolderTraverse* holder = e.LeftExists ? LeftTraverser.get() : RightTraverser.get();
    if (holder && !holder->SupportsFolders()) return;
  }
  if ((e.ItemFlags & kItemShareEntry) && e.Action == cmNot) return;
  if (!SkipDoubleCheck && !DoubleCheckDeletion(e)) return;

  // An older version of a file kept beside it goes only without a delay.
  const auto oldVersionRule = [&] {
    const base::TEntryAttachment* versions = e.GetExtraList();
    if (e.LeftExists || MirrorDeleteDelay != 0 || e.RightIsFolder || !versions ||
        versions->Count() < 1)
      return false;
    e.SetStateBits(kStateOldVersion);
    return true;
  };
  bool deleted = true;
  if (MirrorUsesDatabase && Database) {
    TSyncDatabaseRecord record;
    const int position = Database->FindRecord(e.GetRelativePath(true), record);
    if (position > 0) {
      const int slot = e.RightExists ? Database->RightVolIdx : Database->LeftVolIdx;
      const TSyncDatabaseVolumeEntry recorded = record.Entry(slot);
      const bool absent = (recorded.Flags & kEntryValid) && !(recorded.Flags & kEntryPresent);
      const double age = platform::forms::TheMainLoop().GetClock().Now() - recorded.ActionTime;
      if ((absent || MirrorDeleteDelay == 0) && MirrorDeleteDelay <= age) {
        if (!absent) Database->UpdateEntry(FoundPairEntryOf(e), position, false);
        if (!(absent && age >= MirrorDeleteAge)) deleted = oldVersionRule();
      } else {
        deleted = false;
        Database->UpdateEntry(FoundPairEntryOf(e), position, false);
      }
    } else {
      Database->WriteEntry(FoundPairEntryOf(e), true, 0, false);
      deleted = oldVersionRule();
    }
  }
  if (!deleted) {
    SetActions(e, cmNot);
    return;
  }
  SetActions(e, cmDelete);
  LogDeletionReason("SetExactMirrorDeletions", e);
  if (e.LeftIsFolder || e.RightIsFolder) {
    ++MirrorDeleteCount;
    const WideString holder = e.LeftExists ? e.GetLeftBase() : e.GetRightBase();
    LogLine("Folder marked for deletion: " +
            base::DisplayPathOfA(base::NormalizePath(holder + u"\\" + e.GetRelativePath(false))));
  }
}

void tSyncProfilePrep::ApplyConflictPromptAnswer(TConflictAnswer answer) {
  const BYTE copy = answer == TConflictAnswer::CopyLeftToRight ? cmLeftToRight : cmRightToLeft;
  for (auto& e : FileList)
    if (!IsFolderEntry(*e) && e->Action == cmConflict) SetActions(*e, copy);
}

void tSyncProfilePrep::ProcessFlatRightSide() {
  if (!FlatRightSide) return;
  // Entries by name, in list order.
  TEntriesByName byName = EntriesByName(FileList);

  const auto conflict = [&](TFileListEntry& e, const char* reason) {
    e.Action = cmConflict;
    SetReasonText(e, platform::win::AnsiToWide(reason));
    LogLine("CONFLICT: " + platform::win::WideToDisplayText(e.GetRelativePath(true)) + "\r\n   (" +
            reason + ")");
  };
  // Two left files of one name in different folders meet in the one right folder.
  const auto leftFilesCollide = [&](TFileListEntry& e, TFileListEntry& o) {
    if (FlatRightNewestWins) {
      TFileListEntry& older = base::CompareFileTimes(e.LeftTime, o.LeftTime, false) < 0 ? e : o;
      older.Action = cmNot;
    } else {
      conflict(e, kFlatRightConflict);
    }
  };

  for (size_t i = 0; i < FileList.size(); ++i) {
    TFileListEntry& e = *FileList[i];
    if (!e.LeftExists || e.RightExists || e.LeftIsFolder || e.LeftIsLink || !HasAction(e.Action))
      continue;
    if (SkipPressed() || CheckCancel(true)) break;
    for (int other : byName[e.Name.Bytes()]) {
      if (other == int(i)) continue;
      TFileListEntry& o = *FileList[other];
      if (!HasAction(o.Action) || o.RightIsFolder) continue;
      const bool same = SameSizeInBlocks(e.LeftSize, o.RightSize) &&
                        (IgnoreTimeWhenSameSize ||
                         SameFileTime(o.RightTime, e.LeftTime, e.ItemFlags | o.ItemFlags));
      const bool bothLeftWithActions = o.LeftExists && HasAction(e.Action) && HasAction(o.Action);
      if (!o.Folder.Empty()) {
        if (!same && bothLeftWithActions) leftFilesCollide(e, o);
        continue;
      }
      if (!o.RightExists) continue;
      if (same) {
        SetActions(e, cmNot);
        ClearDeletionWithheld(o);
        ClearDeletionWithheld(e);
        if (o.Action == cmLeftToRight)
          conflict(o, kFlatRightCopyConflict);
        else
          o.Action = cmNot;
      } else if (bothLeftWithActions) {
        leftFilesCollide(e, o);
      } else {
        continue;
      }
      // The flat copy is this file's right side.
      e.RightExists = e.RightPresent = true;
      e.RightTime = o.RightTime;
      e.RightSize = o.RightSize;
    }
  }
  if (ui::TFProgress* window = ui::ThreadProgress) window->Skipped = false;
}

}  // namespace scan
