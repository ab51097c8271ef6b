// The run level's lifecycle and its finish: the part recorded in the run summary, the
// failure test, the e-mail wish of a part and the run log's closing block.
#include "engine/SyncProfileRun.h"
#include "base/KZCheckpoints.h"
#include "platform/win/DateTime.h"
#include "platform/win/FormatSettings.h"

#include <string>

#include "base/BasicUtils.h"
#include "base/DateTexts.h"
#include "base/LocalisableTexts.h"
#include "base/ThreadRunLog.h"
#include "base/WidePathParts.h"
#include "engine/ProfileRunInfo.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/DateTime.h"
#include "platform/win/Text.h"

namespace engine {

namespace pw = platform::win;

TDateTime RunClockNow() {
  return platform::forms::TheMainLoop().GetClock().Now();
}

// While a part runs, its counters hang on the run itself; RecordPart then moves them into the
// part's run information, where the fallback finds the same object. With neither present the
// answer is null, which HadErrors and WantsEmail test for.
const tSyncResults* tSyncProfileRun::CurrentResults() {
  if (const tSyncResults* results = ResultsOf(*this)) return results;
  return CurrentRunInfo ? CurrentRunInfo->PartResults.get() : nullptr;
}

tSyncProfileRun::tSyncProfileRun(scan::TSyncHost& host) : tSyncProfilePrep(host) {
  SetCheckpoint("SyPRCr1a");
  ConstructRun();
  SetCheckpoint("SyPRCr1b");
}

tSyncProfileRun::tSyncProfileRun(scan::TSyncHost& host, const WideString& name)
    : tSyncProfilePrep(host, name) {
  ConstructRun();
}

void tSyncProfileRun::ConstructRun() {
  // FinishRun makes the summary on demand, so a run that never gets there leaves this null.
  SummaryInfo.reset();
}

// The finishing steps and the report e-mail run once more, so that a run object freed
// after an interrupted run still reports it; nothing of that may escape the destructor.
tSyncProfileRun::~tSyncProfileRun() {
  PartText.clear();
  try {
    DoSomeFinishingThings(true);
    SetCheckpoint("DES1");
    // CloseThreadLog closes whatever log the thread has open, so the flag keeps this object from
    // closing one it does not own.
    if (OwnsThreadLog) CloseThreadLog();
    SetCheckpoint("DES2");
    SendReportMail(true);
  } catch (const std::exception& error) {
    base::TraceCheckpoint(std::string("DES: ") + error.what());
  }
  // Standing after the try block, this frees the pool even when one of the reporting steps throws.
  FreeCopiers();
  SetCheckpoint("DESX");
}

// This level leaves SummaryInfo and CurrentRunInfo alone. ReportVerification depends on that: it
// resets the run and then goes on writing to the summary.
void tSyncProfileRun::Reset() {
  SetCheckpoint("RunRsetA");
  tSyncProfilePrep::Reset();
  ActionsStarted = PartsFinished = DiskSpaceCanceled = TooManyErrors = false;
  FinishingDone = FinishLineSent = IntermediateStage = DeletionsDisabled = QuietResult = false;
  ZipCreateError = ZipCopyError = false;
  ZipPackagesCopied = 0;
  ErrorList.reset();
  MessageList.reset();
  PendingMovedRecords.clear();
  SetCheckpoint("RunRsetX");
}

void tSyncProfileRun::ClearStatistics() {
  tSyncProfilePrep::ClearStatistics();
  // The pointer does not own the part, which stays in SummaryInfo. Once it is null, the next
  // FinishRun adds a new part instead of recording over the last one.
  CurrentRunInfo = nullptr;
}

void tSyncProfileRun::OnCancel() {
  AbortTraversers();
}

// --- Failure test and e-mail decision ----------------------------------------------------

bool tSyncProfileRun::HadErrors() {
  if (RunOutcome == 2 || ZipCreateError || ZipCopyError || TooManyErrors) return true;
  // Deletions the safety settings held back leave the destination unlike its source.
  if (DeletionsDisabled) return true;
  // Items that failed or were refused fail the run as failed copies do.
  if (const tSyncResults* results = CurrentResults();
      results && (results->FailedActions > 0 || results->FilesWithErrors > 0 ||
                  results->ConfirmationsMissing > 0))
    return true;
  // A cancelled run counts as failed even when no item failed.
  if (CheckCancel(false)) return true;
  // The result text is judged last and catches a failure that left its trace only in LastResult.
  return base::IsFailureText(pw::WideToAnsi(LastResult));
}

bool tSyncProfileRun::FailureNeedsNotice() {
  if (PartsFinished || BaseFolderMissing || !HadErrors()) return false;
  if (HostWindow.ServiceRunner || PreviewCanceled) return false;
  // A notice needs something to tell. StopReason counts only while no action has started,
  // LastErrorDetail at any time: with actions started, a stop reason and an empty detail, the
  // answer is false.
  return (!ActionsStarted && !StopReason.empty()) || !LastErrorDetail.empty();
}

// The tests run from strongest to weakest: outright refusals first, then the case of a run that
// did nothing, then the only-on-errors options and their exceptions.
bool tSyncProfileRun::WantsEmail() {
  if (NeverMail || QuietResult) return false;
  LoadEmailSettings();
  const bool missingVolume = LastResult.find(u"Could not find a volume named ") != WideString::npos;
  if (NoMailForMissingVolume && missingVolume) return false;
  const bool nothingDone = LastResult == u"Nothing to be done" || LastResult == u"0 copied";
  // "Nothing to be done" overrides the failure test here, but "0 copied" does not: a run that
  // copied nothing because its copies failed still counts as one with errors. The conditions below
  // can set the flag for either text.
  bool errors = LastResult != u"Nothing to be done" && (HadErrors() || DeletionsDisabled);
  // An automatic start that no timer, monitor or scheduler accounts for is treated like an error,
  // so the only-on-errors options do not hold its mail back.
  if (AutoStart && !TimerOn && !MonitorFolders && !MonitorAvailability &&
      !HostWindow.SchedulerRunner)
    errors = true;
  if (RunMessages && !RunMessages->empty()) errors = true;
  if (!errors && nothingDone)
    return HostWindow.MailWhenNothingDone || MailWhenNothingDone || MailAlways;
  // If neither the host nor the profile limits mail to errors, the decision ends here. Otherwise a
  // run without errors needs replaced files, conflicts or MailAlways to get its mail.
  if ((!HostWindow.MailOnlyOnErrors && !MailOnlyOnErrors) || errors) return true;
  const tSyncResults* part = CurrentResults();
  const bool replaced = part && part->ReplacedOnLeft + part->ReplacedOnRight > 0;
  const bool conflicts = part && part->Conflicts > 0;
  if ((HostWindow.MailWhenReplaced && replaced) || (HostWindow.MailOnConflicts && conflicts))
    return true;
  return MailAlways;
}

// --- Finish step ---------------------------------------------------------------------------

void tSyncProfileRun::FinishRun() {
  if (!RunStarted || VerifyOnly) return;
  // The summary outlives a single part: a later finish rewrites the profile fields below but keeps
  // the parts already recorded.
  if (!SummaryInfo) SummaryInfo = std::make_unique<tProfileSummaryInfo>();
  tProfileSummaryInfo& summary = *SummaryInfo;
  summary.ProfileName = ProfileName;
  summary.ProfileSummary.clear();
  ProfileSummaryText(false, false, summary.ProfileSummary);
  summary.WasUnattended = Unattended;
  summary.WasAutoStart = AutoStart;
  summary.IsScheduled = TimerOn || MonitorFolders || MonitorAvailability;
  summary.WasLogOnJob = Host.SessionJob() == 1;
  summary.WasLogOffJob = Host.SessionJob() == 2;
  summary.HasChangeListing = ChangeListing;
  summary.UsesZipPackages = UseZipPackages;
  summary.UnzipOnDestination = PackageTransferMode;
  summary.NeverMail = NeverMail;
  summary.AddGeneralRecipients = AddGeneralRecipients;
  summary.NoMailForMissingVolume = NoMailForMissingVolume;
  summary.MailOnlyOnErrors = MailOnlyOnErrors;
  summary.MailWhenNothingDone = MailWhenNothingDone;
  summary.NoLogAttachment = NoLogAttachment;
  summary.MailRecipients = ProfileMailRecipients;
  summary.RunStartTime = RunStartTime;
  // A part that already has its record is updated in place, so finishing it twice does not list it
  // twice.
  if (!CurrentRunInfo) CurrentRunInfo = &summary.AddPart();
  // Must come before MergeParts, which reads the part's PartResults without a null test;
  // RecordPart makes sure they exist.
  RecordPart(*CurrentRunInfo);
  MergeParts();
  if (VerifyAfterRun && !VerificationDone && !SettingsRejected && !RealTimeRun() &&
      PartText.empty())
    ReportVerification();
}

void tSyncProfileRun::ReportVerification() {
  Reset();
  SummaryInfo->VerificationLines.clear();
  VerificationReport(true, false, &SummaryInfo->VerificationLines);
  if (BinaryCompareErrors > 0 || BinaryCompareCount > 0) {
    SummaryInfo->AnyErrors = true;
    // With 2 differing files and 1 comparison failure the result reads "ERROR Differing files (not
    // identical): 2 Binary Comparison Failures: 1"; a count of zero leaves its phrase out.
    std::string text = "ERROR";
    if (BinaryCompareErrors > 0)
      text += " Differing files (not identical): " + std::to_string(BinaryCompareErrors);
    if (BinaryCompareCount > 0)
      text += " Binary Comparison Failures: " + std::to_string(BinaryCompareCount);
    LastResult = pw::AnsiToWide(text);
    RunStopped = true;
    WriteReportLine();
    // The part was recorded before the verification ran, so its flags and result text are brought
    // up to date here. FinishRun has added at least one part by now, so back() is valid.
    tProfileRunInfo& last = *SummaryInfo->Parts.back();
    last.MailWanted = last.PartHadErrors = true;
    last.PartResultText = LastResult;
  }
  ReportFlag = true;
  RunStopped = true;
  PartText.clear();
}

void tSyncProfileRun::RecordPart(tProfileRunInfo& part) {
  // Ownership passes to the part and PreviousResults keeps a bare pointer to it. When the same
  // part is recorded again, Results is empty and the counters stored the first time stay.
  if (Results) {
    auto* results = static_cast<tSyncResults*>(Results.release());
    part.PartResults.reset(results);
    PreviousResults = results;
  } else if (!part.PartResults) {
    part.PartResults = std::make_unique<tSyncResults>();
  }
  part.PartResultText = LastResult;
  part.ErrorDetail = pw::AnsiToWide(LastErrorDetail);
  part.PartStopReason = pw::Utf8ToWide(StopReason);
  part.PartDeletionsDisabled = DeletionsDisabled;
  // Both tests read the counters through CurrentResults. These have just left the run, so
  // CurrentRunInfo must already point to this part, as FinishRun arranges.
  part.NeedsNotice = FailureNeedsNotice();
  part.PartHadErrors = HadErrors();
  part.ZipCopyFailedFlag = ZipCopyError;
  part.ZipCreateFailedFlag = ZipCreateError;
  part.WasRetryWait = RetryWaiting;
  part.WasResetForRetry = ResetForRetry;
  part.StoppedForDiskSpace = DiskSpaceCanceled;
  part.PackagesCopied = ZipPackagesCopied;
  // Each list moves only into an empty place; recording the part again would otherwise replace a
  // filled list with the null pointer left by the first move.
  if (!part.InaccessiblePaths) part.InaccessiblePaths = std::move(RunMessages);
  if (!part.PartErrorList) part.PartErrorList = std::move(ErrorList);
  if (!part.PartMessageList) part.PartMessageList = std::move(MessageList);
  if (!part.PartChangeList) part.PartChangeList = std::move(ChangeList);
  if (!part.PartSkippedNames) part.PartSkippedNames = std::move(SkippedNames);
  const base::TThreadRunLog& log = base::ThreadRunLog();
  if (log.Open) part.PartLogFile = log.File.FileName().substr(0, 260);
  part.AttemptNumber = RunAttemptCount;
  part.PartNumber = RunPartNumber;
  part.PartStart = PartStartTime;
  // WriteLogSummary normally sets the end time, and the part then shows the same one as the log.
  // Without a log summary it is still zero and the clock is read here.
  if (RunEndTime == 0) RunEndTime = RunClockNow();
  part.PartEnd = RunEndTime;

  // Upper case lets one search find "failed" in any spelling of the result.
  const AnsiString upper = pw::WideToAnsi(pw::AsciiUpper(LastResult));
  part.ReportWorthy =
      !QuietResult && (ActionsStarted || LastResult == u"can't access left path" ||
                       LastResult == u"can't access right path" ||
                       LastResult == u"access problem" || AccessErrorShown || part.PartHadErrors ||
                       DeletionsDisabled || upper.find("FAILED") != AnsiString::npos);
  // An automatic start needs MailAutomaticRuns and a manual one MailManualRuns, unless deletions
  // were disabled or MailAlways is set. WantsEmail has the last word and is not asked for a part
  // unworthy of a report.
  part.MailWanted =
      part.ReportWorthy &&
      (DeletionsDisabled || MailAlways || (AutoStart && HostWindow.MailAutomaticRuns) ||
       (!AutoStart && HostWindow.MailManualRuns)) &&
      WantsEmail();
  // TDateTime counts days, so the factor 86400 gives seconds. A part of 0.000005 days lasted 0.432
  // seconds and gets no mail; one of 0.00002 days lasted 1.728 seconds and keeps its decision.
  if (LastResult == u"Not started: Time Window Ended" && AutoStart &&
      (part.PartEnd - part.PartStart) * 86400.0 < 1.0)
    part.MailWanted = false;
  // WantsEmail looks for the missing volume in LastResult only; here the error detail and the stop
  // reason are searched as well, under the host's options.
  const AnsiString detail = LastErrorDetail + StopReason;
  if (detail.find("Could not find a volume named ") != AnsiString::npos &&
      (HostWindow.NoMailForMissingVolume ||
       (part.MailWanted && HostWindow.SuppressMissingVolumeMail)))
    part.MailWanted = false;
}

// A run in parts reports the merged counters of all its parts as its result.
void tSyncProfileRun::MergeParts() {
  tProfileSummaryInfo& summary = *SummaryInfo;
  if (summary.Parts.size() <= 1) return;
  // The merged counters would overwrite this message, so it stays as the result.
  if (LastResult.find(u"Error copying, will retry next time:") != WideString::npos) return;
  // A stopped run whose result differs from the text of its own counters carries a special
  // message, which must survive the merge.
  if (RunStopped && CurrentRunInfo->PartResults->SummaryText() != LastResult) return;
  summary.Recalculate();
  const WideString merged = summary.TotalResults->SummaryText();
  if (merged == u"Nothing to be done") return;
  RunStopped = true;
  LastResult = merged;
  CurrentRunInfo->PartResultText = merged;
  // The settings store gets the merged text too, so that it agrees with LastResult and the
  // recorded part.
  WriteReportLine();
}

void tSyncProfileRun::WriteLogSummary(bool carriedOut) {
  base::TThreadRunLog& log = base::ThreadRunLog();
  if (!log.Open || !log.File.IsOpen()) return;
  const auto line = [&](std::string_view text) { log.File.WriteLn(text); };
  line("");
  if (!carriedOut) {
    StopReason = base::TrimBlanks(StopReason);
    if (StopReason.empty()) StopReason = "No further information is available";
    line("The synchronization was prepared but not carried out.\r\n" + StopReason + ".\r\n");
    if (!RunStopped && StopReason.empty() && IsOutsideTimeWindow(false))
      StopReason = "Time Window Ended";
    if (!RunStopped) LastResult = u"Not started: " + pw::Utf8ToWide(StopReason);
  }
  if (CheckCancel(false)) {
    line(DiskSpaceCanceled ? AnsiString("Operation canceled due to lack of disk space")
                           : pw::WideToAnsi(base::txtOperationCanceled()));
  }
  // Taken before the durations are worked out, and reused by RecordPart as the part's end.
  RunEndTime = RunClockNow();
  line("SUMMARY\r\n----------------");
  if (UseZipPackages) {
    const AnsiString zipError = ZipErrorLine(ZipCreateError, ZipCopyError);
    if (!zipError.empty()) line(zipError);
    if (ZipPackagesCopied > 0)
      line("Number of ZIP packages copied to destination: " + std::to_string(ZipPackagesCopied));
  }
  line("Short Results: " + pw::WideToUtf8(base::TranslateText(LastResult)));
  const pw::TFormatSettings& format = pw::FormatSettings();
  line("Operation completed at " +
       pw::WideToAnsi(pw::FormatDateTime(format.LongTimeFormat, RunEndTime)) + " on " +
       pw::WideToAnsi(pw::FormatDateTime(format.ShortDateFormat, RunEndTime)));
  const auto elapsed = [](TDateTime from, TDateTime to) {
    return pw::WideToAnsi(base::ElapsedTimeToText(to - from));
  };
  // A retried run shows two durations. If the run started at 10:00, its second attempt at 10:20
  // and the end is 10:30, the log gives 10 minutes for run number 2 and 30 minutes for all runs.
  if (RunAttemptCount <= 1) {
    line("Total duration: " + elapsed(RunStartTime, RunEndTime));
  } else {
    line("Total duration: " + elapsed(PartStartTime, RunEndTime) + " (Run Number " +
         std::to_string(RunAttemptCount) + ")");
    line("Total duration: " + elapsed(RunStartTime, RunEndTime) + " (All Runs)");
  }
  const tSyncResults* results = CurrentResults();
  line("\r\n" + pw::WideToUtf8(base::TranslateText(tSyncResults::ReportText(results))) + "\r\n");
  log.File.Write(
      "\r\n------------------------------------------------------------------\r\n\r\n\r\n");
  // Has to precede CloseThreadLog, after which the log takes no more lines.
  WriteMailSettingsToLog();
  CloseThreadLog();
}

void tSyncProfileRun::CloseThreadLog() {
  base::TThreadRunLog& log = base::ThreadRunLog();
  try {
    if (log.File.IsOpen()) log.File.Close();
  } catch (const std::exception&) {
    // A log that cannot be closed is left; the summary is written as far as it went.
  }
  // Both marks are cleared even when closing failed, so WriteLogSummary writes nothing more to
  // this log and the destructor does not try to close it again.
  log.Open = false;
  OwnsThreadLog = false;
}

// This base step only leaves a line in the run log and changes nothing in the part or the summary.
void tSyncProfileRun::SendRunReport(tProfileRunInfo& part, tProfileSummaryInfo&) {
  LogLine("Report e-mail wanted for part " + std::to_string(part.PartNumber) +
          "; no e-mail is sent: e-mail notification is not available.");
}

}  // namespace engine
