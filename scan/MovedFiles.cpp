// Moved files and folders: one-sided pairs of the same name, size and time become moves,
// and a folder whose files moved together becomes one folder rename or move.
#include <map>
#include <vector>

#include "base/KZCheckpoints.h"
#include "base/Paths.h"
#include "base/TextHelpers.h"
#include "scan/PassHelpers.h"
#include "scan/SyncProfilePrep.h"
#include "ui/Progress.h"

namespace scan {

using namespace passes;

namespace {

// "\a\b" -> "\a"; "\a" -> "".
WideString ParentFolder(const WideString& folder) {
  const size_t last = folder.rfind(u'\\');
  return last == WideString::npos ? WideString() : folder.substr(0, last);
}
WideString LastPart(const WideString& folder) {
  const size_t last = folder.rfind(u'\\');
  return last == WideString::npos ? folder : folder.substr(last + 1);
}
// The folder with Old at its start replaced by New; empty when it does not lie in Old.
WideString MovedFolder(const WideString& folder, const WideString& oldFolder,
                       const WideString& newFolder) {
  if (!base::IsPathInFolder(folder, oldFolder, false)) return {};
  return newFolder + folder.substr(oldFolder.size());
}
bool SameFolderText(const WideString& a, const WideString& b) {
  return base::WideSameTextW(a, b);
}

}  // namespace

void tSyncProfilePrep::FindMovedFiles() {
  if (LeftEntryCount <= 0 || RightEntryCount <= 0 || RightOnlyFileCount <= 0 ||
      LeftOnlyFileCount <= 0 || !IncludeSubfolders)
    return;
  base::TraceCheckpoint("FMF");
  // P the old place (found on the right only), Q the new place (on the left only).
  const auto oldPlace = [](const TFileListEntry& p) {
    return !IsMoveKind(p.Action) && (p.Action != cmNot || (p.ItemFlags & DeletionWithheld)) &&
           !p.IsWorkFile && p.RightExists && !p.LeftExists && !p.LeftIsFolder && !p.RightIsLink;
  };
  const auto newPlace = [](const TFileListEntry& q) {
    return !IsMoveKind(q.Action) && q.LeftExists && !q.RightExists && !q.LeftIsFolder &&
           !q.LeftIsLink;
  };
  const auto fit = [&](const TFileListEntry& p, const TFileListEntry& q) {
    if (!SameSizeInBlocks(p.RightSize, q.LeftSize)) return false;
    return IgnoreTimeWhenSameSize ||
           SameFileTime(q.LeftTime, p.RightTime, p.ItemFlags | q.ItemFlags);
  };
  // Only entries of the same name can pair: each name's old and new places, in list order.
  struct TPlaces {
    std::vector<TFileListEntry*> Old, New;
  };
  std::unordered_map<std::string_view, TPlaces> byName;
  for (const auto& e : FileList) {
    if (oldPlace(*e)) byName[e->Name.Bytes()].Old.push_back(e.get());
    if (newPlace(*e)) byName[e->Name.Bytes()].New.push_back(e.get());
  }
  // The one candidate that fits; none when none or several do.
  const auto onlyFit = [](const std::vector<TFileListEntry*>& candidates, auto fits) {
    TFileListEntry* found = nullptr;
    for (TFileListEntry* c : candidates) {
      if (!fits(*c)) continue;
      if (found) return static_cast<TFileListEntry*>(nullptr);
      found = c;
    }
    return found;
  };
  base::TraceCheckpoint("FMF 1");
  // Both ways, only the change tracking tells which side moved the file; a pair it does not
  // confirm stays a copy and a deletion rather than undo a move.
  const bool tracked = MovesTracked();
  const bool marked = ChangeListRun || MoveDetectionMode == 2 || tracked;
  const auto confirmed = [](const TFileListEntry& p, const TFileListEntry& q) {
    return (p.LeftExistChanged && !p.RightExistChanged) ||
           (q.RightExistChanged && !q.LeftExistChanged);
  };
  // The move mark of one side: confirmed when only the other side's presence changed.
  const auto markOf = [&](TFileListEntry& e, bool changedHere, bool changedThere) {
    e.MoveOrigin = changedThere && !changedHere ? 1 : 0;
    if (e.MoveOrigin == 0 && ChangeListRun) SetActions(e, cmNot);
  };
  int pairs = 0, examined = 0;
  bool stop = false;
  for (auto& [name, places] : byName) {
    if (places.New.empty()) continue;
    for (TFileListEntry* candidate : places.Old) {
      stop = (examined++ % 32 == 0 && CheckCancel(true)) || RightOnlyFileCount - pairs <= 0 ||
             LeftOnlyFileCount - pairs <= 0;
      if (stop) break;
      TFileListEntry& p = *candidate;
      if (!oldPlace(p)) continue;
      // Two files that fit equally well: guessing could move the wrong one.
      TFileListEntry* q =
          onlyFit(places.New, [&](const TFileListEntry& c) { return newPlace(c) && fit(p, c); });
      if (!q) continue;
      const TFileListEntry* onlyOld =
          onlyFit(places.Old, [&](const TFileListEntry& c) { return oldPlace(c) && fit(c, *q); });
      if (onlyOld != &p || (tracked && !confirmed(p, *q))) continue;
      SetActions(p, cmMove);
      ClearDeletionWithheld(p);
      SetReasonText(p, FolderOrRoot(*q));
      if (!p.RightAttrFlag19()) p.RightTime = q->LeftTime;
      SetActions(*q, cmMove);
      ClearDeletionWithheld(*q);
      SetReasonText(*q, FolderOrRoot(p));
      if (marked) {
        markOf(p, p.RightExistChanged, p.LeftExistChanged);
        markOf(*q, q->LeftExistChanged, q->RightExistChanged);
        if (p.MoveOrigin == 1)
          q->MoveOrigin = 2;
        else if (q->MoveOrigin == 1)
          p.MoveOrigin = 2;
      }
      ++pairs;
    }
    if (stop) break;
  }
  base::TraceCheckpoint("FMF 2");
  // Skip ends this pass only; a stop the run was asked for is still in CancelRequest.
  Cancelled = 0;
  if (ui::TFProgress* window = ui::ThreadProgress) window->Cancelled = false;
  base::TraceCheckpoint("FMF X");
}

void tSyncProfilePrep::ChooseMoveCarriers() {
  // Of a pair the folder pass left alone, the entry the preview checks carries the move out
  // on its side; both ways, by the move marks, that is the side that still holds the old place.
  for (const auto& e : FileList) {
    const bool checked = e->MoveOrigin == 1 || (e->MoveOrigin == 0 && MoveCheckedByDefault(*e));
    if (e->Action == cmMove && !IsFolderEntry(*e) && !e->MovePaired && checked)
      e->MovePaired = true;
  }
}

void tSyncProfilePrep::FindMovedFolders() {
  // Only folders are looked for.
  const TEntryIndex index(FileList, [](const TFileListEntry& e) { return IsFolderEntry(e); });
  TEntriesByName byName;
  std::vector<WideString> movedFolders[2];  // new places of moved folders, left and right
  // Entries of one folder follow each other: the answer for the last folder is kept until
  // another folder is recorded as moved.
  WideString lastFolder;
  size_t lastRecorded = size_t(-1);
  bool lastAnswer = false;
  const auto liesInMoved = [&](const WideString& folder) {
    const size_t recorded = movedFolders[0].size() + movedFolders[1].size();
    if (recorded == lastRecorded && folder == lastFolder) return lastAnswer;
    lastAnswer = false;
    for (const auto& side : movedFolders)
      for (const WideString& moved : side)
        lastAnswer = lastAnswer || base::IsPathInFolder(folder, moved, false) ||
                     base::IsPathInFolder(moved, folder, false);
    lastFolder = folder;
    lastRecorded = recorded;
    return lastAnswer;
  };
  const auto folderEntry = [&](const WideString& folder) {
    return folder.empty() ? -1 : index.Find(ParentFolder(folder), LastPart(folder));
  };

  for (size_t pos = 0; pos < FileList.size(); ++pos) {
    if (pos % 100 == 0 && CheckCancel(true)) break;
    const TFileListEntry& e = *FileList[pos];
    if (e.Action != cmMove) continue;
    WideString oldFolder = e.GetFolder();
    WideString newFolder = e.GetMoveTarget();
    if (liesInMoved(oldFolder)) continue;
    while (true) {
      const int oldIndex = folderEntry(oldFolder);
      const int newIndex = folderEntry(newFolder);
      if (newIndex < 0 || FoundOnBoth(*FileList[newIndex])) break;
      if (oldIndex >= 0 && oldIndex <= int(pos) && !FoundOnBoth(*FileList[oldIndex]) &&
          !IsMoveKind(FileList[oldIndex]->Action)) {
        // The files inside Old that do not move along to New.
        std::vector<int> collected;
        size_t end = size_t(oldIndex) + 1;
        for (; end < FileList.size(); ++end) {
          const TFileListEntry& inside = *FileList[end];
          const WideString folder = inside.GetFolder();
          if (!base::IsPathInFolder(folder, oldFolder, false)) break;
          if (inside.LeftIsFolder) continue;
          if (inside.Action != cmMove ||
              !SameFolderText(inside.GetMoveTarget(), MovedFolder(folder, oldFolder, newFolder)))
            collected.push_back(int(end));
        }
        const size_t passed = end - size_t(oldIndex) - 1;
        if (collected.empty() || passed / 2 >= collected.size()) {
          MoveFolder(oldIndex, newIndex, end, collected, oldFolder, newFolder, byName);
          TFileListEntry& moved = *FileList[oldIndex];
          if (moved.LeftExists) {
            ++LeftMovedFolderCount;
            movedFolders[0].push_back(newFolder);
          } else {
            ++RightMovedFolderCount;
            movedFolders[1].push_back(newFolder);
          }
        }
      }
      // A move rather than a rename: perhaps the folder above moved as a whole.
      if (LastPart(oldFolder) != LastPart(newFolder)) break;
      oldFolder = ParentFolder(oldFolder);
      newFolder = ParentFolder(newFolder);
      if (oldFolder.empty() || newFolder.empty() || liesInMoved(oldFolder)) break;
    }
  }
}

void tSyncProfilePrep::MoveFolder(int oldIndex, int newIndex, size_t end,
                                  const std::vector<int>& collected, const WideString& oldFolder,
                                  const WideString& newFolder, TEntriesByName& byName) {
  TFileListEntry& old = *FileList[oldIndex];
  SetReasonText(
      old, ParentFolder(oldFolder) != ParentFolder(newFolder) ? newFolder : LastPart(newFolder));
  SetActions(old, cmRename);
  TFileListEntry& target = *FileList[newIndex];
  if (target.Action == cmLeftToRight || target.Action == cmRightToLeft) SetActions(target, cmNot);
  int marks = 0;
  size_t next = 0;
  for (size_t i = size_t(oldIndex) + 1; i < end; ++i) {
    if (next < collected.size() && collected[next] == int(i)) {
      ++next;
      continue;
    }
    TFileListEntry& inside = *FileList[i];
    if (inside.Action == cmMove || (IsFolderEntry(inside) && inside.Action == cmRename)) {
      inside.MovePaired = true;
      marks += inside.MoveOrigin == 1 ? 1 : inside.MoveOrigin == 2 ? -1 : 0;
    }
  }
  if (marks != 0) old.MoveOrigin = marks > 0 ? 1 : 2;
  RepairCollected(collected, oldFolder, newFolder, byName);
}

void tSyncProfilePrep::RepairCollected(const std::vector<int>& collected,
                                       const WideString& oldFolder, const WideString& newFolder,
                                       TEntriesByName& byName) {
  for (size_t a = 0; a < collected.size(); ++a) {
    TFileListEntry& first = *FileList[collected[a]];
    if (first.Action != cmMove) continue;
    for (size_t b = 0; b < collected.size(); ++b) {
      TFileListEntry& second = *FileList[collected[b]];
      if (a == b || second.Action != cmMove || first.Name.Bytes() != second.Name.Bytes()) continue;
      if (SameFolderText(MovedFolder(first.GetFolder(), oldFolder, newFolder), second.GetFolder()))
        first.MovePaired = second.MovePaired = true;
    }
  }
  for (int index : collected) {
    TFileListEntry& e = *FileList[index];
    if (ExactMirror && IsOneWay() && (e.Action == cmLeftToRight || e.Action == cmRightToLeft)) {
      SetExactMirrorDeletion(e, false);
      continue;
    }
    if (e.Action != cmDelete) continue;
    // A move elsewhere of a file like this one is the deletion's real move.
    const WideString wanted = MovedFolder(e.GetFolder(), oldFolder, newFolder);
    if (byName.empty()) byName = EntriesByName(FileList);
    const auto sameName = byName.find(e.Name.Bytes());
    if (sameName == byName.end()) continue;
    for (int other : sameName->second) {
      TFileListEntry& m = *FileList[other];
      if (m.Action != cmMove || m.MovePaired || m.LeftExists != e.LeftExists ||
          m.RightExists != e.RightExists || base::IsPathInFolder(m.GetFolder(), oldFolder, false) ||
          !SameFolderText(m.GetMoveTarget(), wanted))
        continue;
      const bool onLeft = e.LeftExists;
      const bool alike =
          onLeft ? SameSizeInBlocks(e.LeftSize, m.LeftSize) &&
                       (IgnoreTimeWhenSameSize ||
                        SameFileTime(m.LeftTime, e.LeftTime, e.ItemFlags | m.ItemFlags))
                 : SameSizeInBlocks(e.RightSize, m.RightSize) &&
                       (IgnoreTimeWhenSameSize ||
                        SameFileTime(m.RightTime, e.RightTime, e.ItemFlags | m.ItemFlags));
      if (!alike) continue;
      SetActions(e, cmMove);
      e.MovePaired = true;
      e.MoveTarget = m.MoveTarget;
      SetActions(m, cmDelete);
      m.MoveTarget = base::TPackedText();
      break;
    }
  }
}

}  // namespace scan
