// The main-window logic of the program, headless: what happens when the window is created
// and shown, the program-wide settings of section "Main", and how the stored profiles
// become the scheduler's schedule.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/forms/MainLoop.h"
#include "platform/win/TextFile.h"
#include "scheduler/Liveness.h"
#include "scheduler/ProgramParams.h"
#include "scheduler/RunnerProgress.h"
#include "scheduler/SettingsLocation.h"
#include "scheduler/SyncScheduler.h"
#include "ui/SyncMainFormBase.h"

namespace windows {
class TForm1;
}

namespace scheduler {

// The settings of section "Main" the program holds, with their defaults.
struct TGlobalSettings {
  bool UseWindowsApi = false;
  bool NeverSplitJobs = false;
  int GlobalSettingsBits = 0;
  bool AllowDeleteNonMatching = false;
  int BalloonNotificationLevel = 3;
  int BufSize = 1024;
  int MemSize = 150;  // MiB
  int Logging = 3;
  platform::win::Int64 EmailOptions = 2;
  int KeepMaxLogs = 50;
  int MaxThreadsPerProcess = 20;
  int SeparateProcesses = 3;
  int ShutdownWaitSecs = 300;
  WideString LogFolder;
  WideString DatabasePath;
  // Read only while remote editing is allowed.
  WideString RemoteEditingPassword;
};

// The bit of "GlobalSettings" that allows the foreground program to fetch and send profiles.
inline constexpr int kRemoteEditingBit = 8;

// The list building's memory budget in bytes from "MemSize" (MiB): 50 MiB to 2^31 - 1 bytes,
// and no more than the largest of half the available memory, a quarter of all memory and
// 20 MiB (where the system tells them; -1 when it does not).
platform::win::Int64 MemoryBudgetOf(int megabytes, platform::win::Int64 availableBytes,
                                    platform::win::Int64 totalBytes);

// Whether two passwords are equal, in a time that does not tell how much of them matched.
bool SamePassword(std::string_view a, std::string_view b);

class TSchedulerPipes;
class TdmMultiCom;

class TFSyncMainCommon;

// The scheduler with the hooks this program fills.
class TVRLDScheduler final : public TdmScheduler {
 public:
  TVRLDScheduler(platform::forms::MainLoop& loop, TFSyncMainCommon& mainForm)
      : TdmScheduler(loop), mainForm_(mainForm) {}

  // The status to the timer log and to the pipe's clients: this scheduler's own (`local`), or
  // one that another scheduler sent over the pipe. The same status with the same texts
  // within 10 s is told once, but for those that always count.
  void SendStatus(bool local, TSchedulerStatus code, const AnsiString& message,
                  const AnsiString& profile);
  // Answers an enquiry: the last running status, or "stopped" once the scheduler is past
  // its first seconds.
  void ResendLastStatus();
  // A profile sent by the foreground program: imported when remote editing is allowed and
  // the block is whole and carries the remote-editing password.
  void ReceiveProfileTransfer(const std::string& block);
  // Imports the profiles of an INI file into the settings; the name of the one imported, empty
  // when none was. Set by the window that imports; without it a received profile is not taken.
  std::function<AnsiString(const WideString& iniFile)> ImportProfileFile;

  TSchedulerStatus LastStatusCode = tsaNone;
  TDateTime LastStatusTime = 0;
  AnsiString LastStatusProfile;
  AnsiString LastStatusMessage;
  AnsiString LastRunningMessage;
  TSchedulerStatus LastRunningCode = tsaNone;

 protected:
  void SendStatus(TSchedulerStatus status, const AnsiString& text) override {
    SendStatus(true, status, text, "");
  }
  void ReloadProfileList(bool startMultiCom, TDateTime time) override;
  void LogScheduledProfiles() override;
  void ProfileRunFinished(const AnsiString& name, const TProfileRunOutcome& outcome) override;
  void QuitProgram() override;
  WideString SettingsFileName() const override;
  bool UseMainPipe() override;
  void UseSecondaryPipe() override;
  void SendScheduleArray() override;
  void SendRunCompleted() override;
  void SwitchSettingsFile() override;
  bool TimerMode() const override;
  void SendRunnerNotice(const AnsiString& name, const AnsiString& text, bool needReceipt) override;
  void SendStopProfile(const AnsiString& name) override;
  bool EnquireThreadRunner(const AnsiString& name, int maxThreads, bool& alreadyRunning) override;
  std::vector<WideString> InheritedSwitches() const override;
  bool DigestIsEmpty() const override;
  bool RestartProgram() override;
  // Asked where a person sees it (an open page); nobody there: the scheduler goes on.
  bool AskStopAfterCancel() override;
  bool OtherSchedulerAlive() override;
  void LivenessStarted() override;
  void LivenessEnded() override;

 private:
  bool Repeats(TSchedulerStatus code, const AnsiString& message, const AnsiString& profile) const;
  // The block's payload in a fresh private temporary file, imported.
  void ImportTransferredProfile(std::string_view payload);

  TFSyncMainCommon& mainForm_;
};

// One enumeration of the stored profiles into a new schedule.
class TProfileCallbackParams : public platform::forms::TObject {
 public:
  WideString NameFilter;
  bool Fill = true;
  TDateTime ReferenceTime = 0;
  tSchedProfilesArray Built;
};

class TFSyncMainCommon : public ui::tSyncMainFormBase {
 public:
  explicit TFSyncMainCommon(platform::forms::MainLoop& loop);
  ~TFSyncMainCommon() override;

