// The scheduler: the schedule array, a pass once a second on the main loop's timer that
// applies pending commands, chooses the due element, runs its profile and stores its next
// run; starting, stopping, catching up and "stop until tomorrow".
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/forms/MainLoop.h"
#include "platform/win/Process.h"
#include "platform/win/Types.h"
#include "profile/SyncProfileBase.h"
#include "scheduler/ProfileRunDriver.h"
#include "scheduler/RealTimeMonitor.h"
#include "scheduler/ScheduleElement.h"
#include "scheduler/SchedulerCodes.h"

namespace scheduler {

using platform::win::AnsiString;
using platform::win::TDateTime;

// Next-run codes that stand for waiting states; they sort after every real time.
inline constexpr TDateTime kWaitingForAvailability = 500000;
inline constexpr TDateTime kMonitoringFolders = 500001;
inline constexpr TDateTime kWaitingForLogOn = 500002;
inline constexpr TDateTime kWaitingForLogOff = 500003;
// One second as a TDateTime span.
inline constexpr TDateTime kOneSecond = 1.0 / 86400.0;
// "No next run" while choosing.
inline constexpr TDateTime kNoRunTime = 2147483647.0;

// The command that shuts the machine down after the profile's run, its message one argument.
std::vector<std::string> ShutdownCommandAfterProfile(const AnsiString& name);

class TPipeMessageRec;
struct TMultiComRec;

// A profile that runs outside the scheduler's process.
struct TRunningProfileRec {
  AnsiString Name;
  platform::win::ProcessHandle Process;  // none for a run that a runner reported itself
  TDateTime StartTime = 0;
  TDateTime LastContact = 0;
  bool CancelRequested = false;
};

// The host path of the program's file, read at the first call, which the program makes as
// it starts; runners and a restart start that file.
const std::string& OwnProgramFile();

// One scheduler per process, on the main thread. The hooks are filled by the program.
class TdmScheduler {
 public:
  explicit TdmScheduler(platform::forms::MainLoop& loop);
  virtual ~TdmScheduler();
  TdmScheduler(const TdmScheduler&) = delete;
  TdmScheduler& operator=(const TdmScheduler&) = delete;

  // Starts the passes; runs due before the reference time move to their first time after it,
  // except a profile's first run, which comes at the reference time.
  void StartScheduler(TDateTime referenceTime);
  void StopScheduler(const AnsiString& text, bool quiet);
  // The event of the pass timer.
  void Timer1Timer();
  // Stops all work until the day after the time, then carries on as scheduled.
  void StopUntilTomorrow(TDateTime time);
  void CatchUpSchedule();
  // Queues a command for the next pass.
  void PostCommand(TSchedulerMsg command) { PendingCommands.insert(command); }
  // A pass runs or is due within a second: state-changing commands wait for the next pass.
  bool Busy() const { return TimerEnabled() || InTimer1Timer; }
  // The foreground program changed the profile that the pipe record names: its element is
  // rescheduled and the list reloaded in the next pass.
  void ProfileChanged();
  // A logged-on user asks for a run of the profile at the time.
  void RunUserProfile(const AnsiString& name, const AnsiString& userName,
                      const AnsiString& userProfile, const AnsiString& appData,
                      const AnsiString& localAppData, TDateTime time);

  // --- Runs outside this process -------------------------------------------------------
  // Starts the profile outside this process (at least 0.5 s after the previous start): in a
  // thread-runner that has room, in a new thread-runner, or in a runner process of its own;
  // false, with the reason as the element's status, when it does not start or already runs.
  bool StartAdditionalThreadW(const AnsiString& name, const profile::tSyncProfileBase* profile,
                              int elementIndex);
  // Whether the profile may run where nobody can answer a question (a thread-runner); with
  // bit 2 of "GlobalSettings" a profile that would ask is refused, with the reason logged.
  // `canRunUnattended`: it is read and none of its sides needs a log-on prompt.
  bool CanRunInService(const profile::tSyncProfileBase* profile, bool& canRunUnattended) const;
  // The runner's arguments: "/RUNX=<name>" (the name exactly as stored) and the switches.
  std::vector<platform::win::WideString> RunnerArguments(const AnsiString& name) const;
  // Whether the run of that name was taken off the running list less than 10 s ago.
  bool JustEnded(const AnsiString& name, TDateTime now) const;
  void AddRunningProfile(const AnsiString& name, int elementIndex, bool checkRecentlyRemoved,
                         TDateTime lastContact, TDateTime startTime);
  void RemoveRunningProfile(size_t listIndex, int elementIndex, bool applyRepeatInterval);
  void RemoveRunningProfileByName(const AnsiString& name);
  // The watchdog: declares runners "FAILED" that have been silent too long.
  void CheckRunningProcesses();
  // A progress or end report of a runner, from the coordination socket.
  void HandleRunnerReport(const TMultiComRec& record);
  // Asks the runners of the profile to stop; the watchdog gives them 60 s after their last
  // report to end.
  void CancelProfile(const AnsiString& name);
  void CancelRunnerProfiles();
  // The orderly end: each runner process is asked to end as its own cancel ends it and is
  // waited for, at most the time given in all.
  void StopRunnerProcesses(std::chrono::milliseconds wait);

