// Booking the outcome of every item (counters, the entry's actions, failed paths and
// messages, the error count) and the questions a run asks before it overwrites or deletes.
#include <algorithm>
#include <string>

#include "base/DateTexts.h"
#include "base/LocalisableTexts.h"
#include "base/MainThread.h"
#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/SecretParameters.h"
#include "base/SyncFileHelpers.h"
#include "base/SystemUtils.h"
#include "base/ThreadRunLog.h"
#include "engine/SyncProfileRun.h"
#include "platform/win/Text.h"
#include "scan/SyncActions.h"
#include "ui/Choice.h"
#include "ui/InfoChoice.h"
#include "ui/SyncMainFormBase.h"

namespace engine {

namespace pw = platform::win;
using base::cmDelete;
using base::cmLeftToRight;
using base::cmMove;
using base::cmNot;
using base::cmRename;
using base::cmRightToLeft;
using base::cmUndetermined;
using base::cmUnsuccessful;

namespace {

// Books what became of each item of a run. ProcessActionResult sorts the result code and passes
// the item to BookSuccess, BookFailedPaths, GeneralFailure or MarkUnsuccessful, which set the
// entry's actions and change the shared results between EnterChanging and LeaveChanging.
// CountItemError keeps the error count and asks for the run to be cancelled when it passes the
// limit. InitQuestionAnswers settles what the profile already decides, and AskUserDecision uses
// those answers or asks the user; a refusal travels as a result code and is booked apart from real
// failures.
bool IsAccessProblem(std::uint32_t code) {
  return code == 5 || code == 32 || code == 33 || code == 100 || code == 107 || code == 108 ||
         code == 183;
}
// All of these are access problems as well, so BookFailedPaths sees them and can offer the locked
// files option.
bool IsLockingProblem(std::uint32_t code) {
  return code == 107 || code == 32 || code == 33 || code == 5;
}
// In Windows these are sharing violation, lock violation and access denied.
bool IsSourceReadProblem(std::uint32_t code) {
  return code == 32 || code == 33 || code == 5;
}
// True keeps CountItemError from replacing LastErrorDetail with a system text; for 98 and 99 it
// then shows the detail already stored.
bool HidesSystemText(Int64 code) {
  switch (code) {
    case 2:
    case 98:
    case 99:
    case 100:
    case 101:
    case 103:
    case 107:
    case 108:
    case 109:
    case 217:
    case 218:
      return true;
    default:
      return code >= 256;
  }
}
// 11 and 12 appear here and in ListsRightPath, so a failure of either lists both paths.
bool ListsLeftPath(BYTE action) {
  return action == 1 || action == 9 || action == 11 || action == 12;
}
bool ListsRightPath(BYTE action) {
  return action == 2 || action == 10 || action == 11 || action == 12;
}
bool IsFolder(const TFileListEntry& entry) {
  return entry.LeftIsFolder || entry.RightIsFolder;
}
AnsiString SystemText(Int64 code) {
  return base::SystemErrorTextForCodeA("", "", false, code);
}
WideString Wide(std::string_view text) {
  return pw::AnsiToWide(text);
}

// Indexed by question kind, so the order must follow the qk constants. The words are set into the
// question and into the button texts.
const char* const kKindTexts[kQuestionKinds] = {"read-only", "larger", "newer", "to be deleted",
                                                "a read-only folder to be deleted."};

}  // namespace

WideString tSyncProfileRun::EntryPath(const TFileListEntry& entry) const {
  return entry.GetFolder() + u"\\" + entry.GetName(false);
}

WideString tSyncProfileRun::SidePath(const TFileListEntry& entry, bool left) const {
  const WideString base = left ? entry.GetLeftBase() : entry.GetRightBase();
  return base::DisplayPathOfW(
      base::NormalizePath(base::DisplayPathOf(base, false) + u"\\" + EntryPath(entry)));
}

// May be called again for the same entry: the failed action is counted just the first time. A
// refused action is marked but not counted, as GeneralFailure books it under ConfirmationsMissing.
void tSyncProfileRun::MarkUnsuccessful(TFileListEntry& entry, Int64 code) {
  // This has to be tested before Action is overwritten below, since Action itself shows whether
  // the entry was counted.
  if (entry.Action != cmUnsuccessful && code != kActionRefused) {
    tSyncResults* results = ResultsOf(*this);
    tSyncResults::EnterChanging(results);
    if (results) ++results->FailedActions;
    tSyncResults::LeaveChanging(results);
  }
  entry.Action = entry.ResultAction = cmUnsuccessful;
  // Keeps the low byte of the code and bit 28 and leaves the other flags alone. Code 1234 (0x4D2)
  // is thus stored as 0xD2, so the full code cannot be read back from here.
  entry.NameFlags = (entry.NameFlags & ~DWORD(0x100000FF)) | (DWORD(code) & 0x100000FF);
}

// Returns false for code 217 alone, with the entry left untouched; any other code is fully booked
// here. The copier may be null, in which case the entry's planned action is used.
bool tSyncProfileRun::ProcessActionResult(TFileListEntry& entry, TCopyOutcome* copier, Int64 code) {
  // The low 32 bits choose the case, while the helpers receive the full code and may look at the
  // upper part.
  const auto low = std::uint32_t(code);
  const WideString path = EntryPath(entry);
  switch (low) {
    case 0:
      SetCheckpoint("CopMai8a");
      BookSuccess(entry, copier);
      break;
    case 2:
      SetCheckpoint("CopMai8c");
      Host.BeforeQuestion();
      LogMessage(path + u" (File or drive/device/network no longer exists)", false, 2, true);
      MarkUnsuccessful(entry, code);
      break;
    case 19:
      SetCheckpoint("CopMai8d");
      Host.BeforeQuestion();
      LogMessage(path + u" (write-protected)", true, 19, true);
      MarkUnsuccessful(entry, code);
      break;
    case 98:
    case 99: {
      SetCheckpoint("CopMai8e");
      Host.BeforeQuestion();
      LogMessage(path + u" (" + Wide(LastErrorDetail) + u")", true, 0, true);
      MarkUnsuccessful(entry, code);
      // No larger file is tried once the web space is full.
      if (LastErrorDetail.find(base::txtWebSpaceIsFull()) != AnsiString::npos && !IsFolder(entry)) {
        // The size is that of the source side; without a copier the left side is assumed.
        const Int64 size = copier && !copier->LeftToRight ? entry.RightSize : entry.LeftSize;
        // If a file of 5000 bytes did not fit, the remaining space becomes 4999. A negative value
        // is left as it is.
        if (copier && copier->RemainingWebSpace >= 0) copier->RemainingWebSpace = size - 1;
        WebSpaceFull = true;
      }
      break;
    }
    case 101:
      SetCheckpoint("CopMai8f");
      // Once DiskSpaceCanceled is set, further items go to the run log without another message.
      if (!DiskSpaceCanceled) {
        Host.BeforeQuestion();
        LogMessage(path + u" (dest. R/O, missing or full)", true, 0, true);
        if (base::RunLogOpen()) base::RunLogLineW(u"dest. R/O, missing or full: " + path);
      } else if (base::RunLogOpen()) {
        base::RunLogLineW(u"ERROR: " + path);
      }
      if (base::RunLogOpen()) base::ThreadRunLog().File.Write("  -  " + SystemText(0));
      MarkUnsuccessful(entry, code);
      break;
    case 217:
      return false;
    default: {
      // Stands in for a missing copier, so that the choice below and BookFailedPaths can work with
      // the planned action.
      TCopyOutcome planned;
      planned.CopyAction = entry.Action;
      const TCopyOutcome& used = copier ? *copier : planned;
      // The two ways differ in what they do to the entry: BookFailedPaths lists the paths and
      // leaves the planned action in place, while GeneralFailure marks the entry unsuccessful. A
      // failure at the destination takes the second way even with an access code.
      if (!used.DestFailed && IsAccessProblem(low)) {
        BookFailedPaths(entry, used, code);
      } else {
        GeneralFailure(entry, copier, code);
      }
    }
  }
  SetCheckpoint("CopMai8z");
  return true;
}

// Folders get their result action but count neither in the weight nor in the totals.
void tSyncProfileRun::BookSuccess(TFileListEntry& entry, const TCopyOutcome* copier) {
  if (IsFolder(entry)) {
    entry.ResultAction = entry.Action;
    return;
  }
  const BYTE action = copier ? copier->CopyAction : entry.Action;
  // When the copier carried out something other than the planned action, the item counts half, and
  // two such bookings make one whole item.
  ProcessedWeight += action == entry.Action ? 1.0 : 0.5;
  tSyncResults* results = ResultsOf(*this);
  const bool left = entry.LeftPresent;
  tSyncResults::EnterChanging(results);
  if (results && entry.MovePaired && action == cmMove) {
    (left ? results->BytesMovedLeft : results->BytesMovedRight) +=
        left ? entry.LeftSize : entry.RightSize;
    ++(left ? results->MovedOnLeft : results->MovedOnRight);
  } else if (results && entry.MovePaired && action == cmRename) {
    ++(left ? results->RenamedOnLeft : results->RenamedOnRight);
  }
  tSyncResults::LeaveChanging(results);
  // An action carried out as planned is cleared, so it is no longer pending; after a different
  // action the plan stays in the entry.
  if (action == entry.Action) entry.Action = cmUndetermined;
  entry.ResultAction = action;
  const bool copyAction = action == 1 || action == 2 || (action >= 9 && action <= 12);
  if (copier && copyAction && results) {
    tSyncResults::EnterChanging(results);
    // Actions 11 and 12 pass in both directions, so the copier's direction decides which side's
    // counters grow.
    if (copier->LeftToRight && (action == 1 || action == 9 || action == 11 || action == 12)) {
      ++results->CopiedToRight;
      results->AddBytesCopied(true, entry.LeftSize);
      results->PackageBytesToRight += copier->PackageSize;
      // In this mode a copied file's size is also booked as deleted on the side it came from.
      if (action == cmLeftToRight && MoveFilesMode) results->BytesDeletedLeft += entry.LeftSize;
    } else if (!copier->LeftToRight && (action == 2 || action >= 10)) {
      ++results->CopiedToLeft;
      results->AddBytesCopied(false, entry.RightSize);
      results->PackageBytesToLeft += copier->PackageSize;
      if (action == cmRightToLeft && MoveFilesMode) results->BytesDeletedRight += entry.RightSize;
    }
    tSyncResults::LeaveChanging(results);
  }
  // Replaces the result action set above for these four values. 11 is recorded as right to left
  // and 12 as left to right, whichever way this copy ran.
  if (action == 9 || action == 10) entry.ResultAction = cmNot;
  if (action == 11) entry.ResultAction = cmRightToLeft;
  if (action == 12) entry.ResultAction = cmLeftToRight;
}

// Lists the failed paths and counts the failure without touching the entry's action.
void tSyncProfileRun::BookFailedPaths(TFileListEntry& entry, const TCopyOutcome& copier,
                                      Int64 code) {
  SetCheckpoint("CopMai8g");
  const auto low = std::uint32_t(code);
  tSyncResults* results = ResultsOf(*this);
  if (!SilentShadowPass) Host.BeforeQuestion();
  // The first failure of a pass empties the lists left by the pass before. The counter must
  // therefore be raised at the end and not before this test.
  if (results && results->PassErrors == 0) {
    ui::ProcessMessagesIfMainThread();
    if (FailedPaths) FailedPaths->clear();
    if (ErrorList) ErrorList->clear();
    SetCheckpoint("CopMa8g1");
    if (!SilentShadowPass) ShowMessageList();
  }
  // The shift looks at the upper half that `low` has lost: 0x100000020 has 32 in its low part but
  // is not taken as a locked file.
  if (IsLockingProblem(low) && (code >> 16) == 0) {
    SetCheckpoint("CopMa8g2");
    LockedFilesSeen = true;
    if (!SilentShadowPass) ShowLockedFilesOption(true);
  }
  const BYTE action = copier.CopyAction;
  // Counts copy actions whose error lies on side 1 and whose code says that the file could not be
  // opened or was locked.
  if (results && IsSourceReadProblem(low) && copier.ErrorSide == 1 &&
      (action == 1 || action == 2 || (action >= 9 && action <= 12))) {
    tSyncResults::EnterChanging(results);
    ++results->SourceReadFailures;
    tSyncResults::LeaveChanging(results);
  }
  if (!ErrorList) ErrorList = std::make_unique<TWideList>();
  const WideString codeText =
      u" (" + Wide(std::to_string(code)) + u":" + Wide(SystemText(code)) + u")";
  // Puts the same path in both lists, plain in FailedPaths and with code and system text in
  // ErrorList.
  const auto list = [&](bool left) {
    const WideString path = SidePath(entry, left);
    AddFailedPath(path);
    ErrorList->push_back(path + codeText);
  };
  if (ListsLeftPath(action)) list(true);
  if (ListsRightPath(action)) list(false);
  SetCheckpoint("CopMai8x");
  // A move or rename works on one side, so the side where the file is present is listed.
  if ((action == cmMove || action == cmRename) && entry.MovePaired) list(entry.LeftPresent);
  // The left path is listed only when nothing is on the right; with both sides present it is the
  // right one.
  if (action == cmDelete) list(entry.LeftPresent && !entry.RightPresent);
  // Actions that copy to neither side, such as deletions, are also counted apart from the copies.
  if (!scan::CopiesToRight(action) && !scan::CopiesToLeft(action)) ++PassAccessFailedActions;
  ui::ProcessMessagesIfMainThread();
  if (results) {
    tSyncResults::EnterChanging(results);
    ++results->PassErrors;
    tSyncResults::LeaveChanging(results);
  }
}

// Handles refusals and failures without a case of their own. Every entry that comes here ends as
// unsuccessful.
void tSyncProfileRun::GeneralFailure(TFileListEntry& entry, const TCopyOutcome* copier,
                                     Int64 code) {
  SetCheckpoint("CopMai8h");
  Host.BeforeQuestion();
  // An entry already marked has had its message, so it is not reported twice.
  if (entry.Action != cmUnsuccessful) {
    const WideString path = EntryPath(entry);
    if (std::uint32_t(code) == kActionRefused && (code >> 32) == 0) {
      const BYTE action = copier ? copier->CopyAction : entry.Action;
      // The shared reason fits deletions and anything a user denied. What remains is an overwrite
      // in an unattended run, for which the profile setting is named.
      const WideString why =
          action == cmDelete || !Unattended
              ? DeletionRefusedReason()
              : u"confirmation to overwrite newer files with older ones is missing in profile's "
                u"Safety settings";
      LogMessage(path + u" (" + why + u")", false, 0, true);
      tSyncResults* results = ResultsOf(*this);
      tSyncResults::EnterChanging(results);
      if (results) ++results->ConfirmationsMissing;
      tSyncResults::LeaveChanging(results);
    } else {
      LogMessage(
          path + u" (error " + Wide(std::to_string(code)) + u":" + Wide(SystemText(code)) + u")",
          true, code, true);
    }
  }
  ui::ProcessMessagesIfMainThread();
  MarkUnsuccessful(entry, code);
}

WideString tSyncProfileRun::DeletionRefusedReason() const {
  return Unattended ? u"confirmation to delete files is missing in profile's Safety settings: "
                      u"AllowDeletions=no"
                    : u"confirmation denied by user";
}

// Separate from ProcessActionResult: it works from the copier's LastResult and does nothing when
// that is 0 or when the run has no results.
void tSyncProfileRun::CountItemError(TFileListEntry& entry, const TCopyOutcome& copier) {
  SetCheckpoint("CopMain7");
  if (copier.LastResult == 0) return;
  tSyncResults* results = ResultsOf(*this);
  if (!results) return;
  tSyncResults::EnterChanging(results);
  // The new count is copied while the results are held, so the display and the limit below use
  // this item's number even if another thread counts on.
  const std::int32_t errors = ++results->FilesWithErrors;
  tSyncResults::LeaveChanging(results);
  if (!HidesSystemText(copier.LastResult)) {
    LastErrorDetail = SystemText(copier.LastResult);
    if (!LastErrorDetail.empty())
      ShowLastMessage(Wide(LastErrorDetail) + u" (" + entry.GetName(false) + u")");
  } else if (copier.LastResult == 98 || copier.LastResult == 99) {
    ShowLastMessage(Wide(LastErrorDetail));
  }
  if (!SilentShadowPass) ShowErrorCount("Errors with " + std::to_string(errors) + " File(s)");
  ErrorCountShown = errors;
  // The limit itself is still allowed: with a maximum of 10, the eleventh error cancels.
  // TooManyErrors keeps the notice from being added again by items still under way.
  if (errors > Host.MaxErrors() && !TooManyErrors) {
    CancelRequest = -1;
    AddFailedPath(u"Canceling - too many errors");
    if (!ErrorList) ErrorList = std::make_unique<TWideList>();
    ErrorList->push_back(u"Canceling - too many errors");
    TooManyErrors = true;
  }
}

void tSyncProfileRun::LogResultCode(std::int32_t code) {
  if (!base::RunLogOpen()) return;
  platform::win::TextFile& file = base::ThreadRunLog().File;
  if (code == 0) {
    file.Write("\r\n");
    return;
  }
  // Negative codes are all logged as 32767 and so take the default case.
  if (code < 0) code = 32767;
  AnsiString detail = LastErrorDetail;
  // The detail may span several lines, and the log entry must stay on one.
  std::erase_if(detail, [](char c) { return c == '\r' || c == '\n'; });
  AnsiString text;
  switch (code) {
    case 98:
      text = "** ZIP ERROR: " + detail + " **";
      break;
    case 99:
      text = "** FTP ERROR: " + detail + " **";
      break;
    case 100:
      text = "** ERROR: Read error **";
      break;
    case 101:
      text = "** ERROR: dest. R/O, missing or full **";
      break;
    case 217:
      // 217 reads as a cancelled operation only if a cancel was in fact requested; otherwise the
      // bare number is logged.
      text = Cancelled != 0 || CancelRequest != 0
                 ? "* " + pw::WideToAnsi(base::txtOperationCanceled()) + " *"
                 : AnsiString("* ERROR 217 *");
      break;
    default: {
      text = "* ERROR " + std::to_string(code);
      const AnsiString system = SystemText(code);
      if (!system.empty()) text += ", " + system;
    }
  }
  // Masking runs over the finished text, so it also covers the detail and the system text put into
  // it.
  file.Write("\r\n" + AnsiString(20, ' ') + base::MaskSecretsInText(text));
}

// Does nothing when the run keeps no list of failed paths.
void tSyncProfileRun::AddFailedPath(const WideString& text) {
  if (!FailedPaths) return;
  try {
    // A list holding one empty line counts as empty, so that line is filled instead of being left
    // above the first path.
    if (FailedPaths->size() == 1 && FailedPaths->front().empty()) {
      FailedPaths->front() = text;
    } else {
      FailedPaths->push_back(text);
    }
  } catch (const std::exception&) {
    // A list that cannot grow loses the path; the item is booked as failed all the same.
  }
}

// The message is shown in any case; `keep` also stores it in MessageList, there without the system
// error text.
void tSyncProfileRun::LogMessage(const WideString& text, bool withSystemError, Int64 code,
                                 bool keep) {
  AddMessageLine(text, withSystemError, code);
  if (!keep) return;
  if (!MessageList) MessageList = std::make_unique<TWideList>();
  MessageList->push_back(text);
}

void tSyncProfileRun::AddChangeListLine(const WideString& text) {
  if (!ChangeListing || !ChangeList) return;
  tSyncResults* results = ResultsOf(*this);
  // The results' guard is used for the change list too, so lines added by several threads do not
  // collide.
  tSyncResults::EnterChanging(results);
  ChangeList->push_back(text);
  tSyncResults::LeaveChanging(results);
}

// --- Questions --------------------------------------------------------------------------------

bool tSyncProfileRun::InitQuestionAnswers() {
  // Nobody can be asked in an unattended run, so all kinds are settled and the profile's settings
  // give the answers.
  if (Unattended) {
    QuestionSettled.fill(true);
    QuestionAnswer[qkReadOnly] = AllowOverwriteReadOnly;
    QuestionAnswer[qkLarger] = AllowOverwriteLarger;
    QuestionAnswer[qkNewer] = AllowOverwriteNewer();
    // Deletions also go ahead without AllowDeletions when deleted files are moved instead or the
    // run is a real-time one.
    QuestionAnswer[qkDelete] = AllowDeletions || MoveDeletedFiles || RealTimeRun();
    return QuestionAnswer[qkDelete];
  }
  QuestionSettled.fill(false);
  // The answers start as yes, so a kind the profile does not want asked is settled as allowed.
  QuestionAnswer.fill(true);
  QuestionSettled[qkReadOnly] = !AskOverwriteReadOnly;
  QuestionSettled[qkLarger] = !AskOverwriteLarger;
  QuestionSettled[qkNewer] = !AskOverwriteNewer;
  QuestionSettled[qkDelete] = !AskDeletions;
  // As in the unattended case, true means that deletions can go ahead without a question.
  return QuestionSettled[qkDelete];
}

// Returns kActionAllowed, kActionRefused or kRunCancelled. A settled kind is answered from the
// stored answer without a dialog, so "all" choices made earlier hold for later items of that kind.
std::int32_t tSyncProfileRun::AskUserDecision(int kind, const WideString& sourcePath,
                                              const WideString& destPath, bool destination,
                                              Int64 sourceSize, Int64 destSize,
                                              pw::FILETIME sourceTime, pw::FILETIME destTime) {
  SetCheckpoint(std::string("HTHP") + char('A' + kind));
  if (QuestionSettled[size_t(kind)])
    return QuestionAnswer[size_t(kind)] ? kActionAllowed : kActionRefused;
  // Nobody can answer: the item is refused, never the run cancelled.
  if (!base::IsMainThread() || !ui::ChoiceCanBeShown()) return kActionRefused;
  SetCheckpoint("HTHP1");
  const std::string kindText = kKindTexts[kind];
  const WideString message =
      Wide((destination ? "Destination File is " : "A file is ") + kindText + ".");
  std::vector<AnsiString> choices;
  if (kind == qkDelete) {
    choices = {"Do not delete this file", "Delete this file", "Do not delete any files",
               "Delete all files flagged for deletion"};
  } else {
    choices = {"Do not overwrite this file", "Overwrite this file",
               "Do not overwrite any " + kindText + " files",
               "Overwrite all " + kindText + " files"};
  }
  SetCheckpoint("HTHP2");
  // Stays set while the dialog is open and is cleared below; a return added in between would leave
  // the run marked as waiting for the user.
  SetAskingUser(true);
  SetCheckpoint("HTHP3");
  SetCheckpointW(sourcePath);
  SetCheckpointW(destPath);
  const int choice = ui::FInfoChoice().Choose(
      message, choices, base::DisplayPathOfW(sourcePath), base::DisplayPathOfW(destPath),
      Wide(base::SizeToTextWithBytes(sourceSize)), Wide(base::SizeToTextWithBytes(destSize)),
      base::FileTimeToText(sourceTime, true, false), base::FileTimeToText(destTime, true, false),
      1);
  // Refusal is the starting value, and choice 3 relies on it: it settles the whole kind as refused
  // without setting the answer itself.
  std::int32_t answer = kActionRefused;
  switch (choice) {
    case 1:
      answer = kActionRefused;
      break;
    case 2:
      answer = kActionAllowed;
      break;
    case 3:
      QuestionSettled[size_t(kind)] = true;
      QuestionAnswer[size_t(kind)] = false;
      break;
    case 4:
    case 5:
      QuestionSettled[size_t(kind)] = true;
      QuestionAnswer[size_t(kind)] = true;
      answer = kActionAllowed;
      if (choice == 5) {
        // The order must match the question kinds, since `kind` picks the setting. Choice 5 acts
        // like 4 and also switches the setting off, so a later InitQuestionAnswers will not ask
        // again.
        bool* ask[] = {&AskOverwriteReadOnly, &AskOverwriteLarger, &AskOverwriteNewer,
                       &AskDeletions};
        // The table has four entries; a higher kind has no setting to switch off.
        if (kind < 4) *ask[kind] = false;
      }
      break;
    default:
      // A result outside the choices cancels the whole run, not just this item.
      Cancelled = -1;
      answer = kRunCancelled;
  }
  SetCheckpoint("HTHP4");
  SetAskingUser(false);
  SetCheckpoint("HTHP5");
  SetCheckpoint("HTHPR:" + std::to_string(answer));
  return answer;
}

// The upper part must be zero as well: 0x10020 has 32 in its low half but does not qualify.
// Outside the silent shadow pass the answer is no for any code.
bool tSyncProfileRun::ShadowCopyRetryApplies(Int64 code) const {
  const Int64 low = code & 0xFFFF;
  return SilentShadowPass && (code >> 16) == 0 && (low == 5 || low == 32 || low == 33);
}

}  // namespace engine
