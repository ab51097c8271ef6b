// The main-window logic of the program, headless: what happens when the window is created
// and shown, the program-wide settings of section "Main", and how the stored profiles
// become the scheduler's schedule.
#pragma once

#include <memory>
#include <vector>

#include "platform/forms/MainLoop.h"
#include "platform/win/TextFile.h"
#include "scheduler/ProgramParams.h"
#include "scheduler/SettingsLocation.h"
#include "scheduler/SyncScheduler.h"
#include "ui/SyncMainFormBase.h"

namespace scheduler {

// The settings of section "Main" the program holds, with their defaults.
struct TGlobalSettings {
  bool UseWindowsApi = false;
  bool NeverSplitJobs = false;
  int GlobalSettingsBits = 0;
  bool AllowDeleteNonMatching = false;
  int BalloonNotificationLevel = 3;
  int BufSize = 1024;
  int Logging = 3;
  platform::win::Int64 EmailOptions = 2;
  int KeepMaxLogs = 50;
  int MaxThreadsPerProcess = 20;
  int SeparateProcesses = 3;
  int ShutdownWaitSecs = 300;
  WideString LogFolder;
  WideString DatabasePath;
};

class TFSyncMainCommon;

// The scheduler with the hooks this program fills.
class TVRLDScheduler final : public TdmScheduler {
 public:
  TVRLDScheduler(platform::forms::MainLoop& loop, TFSyncMainCommon& mainForm)
      : TdmScheduler(loop), mainForm_(mainForm) {}

  // The last status sent, for the window's status line and tests.
  TSchedulerStatus LastStatus = tsaStopped;
  AnsiString LastStatusText;

 protected:
  void SendStatus(TSchedulerStatus status, const AnsiString& text) override;
  void ReloadProfileList(bool startMultiCom, TDateTime time) override;
  void LogScheduledProfiles() override;
  void ProfileRunFinished(const AnsiString& name, const TProfileRunOutcome& outcome) override;
  void QuitProgram() override;
  WideString SettingsFileName() const override;

 private:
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

  // "/LOGFTP": the scheduler's protocol log in the temporary folder.
  static bool OpenFtpLog();

  // Asks the main loop to end (the window's quit).
  void Quit();

  TVRLDScheduler& Scheduler() { return *scheduler_; }
  const WideString& SettingsFile() const { return settingsFile_; }

  TProgramParams Params;
  TGlobalSettings Globals;
  // The folder of the run logs: "/LOGPATH=" or "/LOGFILE=", else "LogFolder".
  WideString LogFolder;
  bool Enumerating = false;
  bool ProfilesRewritten = false;
  std::vector<WideString> LogOffProfiles;
  // Set when the profile list is rebuilt after an automatic restart.
  bool ProcessingAutoRestart = false;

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

  platform::forms::MainLoop& loop_;
  TServiceSettingsLocation location_;
  WideString settingsFile_;
  std::unique_ptr<TVRLDScheduler> scheduler_;
  // "/GUITIMING": kept open until the program ends.
  platform::win::TextFile guiTimingLog_;
};

}  // namespace scheduler