  // After each run of a pass: ends this scheduler for a new one when its memory use calls for
  // it ("DebugAutoRestart" = "1" of "Main": always), or, without runner processes and with no
  // e-mail digest waiting, after a day or 50 runs.
  void CheckAutoRestart();

  // --- Real-time profiles (RealTimeScheduling.cpp) --------------------------------------
  // The monitor that watches the profile, made on first need.
  TCheckNetworkThread& GetNetworkMonitor(const profile::tSyncProfileBase& profile);
  TCheckNetworkThread* FindNetworkMonitor(const platform::win::WideString& name) const;
  void FreeNetworkMonitors();
  // A monitor's notification, on the main loop.
  void MonitorNotification(const platform::win::WideString& name, int code);
  // Whether the real-time profile runs now; otherwise its monitor is woken.
  bool RealTimeProfileRunsNow(const profile::tSyncProfileBase& profile);
  // After the pass dealt with the profile: its waiting code when it did not run, and the
  // next full run for its monitor.
  void AfterRealTimePass(const profile::tSyncProfileBase& profile, tSchedProfileRec& element,
                         bool ran);
  std::vector<std::unique_ptr<TCheckNetworkThread>> Monitors;
  // Notifications still queued on the loop when the scheduler goes are dropped.
  std::shared_ptr<int> MonitorsAlive = std::make_shared<int>(0);

  // 0-based index of the first element of that name, or -1.
  int FindScheduleIndex(const AnsiString& name) const;
  // A new profile read from the store under the name; false when it is not stored.
  bool CreateAndReadProfile(const AnsiString& name,
                            std::unique_ptr<profile::tSyncProfileBase>& result);

  TDateTime Now() const { return loop_.GetClock().Now(); }
  bool TimerEnabled() const { return timer_.Enabled(); }

  tSchedProfilesArray Schedule;
  bool SchedulerActive = false;
  bool UseSeparateProcesses = false;
  int MaxSeparateProcesses = 0;
  // Above 1: profiles run in threads of thread-runner processes, this many in each.
  int MaxThreadsPerProcess = 0;
  int GlobalSettingsBits = 0;  // "GlobalSettings" of "Main"
  bool InTimer1Timer = false;
  bool NextProfileChosen = false;
  TDateTime NothingScheduledSince = 0;
  TDateTime NextRunTime = kNoRunTime;
  int NextIndex = 0;  // 1-based; 0 none
  TDateTime StartReference = 0;
  TDateTime StopUntilTomorrowAt = 0;
  bool StopRequested = false;
  TDateTime FirstStartedAt = 0;
  TDateTime CreatedAt = 0;
  int InProcessRuns = 0;
  bool ScheduleChanged = false;
  // This start follows an automatic restart: missed runs are made at the reference time.
  bool AutoRestartStart = false;
  // An automatic restart is under way: no further run starts.
  bool RestartLaunched = false;
  // The profile whose run asked for the computer to be shut down; the pass ends with it.
  AnsiString ShutdownAfterProfile;
  std::vector<TRunningProfileRec> RunningProfiles;
  // When each profile last left the running list: late reports of a run that has just ended
  // do not put it back.
  std::map<AnsiString, TDateTime> RecentlyRemoved;
  TDateTime LastProcessStart = 0;
  TDateTime LastProcessCheck = 0;
  std::set<TSchedulerMsg> PendingCommands;  // applied in the order of TimerPass
  // The pipes' shared record while the pipes exist; null without them.
  TPipeMessageRec* PipeRecord = nullptr;
  // What a user's run request told of the user (the settings path is not kept).
  struct TUserRunTexts {
    AnsiString UserName, UserProfile, AppData, LocalAppData;
  } UserRunTexts;

