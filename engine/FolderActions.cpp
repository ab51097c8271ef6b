// Folder and share entries of the copy loop: folders created, moved or renamed as a whole,
// registered for removal, or given their times and security; shares made or removed; and
// the children of a moved folder marked or rebased.
#include <string>

#include "base/NetShares.h"
#include "base/PackedWideText.h"
#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/SystemUtils.h"
#include "base/ThreadRunLog.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "engine/SyncProfileRun.h"
#include "platform/win/Errors.h"
#include "platform/win/Text.h"
#include "scan/SyncActions.h"

namespace engine {

namespace pw = platform::win;
using namespace base;  // the action codes

namespace {

// Tells a move from a rename: a target with a backslash is a path, one without is just a new name
// in the same folder.
bool HasSeparator(const WideString& text) {
  return text.find(u'\\') != WideString::npos;
}

// Pads on the left. Text that already fills the width comes back as it is, which also keeps the
// unsigned subtraction from wrapping around.
WideString RightAligned(const WideString& text, size_t width) {
  return text.size() >= width ? text : WideString(width - text.size(), u' ') + text;
}

// The folder's path below the base, as entries hold it: "\" first.
WideString FolderPathOf(const TFileListEntry& entry) {
  return NormalizePath(entry.GetFolder() + u"\\" + entry.GetName(false), u'\\');
}

// Where a folder moved or renamed as a whole now lies, "\\" first.
WideString NewFolderPathOf(const TFileListEntry& folder) {
  // A target that is a path counts from the base; a bare name replaces only the last part, so
  // "\a\b" with target "c" gives "\a\c". It reads the entry's present folder, so call it before
  // the entry is changed.
  const WideString target = folder.GetMoveTarget();
  return HasSeparator(target) ? NormalizePath(target, u'\\')
                              : NormalizePath(folder.GetFolder() + u"\\" + target, u'\\');
}

// Also true for the folder itself. The character after the prefix must be a backslash, so "\ab"
// does not count as lying in "\a". Case matters.
bool LiesIn(const WideString& folder, const WideString& parent) {
  return folder == parent ||
         (folder.size() > parent.size() && folder.compare(0, parent.size(), parent) == 0 &&
          folder[parent.size()] == u'\\');
}

}  // namespace

// Stores the folder in normal form, because the comparisons of child and parent paths work on
// plain text. An empty folder becomes an empty packed text.
void SetEntryFolder(TFileListEntry& entry, std::u16string_view folder) {
  const WideString normal = NormalizedFolderText(folder);
  entry.Folder = normal.empty() ? TPackedText() : TPackedText(PackWideString(normal, 0));
  entry.NormalizeFolder();
}

// Stores the target just as given, since a bare name and a path mean different things here.
void SetMoveTarget(TFileListEntry& entry, std::u16string_view target) {
  entry.MoveTarget = target.empty() ? TPackedText() : TPackedText(PackWideString(target, 0));
}

// Handles one folder entry in two stages: first the actions that create the folder on a side, then
// a switch for the rest. The index serves only to reach the children that follow the entry in
// FileList.
void tSyncProfileRun::ProcessFolderEntry(TFileListEntry& entry, int index) {
  // A copy, since a successful rename resets entry.Action further down.
  const BYTE action = entry.Action;
  tSyncResults* results = ResultsOf(*this);
  // The status line is shown only while the entry has no successful result yet.
  if (entry.ResultAction == cmNot || entry.ResultAction == cmUnsuccessful) {
    ShowStatus(u"Processing " + base::DisplayPathOfW(CurrentPath), /*hideCounter=*/false,
               /*hideBytes=*/false,
               /*toForeground=*/true, /*toMultiCom=*/true);
  }
  const auto createFolder = [&](bool toRight) {
    const WideString& source = toRight ? CurrentLeftPath : CurrentRightPath;
    const WideString& destination = toRight ? CurrentRightPath : CurrentLeftPath;
    std::int32_t* counter =
        results ? (toRight ? &results->FoldersCreatedRight : &results->FoldersCreatedLeft)
                : nullptr;
    const std::int32_t before = counter ? *counter : 0;
    base::tKZFolderTraverse& side = Side(toRight);
    DWORD error = 0;
    // Asked before the creation, because the call below can also succeed for a folder that is
    // already there, and only new folders are counted.
    const bool existed = side.FolderExists(destination, false);
    if (CreateFolderMatching(source, destination, toRight ? 1 : 2, error) && !existed && counter) {
      ++*counter;
    }
    entry.ResultAction = action;
    // The source folder is listed for removal only once its counterpart is known to exist, so a
    // failed creation does not put it on the list.
    if (MoveFilesMode && RemoveFoldersEmptiedByMoves && side.FolderExists(destination, false)) {
      AddFolderForDeletion(toRight ? EmptyFolderCandidatesLeft : EmptyFolderCandidatesRight, source,
                           true);
    }
    // A higher count is the sign that a folder was really made. Without results there is no
    // counter, so neither the update nor the log line happens.
    if (counter && *counter > before) {
      UpdateEntryAfterCopy(entry, *Copier);
      if (!AbbreviatedLog && base::RunLogOpen()) {
        base::RunLogLineW(u"Created folder: " + base::DisplayPathOfW(destination));
      }
    }
  };
  const bool movesOnly = Host.PreviewMovesOnly();
  // The two "copy both" actions pass this test and the next, so the folder is made on both sides.
  // FlatRightSide and UseZipPackages hold back the right side only.
  if ((action == cmLeftToRight || action == cmLeftToRightAfterRename ||
       action == cmRenameLeftCopyBoth || action == cmRenameRightCopyBoth) &&
      !movesOnly && !FlatRightSide && !UseZipPackages) {
    SetCheckpoint("CopMai3g");
    createFolder(true);
  }
  if ((action == cmRightToLeft || action == cmRightToLeftAfterRename ||
       action == cmRenameLeftCopyBoth || action == cmRenameRightCopyBoth) &&
      !movesOnly) {
    SetCheckpoint("CopMai3i");
    createFolder(false);
  }
  SetCheckpoint("CopMai3j");
  switch (action) {
    // Moves nothing itself: it makes sure the target folder exists and, if wanted, lists the old
    // one for removal. An entry present on the left is handled there, whatever the right holds.
    case cmMove: {
      if (!entry.MovePaired || entry.GetMoveTarget().empty()) break;
      DWORD error = 0;
      if (entry.LeftPresent) {
        SetCheckpoint("CopMai3l");
        SyncMakeSurePathExists(CurrentLeftTarget, error);
        if (RemoveFoldersEmptiedByMoves) {
          AddFolderForDeletion(EmptyFolderCandidatesLeft, CurrentLeftPath, false);
        }
      } else {
        SetCheckpoint("CopMai3k");
        SyncMakeSurePathExists(CurrentRightTarget, error);
        if (RemoveFoldersEmptiedByMoves) {
          AddFolderForDeletion(EmptyFolderCandidatesRight, CurrentRightPath, false);
        }
      }
      break;
    }
    case cmDelete:
    case cmDeleteFromSource: {
      // Already done in an earlier pass; going on would register and log the folder again.
      if (action == entry.ResultAction) break;
      // When the question was settled with no, the folder is only logged. ResultAction stays as it
      // was, so the entry does not pass for deleted.
      if (QuestionSettled[qkDelete] && !QuestionAnswer[qkDelete]) {
        if (base::RunLogOpen()) {
          base::RunLogLineW(u"Folder not deleted: " + base::DisplayPathOfW(CurrentRightPath) +
                            u" (" + DeletionRefusedReason() + u")");
        }
        break;
      }
      // Deletes nothing, just adds the folder to the side's candidates. The log line is written
      // only when the list accepted it.
      const auto registerFolder = [&](TFolderCandidates& list, const WideString& path) {
        if (AddFolderForDeletion(list, path, true) && base::RunLogOpen()) {
          base::RunLogLineW(u"Folder deletion will be attempted: " + base::DisplayPathOfW(path));
        }
      };
      // A plain deletion covers each side that has the folder. Deleting from the source also takes
      // the source side by copy direction, even if the entry does not show it as present.
      if (entry.RightPresent || (action == cmDeleteFromSource && CopyRightToLeft)) {
        registerFolder(EmptyFolderCandidatesRight, CurrentRightPath);
      }
      if (entry.LeftPresent || (action == cmDeleteFromSource && CopyLeftToRight)) {
        registerFolder(EmptyFolderCandidatesLeft, CurrentLeftPath);
      }
      entry.ResultAction = action;
      break;
    }
    case cmAdjustCase:
      SetCheckpoint("CopMai3n");
      AdjustCase(entry, CurrentLeftPath, CurrentRightPath);
      break;
    case cmAdjustFolderTime:
    case cmOwner:
    case cmGroup:
    case cmPermissions:
    case cmOwnPerm:
    case cmGrpPerm:
    case cmAttributes: {
      SetCheckpoint("CopMai3o");
      DWORD error = 0;
      // If copying to the right is on, the left folder is the model, also when both directions are
      // on. The action code goes where createFolder passes 1 or 2.
      if (CopyLeftToRight) {
        CreateFolderMatching(CurrentLeftPath, CurrentRightPath, action, error);
      } else {
        CreateFolderMatching(CurrentRightPath, CurrentLeftPath, action, error);
      }
      break;
    }
    case cmRename: {
      const WideString target = entry.GetMoveTarget();
      if (!entry.MovePaired || target.empty() || entry.MoveShown) break;
      // Reset first, so that neither a result nor an error text from an earlier folder can be
      // taken for this one's.
      FolderRenameResult = kRenameFailed;
      FolderRenameError.clear();
      const bool right = entry.RightPresent;
      const WideString source = right ? CurrentRightPath : CurrentLeftPath;
      const WideString fullTarget = right ? CurrentRightTarget : CurrentLeftTarget;
      DWORD error = 0;
      // The parent of the target must exist before the move. Its outcome is not examined here,
      // since the rename below fails by itself if the parent is missing.
      SyncMakeSurePathExists(FolderOf(fullTarget), error);
      // A move needs the full path, a rename only the new name. The log lines below use the same
      // text.
      const WideString moveTarget = HasSeparator(target) ? fullTarget : target;
      // A side with a traverser does the rename itself; otherwise local file calls do it, after a
      // check that no file or folder already has the target's name.
      base::tKZFolderTraverse* traverser = right ? RightTraverser.get() : LeftTraverser.get();
      if (traverser) {
        FolderRenameResult = BYTE(traverser->RenameFolder(source, moveTarget));
      } else if (WideFileExists(fullTarget) || WideDirectoryExists(fullTarget)) {
        FolderRenameResult = kRenameTargetExists;
      } else {
        const MoveResult moved = MoveFileWide(source, fullTarget, false);
        FolderRenameResult = moved.moved ? kRenameDone : kRenameFailed;
        if (!moved.moved) FolderRenameError = pw::SystemErrorText(moved.error);
      }
      if (FolderRenameResult != kRenameDone) {
        if (base::RunLogOpen()) {
          base::RunLogLineW(u"Cannot move or rename folder " + base::DisplayPathOfW(source));
          // "Cannot move or rename folder" is 28 characters long, so "to" ends below its last
          // letter and both paths start in the same column. The 29 blanks below bring the error
          // text there too.
          base::RunLogLineW(RightAligned(u"to", 28) + u" " + base::DisplayPathOfW(moveTarget));
          if (!FolderRenameError.empty()) {
            base::RunLogLineW(WideString(29, u' ') + pw::AnsiToWide(FolderRenameError));
          }
          base::RunLogLine("Child items will be moved individually instead.");
        }
        // The folder stays where it was, so its children keep their paths. Those with a paired
        // move of their own are marked as listed.
        MarkFolderChildren(index, false);
        break;
      }
      if (results) {
        tSyncResults::EnterChanging(results);
        ++(right ? results->FoldersMovedRight : results->FoldersMovedLeft);
        tSyncResults::LeaveChanging(results);
      }
      if (base::RunLogOpen()) {
        // The two blanks after "Moved folder" bring it to the 14 characters of "Renamed folder",
        // the width "to" is aligned to.
        base::RunLogLineW(WideString(HasSeparator(target) ? u"Moved folder  " : u"Renamed folder") +
                          u" " + base::DisplayPathOfW(source) + u"\r\n" + RightAligned(u"to", 14) +
                          u" " + base::DisplayPathOfW(moveTarget));
      }
      // Worked out while the entry still has its old name and folder, because both go into the
      // result.
      const WideString newPath = NewFolderPathOf(entry);
      if (Database && !KeepDatabaseUnchanged) {
        // The database drops everything under the old path and gets the new one for both volumes,
        // so the next run does not look for the folder in its old place.
        Database->DeleteFolderEntries(FolderPathOf(entry));
        Database->AddPathWithParents(newPath, Database->LeftVolIdx, entry.LeftTime);
        Database->AddPathWithParents(newPath, Database->RightVolIdx, entry.LeftTime);
      }
      // Has to come before the name and folder are changed: it derives the old path from this
      // entry and would otherwise find no children.
      RebaseFolderChildren(index);
      entry.SetName(WideExtractFileName(newPath));
      // A rename leaves the parent as it is, so only a move sets a new folder.
      if (HasSeparator(target)) SetEntryFolder(entry, FolderOf(newPath));
      // With no action left the entry is not renamed again, while ResultAction keeps what was
      // done.
      entry.Action = cmNot;
      entry.ResultAction = cmRename;
      break;
    }
    default:
      break;
  }
}

// Brings the children's paths in line after the folder has moved. It relies on them standing
// directly behind the folder in FileList and stops at the first entry outside the old path.
void tSyncProfileRun::RebaseFolderChildren(int index) {
  const TFileListEntry& folder = *FileList[size_t(index)];
  const WideString oldPath = FolderPathOf(folder);
  const WideString newPath = NewFolderPathOf(folder);
  for (size_t i = size_t(index) + 1; i < FileList.size(); ++i) {
    TFileListEntry& child = *FileList[i];
    const WideString childFolder = child.GetFolder();
    if (!LiesIn(childFolder, oldPath)) break;
    // A child with its own paired move on the same side has already travelled with the folder. It
    // takes its move target as its folder and is marked as done, so it is not moved a second time.
    if (child.Action == cmMove && child.MovePaired && child.LeftPresent == folder.LeftPresent &&
        child.RightPresent == folder.RightPresent) {
      SetEntryFolder(child, child.GetMoveTarget());
      child.ResultAction = cmMove;
      child.Action = cmNot;
    } else {
      // Only the leading part is exchanged: when "\a\b" becomes "\a\c", a child in "\a\b\d" gets
      // "\a\c\d", and one directly in "\a\b" gets "\a\c".
      SetEntryFolder(child, newPath + childFolder.substr(oldPath.size()));
    }
  }
}

// With makeMoves, turns every child into a paired move that follows the folder. Without it, just
// marks children that already have such a move on the same side. Like RebaseFolderChildren, it
// needs the children right behind the folder.
void tSyncProfileRun::MarkFolderChildren(int index, bool makeMoves) {
  const TFileListEntry& folder = *FileList[size_t(index)];
  const WideString oldPath = FolderPathOf(folder);
  const WideString newPath = NewFolderPathOf(folder);
  for (size_t i = size_t(index) + 1; i < FileList.size(); ++i) {
    TFileListEntry& child = *FileList[i];
    const WideString childFolder = child.GetFolder();
    if (!LiesIn(childFolder, oldPath)) break;
    if (makeMoves) {
      child.Action = cmMove;
      child.OriginalAction = cmMove;
      child.MovePaired = true;
      child.MoveShown = true;
      child.SetStateBits(kStateListed);
      // The target is the child's new folder without its own name, the form RebaseFolderChildren
      // later stores as the folder.
      WideString moveTarget = newPath + childFolder.substr(oldPath.size());
      while (!moveTarget.empty() && moveTarget.back() == u'\\') moveTarget.pop_back();
      SetMoveTarget(child, moveTarget);
    } else if (child.Action == cmMove && child.MovePaired &&
               child.LeftPresent == folder.LeftPresent &&
               child.RightPresent == folder.RightPresent && !child.StateBit4()) {
      child.SetStateBits(kStateListed);
    }
  }
}

void tSyncProfileRun::ProcessShareEntry(int index) {
  TFileListEntry& entry = *FileList[size_t(index)];
  if (entry.Action == cmDelete) {
    DeleteShareEntry(index);
    return;
  }
  tSyncResults* results = ResultsOf(*this);
  const auto copyShare = [&](bool toRight) {
    // In a share entry the size fields hold the number of the share, counted from 1, hence the
    // subtraction below. A number outside the list ends the copy before it is used as an index.
    const int number = int(toRight ? entry.LeftSize : entry.RightSize);
    if (!(toRight ? IsLeftShareIndex(number) : IsRightShareIndex(number))) return;
    const platform::win::SHARE_INFO_502& share =
        (toRight ? LeftShares : RightShares)[size_t(number - 1)];
    WideString otherPath;
    if (toRight) {
      LeftToRightPath(share.path, otherPath);
    } else {
      RightToLeftPath(share.path, otherPath);
    }
    DWORD error = 0;
    // Noted beforehand, so that only a folder that was really made is counted and logged.
    const bool existed = WideDirectoryExists(otherPath);
    if (SyncMakeSurePathExists(otherPath, error) && !existed) {
      if (results) ++(toRight ? results->FoldersCreatedRight : results->FoldersCreatedLeft);
      if (!AbbreviatedLog && base::RunLogOpen())
        base::RunLogLineW(u"Created folder " + base::DisplayPathOfW(otherPath));
    }
    WideString local;
    if (toRight) {
      TranslateLeftSharePath(share.path, local);
    } else {
      TranslateRightSharePath(share.path, local);
    }
    // Tells whether the share is already there on the side being written to.
    const bool found = toRight ? entry.RightPresent : entry.LeftPresent;
    // The call stands before the test of results, so the share is made or updated even when
    // nothing is being counted.
    if (CreateOrUpdateNetShare(DestinationFolder, local, share, found,
                               entry.Action == (toRight ? cmLeftToRight : cmRightToLeft)) &&
        results) {
      ++(toRight ? results->CopiedToRight : results->CopiedToLeft);
    }
  };
  // One-way copying to the right takes every entry not marked for the other way. With both
  // directions on, only the entry's own action decides, so a share is never copied both ways in
  // one call.
  if ((CopyLeftToRight && !CopyRightToLeft && entry.Action != cmRightToLeft) ||
      entry.Action == cmLeftToRight) {
    SetCheckpoint("CopMai3a");
    copyShare(true);
  }
  if ((CopyRightToLeft && !CopyLeftToRight && entry.Action != cmLeftToRight) ||
      entry.Action == cmRightToLeft) {
    SetCheckpoint("CopMai3c");
    copyShare(false);
  }
}

// Removes shares only on a side that is being written to: left ones when copying to the left,
// right ones when copying to the right. With both directions on, both can go.
void tSyncProfileRun::DeleteShareEntry(int index) {
  const TFileListEntry& entry = *FileList[size_t(index)];
  if (IsLeftShareIndex(int(entry.LeftSize)) && CopyRightToLeft) {
    DeleteNetShare(entry.GetLeftBase(), LeftShares[size_t(entry.LeftSize - 1)]);
  }
  if (IsRightShareIndex(int(entry.RightSize)) && CopyLeftToRight) {
    DeleteNetShare(entry.GetRightBase(), RightShares[size_t(entry.RightSize - 1)]);
  }
}

}  // namespace engine
