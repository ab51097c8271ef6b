// The scheduler: the schedule array, a pass once a second on the main loop's timer that
// applies pending commands, chooses the due element, runs its profile and stores its next
// run; starting, stopping, catching up and "stop until tomorrow".
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "platform/forms/MainLoop.h"
#include "platform/win/Types.h"
#include "profile/SyncProfileBase.h"
#include "scheduler/ProfileRunDriver.h"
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

// One element of the schedule; texts are UTF-8 of at most 255 bytes.
struct tSchedProfileRec {
  TDateTime NextRun = 0;   // 0: not scheduled, never chosen
  TDateTime NextFull = 0;  // the next run as last computed; breaks ties
  AnsiString Name;
  AnsiString LeftPath;
  AnsiString RightPath;
  TDateTime LastRun = 0;
  TDateTime NotBefore = 0;
  TDateTime RepeatInterval = 0;  // days
  TDateTime StatusShownAt = 0;
  TDateTime LastReportAt = 0;
  AnsiString StatusText;
  bool UserRequested = false;
  bool Running = false;
  bool RerunRequested = false;
  std::int32_t MultiComHandle = 0;
};
using tSchedProfilesArray = std::vector<tSchedProfileRec>;

class TPipeMessageRec;

// A profile that runs outside the scheduler's process.
struct TRunningProfileRec {
  platform::win::WideString Name;
  TDateTime StartTime = 0;
  TDateTime LastContact = 0;
  bool CancelRequested = false;
};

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
  std::vector<TRunningProfileRec> RunningProfiles;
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

 private:
  void TimerPass();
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
  void ArmTimer();

  platform::forms::MainLoop& loop_;
  platform::forms::TTimer timer_;
  int timerTextCounter_ = 10;
};

}  // namespace scheduler
