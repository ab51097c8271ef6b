// The run driver: one scheduled run of a profile in attempts and parts, with the
// before-command, the preview, the retry pause and the report line.
#include <sstream>
#include <string>

#include "base/BasicUtils.h"
#include "base/ByteEscapes.h"
#include "base/KZCheckpoints.h"
#include "base/KZExceptionReport.h"
#include "base/PackedWideText.h"
#include "base/RemoteUrls.h"
#include "base/RetryPause.h"
#include "base/SettingsStore.h"
#include "base/TextHelpers.h"
#include "base/ThreadRunLog.h"
#include "engine/ProfileRunInfo.h"
#include "engine/SyncProfileRun.h"
#include "platform/win/DateTime.h"
#include "platform/win/FormatSettings.h"
#include "platform/win/Process.h"
#include "platform/win/Text.h"
#include "profile/ProfileStorage.h"
#include "ui/Choice.h"
#include "ui/Decision.h"
#include "ui/ExternalCommand.h"
#include "ui/KZForm.h"
#include "ui/Progress.h"
#include "ui/SyncMainFormBase.h"
#include "ui/UserIO.h"

namespace engine {

namespace pw = platform::win;

namespace {

constexpr int kCommandLimitSeconds = 120;
// WaitForRetry sleeps in steps of this length and counts ten of them as one second, so a new value
// here needs the factor and the modulo tests there changed with it.
constexpr int kRetryTickMs = 100;
// A smaller wait, zero and negative values included, is raised to this floor in WaitForRetry, and
// the raised value is stored back in RetryWaitSeconds.
constexpr int kLeastRetryWaitSeconds = 10;

// Runs the steps that must follow whatever happens, also when the scope ends by an
// exception, and lets no exception of their own escape.
template <class F>
class Finally {
 public:
  explicit Finally(F f) : f_(std::move(f)) {}
  // The destructor may run while another exception is already unwinding the stack, and a second
  // one leaving it would end the process. Errors are therefore traced and dropped here.
  ~Finally() {
    try {
      f_();
    } catch (const std::exception& error) {
      base::TraceCheckpoint(std::string("Finally: ") + error.what());
    }
  }
  // A copy would run the same closing steps a second time.
  Finally(const Finally&) = delete;
  Finally& operator=(const Finally&) = delete;