 protected:
  // --- Hooks of the program ------------------------------------------------------------
  virtual void SendStatus(TSchedulerStatus status, const AnsiString& text) = 0;
  // Rebuilds the schedule from the stored profiles.
  virtual void ReloadProfileList(bool startMultiCom, TDateTime time) = 0;
  virtual void LogScheduledProfiles() {}
  virtual void ShowSchedulerText(const AnsiString&) {}
  virtual void ShowTimerText(const AnsiString&) {}
  // A profile's run in this process has ended.
  virtual void ProfileRunFinished(const AnsiString& /*name*/, const TProfileRunOutcome&) {}
  // Ends the program (the pending command to end the scheduler process).
  virtual void QuitProgram() = 0;
  // "Would you like to stop the scheduler?" after a cancelled run; default: no.
  virtual bool AskStopAfterCancel() { return false; }
  // The settings location for the status texts; empty: the registry.
  virtual platform::win::WideString SettingsFileName() const = 0;
  // The pipe server takes the main pipe before a start; false when it cannot (another
  // scheduler serves it). Without pipes the scheduler starts anyway.
  virtual bool UseMainPipe() { return true; }
  // A stopped timer-mode scheduler hands the main pipe over to the service.
  virtual void UseSecondaryPipe() {}
  virtual void SendScheduleArray() {}
  // Tells the pipe's clients that a run in this process has completed (the pipe record holds
  // its last run and result).
  virtual void SendRunCompleted() {}
  // Applies the settings location that the pipe record carries.
  virtual void SwitchSettingsFile() {}
  // Timer mode (not the service).
  virtual bool TimerMode() const { return true; }
  // Starts the program's own file (OwnProgramFile) with the arguments (a runner process); an
  // invalid handle, with the thread's last error, when it cannot start.
  virtual platform::win::ProcessHandle StartOwnProgram(
      const std::vector<platform::win::WideString>& arguments);
  // Lets time pass while a pass waits (the spacing of process starts); pumps the loop.
  virtual void PassPause(std::chrono::milliseconds time);
  // Tells the processes that follow the runs (a second scheduler) of a runner's state.
  virtual void SendRunnerNotice(const AnsiString& /*name*/, const AnsiString& /*text*/,
                                bool /*needReceipt*/) {}
  // Asks the runners that run the profile to stop (the coordination socket).
  virtual void SendStopProfile(const AnsiString& /*name*/) {}
  // Hands the profile to a thread-runner that has room (maxThreads 0: only asks whether one
  // runs it); false, with `alreadyRunning` set when one runs it already.
  virtual bool EnquireThreadRunner(const AnsiString& /*name*/, int /*maxThreads*/,
                                   bool& alreadyRunning) {
    alreadyRunning = false;
    return false;
  }
  // Nothing waits for the e-mail digest.
  virtual bool DigestIsEmpty() const { return true; }
  // Ends this scheduler so that a new one takes over; false when that cannot be arranged.
  virtual bool RestartProgram() { return false; }
  // Another scheduler of the machine is alive: its liveness stamp is fresh.
  virtual bool OtherSchedulerAlive() { return false; }
  // The scheduler started or stopped in earnest: its liveness stamps begin or end.
  virtual void LivenessStarted() {}
  virtual void LivenessEnded() {}
  // The switches that the runners take over from this process ("/INI=", "/LOGPATH=").
  virtual std::vector<platform::win::WideString> InheritedSwitches() const { return {}; }

 private:
  void TimerPass();
  // Asks the machine to shut down in 5 minutes; the service then ends.
  void ShutDownAfterProfile();
  // Applies pending commands; false when the pass is to end.
  bool ApplyPendingCommands(TDateTime passStart);
  // Chooses the due element; false when nothing is scheduled (the pass ends).
  bool ChooseNextElement(TDateTime passStart);
  // Runs the chosen element when it is due; false when nothing ran.
  bool RunChosenElement(TDateTime& passStart);
  bool MayContinuePass() const;
  void RunProfileNow(profile::tSyncProfileBase& profile, tSchedProfileRec& element, bool& postponed,
                     TProfileRunOutcome& outcome);
  // Computes the element's next run and, for a stored profile, saves its run state.
  void CalculateTheNextTimeAndSaveProfile(profile::tSyncProfileBase& profile,
                                          tSchedProfileRec& element, bool postponed,
                                          const TProfileRunOutcome& outcome, bool stored);
  AnsiString RunningStatusText() const;
  // The running entry is declared halted, or kept; true when it was removed.
  bool CheckRunningProcess(size_t listIndex, TDateTime now);
  int FindRunningProfile(const AnsiString& name) const;
  void SetElementStatus(int elementIndex, const AnsiString& text);
  // A start that did not happen: the entry goes, the reason becomes the element's status.
  void StartFailed(const AnsiString& name, int elementIndex, const AnsiString& reason);
  void RunnerRunFinished(const TMultiComRec& record);
  void ArmTimer();

  platform::forms::MainLoop& loop_;
  platform::forms::TTimer timer_;
  int timerTextCounter_ = 10;
};

}  // namespace scheduler
