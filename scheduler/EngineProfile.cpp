// The profile class the scheduler runs, and the run driver that hands it over.
#include "scheduler/EngineProfile.h"

#include <algorithm>

#include "base/ProgramSwitches.h"
#include "base/SyncFileHelpers.h"
#include "base/ThreadRunLog.h"
#include "email/SyncEmail.h"
#include "platform/win/Errors.h"
#include "platform/win/Text.h"
#include "scheduler/SyncMainCommon.h"
#include "windows/CopyingResult.h"

namespace scheduler {

namespace win = platform::win;

tProfile::tProfile(TFSyncMainCommon& mainForm)
    : engine::tSyncProfileRun(static_cast<scan::TSyncHost&>(*this)),
      mainForm_(mainForm),
      logHost_(mainForm) {}

void tProfile::WriteLogHeader(scan::tSyncProfilePrep&) {
  for (const AnsiString& line : TRunLogHost::LogHeaderLines()) base::RunLogLine(line);
}

AnsiString tProfile::GetLogFolder() {
  return win::WideToUtf8(logHost_.GetLogLocation());
}

scan::TRunOrigin tProfile::RunOrigin() {
  // No scheduler here starts runner processes: a profile the command line names was asked for
  // by whoever started the program.
  if (mainForm_.Params.RunnerMode) return scan::TRunOrigin::CommandLine;
  return base::RunningAsService ? scan::TRunOrigin::Service : scan::TRunOrigin::BackgroundScheduler;
}

bool tProfile::ServiceMode() {
  return base::RunningAsService;
}

void tProfile::ShowMoving(const WideString& name) {
  SetActivityW(u"Moving " + name);
}

void tProfile::ShowDeleting(bool, const WideString&, const WideString& name) {
  SetActivityW(u"Deleting " + name);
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
    carriedOut = run.Run(true, request.Scheduled, false, !request.Scheduled);
  } catch (...) {
    leave();
    throw;
  }
  leave();
  outcome.Started = run.RunStarted;
  outcome.Cancelled = run.CancelRequest != 0 || run.Cancelled != 0;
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
