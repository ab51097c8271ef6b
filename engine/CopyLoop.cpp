// The copy loop: the passes over the file list that hand each entry with an action to its
// item steps, book the outcome, bring the database up to date and watch the stop, the time
// window and the copy limit.
#include <algorithm>
#include <string>

#include "base/Paths.h"
#include "base/SystemUtils.h"
#include "base/ThreadRunLog.h"
#include "engine/SyncProfileRun.h"
#include "platform/win/DateTime.h"
#include "platform/win/Errors.h"
#include "platform/win/Text.h"
#include "scan/SyncActions.h"
#include "ui/SyncMainFormBase.h"
#include "ui/UserIO.h"

namespace engine {

namespace pw = platform::win;
using namespace base;  // the action codes

namespace {

// The size (-1 when nothing is there, -2 for a folder) and time of a file as its side tells
// them now.
FileSizeAndTime SideFileNow(base::tKZFolderTraverse* side, const WideString& path) {
  // The -1 set here already means that nothing is there, and ProcessItem uses the same value for a
  // side whose entry is absent.
  FileSizeAndTime found{-1, {}};
  base::SideOrLocal(side).GetFileSizeAndTime(path, found.size, found.lastWrite);
  return found;
}

// Set before an item's steps: the item is eligible and nothing has been done yet.
constexpr Int64 kNotYetProcessed = 4294967295LL;

// The pass numbers are also bit positions in PassSet and the running order, lowest first. The main
// pass alone gives 1 << 5 = 32, and folder moves with it give 8 + 32 = 40. kAllPassesDone is only
// an end mark and has no bit.
constexpr int kFolderMovesPass = 3;
constexpr int kFileDeletionsPass = 4;
constexpr int kMainPass = 5;
constexpr int kAllPassesDone = 6;

// One side is enough, so a pair with a folder on one side and a file on the other counts as a
// folder. Callers test IsLinkEntry as well, because a link to a folder takes the item route and
// not the folder route.
bool IsFolderEntry(const TFileListEntry& entry) {
  return entry.LeftIsFolder || entry.RightIsFolder;
}
bool IsLinkEntry(const TFileListEntry& entry) {
  return entry.LeftIsLink || entry.RightIsLink;
}
// The actions the loop carries out: copies, moves, deletions, case, folder times and security.
bool IsLoopAction(BYTE action) {
  // The two ranges depend on the numeric order of the action codes: a code inserted between cmMove
  // and cmAdjustFolderTime, or between cmOwner and cmRename, becomes a loop action without any
  // change here.
  return action == cmLeftToRight || action == cmRightToLeft ||
         (action >= cmMove && action <= cmAdjustFolderTime) ||
         (action >= cmOwner && action <= cmRename);
}

std::string ActionName(BYTE action) {
  return action == cmDefault ? "cmDefault" : std::string(scan::SyncActionName(action));
}

// The text is appended directly to the time, which is why callers pass it with a leading ": ".
void LogTimingLine(const char* text) {
  if (!base::RunLogOpen()) return;
  base::RunLogLine(pw::WideToAnsi(pw::FormatDateTime(u"hh:nn:ss.zzz", RunClockNow())) + text);
}

}  // namespace

// Takes a snapshot of what the booking needs from the copier. LastResult is copied as it stands,
// so BookItem stores the current result in the copier before calling this.
TCopyOutcome tSyncProfileRun::OutcomeOf(const TFileCopyClass& copier) {
  TCopyOutcome outcome;
  outcome.CopyAction = copier.Request.Action;
  outcome.LeftToRight = copier.Copy.LeftToRight;
  outcome.PackageSize = copier.Copy.PackageSize;
  outcome.DestFailed = copier.Copy.DestFailed;
  outcome.ErrorSide = copier.Copy.ErrorSide;
  outcome.RemainingWebSpace = copier.RemainingWebSpace;
  outcome.LastResult = copier.LastResult;
  return outcome;
}

// Sets the run's current paths, which the item, folder and link steps then work on. With
// FlatRightSide each file lands directly in the right base, while CurrentPath and the left path
// keep the folder: "Sub\a.txt" on the left becomes "a.txt" on the right.
void tSyncProfileRun::SetEntryPaths(const TFileListEntry& entry) {
  const WideString leftBase = entry.GetLeftBase();
  const WideString rightBase = entry.GetRightBase();
  const WideString folder = entry.GetFolder();
  const WideString name = entry.GetName(false);
  DestinationFolder = FlatRightSide ? rightBase : NormalizeJoined(rightBase, folder);
  CurrentPath = NormalizePath(folder + u"\\" + name);
  CurrentLeftPath = NormalizeJoined(leftBase, CurrentPath);
  CurrentRightPath = NormalizePath(DestinationFolder + u"\\" + name);
  // Cleared before the early return, so that an entry that is no move does not keep the targets of
  // an earlier one.
  CurrentLeftTarget.clear();
  CurrentRightTarget.clear();
  if (!scan::IsMoveKind(entry.Action)) return;
  const WideString target = entry.GetMoveTarget();
  // A target without a backslash is a new name in the same folder; one with a backslash is a path
  // from the base. For folder "A", target "b.txt" gives "A\b.txt" under the left base, while
  // "C\b.txt" gives "C\b.txt".
  if (target.find(u'\\') == WideString::npos) {
    CurrentLeftTarget = NormalizePath(leftBase + u"\\" + folder + u"\\" + target);
    CurrentRightTarget = NormalizePath(DestinationFolder + u"\\" + target);
  } else {
    CurrentLeftTarget = NormalizePath(leftBase + u"\\" + target);
    CurrentRightTarget = NormalizePath(rightBase + u"\\" + target);
  }
}

// The conditions mirror the path in CopyLoop that raises ProcessedCount: selected loop actions,
// without unpaired moves, share entries and folders that are not links. Keep the two in step, or
// the count and the progress shown drift apart.
std::int32_t tSyncProfileRun::FilesToProcess() const {
  return std::int32_t(std::count_if(FileList.begin(), FileList.end(), [](const auto& entry) {
    return entry->StateBit4() && IsLoopAction(entry->Action) && !entry->FlagBit13() &&
           !(scan::IsMoveKind(entry->Action) && !entry->MovePaired) &&
           !(IsFolderEntry(*entry) && !IsLinkEntry(*entry));
  }));
}

// Runs over the whole file list once per pass. PassKind decides which entries a pass carries out;
// after it, the loop moves on to the next kind, repeats the same kind or ends. Access problems of
// the main pass can lead to a wait and another main pass.
void tSyncProfileRun::CopyLoop() {
  tSyncResults* results = ResultsOf(*this);
  if (results) {
    // If the total of either direction is negative, the sum would be meaningless, so the whole
    // total becomes -1.
    results->BytesToCopy =
        CopyToRightBytes < 0 || CopyToLeftBytes < 0 ? -1 : CopyToRightBytes + CopyToLeftBytes;
    results->BytesDone = 0;
  }
  CopierHost->WriteFailureCount = 0;
  ResultNote.clear();
  CopierHost->CopyPhaseStart = RunClockNow();
  CopierHost->CopyStartTime = CopierHost->CopyPhaseStart;
  EtaTexts = {};
  WaitStart = 0;
  ProcessedWeight = 0;
  ErrorCountShown = 0;
  SetCheckpoint("CopMain0");
  // The main pass is always in the set, which also guarantees that the search for the first
  // PassKind below comes to an end.
  PassSet = 1 << kMainPass;
  if (LeftMovedFolderCount > 0 || RightMovedFolderCount > 0) PassSet |= 1 << kFolderMovesPass;
  bool anyFileDeletion = false;
  bool anyLoopAction = false;
  for (const auto& entry : FileList) {
    if (entry->Action == cmDelete && !IsFolderEntry(*entry)) anyFileDeletion = true;
    if (IsLoopAction(entry->Action)) anyLoopAction = true;
  }
  // With nothing to carry out no pair changes, and a pair whose record held it as listed
  // needs no look at the database.
  const bool listedPairsStand = !anyLoopAction;
  // A real-time run gets no separate deletion pass; its file deletions are carried out in the main
  // pass instead, as the skip rule in the loop allows for.
  if (!RealTimeRun() && anyFileDeletion) PassSet |= 1 << kFileDeletionsPass;
  ExtraPasses = PassSet != 1 << kMainPass;
  PassKind = kFolderMovesPass;
  while (!(PassSet & (1 << PassKind))) ++PassKind;
  PassNumber = 0;
  CopyPassCount = 0;
  CheckedCount = 0;
  AddedCount = 0;

  for (;;) {
    LastErrorDetail.clear();
    ++PassNumber;
    // CopyPassCount counts main passes only: it is 0 during the folder move and deletion passes, 1
    // in the first main pass and higher on retries. The phase clock starts again only at the first
    // one.
    if (PassKind == kMainPass && ++CopyPassCount == 1) {
      CopierHost->CopyPhaseStart = RunClockNow();
      WaitStart = 0;
    }
    RepeatPass = false;
    PassAccessFailedActions = 0;
    MoveSucceededInPass = false;
    MoveFailedInPass = false;
    SilentShadowPass = false;
    ShadowRetryStarted = false;
    SetCheckpoint("CopMain1");
    LockedFilesSeen = false;
    if (results) {
      // These counters describe one pass. Without the reset, a file that fails again on a retry
      // would be counted twice.
      tSyncResults::EnterChanging(results);
      results->FilesWithErrors = 0;
      results->PassErrors = 0;
      results->SourceReadFailures = 0;
      results->Conflicts = 0;
      tSyncResults::LeaveChanging(results);
    }
    FailedPaths = StartMessageList();
    ProcessedCount = std::int32_t(ProcessedWeight);
    SetCheckpoint("CopMai1b");

    bool leaveLoop = false;
    const int count = int(FileList.size());
    for (int i = 0; i < count && !leaveLoop; ++i) {
      if (CheckCancel(false)) break;
      TFileListEntry& entry = *FileList[i];
      const bool selected = entry.StateBit4();
      if (PassNumber == 1 && selected && scan::HasAction(entry.Action)) ShowCurrentEntry(i);
      if (selected && entry.Action == cmConflict && results) {
        tSyncResults::EnterChanging(results);
        ++results->Conflicts;
        tSyncResults::LeaveChanging(results);
      }
      SetCheckpoint("CopMain2");
      Copier->Copy.PackageSize = 0;
      // An unpaired move is not carried out; it falls through to the database branch like an entry
      // without an action.
      const bool carriedOut = selected && IsLoopAction(entry.Action) &&
                              !(scan::IsMoveKind(entry.Action) && !entry.MovePaired);
      if (carriedOut) {
        SetCheckpoint("CopMain3");
        if (IsOutsideTimeWindow(true)) {
          if (base::RunLogOpen()) {
            base::RunLogLine("\r\n\r\n*****\r\n\r\n");
            base::RunLogLine("ABORT BECAUSE TIME WINDOW EXCEEDED");
          }
          break;
        }
        // The three flags sort entries by pass: folder moves run in their own pass, file deletions
        // in theirs unless the run is real-time, and the rest in the main pass. A skipped entry
        // also bypasses the copy limit check at the end of the loop body.
        const bool folder = IsFolderEntry(entry);
        const bool fileDeletion = !folder && entry.Action == cmDelete;
        const bool folderMove = folder && scan::IsMoveKind(entry.Action);
        bool skip = false;
        if (PassKind == kFolderMovesPass)
          skip = !folderMove;
        else if (PassKind == kFileDeletionsPass)
          skip = !fileDeletion;
        else
          skip = (fileDeletion && !RealTimeRun()) || folderMove;
        if (skip) continue;
        if (LogTiming) LogTimingLine(": Main Copy Loop");
        SetEntryPaths(entry);
        CurrentResult = 0;
        if (entry.FlagBit13()) {
          ProcessShareEntry(i);
        } else if (folder && !IsLinkEntry(entry)) {
          ProcessFolderEntry(entry, i);
          SetCheckpoint("CopMai3z");
          // Folder steps do not use the copier, so there is no outcome to pass on, only the result
          // code.
          if (!ProcessActionResult(entry, nullptr, CurrentResult)) leaveLoop = true;
        } else {
          SetCheckpoint("CopMain4");
          if (MoveFilesMode && RemoveEmptiedSourceFolders && CopyLeftToRight) {
            AddFolderForDeletion(EmptyFolderCandidatesLeft, entry.GetLeftBase(), false);
          }
          ui::ProcessMessagesIfMainThread();
          // Marks the item as eligible but untouched. ProcessItem turns the mark into 0 before its
          // steps, and the link branch sets 0 itself.
          CurrentResult = kNotYetProcessed;
          ++ProcessedCount;
          ShowFileNumbers(0);
          if (IsLinkEntry(entry)) {
            CurrentResult = 0;
            try {
              // Links do not go through ProcessItemGuarded, so an exception is caught here and
              // becomes code 5, access denied, which is then booked like the failure of a file.
              ProcessSymbolicLink(entry);
            } catch (const platform::win::Exception& error) {
              if (base::RunLogOpen()) base::RunLogLineW(error.Message());
              LastErrorDetail = pw::WideToAnsi(error.Message());
              CurrentResult = 5;
            }
          } else {
            ProcessItemGuarded(entry);
          }
          SetCheckpoint("CopMain8");
          // A pending result means that the copy is still under way, so it must be neither booked
          // nor have its progress counters reset here. The wait after the entry loop sees to it
          // before the pass is judged.
          if (CurrentResult != PendingCopyResult && !BookItem(entry)) leaveLoop = true;
          SetCheckpoint("CopMain9");
          ShowFileNumber(ProcessedCount);
          if (CurrentResult != PendingCopyResult) Copier->ResetProgressCounters();
          ui::ProcessMessagesIfMainThread();
          if (CheckCancel(false) || RunStopped) leaveLoop = true;
          SetCheckpoint("CopMain12");
        }
      } else if (Database && CopyPassCount == 1 && !KeepDatabaseUnchanged &&
                 entry.ResultAction != cmDelete && entry.Action != cmConflict) {
        // A record may be left alone only if the whole run has nothing to carry out, the record
        // already matched the listing and the file is present on both sides. A single loop action
        // in the list makes this false for all entries.
        const bool recordStands =
            listedPairsStand && entry.DatabaseCurrent && entry.LeftPresent && entry.RightPresent;
        if (!DatabaseKeyByPart && !recordStands) {
          UpdateDatabaseEntry(entry);
        }
        if (CheckCancel(false)) leaveLoop = true;
      }
      // Only the entry loop is left at once; the copies under way are still waited for below, and
      // leaveLoop then ends the passes.
      if (CopyLimitReached()) {
        leaveLoop = true;
        Warn("Maximum number of files to copy was reached.");
        if (base::RunLogOpen()) {
          base::RunLogLine("");
          base::RunLogLine("Maximum number of files to copy was reached.");
          base::RunLogLine("");
        }
        break;
      }
    }

    SetCheckpoint("CopManAB");
    // The pass's copies are all booked before its results are looked at.
    WaitForCopiers(false);
    PoolFolderReady.clear();
    // Repeats only if the pass made some progress. When each move failed, another round for this
    // reason would change nothing and could go on without end.
    RepeatPass = MoveSucceededInPass && MoveFailedInPass;
    // Only a main pass with errors takes the other branch and may wait for access. The earlier
    // passes drop their error list and go on.
    if (PassKind == kFolderMovesPass || PassKind == kFileDeletionsPass || !results ||
        results->PassErrors < 1) {
      ShowLastMessage(u" ");
      ErrorList->clear();
      if (ExtraPasses && !CheckCancel(false)) {
        SetFileCounter(std::int32_t(ProcessedWeight));
        ShowFileNumber(std::int32_t(ProcessedWeight));
        // A repeat keeps PassKind. Otherwise the search steps over kinds missing from the set:
        // with PassSet 40, kind 3 is followed by 5, and 5 by the end mark 6.
        if (!RepeatPass) {
          int next = PassKind + 1;
          while (next < kAllPassesDone && !(PassSet & (1 << next))) ++next;
          PassKind = next;
        }
      }
    } else {
      SetFileCounter(std::int32_t(ProcessedWeight));
      ShowFileNumber(std::int32_t(ProcessedWeight));
      ui::ProcessMessagesIfMainThread();
      TakeMessageList(FailedPaths);
      // Taken before the wait, so that the phase start can be moved forward by its length: a start
      // of 10:00 and a wait from 10:05 to 10:07 give 10:02, and the wait does not count as copying
      // time.
      const TDateTime frozen = RunClockNow();
      if (!LockedFilesSeen) ShowLockedFilesOption(false);
      for (const WideString& line : *ErrorList) {
        LogMessage(line + u" (access problem)", false, 0, false);
      }
      // The order of the tests matters. IsCopyLoopFinished may advance PassKind on a retry, and
      // WaitForAccess is reached only if the loop is neither finished nor about to repeat the
      // pass.
      if (!IsCopyLoopFinished(CopyPassCount > 1) && !RepeatPass &&
          !WaitForAccess(WaitStart, results)) {
        break;
      }
      if (CheckCancel(false) || RunStopped) break;
      CopierHost->CopyPhaseStart = CopierHost->CopyPhaseStart + (RunClockNow() - frozen);
    }
    if (leaveLoop || CheckCancel(false) || RunStopped) break;
    SetCheckpoint("CopMainB");
    if (IsCopyLoopFinished(false)) break;
  }

  SetCheckpoint("CopMainE");
  WaitForCopiers(true);
  if (results) {
    tSyncResults::EnterChanging(results);
    // PassAccessFailedActions starts at zero in each pass, so only the failures left after the
    // last pass are added, not those that a retry has cured.
    results->FailedActions += PassAccessFailedActions;
    tSyncResults::LeaveChanging(results);
  }
  if (ErrorList && MessageList && !ErrorList->empty() && !MessageList->empty() &&
      base::RunLogOpen()) {
    WideString text = u"\r\nErrors / Access problems with " +
                      pw::AnsiToWide(std::to_string(ErrorList->size() + MessageList->size())) +
                      u" File(s):\r\n";
    for (const auto& line : *ErrorList) text += line + u"\r\n";
    for (const auto& line : *MessageList) text += line + u"\r\n";
    base::RunLogLineW(text);
  }
  SetCheckpoint("CopMainX");
}

// Books one finished item: error details first, then the counters, the result and the entry's own
// state. Returns false when the loop has to stop.
bool tSyncProfileRun::BookItem(TFileListEntry& entry) {
  if (!Copier->Copy.ResultText.empty()) LastErrorDetail = pw::WideToAnsi(Copier->Copy.ResultText);
  if (!Copier->Copy.PackageTransferError.empty()) ResultNote = Copier->Copy.PackageTransferError;
  Copier->LastResult = CurrentResult;
  TCopyOutcome outcome = OutcomeOf(*Copier);
  CountItemError(entry, outcome);
  // The executed action, which the bookkeeping reads, is set by the booking of a success.
  const bool goOn = ProcessActionResult(entry, &outcome, CurrentResult);
  if (goOn && CurrentResult == 0) {
    UpdateEntryAfterCopy(entry, *Copier);
  } else if (CurrentResult != 32 && CurrentResult != 5 && CurrentResult != 33 &&
             Copier->Copy.DestTouched) {
    // Reached for a destination that was touched, except with codes 5, 32 and 33: access denied,
    // sharing violation and lock violation. Those are access problems that a later pass may get
    // past.
    RecordFailedEntry(entry);
  }
  // Released on success and failure alike, since the same copier serves the next item.
  Copier->CopierState = csReady;
  return goOn;
}

// Tells whether no further pass is needed. With `advance` it also moves PassKind on, so calling it
// can change the state of the loop.
bool tSyncProfileRun::IsCopyLoopFinished(bool advance) {
  const tSyncResults* results = ResultsOf(*this);
  bool finished = true;
  // Outside the time window `finished` stays true, so open access problems no longer ask for a
  // retry.
  if (!IsOutsideTimeWindow(true)) {
    finished = !((RetryAccessProblems && !RealTimeRun() && results && results->PassErrors != 0) ||
                 RunStopped || RepeatPass || ShadowRetryStarted);
  }
  if (finished && advance && ExtraPasses && PassKind < kAllPassesDone) ++PassKind;
  // With extra passes the loop ends only at the end mark, whatever was decided above: in pass 4
  // the answer is false even if nothing failed.
  if (ExtraPasses && PassKind != kAllPassesDone) finished = false;
  return finished;
}

void tSyncProfileRun::ProcessItemGuarded(TFileListEntry& entry) {
  SetCheckpoint("CopMain5");
  base::FlushRunLog();
  try {
    ProcessItem(entry);
  } catch (const platform::win::Exception& error) {
    // Read before the message is put together, because the system calls made on the way could
    // replace the thread's last error.
    CurrentResult = pw::GetLastError();
    WideString text = u"Could not process \"" + entry.GetName(false) + u"\"\r\nin folder \"" +
                      entry.GetFolder() + u"\".\r\nError message: \"" + error.Message() +
                      u"\".\r\nCheckpoints: " + pw::AnsiToWide(CheckpointsText()) +
                      u"\r\nDesired action was: " + pw::AnsiToWide(ActionName(CurrentAction));
    if (CurrentResult != 0) {
      text +=
          u"\r\nLast error message: " + pw::AnsiToWide(pw::SystemErrorText(DWORD(CurrentResult)));
    }
    if (!Unattended) ui::ESCWarningW(text);
    if (base::RunLogOpen()) {
      base::RunLogLineW(pw::FormatDateTime(u"yyyy-mm-dd hh:nn:ss", RunClockNow()) + u" - " + text);
    }
    // An exception can arrive with a last error of 0. Left at that, BookItem would book the failed
    // item as a success.
    if (CurrentResult == 0) CurrentResult = 5;
  }
  SetCheckpoint("CopMain6");
}

void tSyncProfileRun::ProcessItem(TFileListEntry& entry) {
  if (LogTiming) LogTimingLine(": Central Processing Start");
  // The copier is reused, so what the previous item left in it must go before BookItem reads these
  // fields.
  Copier->Copy.ErrorSide = 0;
  Copier->Copy.DestTouched = false;
  Copier->Copy.ResultText.clear();
  CurrentAction = entry.Action;
  SetCheckpoint("Central1");
  // The mark only says that the item is eligible; the steps start from "nothing failed".
  if (CurrentResult == kNotYetProcessed) CurrentResult = 0;
  // The sizes and times of the listing serve only while they can still hold. After a change of
  // media or of either file, both sides are asked again.
  if (MediaChanged || entry.LeftModified || entry.RightModified) {
    const FileSizeAndTime left = SideFileNow(LeftBaseTraverser, CurrentLeftPath);
    const FileSizeAndTime right = SideFileNow(RightBaseTraverser, CurrentRightPath);
    CurrentLeftSize = left.size;
    CurrentLeftTime = left.lastWrite;
    CurrentRightSize = right.size;
    CurrentRightTime = right.lastWrite;
  } else {
    CurrentLeftSize = entry.LeftPresent ? entry.LeftSize : -1;
    CurrentLeftTime = entry.LeftTime;
    CurrentRightSize = entry.RightPresent ? entry.RightSize : -1;
    CurrentRightTime = entry.RightTime;
  }
  // Two-step actions: the second step runs only when the first succeeded.
  if (CurrentAction == cmRenameRightCopyBoth) {
    // This action works on the left side first; the others try the right side first. In both
    // orders a failure keeps the second step from running and its code stays in CurrentResult.
    CopyItemToLeft(entry);
    if (CurrentResult == 0) CopyItemToRight(entry);
  } else {
    CopyItemToRight(entry);
    if (CurrentResult == 0) CopyItemToLeft(entry);
  }
  SetCheckpoint("Central4");
  if (CurrentResult == 0) ProcessOtherAction(entry, false);
  SetCheckpoint("CentralE");
}

// Brings the record of an entry that was not carried out into line with the listing: an existing
// one is updated, a missing one is added.
void tSyncProfileRun::UpdateDatabaseEntry(TFileListEntry& entry) {
  CurrentPath = NormalizePath(entry.GetFolder() + u"\\" + entry.GetName(false), u'\\');
  ++CheckedCount;
  if (CheckedCount % 2500 == 0) ShowSourceAndDestination(CurrentPath, u"");
  scan::TSyncDatabaseRecord record;
  const int position = Database->FindRecord(CurrentPath, record);
  const bool moved = scan::IsMoveKind(entry.Action) || scan::IsMoveKind(entry.ResultAction);
  if (position > 0) {
    // An entry that now has no action but was first meant as a deletion keeps its record
    // unchanged.
    if (entry.Action != cmNot || entry.OriginalAction != cmDelete) {
      Database->UpdateEntry(scan::DatabaseEntryOf(entry, cmNot), position, moved);
    }
  } else {
    Database->WriteEntry(scan::DatabaseEntryOf(entry, cmNot), false, 4, true);
    Database->SplitIfLarge(-1);
    ++AddedCount;
  }
  ui::ProcessMessagesIfMainThread();
}

}  // namespace engine
