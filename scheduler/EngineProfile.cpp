// The profile class the scheduler runs, and the run driver that hands it over.
#include "scheduler/EngineProfile.h"

#include <algorithm>

#include "base/MainThread.h"
#include "base/ProgramSwitches.h"
#include "base/RemoteUrls.h"
#include "base/SyncFileHelpers.h"
#include "base/ThreadRunLog.h"
#include "email/SyncEmail.h"
#include "engine/FileCopyClass.h"
#include "engine/ProfileRunInfo.h"
#include "platform/forms/Presenter.h"
#include "platform/win/Errors.h"
#include "platform/win/Text.h"
#include "scheduler/ConsoleProgress.h"
#include "scheduler/PipeCommunication.h"
#include "scheduler/SyncMainCommon.h"
#include "windows/CopyingResult.h"

namespace scheduler {

namespace win = platform::win;

namespace {

constexpr std::size_t kLongestSentText = 255;
// A longer path leaves no room in a sent text: the file's name stands for it.
constexpr std::size_t kLongestSentPath = 250;

// The text cut to at most `limit` bytes, never inside a character.
AnsiString CutUtf8(AnsiString text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// "Copying", "Moving" or "Deleting" with the path as a person reads it.
WideString StepText(std::u16string_view verb, const WideString& path, const WideString& name) {
  const WideString shown = path.empty() ? name : base::DisplayPathOfW(path);
  const bool fits = win::WideToUtf8(shown).size() <= kLongestSentPath;
  return WideString(verb) + u" " + (fits ? shown : name);
}

WideString PreparationText(int step, int stepCount, const WideString& text, Int64 entryCount) {
  if (!text.empty() && text != u"Building File List") return text;
  if (entryCount > 0)
    return u"Building List ... " + win::Utf8ToWide(std::to_string(entryCount)) + u" Entries";
  return u"Preparation, Step " + win::Utf8ToWide(std::to_string(step)) + u" of " +
         win::Utf8ToWide(std::to_string(stepCount));
}

}  // namespace

tProfile::tProfile(TFSyncMainCommon& mainForm)
    : engine::tSyncProfileRun(static_cast<scan::TSyncHost&>(*this)),
      mainForm_(mainForm),
      logHost_(mainForm) {
  HostWindow.SchedulerRunner = mainForm.Params.StartedByScheduler();
  if (!mainForm.Params.MaskOverride.empty())
    MaskOverride = platform::win::WideToAnsi(mainForm.Params.MaskOverride);
}

tProfile::~tProfile() {
  ui::FreeAppForm(statusWindow_);
}

windows::TFCopyingStatus* tProfile::StatusWindow() const {
  return base::IsMainThread() ? statusWindow_ : nullptr;
}

windows::TFCopyingStatus* tProfile::ProgressWindow() const {
  windows::TFCopyingStatus* window = StatusWindow();
  return window && window->Visible() ? window : nullptr;
}

void tProfile::OpenStatusWindow() {
  filesToProcess_ = FilesToProcess();
  if (!base::IsMainThread() || !HostWindow.HasWindows || base::ThreadRunnerMode) return;
  ui::FreeAppForm(statusWindow_);
  foldersShown_ = false;
  ui::CreateAppForm<windows::TFCopyingStatus>(statusWindow_);
  statusWindow_->Profile = this;
  statusWindow_->Prepare(
      ObeySpeedLimit, SpeedLimit, filesToProcess_,
      std::max<Int64>(CopyToRightBytes, 0) + std::max<Int64>(CopyToLeftBytes, 0));
  if (platform::forms::PresenterAttended()) statusWindow_->Show();
}

void tProfile::CloseStatusWindow() {
  if (!base::IsMainThread()) return;
  if (statusWindow_) statusWindow_->Hide();
  ui::FreeAppForm(statusWindow_);
}

void tProfile::CancelFromWindow() {
  RequestCancel();
  CancelCheckSuspended = false;
}

void tProfile::ShowCopying(const WideString& name, const WideString& source) {
  if (windows::TFCopyingStatus* window = StatusWindow())
    window->ShowStatusText(u"Copying " + name, false, false);
  if (StepTextWanted()) SendStepText(StepText(u"Copying", source, name));
}

void tProfile::ShowStatus(const WideString& text, bool hideCounter, bool hideBytes,
                          bool toForeground, bool toMultiCom) {
  if (windows::TFCopyingStatus* window = StatusWindow())
    window->ShowStatusText(text, hideCounter, hideBytes);
  // A runner's scheduler shows one line of its run: what goes to the foreground goes there.
  if (InRunnerProcess()) {
    if ((toForeground || toMultiCom) && !text.empty()) SetRunnerActivity(text, false);
  } else if (TSchedulerPipes* pipes = PipesOfThisThread(); pipes && toForeground) {
    pipes->Record().SetByte(pipefield::PreparationPercent, 0);
    pipes->SendPipeStatus(tsaProgress, win::WideToUtf8(text), "", kAllClients);
  }
}

void tProfile::ShowByteTotals(engine::tSyncResults* results, Int64 bytesDone) {
  const Int64 total = results ? results->BytesToCopy : 0;
  if (windows::TFCopyingStatus* window = ProgressWindow()) window->ShowTotalBytes(bytesDone);
  if (ConsoleLine) ConsoleLine->ShowBytes(bytesDone, total);
  if (InRunnerProcess()) {
    // A copy in a run thread announces itself nowhere else: its copier tells what it does.
    if (Copier && !Copier->Parallel && Copier->CopierState == engine::csBusy) {
      const WideString activity = Copier->GetActivityText(false);
      const std::lock_guard hold(progressLock_);
      if (!activity.empty()) runnerActivity_ = activity;
    }
    if (total > 0) SetRunnerTotals(RunBytesText(bytesDone, total));
  } else if (TSchedulerPipes* pipes = PipesOfThisThread()) {
    TPipeMessageRec& record = pipes->Record();
    record.SetInt64(pipefield::ProgressDone, bytesDone);
    record.SetInt64(pipefield::ProgressTotal, total);
    record.SetInt32(pipefield::ProgressStep, 0);
    pipes->SendPipeStatus(tsaProgress, "", RunBytesText(bytesDone, total), kAllClients);
  }
}

void tProfile::ShowProgress(int step, int stepCount, const WideString& text, Int64 entryCount) {
  if (InRunnerProcess()) {
    // The run's end line goes to the scheduler as the run's end report.
    if (text.find(u'\x01') == WideString::npos)
      SetRunnerActivity(PreparationText(step, stepCount, text, entryCount), true);
    return;
  }
  TSchedulerPipes* pipes = PipesOfThisThread();
  if (!pipes) return;
  TPipeMessageRec& record = pipes->Record();
  record.SetInt64(pipefield::ProgressDone, entryCount);
  record.SetInt64(pipefield::ProgressTotal, 0);
  record.SetInt32(pipefield::ProgressStep, step);
  record.SetInt32(pipefield::ProgressSteps, stepCount);
  record.SetByte(pipefield::PreparationPercent, 0);
  pipes->SendPipeStatus(tsaProgress, win::WideToUtf8(text), "", kAllClients);
}

bool tProfile::InRunnerProcess() const {
  return mainForm_.Params.PFlag;
}

TSchedulerPipes* tProfile::PipesOfThisThread() const {
  return base::IsMainThread() ? mainForm_.Pipes() : nullptr;
}

bool tProfile::CopyStepTextDue() {
  const auto now = std::chrono::steady_clock::now();
  const std::lock_guard hold(progressLock_);
  if (stepTextSent_ && now - lastStepTextSent_ < ProgressTextInterval()) return false;
  stepTextSent_ = true;
  lastStepTextSent_ = now;
  return true;
}

// A run with neither a scheduler nor pipes to tell builds no text for them.
bool tProfile::StepTextWanted() const {
  return InRunnerProcess() || PipesOfThisThread() != nullptr;
}

void tProfile::SendStepText(const WideString& text) {
  if (InRunnerProcess()) return SetRunnerActivity(text, false);
  TSchedulerPipes* pipes = PipesOfThisThread();
  if (pipes && CopyStepTextDue())
    pipes->SendProgressText(CutUtf8(win::WideToUtf8(text), kLongestSentText));
}

void tProfile::SetRunnerActivity(const WideString& activity, bool always) {
  {
    const std::lock_guard hold(progressLock_);
    runnerActivity_ = activity;
  }
  if (always || CopyStepTextDue()) PublishRunnerLine();
}

void tProfile::SetRunnerTotals(const AnsiString& totals) {
  {
    const std::lock_guard hold(progressLock_);
    runnerTotals_ = totals;
  }
  if (CopyStepTextDue()) PublishRunnerLine();
}

void tProfile::PublishRunnerLine() {
  const std::lock_guard hold(progressLock_);
  AnsiString line = win::WideToUtf8(runnerActivity_);
  if (!runnerTotals_.empty()) {
    line = line.empty()
               ? runnerTotals_
               : CutUtf8(line, kLongestSentText - runnerTotals_.size() - 2) + ", " + runnerTotals_;
  }
  mainForm_.RunnerProgress.Set(win::WideToUtf8(ProfileName), CutUtf8(line, kLongestSentText));
}

void tProfile::ShowFileBytes(Int64 bytesDone, Int64 fileSize) {
  if (windows::TFCopyingStatus* window = ProgressWindow())
    window->ShowFileBytes(bytesDone, fileSize);
}

bool tProfile::EtaShown() const {
  return ProgressWindow() != nullptr || ConsoleLine != nullptr;
}

void tProfile::ShowEta(const AnsiString& text) {
  if (windows::TFCopyingStatus* window = ProgressWindow()) window->ShowTime(win::AnsiToWide(text));
  if (ConsoleLine) ConsoleLine->ShowEta(text);
}

void tProfile::ShowSourceAndDestination(const WideString& source, const WideString& dest) {
  windows::TFCopyingStatus* window = ProgressWindow();
  if (!window || (foldersShown_ && source == shownSource_ && dest == shownDestination_)) return;
  window->ShowFolders(base::DisplayPathOfW(source),
                      dest.empty() ? dest : base::DisplayPathOfW(dest));
  foldersShown_ = true;
  shownSource_ = source;
  shownDestination_ = dest;
}

void tProfile::SetFileCounter(std::int32_t filesDone) {
  if (windows::TFCopyingStatus* window = StatusWindow()) window->SetFileNumberBar(filesDone);
}

void tProfile::ShowFileNumber(std::int32_t number) {
  if (windows::TFCopyingStatus* window = ProgressWindow()) window->ShowFileNumber(number);
  if (ConsoleLine) ConsoleLine->ShowFileNumber(number, filesToProcess_);
}

void tProfile::WriteLogHeader(scan::tSyncProfilePrep&) {
  for (const AnsiString& line : TRunLogHost::LogHeaderLines()) base::RunLogLine(line);
}

AnsiString tProfile::GetLogFolder() {
  return win::WideToUtf8(logHost_.GetLogLocation());
}

scan::TRunOrigin tProfile::RunOrigin() {
  if (HostWindow.SchedulerRunner)
    return AutoStart ? scan::TRunOrigin::RunnerScheduled : scan::TRunOrigin::RunnerManual;
  if (mainForm_.Params.RunnerMode) return scan::TRunOrigin::CommandLine;
  return base::RunningAsService ? scan::TRunOrigin::Service : scan::TRunOrigin::BackgroundScheduler;
}

bool tProfile::ServiceMode() {
  return base::RunningAsService;
}

void tProfile::ShowMoving(const WideString& name) {
  SetActivityW(u"Moving " + name);
  SendStepText(u"Moving " + name);
}

void tProfile::ShowDeleting(bool, const WideString& folder, const WideString& name) {
  SetActivityW(u"Deleting " + name);
  if (StepTextWanted())
    SendStepText(StepText(u"Deleting", folder.empty() ? WideString() : folder + name, name));
}

std::vector<WideString>* tProfile::StartMessageList() {
  if (windows::TFCopyingResult* collector = windows::FCopyingResult()) {
    collector->Memo.Lines.clear();
    collector->SetLastError({});
  }
  messageLines_.clear();
  return &messageLines_;
}

void tProfile::ShowLastMessage(const WideString& text) {
  windows::TFCopyingResult* collector = windows::FCopyingResult();
  if (!collector || text.empty()) return;
  collector->SetLastError(text == u" " ? WideString() : text);
}

void tProfile::AddMessageLine(const WideString& text, bool addSystemError, Int64 code) {
  const win::DWORD saved = win::GetLastError();
  const WideString message = addSystemError
                                 ? win::AnsiToWide(base::SystemMessageText(win::DWORD(code), true))
                                 : WideString();
  if (windows::TFCopyingResult* collector = windows::FCopyingResult())
    collector->AddFailedFile(text, message);
  messageLines_.push_back(text);
  if (addSystemError) messageLines_.push_back(u"  Last message: " + message);
  win::SetLastError(saved);
}

void tProfile::TakeMessageList(std::vector<WideString>*& list) {
  list = nullptr;
}

void tProfile::ClosePreviewAndPruneLogs() {
  ClosePreview();
  logHost_.PruneRunLogs(ProfileName, LogFileName[0]);
}

std::int32_t tProfile::GetCopyBufferSize() {
  return std::clamp(mainForm_.Globals.BufSize, 1, 10240) * 1024;
}

void tProfile::LoadEmailSettings() {
  email::TFSyncEmail* mail = email::FSyncEmail();
  if (!mail) return;
  mail->LoadSettings();
  email::LoadHostMailOptions(HostWindow, mail->Settings().Options);
}

void tProfile::WriteMailSettingsToLog() {
  base::TThreadRunLog& log = base::ThreadRunLog();
  if (!log.Open || !log.File.IsOpen()) return;
  std::vector<std::string> delivery;
  if (email::TFSyncEmail* mail = email::FSyncEmail()) delivery = mail->DeliverySettingsLines(false);
  log.File.Write(logHost_.MailSettingsText({.Scheduled = AutoStart,
                                            .CarriedOut = ActionsStarted,
                                            .HadErrors = HadErrors(),
                                            .ResultText = LastResult},
                                           delivery));
}

void tProfile::SendRunReport(engine::tProfileRunInfo& part, engine::tProfileSummaryInfo& summary) {
  email::TFSyncEmail* mail = email::FSyncEmail();
  if (!mail) return engine::tSyncProfileRun::SendRunReport(part, summary);
  // The run closed its log before it recorded the part; the report writes to it and attaches it.
  if (part.PartLogFile.empty()) part.PartLogFile = LogFileName[0];
  email::TRunReportRequest request;
  request.ScheduledRun = AutoStart;
  request.SchedulerRunner = HostWindow.SchedulerRunner;
  request.MoreRunsQueued = mainForm_.Params.RunQueue.size() > 1;
  mail->SendRunReport(part, summary, this, request);
}

std::unique_ptr<profile::tSyncProfileBase> TEngineRunDriver::CreateProfile() {
  return std::make_unique<tProfile>(mainForm_);
}

TProfileRunOutcome TEngineRunDriver::Run(profile::tSyncProfileBase& profile,
                                         const TProfileRunRequest& request) {
  auto& run = dynamic_cast<tProfile&>(profile);
  // Which runs are reported is known before the run decides on its report.
  run.LoadEmailSettings();
  TProfileRunOutcome outcome;
  {
    std::lock_guard hold(runningLock_);
    running_.push_back(&run);
  }
  const auto leave = [&] {
    std::lock_guard hold(runningLock_);
    std::erase(running_, &run);
  };
  bool carriedOut = false;
  try {
    carriedOut = run.Run(/*unattended=*/!request.Preview, request.Scheduled,
                         /*previewAllowed=*/request.Preview, !request.Scheduled);
  } catch (...) {  // left in order, the failure goes on
    leave();
    throw;
  }
  leave();
  outcome.Started = run.RunStarted;
  outcome.Cancelled = run.CancelRequest != 0 || run.Cancelled != 0;
  outcome.SettingsRejected = run.SettingsRejected;
  outcome.Succeeded = carriedOut && !run.HadErrors() && !outcome.Cancelled;
  outcome.RetryPending = run.RetryLaterRequested;
  outcome.RetryWaitSeconds = run.RetryWaitSeconds;
  outcome.ResultText = run.LastResult;
  outcome.ShutdownAfterwards = run.HostWindow.ShutdownRequest == 2;
  return outcome;
}

void TEngineRunDriver::CancelRun() {
  std::lock_guard hold(runningLock_);
  for (tProfile* run : running_) run->RequestCancel();
}

void TEngineRunDriver::CancelRun(profile::tSyncProfileBase& profile) {
  dynamic_cast<tProfile&>(profile).RequestCancel();
}

}  // namespace scheduler
