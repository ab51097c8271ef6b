// The profile class the scheduler runs: the engine's run level with its host operations
// answered without windows (log settings from the program, failed files to the copying
// result collector) but for the preview of a run a person watches, and the run driver that
// hands the scheduler such profiles.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/SyncProfileRun.h"
#include "scan/SyncHost.h"
#include "scheduler/ProfileRunDriver.h"
#include "scheduler/RunLogHost.h"
#include "windows/CopyingStatus.h"
#include "windows/SyncPreviewHost.h"

namespace scheduler {

using platform::win::AnsiString;
using platform::win::Int64;
using platform::win::TDateTime;

class TFSyncMainCommon;
class TSchedulerPipes;

class TConsoleProgress;

class tProfile : public windows::TPreviewHost,
                 public engine::tSyncProfileRun,
                 private windows::TCopyingStatusProfile {
 public:
  explicit tProfile(TFSyncMainCommon& mainForm);
  ~tProfile() override;

  // The console's progress line of a run started on the command line; none elsewhere.
  TConsoleProgress* ConsoleLine = nullptr;

  // --- What the engine asks of its host --------------------------------------------------
  bool AcceptRunMessages() override { return true; }
  void WriteLogHeader(scan::tSyncProfilePrep& profile) override;
  bool EnsureLogFolder() override { return logHost_.EnsureDefaultLogFolder(); }
  bool LogEnabled() override { return logHost_.LoggingEnabled(); }
  AnsiString GetLogFolder() override;
  int LogOptions() override { return logHost_.GetLoggingLevel(); }
  scan::TRunOrigin RunOrigin() override;
  bool HostStopRequested() override { return CancelRequest != 0; }
  std::atomic<std::int32_t>* CancelFlagAddress() override { return &CancelRequest; }
  bool ServiceMode() override;
  // The preparation's steps, sent away as the copy steps' texts are.
  void ShowProgress(int step, int stepCount, const WideString& text, Int64 entryCount) override;

  // --- What the run level asks: the copying status window on the main thread, the console's
  // progress line; no other window shows anything. What the run is doing also goes away: a
  // runner process's to its scheduler's reports, the scheduler's own to its pipe's clients ---
  void ShowCopying(const WideString& name, const WideString&) override;
  void ShowStatus(const WideString& text, bool hideCounter, bool hideBytes, bool, bool) override;
  void ShowMoving(const WideString& name) override;
  void ShowDeleting(bool, const WideString&, const WideString& name) override;
  void SetAskingUser(bool) override {}
  void SetBusy(bool) override {}
  void ShowByteTotals(engine::tSyncResults* results, Int64 bytesDone) override;
  void ShowFileBytes(Int64 bytesDone, Int64 fileSize) override;
  void ShowEta(const AnsiString& text) override;
  bool EtaShown() const override;
  void RequestCancel() override { CancelRequest = -1; }
  void StartFileProgress(bool, bool, Int64, Int64) override {}
  void ShowCurrentEntry(int) override {}
  void ShowSourceAndDestination(const WideString& source, const WideString& dest) override;
  std::vector<WideString>* StartMessageList() override;
  void SetFileCounter(std::int32_t filesDone) override;
  void ShowFileNumber(std::int32_t number) override;
  void ShowErrorCount(const AnsiString&) override {}
  void ShowLastMessage(const WideString& text) override;
  void AddMessageLine(const WideString& text, bool addSystemError, Int64 code) override;
  void ShowMessageList() override {}
  void ShowLockedFilesOption(bool) override {}
  void TakeMessageList(std::vector<WideString>*& list) override;
  bool WaitForAccess(TDateTime&, engine::tSyncResults*) override { return false; }
  void CloseStatusWindow() override;
  void ShowResults(engine::tSyncResults*) override {}
  void OpenStatusWindow() override;
  void ResetPreviewActions() override {}
  // A run with a person watching shows the preview before it acts.
  void OpenPreviewWindow() override { OpenPreview(*this); }
  std::int32_t ShowPreview(bool show, bool) override {
    ShowPreviewWindow(show);
    return PreviewResult();
  }
  void ClosePreviewAndPruneLogs() override;
  void CreateCopierGrid(int, int) override {}
  void SetCopierGridCell(int, int, const WideString&) override {}
  // No copying window whose check box could switch it: the profile's setting holds.
  bool ObeySpeedLimitNow() override { return ObeySpeedLimit; }
  bool IsWatched() override { return false; }
  std::int32_t GetPreviewResult() override { return PreviewResult(); }
  bool AlwaysSaveDatabaseStep() override { return false; }
  bool MaySaveRunState() override { return true; }
  std::int32_t GetCopyBufferSize() override;
  void ShowPreviewTree(bool recompute, bool) override { FillPreview(recompute); }
  void LoadEmailSettings() override;
  void WriteMailSettingsToLog() override;
  void SendRunReport(engine::tProfileRunInfo& part, engine::tProfileSummaryInfo& summary) override;

  // The copying status window of the run in progress, on the main thread; else none.
  windows::TFCopyingStatus* StatusWindow() const;
  // The status window while it is visible: progress nobody sees is not put into words.
  windows::TFCopyingStatus* ProgressWindow() const;

 private:
  void CancelFromWindow() override;
  // The run keeps no database-safe mode, so the window never shows its button.
  void TurnOffDatabaseSafeMode() override {}

  bool InRunnerProcess() const;
  // The pipes this thread may send on: the scheduler's, on its main thread; else none.
  TSchedulerPipes* PipesOfThisThread() const;
  // True, taking the time, when the last copy step's text went away long enough ago.
  bool CopyStepTextDue();
  // Whether anyone takes a copy step's text; the text, sent away when it is due.
  bool StepTextWanted() const;
  void SendStepText(const WideString& text);
  // A runner's line: what the run does now, and the run's bytes once known.
  void SetRunnerActivity(const WideString& activity, bool always);
  void SetRunnerTotals(const AnsiString& totals);
  void PublishRunnerLine();

  windows::TFCopyingStatus* statusWindow_ = nullptr;
  // The folders the status window shows: files copied one after another in one folder
  // show them once.
  bool foldersShown_ = false;
  WideString shownSource_, shownDestination_;
  std::int32_t filesToProcess_ = 0;
  TFSyncMainCommon& mainForm_;
  TRunLogHost logHost_;
  // Lines collected while no window shows them.
  std::vector<WideString> messageLines_;
  // What went away last and when; the copy steps' and the totals' hooks may come from the
  // copiers' threads.
  std::mutex progressLock_;
  std::chrono::steady_clock::time_point lastStepTextSent_{};
  bool stepTextSent_ = false;
  WideString runnerActivity_;
  AnsiString runnerTotals_;
};

// Hands the scheduler tProfile objects and runs them unattended on the calling thread.
class TEngineRunDriver final : public TProfileRunDriver {
 public:
  explicit TEngineRunDriver(TFSyncMainCommon& mainForm) : mainForm_(mainForm) {}
  std::unique_ptr<profile::tSyncProfileBase> CreateProfile() override;
  TProfileRunOutcome Run(profile::tSyncProfileBase& profile,
                         const TProfileRunRequest& request) override;
  void CancelRun() override;
  void CancelRun(profile::tSyncProfileBase& profile) override;

 private:
  TFSyncMainCommon& mainForm_;
  // The runs in progress: one, or those of the run threads.
  std::mutex runningLock_;
  std::vector<tProfile*> running_;
};

}  // namespace scheduler