 private:
  F f_;
};

// The address exists only on the platform exception type; for any other exception a null pointer
// is printed in its place.
AnsiString AddressText(const std::exception& error) {
  std::ostringstream text;
  const auto* own = dynamic_cast<const pw::Exception*>(&error);
  text << (own ? own->Address() : nullptr);
  return text.str();
}

}  // namespace

// Stores LastResult in the "Reports" section under "rep_" plus the encoded profile name, then
// flushes the settings. Callers must set LastResult first, since nothing is passed in.
void tSyncProfileRun::WriteReportLine() {
  RefreshSettingsFile();
  base::WriteSettingTraced("rep_" + base::EncodeIniValueName(ProfileName),
                           pw::WideToUtf8(LastResult), "Reports", true, false, 1, false);
  profile::FlushSettingsIni(false, false);
}

// Returns the result of the last part run, or false when the profile is disabled without force, is
// already claimed, or the user declines. Each pass of the loop is one attempt; it ends when an
// attempt has no errors, is canceled or leaves the time window, or when WaitForRetry refuses
// another.
bool tSyncProfileRun::Run(bool unattended, bool autoStart, bool previewAllowed, bool force) {
  if (ProfileDisabled && !force) return false;
  WideString claimProblem;
  // The claim comes before any run state is touched and before the closing guard exists, so a
  // refused run neither finishes, logs off nor sends mail for a run it does not own.
  RunClaim = TProfileRunClaim::TryTake(ProfileName, claimProblem);
  if (!RunClaim) {
    // The run that holds the profile keeps its report line and log to itself.
    LastResult = u"Not started: " + claimProblem;
    return false;
  }
  RunStarted = true;
  if (Host.LogEnabled() && !LogBuffer) LogBuffer = std::make_unique<std::vector<AnsiString>>();
  RunAttemptCount = 0;
  RetryCount = 0;
  PreviousLastRun = LastRun;
  ui::IncModalLevel();
  bool result = false;
  // This guard covers every way out of the loop: break, return and exception. FinishRun is skipped
  // when CurrentRunInfo shows that it was already done. The claim goes last, so no other run can
  // take the profile while the log, the account and the mail are still being dealt with.
  Finally finish([&] {
    if (!CurrentRunInfo) FinishRun();
    if (OwnsThreadLog) CloseThreadLog();
    LogOffUser();
    SendReportMail(true);
    ui::DecModalLevel();
    RunClaim.reset();
  });
  for (;;) {
    if (!Results) Results = std::make_unique<tSyncResults>();
    ++RunAttemptCount;
    PartStartTime = RunClockNow();
    RetryWaiting = false;
    StopReason.clear();
    if (!ConfirmUnattendedRisk(unattended, autoStart)) return false;
    // What failed an earlier attempt (a server gone, say) may be mended by now.
    RunFailed = false;
    LogOnUser();
    if (RunFailed) {
      // Going on as the process's own account would touch files the profile's may not.
      LastResult = u"Not started: " + pw::AnsiToWide(StopReason);
      RunStopped = true;
      // RunOnePart counts outcome 1 as success; 2 marks a run that failed before its actions. The
      // result stays as it was, which is false on a first attempt.
      RunOutcome = 2;
      WriteReportLine();
      break;
    }
    // A path of blanks counts as no intermediate path, and the detour applies only when files are
    // copied from left to right.
    if (!base::TrimBlanksWide(IntermediateRightPath).empty() && CopyLeftToRight) {
      RunThroughIntermediatePath(unattended, autoStart, previewAllowed, result);
    } else {
      DoRun(unattended, autoStart, previewAllowed, result);
    }
    // WaitForRetry must be tested last, because it closes the attempt, sends mail, sleeps and
    // resets the run before it returns true.
    if (!HadErrors() || PreviewCanceled || CheckCancel(false) || IsOutsideTimeWindow(true)) break;
    if (!WaitForRetry()) break;
  }
  return result;
}

// --- Runs through an intermediate right path ---------------------------------------------------

void tSyncProfileRun::RunThroughIntermediatePath(bool unattended, bool autoStart,
                                                 bool previewAllowed, bool& result) {
  {
    // The inner block limits the first stage: its guard clears the active path and restores the
    // recycle bin setting before the second stage is considered, even if DoRun throws.
    IntermediateActivePath = base::TrimBlanksWide(IntermediateRightPath);
    IntermediateStage = true;
    const bool recycleOldVersions = RemovalSettings.OldVersionsToRecycleBin;
    RemovalSettings.OldVersionsToRecycleBin = false;
    IntermediateFirstStage = true;
    Finally endFirstStage([&] {
      IntermediateFirstStage = false;
      IntermediateActivePath.clear();
      RemovalSettings.OldVersionsToRecycleBin = recycleOldVersions;
    });
    DoRun(unattended, autoStart, previewAllowed, result);
  }
  if (SecondStageDue()) RunSecondStage(unattended, autoStart, previewAllowed, result);
  // Both guards have run by now, so the profile is saved with its own paths and modes and not with
  // those borrowed for a stage.
  if (MaySaveRunState()) SaveToReg();
}

// An incomplete first stage normally holds the second one back. With "INCOMPLETE: 3 copied of 5"
// and CopyFileLimit 0 the answer is no unless SecondStageAfterIncomplete is set; with
// CopyFileLimit 3 a partial copy is expected and the answer is yes. The cast is there because
// CheckCancel is not const.
bool tSyncProfileRun::SecondStageDue() const {
  return RunOutcome == 1 &&
         (SecondStageAfterIncomplete || CopyFileLimit > 0 ||
          LastResult.find(u"INCOMPLETE: ") == WideString::npos) &&
         !const_cast<tSyncProfileRun*>(this)->CheckCancel(false);
}

// The intermediate path becomes the left side and its files move on to the right; the
// database stays keyed by the real left side, whose files it describes.
void tSyncProfileRun::RunSecondStage(bool unattended, bool autoStart, bool previewAllowed,
                                     bool& result) {
  // Everything the second stage overrides is copied first. A setting newly overridden below needs
  // a copy here and a line in the restore guard, or the profile would keep the borrowed value.
  const WideString storedLeft = LeftPath, keyPath = DatabaseKeyPath;
  const int moveMode = MoveFilesMode;
  const bool confirmMoves = ConfirmMoveMode, exactMirror = ExactMirror, sourceWins = SourceWins(),
             moveDeleted = MoveDeletedFiles;
  const bool leftSkips = LeftSkipDemangling, rightSkips = RightSkipDemangling;
  const WideString firstStageResult = LastResult;
  // LeftPathExpanded still stands for the real left side at this point; it has to be read before
  // LeftPath is switched and the base paths are resolved again.
  DatabaseKeyPath = LeftPathExpanded;
  LeftPath = base::TrimBlanksWide(IntermediateRightPath);
  SavedMoveMode = moveMode;
  // With ConfirmMoveMode off, RunOnePart does not ask about moving files, although MoveFilesMode
  // is set to 2 just below. Mirroring is off as well, so it cannot act on a left side that is only
  // a stopover.
  ConfirmMoveMode = ExactMirror = SourceWins() = MoveDeletedFiles = false;
  Reset();
  MoveFilesMode = 2;
  LeftSkipDemangling = RightSkipDemangling = true;
  DatabaseKeyByPart = true;
  {
    Finally restore([&] {
      DatabaseKeyByPart = false;
      LeftSkipDemangling = leftSkips;
      RightSkipDemangling = rightSkips;
      LeftPath = storedLeft;
      DatabaseKeyPath = keyPath;
      MoveFilesMode = moveMode;
      ConfirmMoveMode = confirmMoves;
      ExactMirror = exactMirror;
      SourceWins() = sourceWins;
      MoveDeletedFiles = moveDeleted;
    });
    DoRun(unattended, autoStart, previewAllowed, result);
  }
  // A second stage that found no work would hide what the first one did, so the first result is
  // put back and the report line is written again.
  if (LastResult == u"Nothing to be done") {
    LastResult = firstStageResult;
    RunStopped = true;
    WriteReportLine();
  }
}

// Entries that move, delete or rename keep their right base, as they concern files already in
// place; the remaining entries are pointed at the intermediate path. The path is packed once and
// shared by the whole list, and the traverser is created on first use and then kept.
void tSyncProfileRun::RetargetCopiesToIntermediatePath() {
  if (!IntermediateTraverser)
    IntermediateTraverser = std::make_unique<base::tKZWindowsFolderTraverse>();
  const base::TPackedText intermediate(base::PackWideString(IntermediateActivePath, 0));
  for (const auto& entry : FileList) {
    const BYTE action = entry->Action;
    if (action != base::cmMove && action != base::cmDelete && action != base::cmDeleteFromSource &&
        action != base::cmRename) {
      entry->RightBase = intermediate;
    }
  }
}

// Runs one attempt as a chain of parts. A part that leaves PartText filled asks for another one
// starting there. Failures are turned into LastResult and StopReason and then thrown on, so an
// exception also ends the retry loop in Run.
void tSyncProfileRun::DoRun(bool unattended, bool autoStart, bool previewAllowed, bool& result) {
  SetCheckpoint("DoRun 1");
  if (!CompletePreviousTransfer()) {
    // The package waits for the next run, which tries again.
    RunFailed = true;
    RunStopped = true;
    PartsFinished = true;
    WriteReportLine();
    result = false;
    return;
  }
  if (LastResult.find(u"Error copying, will retry next time:") != WideString::npos)
    LastResult.clear();
  RunPartNumber = 1;
  PartText.clear();
  PartFolderText.clear();  // a new run starts at the top, wherever the last one ended
  ResetForRetry = false;
  Finally afterParts([&] {
    // A run of one part has already been closed by RunOnePart; only a run of several needs this
    // joint ending, with results shown if someone is watching.
    if (RunPartNumber > 1) {
      if (IsWatched()) {
        DoSomeFinishingThings(false);
        SetCheckpoint("DoRun 3");
        ShowResults(ResultsOf(*this));
        SetCheckpoint("DoRun 4");
      }
      PartsFinished = true;
    }
    SetCheckpoint("DoRun X");
  });
  try {
    bool complete = false;
    do {
      // The start of the next part moves to PartFolderText and PartText is emptied, so the loop
      // goes on only if the new part fills it again. If part 1 leaves a text, part 2 starts from
      // it with RunPartNumber 2, and if part 2 leaves none, the loop ends.
      if (!PartText.empty()) {
        PartFolderText = PartText;
        if (!Results) Results = std::make_unique<tSyncResults>();
        Reset();
        SetCheckpoint("NextPart");
        PartText.clear();
        ++RunPartNumber;
        ResetForRetry = false;
      }
      result = RunOnePart(unattended, autoStart, previewAllowed);
      complete = PartsComplete();
      // Between parts the finished one is closed here; after the last part that is left to the
      // guard in Run. PartText is tested again because FinishRun may leave no further part to do.
      if (!complete && !CurrentRunInfo) {
        FinishRun();
        if (PartText.empty()) complete = true;
      }
    } while (!complete);
  } catch (const std::exception& error) {  // any failure of the run becomes its result
    const AnsiString checkpoints = CheckpointsText();
    StopReason = AnsiString(error.what()) + " (" + pw::ExceptionClassName(error) + ")  @" +
                 AddressText(error) + ", " + checkpoints;
    ExceptionReport = base::ExceptionReportText(error, checkpoints);
    // RunStopped means that LastResult already holds a final text, which is kept. Otherwise an
    // error after the actions began is reported by its message alone, and an earlier one as "Not
    // started" with the class, address and checkpoints.
    if (!RunStopped) {
      LastResult = ActionsStarted ? pw::Utf8ToWide(error.what())
                                  : u"Not started: " + pw::AnsiToWide(StopReason);
      RunStopped = true;
    }
    throw;
  }
}

// A waiting next part is given up on a host stop, outside the time window, with rejected settings,
// after a canceled preview, or when the last part never reached its actions.
bool tSyncProfileRun::PartsComplete() {
  return PartText.empty() || Host.HostStopRequested() || IsOutsideTimeWindow(true) ||
         SettingsRejected || !ActionsStarted || PreviewCanceled;
}

// Asks only when a run started by hand would go unattended because of the profile's own setting. A
// negative answer cancels, 0 switches that setting off and runs attended, and a positive one runs
// as set. Unless canceled, it also fixes Unattended and the global user interface switch, which
// later steps read.
bool tSyncProfileRun::ConfirmUnattendedRisk(bool unattended, bool autoStart) {
  const bool risky = (SourceWins() && AllowOverwriteNewer()) ||
                     (ExactMirror && AllowDeletions && !MoveDeletedFiles);
  if (!autoStart && !unattended && UnattendedMode() && risky) {
    const int answer = ui::DecisionBoxW(
        u"This profile is considered dangerous because it uses Exact Mirror mode \r\nwith some of "
        u"the confirmations turned off in unattended mode.\r\n\r\nAre you sure that you want to "
        u"run it unattended?\r\n\r\nThis may overwrite newer files with older ones, as well as "
        u"delete files\r\nso that the mirror closely matches the model.",
        false, true, "", 0, 0, 0);
    if (answer < 0) {
      HostWindow.RunInProgress = false;
      return false;
    }
    if (answer == 0) UnattendedMode() = false;
  }
  Unattended = ResolveUnattended(UnattendedMode() || unattended);
  ui::NoUserInterface = Unattended;
  return true;
}

bool tSyncProfileRun::WaitForRetry() {
  if (IsOutsideTimeWindow(true)) return false;
  // When the only shortfall is files that failed, another attempt is pointless under
  // NoRetryAfterFileErrors. With 10 planned, 8 copied and 2 errors, 8 + 2 equals 10 and the text
  // must be "INCOMPLETE: 8 copied of 10". The comparison is exact, so rewording that result
  // elsewhere would disable this test.
  if (const tSyncResults* results = ResultsOf(*this);
      NoRetryAfterFileErrors && results && results->PassErrors > 0) {
    const std::int32_t copied = results->CopiedToRight + results->CopiedToLeft;
    const std::int32_t planned = results->ExpectedToRight + results->ExpectedToLeft;
    if (copied + results->PassErrors == planned &&
        LastResult == pw::AnsiToWide("INCOMPLETE: " + std::to_string(copied) + " copied of " +
                                     std::to_string(planned)))
      return false;
  }
  // MaxRetries is the most attempts a run makes, list-building retries included.
  if (!RetryWithoutLimit && RunAttemptCount + RetryCount >= MaxRetries) return false;
  if (!RetryOnFailure && !RetryRequested) return false;
  if (NoRetry || SettingsRejected) return false;
  if (RetryWaitSeconds < kLeastRetryWaitSeconds) RetryWaitSeconds = kLeastRetryWaitSeconds;
  // An automatic run with unlimited retries does not block here unless the scheduler runner hosts
  // it; it leaves a request for a later run instead.
  if (RetryWithoutLimit && AutoStart && !HostWindow.SchedulerRunner) {
    RetryLaterRequested = true;
    return false;
  }
  // The failed attempt is closed and mailed before the pause, so its outcome is known during a
  // long wait. Run clears the flag when the next attempt starts.
  RetryWaiting = true;
  FinishRun();
  if (CurrentRunInfo) CurrentRunInfo->WasRetryWait = true;
  SendReportMail(false);
  // A wait of 10 seconds gives 100 ticks. Progress is refreshed every 20 ticks, about two seconds,
  // and the activity every 10; cancellation is tested on each tick, so a stop takes effect
  // quickly.
  const int ticks = RetryWaitSeconds * 10;
  for (int tick = 1; tick <= ticks; ++tick) {
    ui::ProcessMessagesIfMainThread();
    if (tick % 20 == 1) Host.ShowProgress(-2, ProgressStepCount, u"Failed - waiting for retry", -1);
    if (tick % 10 == 1) SetActivity("Waiting For Access");
    if (CheckCancel(false)) {
      Host.ShowProgress(-1, ProgressStepCount, RunEndLine(true), -1);
      break;
    }
    base::RetryPause(kRetryTickMs);
    ui::ProcessMessagesIfMainThread();
  }
  // Tested again because a cancel may arrive during the last pause and the time window may have
  // closed meanwhile. Only then is the state reset for a new attempt.
  if (CheckCancel(false) || IsOutsideTimeWindow(true)) return false;
  Reset();
  ResetForRetry = true;
  return true;
}

// --- One part ------------------------------------------------------------------------------

bool tSyncProfileRun::RunOnePart(bool unattended, bool autoStart, bool previewAllowed) {
  (void)unattended;
  SetCheckpoint("Run____0");
  PreviewCanceled = SettingsRejected = false;
  ReportFlag = true;
  // Null means that this part has not been closed yet; DoRun and Run test it to decide whether
  // FinishRun is still due.
  CurrentRunInfo = nullptr;
  // Move detection adds a third step to the progress display, except in mode 3.
  ProgressStepCount = DetectMoves && MoveDetectionMode != 3 ? 3 : 2;
  Host.ShowProgress(1, ProgressStepCount, u"Building File List", -1);
  Cancelled = 0;
  AutoStart = autoStart;
  ScheduledRun = autoStart;
  HostWindow.RunInProgress = true;
  VerificationDone = false;
  ResolveRunBasePaths();
  ui::ProgressWindowsOff = !IsWatched();
  SetCheckpoint("Run___01");
  OpenPreviewWindow();
  SetCheckpoint("Run___02");
  SetCheckpoint("Run____1");
  if (!Unattended && EncryptionMode > 0 && EncryptionPassword.empty() &&
      !ui::UserDecision("You haven't specified an encryption password. Are you sure you want to "
                        "continue?",
                        /*defaultAnswer=*/false, /*allowCancel=*/false, /*unused=*/false, 0))
    return false;
  SetCheckpoint("Run____2");
  if (UseZipPackages && LeftIsRemote) {
    Warn("FTP as left path and the ZIP Packages option cannot be used together");
    UseZipPackages = false;
  }
  // Set once, so later parts and attempts keep the start time of the first unless it is zeroed
  // elsewhere.
  if (RunStartTime == 0) RunStartTime = RunClockNow();
  if (!Unattended && MoveFilesMode != 0 && ConfirmMoveMode) {
    // The choices count from 1: anything below 2 cancels, 2 moves the files, and 3 also clears
    // ConfirmMoveMode so that the question does not return.
    const int answer = ui::FChoice().Choose(
        u"This profile will MOVE files, DELETING them from the source!",
        {u"Cancel the run", u"Move the files", u"Move the files and do not ask again"}, 1, true);
    if (answer < 2) return false;
    if (answer == 3) ConfirmMoveMode = false;
  }
  SetCheckpoint("Run____3");
  bool result = false;
  if (!IsOutsideTimeWindow(false)) {
    if (Unattended) {
      // The old result is cleared, and in the usual case written out empty, so the report does not
      // show the previous run's outcome while this one is working.
      if (!RealTimeRun()) LastRun = RunStartTime;
      LastResult.clear();
      RunStopped = false;
      if (!HostWindow.SchedulerRunner && !MonitorAvailability) WriteReportLine();
    }
    OpenLogFile();
    ChangeList = std::make_unique<TWideList>();
    // Mode 1 turns the list on and mode 0 turns it off; any other value follows the host's
    // default.
    ChangeListing =
        ChangeListingMode == 1 || (ChangeListingMode != 0 && HostWindow.ChangeListDefault);
    // The command runs before the preparation, so that it can still change what the run will find.
    // Its failure ends the part with outcome 2 and nothing is copied.
    if (!RunBeforeCommand()) {
      LastResult = u"Error running \"before\" script";
      RunStopped = true;
      RunOutcome = 2;
      WriteReportLine();
      DoSomeFinishingThings(false);
      return false;
    }
    SetCheckpoint("Run00001");
    bool prepared = false;
    // An error here is kept as text and not thrown on, so the part still ends in the normal way.
    // If the message is "disk gone" and StopReason was empty, it becomes "disk gone, preparation
    // not OK", and below the result reads "Not started: disk gone, preparation not OK".
    try {
      prepared = CheckSettingsAndPrepare(true);
    } catch (const std::exception& error) {  // any failure of the run becomes its result
      StopReason += AnsiString(StopReason.empty() ? "" : " - ") + error.what();
    }
    ui::Finish(ui::ThreadProgress, true);
    if (!prepared) StopReason += ", preparation not OK";
    SetCheckpoint("Run____4");
    if (prepared && !CheckCancel(false)) {
      SetCheckpoint("Run00002");
      bool showAgain = false;
      // An unattended run never waits for a preview. The showAgain value matters only to
      // PreviewLoop and is ignored in this function.
      if (Unattended) {
        ExecuteActions(false, showAgain);
      } else if (previewAllowed && PreviewAllowed()) {
        PreviewLoop();
      } else if (previewAllowed) {
        ShowPreview(true, true);
      } else {
        ExecuteActions(false, showAgain);
      }
      SetCheckpoint("Run0002x");
    }
    // Stopping for want of disk space is a failure, never "Nothing to be done".
    if (DiskSpaceCanceled && RunOutcome == 1 && LastResult == u"Nothing to be done") {
      RunOutcome = 2;
      LastResult = u"Not started: User-aborted due to insufficient disk space";
      RunStopped = true;
    }
    ui::ProcessMessagesIfMainThread();
    SetCheckpoint("Run00100");
    result = RunOutcome == 1;
    SetCheckpoint("Run____5");
    StampMachine(false);
    // With errors the old value stays, so LastGoodRun keeps pointing at the last run that had
    // none.
    if (!HadErrors()) LastGoodRun = LastRun;
    // The time window is named only when no other reason was recorded, so it cannot hide a more
    // exact one.
    if (!RunStopped && StopReason.empty() && IsOutsideTimeWindow(false))
      StopReason = "Time Window Ended";
    if (!RunStopped && !PreviewCanceled && !StopReason.empty()) {
      LastResult = u"Not started: " + pw::AnsiToWide(StopReason);
      RunStopped = true;
    }
    // Must follow the settling of LastResult above, because it writes the report line.
    StoreRunState();
    ClosePreviewAndPruneLogs();
  }
  SetCheckpoint("Run____6");
  HostWindow.RunInProgress = false;
  DoSomeFinishingThings(false);
  SetCheckpoint("Run END");
  return result;
}

// Repeats the preview until no one asks for it again. Answer 0 means no choice yet, 1 carries out
// the actions, 2 cancels, and 4 rebuilds the folder tree and shows the preview anew.
// ExecuteActions can also ask for another round through showAgain.
void tSyncProfileRun::PreviewLoop() {
  SetCheckpoint("Run0002e");
  bool showAgain = true;
  while (showAgain) {
    showAgain = false;
    StopReason = "Preview Shown";
    ShowPreview(true, false);
    SetCheckpoint("Run0002f");
    ui::Finish(ui::ThreadProgress, true);
    std::int32_t answer = 0;
    // The wait handles window messages itself, as the user's choice could not arrive otherwise
    // when this runs on the main thread. A cancel leaves the loop with answer 0, and then nothing
    // is executed.
    while ((answer = GetPreviewResult()) == 0 && !CheckCancel(false)) {
      ui::ProcessMessagesIfMainThread();
      base::RetryPause(kRetryTickMs);
    }
    if (answer == 4) {
      SetCheckpoint("Run0002g");
      ShowPreview(false, false);
      SetCheckpoint("Run0002h");
      ShowPreviewTree(true, true);
      SetCheckpoint("Run0002i");
      BuildFolderTree();
      SetCheckpoint("Run0002j");
      showAgain = true;
      continue;
    }
    SetCheckpoint("Run0002l");
    if (KeepPreviewOpen()) ShowPreview(false, false);
    SetCheckpoint("Run0002m");
    PreviewCanceled = answer == 2;
    if (PreviewCanceled) StopReason = "Preview Canceled";
    if (answer == 1) ExecuteActions(true, showAgain);
  }
  SetCheckpoint("Run0002n");
  if (!KeepPreviewOpen()) ShowPreview(false, false);
}

void tSyncProfileRun::StoreRunState() {
  const bool interactive = !HostWindow.SchedulerRunner && !HostWindow.CommandLineRun;
  // A preview canceled by hand leaves the stored state and the report line as they were; scheduler
  // and command line runs still record it.
  if (PreviewCanceled && interactive) return;
  if (!MaySaveRunState() || ProfileName.empty()) return;
  // The state is not saved in one case only: an automatic run in a windowed host whose own
  // scheduler is running and which is not the scheduler runner. The report line is written even
  // then.
  if (!HostWindow.HasWindows || HostWindow.SchedulerRunner || !HostWindow.HasScheduler ||
      !HostWindow.SchedulerRunning || !AutoStart)
    SaveRunState(!Unattended, /*restoreRunState=*/true, /*keepNextRuns=*/false, /*reRead=*/true,
                 /*write=*/true);
  WriteReportLine();
}

// The before-command starts without a shell; "$LEFT" and "$RIGHT" become the display
// forms of the base paths inside the argument that names them, so a path with blanks or
// quotes stays one argument and can never become a second command.
bool tSyncProfileRun::RunBeforeCommand() {
  // A blank command counts as success, so profiles without one simply go on.
  const WideString command = base::TrimBlanksWide(ExecuteBefore);
  if (command.empty()) return true;
  const WideString left = base::DisplayPathOf(LeftPathExpanded, false);
  const WideString right = base::DisplayPathOf(RightPathExpanded, false);
  // The macros are filled in word by word. If the left path is shown as C:\My Docs, the word
  // $LEFT\list.txt becomes the single argument C:\My Docs\list.txt.
  return RunCommand(command, [&](const WideString& word) {
    return base::ReplaceTextCopy(base::ReplaceTextCopy(word, u"$LEFT", left), u"$RIGHT", right);
  });
}

bool tSyncProfileRun::RunCommand(const WideString& command,
                                 const std::function<WideString(const WideString&)>& fillMacros) {
  FlushThreadLog();  // the command may read the log
  ui::TExternalCommandOptions options;
  options.Silent = Unattended;
  options.TimeLimitSeconds = kCommandLimitSeconds;
  options.ShowProgress = true;
  options.RunLog = [this](std::string_view line) { LogLine(line); };
  options.FillMacros = fillMacros;
  return ui::RunExternalCommand(command, options);
}

// Unattended runs drop the warning, since no one is there to close it; callers have to correct the
// setting themselves, as RunOnePart does for ZIP packages.
void tSyncProfileRun::Warn(const AnsiString& text) {
  if (!Unattended) ui::ESCWarning(text, false);
}

bool tSyncProfileRun::BuildLists(const TBuildListRequest& request) {
  return BuildFileList(request.Recursive, request.MasksActive, request.ForRun, request.Unattended,
                       request.Attempt, request.RetryAllowed);
}

// Files are matched before folders, and the carriers are chosen last, when all moves are known.
// The folder pass needs both sides able to rename folders and is skipped after a cancel; the
// carriers are chosen in any case.
void tSyncProfileRun::FindMovedFilesAndFolders() {
  FindMovedFiles();
  // Both ways, the files of a moved folder move one by one, each on the side its change
  // tracking names; the folder pass would choose the side by the order of the list.
  const bool foldersMove = LeftTraverser && RightTraverser && LeftTraverser->CanRenameFolders() &&
                           RightTraverser->CanRenameFolders() && !MovesTracked();
  if (foldersMove && !CheckCancel(false)) FindMovedFolders();
  ChooseMoveCarriers();
}

void tSyncProfileRun::RunPostPass(TPostPass pass) {
  // Runs just the one pass asked for, so the order of the passes is up to the caller. There is no
  // default branch, which lets a compiler warn when a new pass has no case here.
  switch (pass) {
    case TPostPass::ExactMirrorDeletions:
      SetExactMirrorDeletions();
      break;
    case TPostPass::DetectRenamedFiles:
      DetectRenamedFiles();
      break;
    case TPostPass::DropSingleSided:
      DropSingleSidedActions();
      break;
    case TPostPass::DropDoubleSided:
      DropDoubleSidedActions();
      break;
    case TPostPass::MaskDirectionRules:
      ApplyMaskDirectionRules();
      break;
    case TPostPass::LockingFiles:
      HandleLockingFiles();
      break;
    case TPostPass::FlatRightSide:
      ProcessFlatRightSide();
      break;
    case TPostPass::DropActionsAgainstDirection:
      DropActionsAgainstDirection();
      break;
  }
}

}  // namespace engine
