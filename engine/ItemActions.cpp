// The steps of one file entry: the copy in each direction with its overwrite questions and
// free-space check, and the other actions (moves and renames, deletions, letter case,
// security and attributes, the unsuccessful mark), with the rename-or-move primitive.
#include <algorithm>
#include <random>
#include <string>

#include "base/FileTimeCompare.h"
#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/SyncFileHelpers.h"
#include "base/SystemUtils.h"
#include "base/ThreadRunLog.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "engine/CopyThread.h"
#include "engine/SyncProfileRun.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/Errors.h"
#include "platform/win/Text.h"
#include "platform/win/Volumes.h"
#include "scan/SyncActions.h"
#include "ui/UserIO.h"

namespace engine {

namespace pw = platform::win;
using namespace base;  // the action codes

namespace {

// These codes end up in CurrentResult. 2, 3, 5 and 183 have the same values as the Win32 error
// codes for a missing file, a missing path, denied access and an existing target, so MoveOnSide
// can compare them directly with a traverser's ErrorCode.
constexpr std::int32_t kMoveSourceMissing = 2;
constexpr std::int32_t kMoveFolderMissing = 3;
constexpr std::int32_t kAccessDenied = 5;
constexpr std::int32_t kNoDiskSpace = 29;
constexpr std::int32_t kLinkRefused = 98;
constexpr std::int32_t kMoveTargetExists = 183;

// False for an action that does not copy in the asked direction. The two copy methods then return
// at once and leave CurrentResult alone.
bool IsCopyStep(BYTE action, bool toRight) {
  return toRight ? scan::CopiesToRight(action) : scan::CopiesToLeft(action);
}

// Without a results object the counter is null, so whoever receives the pointer has to test it
// before counting, as MoveOnSide does.
std::int32_t* Counter(tSyncResults* results, std::int32_t tSyncResults::*member) {
  return results ? &(results->*member) : nullptr;
}

}  // namespace

// Cuts a copy of the path, so the caller's text stays whole. A path with no parent to cut to gives
// an empty folder, which callers must be ready for.
WideString FolderOf(std::u16string_view path) {
  WideString folder(path);
  if (!CutToParentPath(folder, u"\\")) return {};
  return folder;
}

// Turns the run's left and right fields into source and destination for one direction. It reads
// the Current* fields, so these must already describe this entry. For L<-R every pair swaps: the
// right path, size and time become the source.
TCopyRequest tSyncProfileRun::CopyRequest(TFileListEntry& entry, bool toRight) {
  tSyncResults* results = ResultsOf(*this);
  using R = tSyncResults;
  TCopyRequest request;
  request.Direction = toRight ? "L->R" : "L<-R";
  request.FileName = entry.GetName(false);
  request.RelFolder = entry.GetFolder();
  request.SourcePath = toRight ? CurrentLeftPath : CurrentRightPath;
  request.DestPath = toRight ? CurrentRightPath : CurrentLeftPath;
  // The run keeps the right folder ready in DestinationFolder; the left one has no such field here
  // and is cut from the file's path.
  request.DestFolder = toRight ? DestinationFolder : FolderOf(CurrentLeftPath);
  request.SourceBase = toRight ? entry.GetLeftBase() : entry.GetRightBase();
  request.DestBase = toRight ? entry.GetRightBase() : entry.GetLeftBase();
  request.DestFoldersCreatedCounter =
      Counter(results, toRight ? &R::FoldersCreatedRight : &R::FoldersCreatedLeft);
  request.DestRenamedCounter = Counter(results, toRight ? &R::RenamedOnRight : &R::RenamedOnLeft);
  // Counts on the side opposite to the two counters before it: a copy to the right that removes
  // its source adds to DeletedOnLeft.
  request.SourceDeletedCounter = Counter(results, toRight ? &R::DeletedOnLeft : &R::DeletedOnRight);
  request.SourceSize = toRight ? CurrentLeftSize : CurrentRightSize;
  request.DestSize = toRight ? CurrentRightSize : CurrentLeftSize;
  request.SourceTime = toRight ? CurrentLeftTime : CurrentRightTime;
  request.DestTime = toRight ? CurrentRightTime : CurrentLeftTime;
  request.EntryFlags = entry.ItemFlags;
  request.EntryFlags2 = entry.NameFlags;
  // True only for the rename actions of this same direction, so a plain overwrite never sets a
  // conflicting file aside through this flag.
  request.RenameConflicting =
      toRight ? CurrentAction == cmLeftToRightAfterRename || CurrentAction == cmRenameLeftCopyBoth
              : CurrentAction == cmRightToLeftAfterRename || CurrentAction == cmRenameRightCopyBoth;
  // The request holds a pointer to the entry, not a copy, so the entry has to stay in place for as
  // long as a worker uses the request.
  request.Entry = &entry;
  request.SourceTraverser = toRight ? LeftTraverser.get() : RightTraverser.get();
  request.DestTraverser = toRight ? RightTraverser.get() : LeftTraverser.get();
  // The first stage of a run through the intermediate path writes to a folder here.
  if (toRight && !IntermediateActivePath.empty() && request.DestBase == IntermediateActivePath)
    request.DestTraverser = IntermediateTraverser.get();
  // A negative size means that the file is absent. An empty file has size 0 and counts as
  // existing.
  request.DestExists = request.DestSize >= 0;
  request.NameIsWide = entry.NameIsWide();
  // The drive type looked at is that of the source side, not of the destination.
  request.ClearReadOnly = (toRight ? LeftDriveType : RightDriveType) == 5;
  request.Action = CurrentAction;
  // The default is a copy on the calling thread. HandOverCopy clears this only after a pool copier
  // has been found.
  request.Synchronous = true;
  return request;
}

// The steps are the questions, the space check and the hand-over, and each runs only while
// CurrentResult is still 0. The first refusal or failure therefore ends the entry and stays as its
// result.
void tSyncProfileRun::CopyItemToRight(TFileListEntry& entry) {
  if (!IsCopyStep(CurrentAction, true) || CurrentResult != 0) return;
  SetCheckpoint("Central2");
  const bool rightExists = CurrentRightSize >= 0;
  // Only the plain copy asks before overwriting; the other actions that copy to the right go
  // straight to the space check.
  if (CurrentAction == cmLeftToRight) {
    // Asks when a smaller file would replace a larger one, such as 100 bytes over 300. An empty
    // right file, or a left size that is negative, raises no question, nor does a run that keeps
    // versions or mangles names.
    if (rightExists && CurrentRightSize > 0 && CurrentLeftSize >= 0 &&
        CurrentLeftSize < CurrentRightSize && !RemovalSettings.KeepMultipleVersions &&
        !FilenameMangling) {
      CurrentResult =
          AskUserDecision(qkLarger, CurrentLeftPath, CurrentRightPath, true, CurrentLeftSize,
                          CurrentRightSize, CurrentLeftTime, CurrentRightTime);
      if (CurrentResult != 0 && base::RunLogOpen()) {
        base::RunLogLineW(u"Larger file is not being overwritten: " +
                          base::DisplayPathOfW(CurrentRightPath));
      }
    }
    // Reached only if the size question was not refused. A later time on the right is not enough:
    // the difference must also fall outside what the time rules accept as equal, otherwise
    // rounding between file systems would raise the question.
    if (CurrentResult == 0 && CurrentRightSize != 0 && rightExists && !FilenameMangling &&
        CompareFileTimes(CurrentRightTime, CurrentLeftTime, !ExactTimes) > 0 &&
        !FileTimesMatch(CurrentRightTime, CurrentLeftTime, TimeMatchRules(), false)) {
      CurrentResult =
          AskUserDecision(qkNewer, CurrentLeftPath, CurrentRightPath, true, CurrentLeftSize,
                          CurrentRightSize, CurrentLeftTime, CurrentRightTime);
      if (CurrentResult != 0 && base::RunLogOpen()) {
        base::RunLogLineW(u"Newer file is not being replaced: " +
                          base::DisplayPathOfW(CurrentRightPath));
      }
    }
  }
  SetCheckpoint("Central2a");
  // Only the growth has to fit: 300 bytes over 100 need 200, and 100 over 300 give -200. An absent
  // file has a negative size, which must not be subtracted or the need would come out too high.
  if (CurrentResult == 0 && !ZipCompression && !UseZipPackages &&
      !CheckFreeSpace(true, CurrentRightPath,
                      CurrentLeftSize - (rightExists ? CurrentRightSize : 0), 0)) {
    // Set by hand, since no system call failed here. Clearing the thread's last error keeps an
    // older code from being taken for the cause.
    CurrentResult = kNoDiskSpace;
    DiskSpaceCanceled = true;
    pw::SetLastError(0);
    if (base::RunLogOpen()) {
      base::RunLogLineW(u"Not copied due to low disk space: " + entry.GetName(false));
    }
  }
  SetCheckpoint("Central2b");
  if (CurrentResult != 0) return;
  ShowSourceAndDestination(FolderOf(CurrentLeftPath), DestinationFolder);
  SetCheckpoint("Central2d");
  CurrentResult = HandOverCopy(entry, true);
  SetCheckpoint("Central2e");
  if (CurrentResult == 0) AfterCopyToRight(entry, *Copier);
  SetCheckpoint("Central2x");
}

// Works like the copy to the right with the sides exchanged, but shows the folders before the
// questions, and neither its newer-file question nor its space check looks at the mangling and zip
// settings.
void tSyncProfileRun::CopyItemToLeft(TFileListEntry& entry) {
  if (!IsCopyStep(CurrentAction, false) || CurrentResult != 0) return;
  SetCheckpoint("Central3");
  // DestinationFolder is the folder on the right, so in this direction it is passed as the source.
  ShowSourceAndDestination(DestinationFolder, FolderOf(CurrentLeftPath));
  const bool leftExists = CurrentLeftSize >= 0;
  if (CurrentAction == cmRightToLeft) {
    // Kept versions replace the size question only if the left side gets them too. With
    // VersionsOnRightOnly an overwritten left file would leave no version behind, so the user is
    // still asked.
    const bool versionsOnLeft =
        RemovalSettings.KeepMultipleVersions && !RemovalSettings.VersionsOnRightOnly;
    if (leftExists && CurrentLeftSize > 0 && CurrentRightSize >= 0 &&
        CurrentRightSize < CurrentLeftSize && !versionsOnLeft && !FilenameMangling) {
      CurrentResult =
          AskUserDecision(qkLarger, CurrentRightPath, CurrentLeftPath, true, CurrentRightSize,
                          CurrentLeftSize, CurrentRightTime, CurrentLeftTime);
      if (CurrentResult != 0 && base::RunLogOpen()) {
        base::RunLogLineW(u"Larger file is not being overwritten: " +
                          base::DisplayPathOfW(CurrentLeftPath));
      }
    }
    if (CurrentResult == 0 && CurrentLeftSize != 0 && leftExists &&
        CompareFileTimes(CurrentLeftTime, CurrentRightTime, !ExactTimes) > 0 &&
        !FileTimesMatch(CurrentLeftTime, CurrentRightTime, TimeMatchRules(), false)) {
      CurrentResult =
          AskUserDecision(qkNewer, CurrentRightPath, CurrentLeftPath, true, CurrentRightSize,
                          CurrentLeftSize, CurrentRightTime, CurrentLeftTime);
      if (CurrentResult != 0 && base::RunLogOpen()) {
        base::RunLogLineW(u"Newer file is not being replaced: " +
                          base::DisplayPathOfW(CurrentLeftPath));
      }
    }
  }
  // A right file of 500 bytes over a left one of 200 needs 300 more; with no left file it needs
  // the full 500.
  if (CurrentResult == 0 &&
      !CheckFreeSpace(false, CurrentLeftPath, CurrentRightSize - (leftExists ? CurrentLeftSize : 0),
                      0)) {
    CurrentResult = kNoDiskSpace;
    DiskSpaceCanceled = true;
    pw::SetLastError(0);
    if (base::RunLogOpen()) {
      base::RunLogLineW(u"Not copied due to low disk space: " + entry.GetName(false));
    }
  }
  if (CurrentResult != 0) return;
  CurrentResult = HandOverCopy(entry, false);
  // Only a copy that succeeded is booked, in this direction as in the other.
  if (CurrentResult == 0) AfterCopyToLeft(entry, *Copier);
  SetCheckpoint("Central3x");
}

// Every condition must hold, and a single one that fails sends the file to the run's own copier.
// Apart from the action they are settings of the run, so a new feature that needs files handled in
// order has to be added here.
bool tSyncProfileRun::PoolMayTake() const {
  const bool oneStepCopy = CurrentAction == cmLeftToRight || CurrentAction == cmRightToLeft;
  return ParallelCopying && oneStepCopy && MoveFilesMode == 0 &&
         !RemovalSettings.KeepMultipleVersions && !RemovalSettings.OldVersionsToRecycleBin &&
         !PartialFileUpdating && !FilenameMangling && !ZipCompression && EncryptionMode == 0 &&
         !AlternateDataStreams;
}

// Replaces the traversers that CopyRequest filled in with the copier's own, for remote sides only;
// a local side keeps the one it has. False means that the copier lacks a connection it needs, and
// the request must not go to it.
bool tSyncProfileRun::UseOwnConnections(TFileCopyClass& copier, TCopyRequest& request,
                                        bool toRight) {
  // A side is the source when it is the left one in a copy to the right, or the right one in a
  // copy to the left. A remote left side in a copy to the left therefore replaces DestTraverser.
  for (const bool left : {true, false}) {
    if (!(left ? LeftIsRemote : RightIsRemote)) continue;
    base::tKZFolderTraverse* own = copier.OwnConnection(left);
    if (!own) return false;
    (left == toRight ? request.SourceTraverser : request.DestTraverser) = own;
  }
  return true;
}

// A copier that cannot reach a remote side leaves the pool; the others go on without it.
void tSyncProfileRun::DropCopier(TPoolCopier* place) {
  // The position in Copiers is also the row in the grid. The slot is emptied rather than erased,
  // so the rows of the other copiers stay valid, and code that walks the list must expect empty
  // slots.
  for (std::size_t row = 0; row < Copiers.size(); ++row) {
    if (Copiers[row].get() != place) continue;
    Copiers[row].reset();
    for (const int column : {0, 1, 3}) SetCopierGridCell(int(row), column, u"");
    SetCopierGridCell(int(row), 2, u"ERROR");
  }
}

// Copies on this thread with the run's own copier unless the pool may take the file. Otherwise it
// waits for a free pool copier, gives it its own connections and passes the request on without the
// synchronous flag.
Int64 tSyncProfileRun::HandOverCopy(TFileListEntry& entry, bool toRight) {
  TCopyRequest request = CopyRequest(entry, toRight);
  if (!PoolMayTake()) return Copier->FileCopy(request);
  // Folders are made here, on the run's thread, before a file goes to a worker: no two
  // workers make one folder at once, and the run's list of made folders has one writer.
  if (request.DestFolder != PoolFolderReady) {
    DWORD error = 0;
    // Only the last folder made is remembered, which is enough for files that follow each other in
    // one folder. A failure is not remembered, so the next file for that folder tries again.
    if (SyncMakeSurePathExists(request.DestFolder, error)) PoolFolderReady = request.DestFolder;
  }
  Removal();  // made once here, so that workers only read it
  TPoolCopier* place = nullptr;
  TFileCopyClass* copier = nullptr;
  for (;;) {
    SetCheckpoint(toRight ? "Central2b" : "Central3b");
    place = GetFreeCopier();
    SetCheckpoint(toRight ? "Central2c" : "Central3c");
    if (!place) return PendingCopyResult;  // stopped: nothing was handed over
    copier = place->FileCopier();
    // A place without a file copier falls back to the run's own copier, and the request is still
    // synchronous at this point.
    if (!copier) return Copier->FileCopy(request);
    if (UseOwnConnections(*copier, request, toRight)) break;
    DropCopier(place);
  }
  // A worker told to stop may still be on its way out; the new request needs a new one.
  if (copier->Worker && place->State() == csCompleted) copier->Worker->WaitFor();
  if (ParallelCopyCount() > 1) {
    ShowStatus(entry.GetFolder().empty() ? WideString(u"Copying")
                                         : u"Processing " + base::DisplayPathOfW(entry.GetFolder()),
               /*hideCounter=*/false, /*hideBytes=*/false, entry.GetFolder().empty(),
               /*toMultiCom=*/false);
  }
  // Changed last, because each fallback above passes the same request to the run's own copier and
  // relies on a synchronous copy.
  request.Synchronous = false;
  return copier->FileCopy(request);
}

// Callers get a reference and need no null test of their own; which traverser serves a side is
// settled in SideOrLocal.
base::tKZFolderTraverse& tSyncProfileRun::Side(bool right) {
  return base::SideOrLocal(right ? RightBaseTraverser : LeftBaseTraverser);
}

// True means go on: the check is off, the free space is unknown, it suffices, or the user wants to
// try anyway. False comes only from too little space, either in an unattended run or after the
// user's no.
bool tSyncProfileRun::CheckFreeSpace(bool right, const WideString& path, Int64 needed,
                                     Int64 correction) {
  if (!FreeSpaceCheck || IgnoreFreeSpace) return true;
  const Int64 total = needed + correction;
  // Files copied one after another into one folder ask the volume again only when the
  // answer could be no, or after a second in which other writers may have filled it.
  constexpr Int64 kFreeSpaceHeadroom = 256 * 1048576;
  constexpr platform::forms::Milliseconds kFreeSpaceMemoAge{1000};
  // A file that shrinks its target counts as 0, so the remembered free space is never raised by an
  // estimate.
  const Int64 taken = std::max<Int64>(total, 0);
  const WideString folder = FolderOf(path);
  const platform::forms::Milliseconds now = platform::forms::TheMainLoop().GetClock().SteadyNow();
  TFreeSpaceMemo& memo = FreeSpaceMemo;
  // With 1024 MB remembered, a file of 700 MB leaves 324 and is allowed without asking the volume.
  // A following one of 100 MB would leave 224, below the headroom of 256, so the volume is asked
  // again.
  if (memo.Folder == folder && now - memo.AskedAt < kFreeSpaceMemoAge &&
      memo.Free - taken >= kFreeSpaceHeadroom) {
    // AskedAt stays as it was, so the memo ends one second after the real query however many files
    // have used it.
    memo.Free -= taken;
    return true;
  }
  // Emptied before the query, so that an unknown or insufficient answer leaves no memo for the
  // next file.
  memo.Folder.clear();
  for (;;) {
    if (LogTiming && base::RunLogOpen()) base::RunLogLine("Checking Free Space");
    const Int64 free = Side(right).GetFreeSpace(folder);
    const bool known = free >= 0;
    // The space for this file is taken off at once, since the volume was asked before the copy.
    // The time is from before the query, so a slow answer uses up part of the memo's second.
    if (known && free >= total) memo = {folder, free - taken, now};
    if (!known || free >= total) return true;
    if (Unattended) return false;
    const int choice =
        ui::UserDecisionW(path +
                              u"\r\nInsufficient disk space for this operation.\r\n\r\n"
                              u"Try copying this file anyway?",
                          false, false, false, 0)
            ? 4
            : 3;
    if (choice == 3) return false;
    return true;
  }
}

// Carries out the actions that are not copies and leaves the outcome in CurrentResult. An action
// without a case here keeps the result it came with.
void tSyncProfileRun::ProcessOtherAction(TFileListEntry& entry, bool /*decorated*/) {
  SetCheckpoint("PTA1");
  // Reset for every entry, so that the flag speaks only of the deletion in this one.
  RightDeleteFailed = false;
  Copier->Request.Action = CurrentAction;
  tSyncResults* results = ResultsOf(*this);
  const WideString name = entry.GetName(false);
  const WideString folder = entry.GetFolder();
  const WideString leftBase = entry.GetLeftBase();
  const WideString rightBase = entry.GetRightBase();
  switch (CurrentAction) {
    case cmMove:
    case cmRename: {
      SetCheckpoint("PTA2");
      const WideString target = entry.GetMoveTarget();
      // An entry without its pair or without a target is left alone, and CurrentResult does not
      // change.
      if (!entry.MovePaired || target.empty()) break;
      const auto present = [&](bool right) {
        return Side(right).FileExists(right ? CurrentRightPath : CurrentLeftPath, 0);
      };
      // Finds the side that still has the file under its old name, asking the disk and not just
      // the list. If only the right one has it, the move is done there. If neither has it, left is
      // chosen and the next test turns that into a missing source.
      const bool onLeft = (!CopyLeftToRight && Host.PreviewCheckRule()) || !entry.RightPresent ||
                          (entry.LeftPresent && present(false)) || !present(true);
      const WideString sideBase = onLeft ? leftBase : rightBase;
      const WideString source = onLeft ? CurrentLeftPath : CurrentRightPath;
      // The left side is moved only if its file is there and the right one no longer has the old
      // name. With the file still on both sides nothing is moved, and the result is 2.
      if (onLeft && ((!CopyRightToLeft && !Host.PreviewCheckRule()) || !entry.LeftPresent ||
                     (entry.RightPresent && present(true)) || !present(false))) {
        CurrentResult = kMoveSourceMissing;
      } else {
        WideString destFolder;
        WideString newName = name;
        // A move keeps the name and takes the target as a folder below the side's base. A rename
        // to "b.txt" stays in its folder, "sub\b.txt" goes to sub below the base, and "D:\x\b.txt"
        // goes to D:\x as it stands, known by the colon in second place.
        if (CurrentAction == cmMove) {
          destFolder = NormalizePath(sideBase + u"\\" + target);
        } else if (target.find(u'\\') == WideString::npos) {
          destFolder = NormalizePath(sideBase + u"\\" + folder);
          newName = target;
        } else {
          const WideString targetFolder = FolderOf(target);
          destFolder = targetFolder.size() > 1 && targetFolder[1] == u':'
                           ? targetFolder
                           : NormalizePath(sideBase + u"\\" + targetFolder);
          newName = WideExtractFileName(target);
        }
        TMoveRequest move;
        move.Right = !onLeft;
        move.DisplayedName = name;
        move.Source = source;
        move.Destination = NormalizePath(destFolder + u"\\" + newName);
        move.DestinationFolder = destFolder;
        move.OldName = name;
        move.NewName = newName;
        move.FoldersCreated = Counter(results, onLeft ? &tSyncResults::FoldersCreatedLeft
                                                      : &tSyncResults::FoldersCreatedRight);
        CurrentResult = RenameOrMoveFile(move);
        // The old folder becomes a candidate for removal only if its counterpart on the other side
        // does not exist. A file directly in the base has an empty folder, so the base itself is
        // never listed.
        if (CurrentResult == 0 && RemoveFoldersEmptiedByMoves && !folder.empty()) {
          const WideString leftFolder = NormalizePath(leftBase + u"\\" + folder);
          if (onLeft && !WideDirectoryExists(DestinationFolder)) {
            AddFolderForDeletion(EmptyFolderCandidatesLeft, leftFolder, false);
          } else if (!onLeft && !WideDirectoryExists(leftFolder)) {
            AddFolderForDeletion(EmptyFolderCandidatesRight, DestinationFolder, false);
          }
        }
      }
      if (CurrentResult == 0) MoveSucceededInPass = true;
      // These three codes can change once other moves are done. If a is to become b while b is to
      // become c, the first meets a taken name until the second has run. Other errors do not set
      // the flag.
      if (CurrentResult == kMoveTargetExists || CurrentResult == kMoveSourceMissing ||
          CurrentResult == kMoveFolderMissing) {
        MoveFailedInPass = true;
      }
      break;
    }
    case cmUnsuccessful:
      // The result is taken from the entry's own flags, the low byte and bit 28: flags of 0x305
      // give 5.
      CurrentResult = entry.NameFlags & 0x100000FF;
      break;
    case cmDelete: {
      SetCheckpoint("PTA3");
      // An old-version entry stands for older versions to clean up, not for a file to delete.
      const bool oldVersion = entry.State & scan::kStateOldVersion;
      // Deletes on one side and leaves the outcome in CurrentResult. Asking can be left out, which
      // counts as permission; any answer but kActionAllowed returns before the file is touched.
      const auto deleteOn = [&](bool right, bool ask) {
        using R = tSyncResults;
        const WideString& path = right ? CurrentRightPath : CurrentLeftPath;
        const Int64 size = right ? CurrentRightSize : CurrentLeftSize;
        const FILETIME& time = right ? CurrentRightTime : CurrentLeftTime;
        CurrentResult = ask ? AskUserDecision(qkDelete, path, path, true, size, size, time, time)
                            : kActionAllowed;
        if (CurrentResult == kActionRefused && base::RunLogOpen()) {
          base::RunLogLineW(u"File not deleted: " + base::DisplayPathOfW(path) + u" (" +
                            DeletionRefusedReason() + u")");
        }
        // For an old-version entry the right file stays, and the call to CleanUpOlderVersions
        // after this one does the work.
        if (CurrentResult != kActionAllowed || (right && oldVersion)) return;
        TFileRemoval::TDeleteRequest request;
        request.Path = path;
        request.Base = right ? rightBase : leftBase;
        request.Side = right ? kRightSide : kLeftSide;
        request.FileTime = time;
        request.ToRecycleBin = RemovalSettings.DeleteToRecycleBin;
        request.ShowDetails = true;
        // Off only for the right side under name mangling.
        request.Bookkeeping = !right || !FilenameMangling;
        request.Deleted = Counter(results, right ? &R::DeletedOnRight : &R::DeletedOnLeft);
        request.Renamed = Counter(results, right ? &R::RenamedOnRight : &R::RenamedOnLeft);
        request.FoldersCreated =
            Counter(results, right ? &R::FoldersCreatedRight : &R::FoldersCreatedLeft);
        CurrentResult = Removal().DeleteFile(request);
        if (CurrentResult != 0) {
          RightDeleteFailed = right;
        } else if (results) {
          // The byte totals change only between these two calls, so no return may be put between
          // them. An unknown, negative size adds 0.
          tSyncResults::EnterChanging(results);
          (right ? results->BytesDeletedRight : results->BytesDeletedLeft) +=
              std::max<Int64>(right ? entry.RightSize : entry.LeftSize, 0);
          tSyncResults::LeaveChanging(results);
        }
      };
      // The right side goes first, and the left is tried only if the result is still 0. A refused
      // or failed deletion on the right thus keeps the left file as well.
      if (entry.RightPresent) {
        deleteOn(true, !(RemovalSettings.KeepMultipleVersions && !FilenameMangling) && !oldVersion);
        CleanUpOlderVersions(entry, CurrentRightPath, false);
      }
      if (CurrentResult == 0 && entry.LeftPresent) {
        // The question is left out only if versions are kept on the left too; otherwise the file
        // would be gone without one.
        deleteOn(false,
                 !(RemovalSettings.KeepMultipleVersions && !RemovalSettings.VersionsOnRightOnly));
      }
      break;
    }
    case cmAdjustCase:
      SetCheckpoint("PTA4");
      AdjustCase(entry, CurrentLeftPath, CurrentRightPath);
      break;
    case cmOwner:
    case cmGroup:
    case cmPermissions:
    case cmOwnPerm:
    case cmGrpPerm:
    case cmAttributes: {
      SetCheckpoint(CurrentAction == cmAttributes ? "PTA6" : "PTA5");
      // The right side is the source if the run does not copy to the right, or if the entry itself
      // is marked so. Both paths and the side argument below follow from this one value.
      const bool fromRight = !CopyLeftToRight || (entry.State & kStateSecurityFromRight);
      const WideString& source = fromRight ? CurrentRightPath : CurrentLeftPath;
      const WideString& destination = fromRight ? CurrentLeftPath : CurrentRightPath;
      MatchTimeOrSecurity(source, destination, false, !fromRight, false, CurrentAction);
      // Attributes are not security data and stay out of this count.
      if (CurrentAction != cmAttributes && results) {
        tSyncResults::EnterChanging(results);
        ++results->SecurityCopied;
        tSyncResults::LeaveChanging(results);
      }
      CurrentResult = 0;
      break;
    }
    default:
      break;
  }
  SetCheckpoint("PTAX");
}

// Gives the file on the receiving side the letter case of the entry's name. That is the right side
// whenever the run copies to the right, even if it copies both ways.
void tSyncProfileRun::AdjustCase(TFileListEntry& entry, const WideString& leftPath,
                                 const WideString& rightPath) {
  const WideString& path = CopyLeftToRight ? rightPath : leftPath;
  const WideString folder = FolderOf(path);
  const WideString wanted = NormalizePath(folder + u"\\" + entry.GetName(false));
  if (path == wanted && WideFileExists(path)) {
    // Names that differ only in case are two files here: find the one of another case.
    CurrentResult = 0;
    return;
  }
  // Where case does not count, "Readme.txt" and "README.TXT" are one name, and a direct rename
  // could find its target taken. The file therefore goes through a temporary name, in the same
  // folder so that it stays on its volume. Folders are tested too, since they share the names.
  std::mt19937 random{std::random_device{}()};
  WideString temporary;
  do {
    temporary = folder + u"\\" + pw::AnsiToWide(std::to_string(random() % 2147483647u)) + u".$$$";
  } while (WideFileExists(temporary) || WideDirectoryExists(temporary));
  MoveResult moved = MoveFileRetry(path, temporary, false);
  // The second step runs only after the first has worked, so the error reported belongs to the
  // step that failed.
  if (moved.moved) moved = MoveFileRetry(temporary, wanted, false);
  CurrentResult = moved.moved ? 0 : moved.error;
}

// Goes by the entry's own action, not CurrentAction. A copy ends with a code in CurrentResult,
// while a move or deletion throws ERunException, so the caller has to catch it.
void tSyncProfileRun::ProcessSymbolicLink(TFileListEntry& entry) {
  const WideString relative = entry.GetRelativePath(true);
  // Reads CurrentResult at the time of the call, so it must be called after the result is set. A
  // code of 98 to the right gives "Copy ERROR 98 L->R" and the path.
  const auto logCopy = [&](const char* direction) {
    if (!base::RunLogOpen()) return;
    AnsiString line = "Copy";
    if (CurrentResult != 0) line += " ERROR " + std::to_string(CurrentResult);
    base::RunLogLineW(pw::AnsiToWide(line + " " + direction + " ") + relative);
  };
  switch (entry.Action) {
    case cmLeftToRight:
    case cmRightToLeft: {
      const bool toRight = entry.Action == cmLeftToRight;
      // Returns before the folders are shown and writes its own log line instead of the usual copy
      // line.
      if (UseZipPackages || ZipCompression) {
        LastErrorDetail = "Cannot copy symbolic links to zip files.";
        base::RunLogLine(LastErrorDetail);
        CurrentResult = kLinkRefused;
        return;
      }
      ShowSourceAndDestination(toRight ? FolderOf(CurrentLeftPath) : DestinationFolder,
                               toRight ? DestinationFolder : FolderOf(CurrentLeftPath));
      CurrentResult = CopySymbolicLink();
      logCopy(toRight ? "L->R" : "L<-R");
      return;
    }
    case cmMove:
      throw ERunException(u"Cannot move a symbolic link");
    case cmDelete:
      throw ERunException(u"Cannot delete a symbolic link");
    default:
      return;
  }
}

// Returns the refusal code for every link and leaves the reason in LastErrorDetail for whoever
// reports it.
std::int32_t tSyncProfileRun::CopySymbolicLink() {
  LastErrorDetail = "Cannot copy symbolic links";
  return kLinkRefused;
}

// Tries the move, makes the target folder if that is what was missing, and tries exactly once
// more. Source and destination are the mapped paths, while the folder comes from the request.
std::int32_t tSyncProfileRun::MoveOnSide(base::tKZFolderTraverse& side, const TMoveRequest& request,
                                         const WideString& source, const WideString& destination) {
  // Never over an existing file: a move whose target is taken waits for another round.
  if (side.MoveFile(source, destination)) return 0;
  // A side that fails without giving a code is reported as access denied, as a 0 would pass for
  // success.
  const std::int32_t code = side.ErrorCode != 0 ? side.ErrorCode : kAccessDenied;
  // Making a folder cannot help with a taken target, a missing source or an unsupported move, so
  // these return at once.
  if (code == kMoveTargetExists || code == kMoveSourceMissing ||
      code == std::int32_t(platform::win::ERROR_NOT_SUPPORTED))
    return code;
  // Where the new folder is missing, it is made and the move tried once more; the side's
  // refusal of a move into a folder that is there stands.
  if (side.FolderExists(request.DestinationFolder, false)) return code;
  DWORD error = 0;
  if (!SyncMakeSurePathExists(request.DestinationFolder, error)) return kMoveFolderMissing;
  // Adds one for the call, even if several levels of the path had to be made.
  if (request.FoldersCreated) ++*request.FoldersCreated;
  if (side.MoveFile(source, destination)) return 0;
  return side.ErrorCode != 0 ? side.ErrorCode : kAccessDenied;
}

// Does the move and its reports, then takes along the companion file if there is one. The mapped
// paths serve the move and the display; the log and the change list use the paths of the request.
std::int32_t tSyncProfileRun::RenameOrMoveFile(const TMoveRequest& request) {
  WideString source;
  WideString destination;
  MapPathForWriting(request.Source, source, false, request.Right);
  MapPathForWriting(request.Destination, destination, false, request.Right);
  ShowMoving(request.DisplayedName);
  ShowSourceAndDestination(source, destination);
  base::tKZFolderTraverse& side = Side(request.Right);
  const std::int32_t result = MoveOnSide(side, request, source, destination);
  // A shortened log leaves out moves that worked, but failures are still written.
  if (base::RunLogOpen() && (result != 0 || !AbbreviatedLog)) {
    // The names decide the wording: a changed name is logged as RENAME even if the folder changes
    // too, and then only the new name is shown.
    if (request.OldName != request.NewName) {
      base::RunLogLineW(u"RENAME " + base::DisplayPathOfW(request.Source) + u"\r\n    to " +
                        request.NewName);
    } else {
      base::RunLogLineW(u"MOVE " + base::DisplayPathOfW(request.Source) + u"\r\n  to " +
                        base::DisplayPathOfW(request.DestinationFolder));
    }
    LogResultCode(result);
  }
  if (ChangeListing) {
    if (request.OldName != request.NewName) {
      AddChangeListLine(u"RENAME " + request.Source);
      AddChangeListLine(u"    to " + request.NewName);
    } else {
      AddChangeListLine(u"MOVE " + request.Source);
      AddChangeListLine(u"  to " + request.DestinationFolder);
    }
  }
  // Applies on the right side only, after the main file has moved. The companion has the same name
  // behind DotUnderscorePrefix and gets the new name in the same way.
  if (result == 0 && !request.Companion && request.Right && AlternateDataStreams) {
    const WideString sourceFolder = FolderOf(request.Source);
    if (WideFileExists(sourceFolder + u"\\" + DotUnderscorePrefix + request.OldName)) {
      TMoveRequest companion = request;
      // Stops the call below from looking for a companion of the companion, so the recursion is
      // one level deep.
      companion.Companion = true;
      companion.Source = sourceFolder + u"\\" + DotUnderscorePrefix + request.OldName;
      companion.Destination =
          request.DestinationFolder + u"\\" + DotUnderscorePrefix + request.NewName;
      companion.OldName = DotUnderscorePrefix + request.OldName;
      companion.NewName = DotUnderscorePrefix + request.NewName;
      RenameOrMoveFile(companion);
    }
  }
  // The result is that of the main file alone; the companion's own outcome shows only in the log.
  return result;
}

}  // namespace engine