  // Parses the command line (without the program's path) into Params.
  void CommonFormCreate(const std::vector<WideString>& arguments, const WideString& currentFolder,
                        const TServiceSettingsLocation& location);
  // Opens the settings store and the program logs and reads the global settings; false
  // when the settings cannot be used (CloseAppNow is then set).
  bool CommonFormShow();
  void ReadGlobalSettings();
  // Rebuilds the scheduler's schedule from the stored profiles.
  void UpdateProfileList(const WideString& nameFilter, bool fill, TDateTime referenceTime);
  void Enumerate(const WideString& profileName, const AnsiString& optionValue,
                 TObject* parameter) override;
  // The names of the profiles in the settings, in the list's order.
  std::vector<WideString> StoredProfileNames();

  // The loaded branding's product name becomes the program's name and the window caption;
  // its one-account choice holds for every profile.
  void ApplyBrandingAtCreate(const windows::TForm1& branding);
  // With one account for all profiles, the one stored by an earlier start, once the
  // settings are open.
  void ApplyBrandingAtShow();

  // "/LOGFTP": the scheduler's protocol log in the temporary folder.
  static bool OpenFtpLog();

  // Asks the main loop to end (the window's quit).
  void Quit();

  // Opens the scheduler's pipes in the run folder: the main pipe's server, or, when another
  // scheduler serves it in timer mode, the secondary pipe's server and a client of the main
  // pipe. False when the service cannot have the main pipe.
  bool OpenSchedulerPipes(const std::string& runFolder);
  // The pipes, once opened.
  TSchedulerPipes* Pipes() { return pipes_.get(); }
  // The coordination socket of the runner processes, once this scheduler serves it.
  TdmMultiCom* MultiCom() { return multiCom_.get(); }
  void HandRunnersOver();
  // The scheduler that served the main pipe has gone: one on the secondary pipe tries to take
  // the main pipe over, once a second and four times in all, and otherwise follows the
  // scheduler that has it then.
  void MainPipeLost();
  // Runs on the main loop once this scheduler has taken the main pipe over.
  std::function<void()> OnMainPipeTaken;
  bool ServiceMode() const;
  // Serves the main pipe (not only start-up and shut-down profiles).
  bool ServesMainPipe();
  // Writes the stored profile into the INI file; 1 when it was exported, else 0.
  int ExportProfileToIni(const WideString& iniFile, const AnsiString& profileName);
  // Takes the settings file that the pipe named ("**REGISTRY**" and the open one change nothing).
  void SwitchSettingsFile(const AnsiString& location);
  // A line of the "/GUITIMING" log when it is open.
  void GuiTimingLine(const AnsiString& line);

  TVRLDScheduler& Scheduler() { return *scheduler_; }
  TLivenessStamps& Liveness() { return liveness_; }
  const WideString& SettingsFile() const { return settingsFile_; }

  TProgramParams Params;
  TGlobalSettings Globals;
  // In a runner process ("/P"): what its runs last told, for the reports to the scheduler.
  TRunnerProgress RunnerProgress;
  // The folder of the run logs: "/LOGPATH=" or "/LOGFILE=", else "LogFolder".
  WideString LogFolder;
  bool Enumerating = false;
  bool ProfilesRewritten = false;
  std::vector<WideString> LogOffProfiles;
  // The profiles that run when the user logs on ("/STARTUP").
  std::vector<WideString> LogOnProfiles;
  // Set when the profile list is rebuilt after an automatic restart.
  bool ProcessingAutoRestart = false;
  // The service ends for an automatic restart (exit code 75).
  bool RestartExitRequested = false;

 protected:
  void SetLastStartupProblem(const AnsiString& text) override;
  void LogServiceEvent(const AnsiString& text, int category) override;
  void SendServiceProblemMail(bool, bool, const AnsiString& text) override;

 private:
  // Recomputes a stored profile's next run against the reference time, leaving a first run
  // that has come due; true when the profile was rewritten.
  bool RecomputeNextRun(profile::tSyncProfileBase& profile, TDateTime reference);
  void AddScheduleElement(profile::tSyncProfileBase& profile, const AnsiString& optionValue,
                          TProfileCallbackParams& params, const tSchedProfileRec* old);
  // The scheduler that serves the main pipe serves the coordination socket too.
  void OpenMultiCom(const std::string& runFolder);
  void FollowRunners(const std::string& runFolder);
  void PipeTimerTimer();
  // Serves the main pipe in place of the secondary one, and the runners' socket with it.
  bool TakeMainPipe();

  platform::forms::MainLoop& loop_;
  TServiceSettingsLocation location_;
  WideString settingsFile_;
  // Before the scheduler, whose end may still remove the stamps.
  TLivenessStamps liveness_;
  std::unique_ptr<TVRLDScheduler> scheduler_;
  // "/GUITIMING": kept open until the program ends.
  platform::win::TextFile guiTimingLog_;
  std::unique_ptr<TSchedulerPipes> pipes_;
  std::unique_ptr<TdmMultiCom> multiCom_;
  // A second scheduler's retries to follow the runners.
  std::unique_ptr<platform::forms::TTimer> followTimer_;
  // The attempts to take the main pipe over; its interval counts them.
  std::unique_ptr<platform::forms::TTimer> pipeTimer_;
};

}  // namespace scheduler
