// The scheduler's pass, its choice of the due element and the next-run computation.
#include "scheduler/SyncScheduler.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/KZCheckpoints.h"
#include "base/RemoteUrls.h"
#include "base/SettingsStore.h"
#include "base/SystemUtils.h"
#include "base/TextHelpers.h"
#include "platform/service/ServiceHost.h"
#include "platform/win/DateTime.h"
#include "platform/win/Exception.h"
#include "platform/win/Text.h"
#include "profile/GlobalOptions.h"
#include "profile/ProgramLogs.h"
#include "profile/TimeWindow.h"
#include "scan/RealTimeChanges.h"
#include "scheduler/PipeMessages.h"
#include "ui/Progress.h"

namespace scheduler {

namespace win = platform::win;

namespace {

// A main-loop timer event drives one pass at a time: it applies queued commands, picks the element
// with the earliest next run, runs its profile here or hands it to a runner, stores the next run
// and repeats until nothing more is due. The choice is cached in NextProfileChosen, NextIndex and
// NextRunTime, so code that changes an element's NextRun must clear NextProfileChosen or the pass
// keeps waiting for the old choice. StartReference holds back runs after a start in the future or
// a stop until tomorrow. The timer is off during a pass, and whichever way the pass ends decides
// whether it goes on again.
constexpr int kPassInterval = 1000;
constexpr double kPostponeSeconds = 30;
constexpr double kNotBeforeSeconds = 10;
constexpr double kIdleReloadSeconds = 10;
// 100 MiB, that is 100 * 1024 * 1024 bytes.
constexpr platform::win::Int64 kRestartMemoryBytes = 104857600;
constexpr int kRestartAfterRuns = 50;

// The range test relies on the four codes being consecutive, 500000 to 500003. A TDateTime counts
// days, and present dates lie near 46000, so a real next run does not fall into the range.
bool IsWaitingCode(TDateTime time) {
  return time >= kWaitingForAvailability && time <= kWaitingForLogOff;
}

// Call it only for values that pass IsWaitingCode: whatever the three tests don't match is
// reported as log-off.
AnsiString WaitingText(TDateTime code) {
  if (code == kWaitingForAvailability) return "Waiting For Availability";
  if (code == kMonitoringFolders) return "Monitoring Folders";
  if (code == kWaitingForLogOn) return "Waiting For Log-On";
  return "Waiting For Log-Off";
}

AnsiString Utf8(const platform::win::WideString& text) {
  return win::WideToUtf8(text);
}

AnsiString DateText(std::u16string_view picture, TDateTime time) {
  return Utf8(win::FormatDateTime(picture, time));
}

AnsiString TimeText(TDateTime time) {
  return DateText(u"yyyy-mm-dd hh:nn:ss", time);
}

}  // namespace

// The timer stays off until StartScheduler arms it, so building the object starts no pass.
TdmScheduler::TdmScheduler(platform::forms::MainLoop& loop) : loop_(loop), timer_(loop) {
  CreatedAt = Now();
  timer_.SetEnabled(false);
  timer_.SetInterval(kPassInterval);
  timer_.SetOnTimer([this] { Timer1Timer(); });
  // Runs of real-time profiles take their changes from the profile's monitor.
  scan::SetRealTimeMonitorFinder(
      [this](const platform::win::WideString& name) -> scan::TRealTimeChangeList* {
        return FindNetworkMonitor(name);
      });
}

TdmScheduler::~TdmScheduler() {
  // The finder holds this object's pointer, so it is withdrawn before the monitors it could return
  // are freed.
  scan::SetRealTimeMonitorFinder(nullptr);
  FreeNetworkMonitors();
}

int TdmScheduler::FindScheduleIndex(const AnsiString& name) const {
  for (size_t i = 0; i < Schedule.size(); ++i) {
    if (Schedule[i].Name == name) return static_cast<int>(i);
  }
  return -1;
}

// The profile object is made and named even when the read fails. RunChosenElement relies on that,
// as it goes on using the object after a false result.
bool TdmScheduler::CreateAndReadProfile(const AnsiString& name,
                                        std::unique_ptr<profile::tSyncProfileBase>& result) {
  result = ProfileRunDriver().CreateProfile();
  result->ProfileName = win::Utf8ToWide(name);
  if (PipeRecord) PipeRecord->SetText(pipefield::CurrentProfile, name);
  return result->ReadFromReg();
}

AnsiString TdmScheduler::RunningStatusText() const {
  const auto file = SettingsFileName();
  return file.empty() ? AnsiString("Scheduler is running. Using Registry")
                      : "Scheduler is running. Using config file " + base::DisplayPathOfA(file);
}

// Turns the timer on only while SchedulerActive is set, so the re-arming at the end of a pass
// cannot revive a scheduler that was stopped during it. Reading the state back keeps the flag
// equal to what the timer really does.
void TdmScheduler::ArmTimer() {
  timer_.SetInterval(kPassInterval);
  timer_.SetEnabled(SchedulerActive);
  SchedulerActive = timer_.Enabled();
}

// --- Start, stop, catch-up ---------------------------------------------------------------

void TdmScheduler::StartScheduler(TDateTime referenceTime) {
  profile::TimerLog("In StartScheduler");
  NextProfileChosen = false;
  const TDateTime now = Now();
  // Set once and kept over later stops and starts, so CheckAutoRestart measures the age from the
  // first start.
  if (FirstStartedAt == 0) FirstStartedAt = now;
  if (TimerMode() && OtherSchedulerAlive()) {
    profile::TimerLog("Not starting due to CheckIfOtherServiceLive");
    return;
  }
  // The pipe is claimed before the liveness stamps begin, so a start that fails here leaves no
  // sign of a living scheduler.
  if (!UseMainPipe()) {
    profile::TimerLog("Not starting due to not dmSyncPipeServer.Pipe.PipeCreatedOK");
    return;
  }
  LivenessStarted();
  StartReference = referenceTime;
  const auto file = SettingsFileName();
  SendStatus(tsaStarting, file.empty() ? AnsiString("Using Registry")
                                       : "Using config file " + base::DisplayPathOfA(file));
  base::TraceCheckpoint("\r\n" + TimeText(now) + " Starting Scheduler");
  // Only a reference time still ahead needs catching up; otherwise overdue elements keep their
  // times and are run by the first passes.
  if (now < StartReference) CatchUpSchedule();
  if (PipeRecord) {
    PipeRecord->SetDate(pipefield::NextDue, 0);
    PipeRecord->SetInt32(pipefield::NextIndex, 0);
    PipeRecord->SetByte(pipefield::ProgressFlag, 0);
    PipeRecord->SetByte(pipefield::TimerOn, 1);
  }
  for (auto& element : Schedule) {
    // These two waits belong to the earlier start, so the elements get a real time and are looked
    // at afresh: two seconds from now, or the reference time if that is later. The log-on and
    // log-off codes stay as they are.
    if (element.NextRun == kWaitingForAvailability || element.NextRun == kMonitoringFolders) {
      element.NextRun = std::max(now + 2 * kOneSecond, referenceTime);
    }
  }
  SendScheduleArray();
  // Must be set before ArmTimer, which copies this flag to the timer.
  SchedulerActive = true;
  ArmTimer();
  profile::SetSchedulerTimerState(true, true);
  profile::TimerLog(" Scheduler Started");
  LogScheduledProfiles();
}

// Leaves Schedule untouched, so a later start goes on from the same next runs. A quiet stop keeps
// the liveness stamps going.
void TdmScheduler::StopScheduler(const AnsiString& text, bool quiet) {
  if (!quiet) LivenessEnded();
  if (PipeRecord) {
    PipeRecord->SetByte(pipefield::TimerOn, 0);
    PipeRecord->SetInt32(pipefield::NextIndex, 0);
  }
  profile::TimerLog(" Stopping Scheduler");
  NextProfileChosen = false;
  StartReference = 0;
  timer_.SetEnabled(false);
  SchedulerActive = false;
  profile::SetSchedulerTimerState(false, true);
  FreeNetworkMonitors();
  // A quiet stop within the first five seconds of this object's life sends no status; after that
  // it is announced like any other.
  const bool tell = !quiet || Now() - CreatedAt > 5 * kOneSecond;
  if (tell) SendStatus(tsaStopping, text);
  if (tell) SendStatus(tsaStopped, text);
}

// The whole part of a TDateTime is the day, so 46000.75 (18:00) gives the reference 46001, the
// following midnight. The timer is not touched: passes go on each second and find nothing due
// before then, apart from elements given an earlier time later.
void TdmScheduler::StopUntilTomorrow(TDateTime time) {
  StopUntilTomorrowAt = 0;
  NextProfileChosen = false;
  StartReference = std::floor(time) + 1;
  NextRunTime = 0;
  CatchUpSchedule();
}

// Moves overdue elements up to StartReference, which must be set before the call. Unscheduled
// elements, waiting codes and times already at or after the reference are left alone, and so is a
// profile that cannot be read.
void TdmScheduler::CatchUpSchedule() {
  const TDateTime now = Now();
  for (auto& element : Schedule) {
    if (element.NextRun <= 0 || element.NextRun >= StartReference || IsWaitingCode(element.NextRun))
      continue;
    std::unique_ptr<profile::tSyncProfileBase> profile;
    if (!CreateAndReadProfile(element.Name, profile)) continue;
    // After an automatic restart, or for a first run that is due, the missed run is made at the
    // reference time instead of being skipped to the next regular one.
    if (AutoRestartStart || profile->FirstRunDue(StartReference)) {
      element.NextRun = StartReference;
      continue;
    }
    TDateTime time = element.NextRun;
    // A long-overdue time is brought to yesterday at the same time of day, so the search need not
    // step through months. With now = 46000.5 and time = 45900.25 it starts from 45999.25.
    if (std::floor(time) < std::floor(now) - 1)
      time = std::floor(now) - 1 + (time - std::floor(time));
    // Each round moves the time on by one search. The loop ends at the reference, when a search
    // makes no progress, or after 1000 rounds, so a schedule that never advances cannot hang the
    // start.
    for (int round = 0; round < 1000 && time < StartReference; ++round) {
      const TDateTime before = time;
      bool launchMissed = false;
      profile->FindNextProfileTime(time, true, launchMissed, false, false, StartReference);
      if (launchMissed) {
        time = StartReference;
        break;
      }
      if (time == before) break;
    }
    element.NextRun = time;
  }
  NextRunTime = kNoRunTime;
  for (const auto& element : Schedule) {
    if (element.NextRun > 0 && element.NextRun < NextRunTime) NextRunTime = element.NextRun;
  }
}

// Zero times take the element out of the choice until the reload supplies new ones. The name is
// cleared at the end so that one change is handled once.
void TdmScheduler::ProfileChanged() {
  if (!PipeRecord) return;
  const int index = FindScheduleIndex(PipeRecord->Text(pipefield::ChangedProfile));
  if (index >= 0) {
    auto& element = Schedule[static_cast<size_t>(index)];
    element.NextRun = 0;
    element.NextFull = 0;
    element.NotBefore = 0;
    element.RepeatInterval = 0;
    NextProfileChosen = false;
  }
  PendingCommands.insert(msgUpdateProfileList);
  PipeRecord->SetText(pipefield::ChangedProfile, "");
}

// The user's texts are kept even when no element has the name. UserRequested makes RunProfileNow
// run the profile in this process and as an unscheduled run.
void TdmScheduler::RunUserProfile(const AnsiString& name, const AnsiString& userName,
                                  const AnsiString& userProfile, const AnsiString& appData,
                                  const AnsiString& localAppData, TDateTime time) {
  UserRunTexts = {userName, userProfile, appData, localAppData};
  const int index = FindScheduleIndex(name);
  if (index < 0) return;
  auto& element = Schedule[static_cast<size_t>(index)];
  element.NextRun = time;
  element.UserRequested = true;
  ScheduleChanged = true;
  NextProfileChosen = false;
}

// --- The pass ----------------------------------------------------------------------------

void TdmScheduler::Timer1Timer() {
  static bool inTimer = false;  // passes never nest, whatever pumps the loop inside one
  if (inTimer) return;
  inTimer = true;
  // The counter starts at 10, so the first event shows the text and then every eleventh one does.
  if (timerTextCounter_ < 10) {
    ++timerTextCounter_;
  } else {
    ShowTimerText("Timer active and waiting");
    timerTextCounter_ = 0;
  }
  try {
    TimerPass();
    // Both requests wait until the pass is over, because they change the schedule and the timer it
    // works with. The stop comes second and so has the last word: it resets the StartReference
    // just set.
    if (StopUntilTomorrowAt > 0) StopUntilTomorrow(StopUntilTomorrowAt);
    if (StopRequested) {
      StopRequested = false;
      StopScheduler("", false);
    }
  } catch (const std::exception& error) {  // the scheduler outlives any one pass
    const AnsiString text = Utf8(win::ExceptionMessage(error));
    SendStatus(tsaException, text);
    profile::TimerLog(" Exception in the scheduler pass: " + text);
    // TimerPass had switched the timer off and set the busy flag, and the exception skipped its
    // ending. Without these steps no further pass would come.
    InTimer1Timer = false;
    ArmTimer();
    profile::SetSchedulerTimerState(SchedulerActive, true);
  }
  ShowSchedulerText(SchedulerActive ? "EOT, Timer Enabled After" : "EOT, Timer NOT Enabled After");
  inTimer = false;
}

// Handles the queue by priority, not by arrival: ending the program first, then a reload, then a
// stop. Posting a command twice has the effect of one, since the queue is a set. Where it returns
// false it has already cleared the busy flag and leaves the timer off.
bool TdmScheduler::ApplyPendingCommands(TDateTime passStart) {
  while (!PendingCommands.empty()) {
    if (PendingCommands.contains(msgEndTimerProcess)) {
      if (PipeRecord) {
        PipeRecord->SetByte(pipefield::TimerOn, 0);
        PipeRecord->SetByte(pipefield::ProgressFlag, 0);
        PipeRecord->SetByte(pipefield::Command, msgNone);
      }
      InTimer1Timer = false;
      // Ending the program overrides whatever else is queued.
      PendingCommands.clear();
      QuitProgram();
      return false;
    }
    if (PendingCommands.contains(msgUpdateProfileList) ||
        PendingCommands.contains(msgUpdateProfileListAndStartTimer)) {
      SwitchSettingsFile();
      if (!ui::ProgramClosing) {
        // Runs before the reload, so the reload meets the changed element with its old times
        // already cleared.
        if (PipeRecord && !PipeRecord->Text(pipefield::ChangedProfile).empty()) ProfileChanged();
        ReloadProfileList(true, passStart);
        NextProfileChosen = false;
        ScheduleChanged = true;
        SendScheduleArray();
      }
      // Erased only now, because ProfileChanged queues this same command again and would otherwise
      // cause a second reload.
      PendingCommands.erase(msgUpdateProfileList);
      PendingCommands.erase(msgUpdateProfileListAndStartTimer);
      continue;
    }
    for (auto stop : {msgStopAll, msgStopTimerAndClosePipe, msgStopTimer}) {
      if (!PendingCommands.contains(stop)) continue;
      SendStatus(tsaStopping, "");
      StopScheduler("", false);
      if (PipeRecord) PipeRecord->SetByte(pipefield::ProgressFlag, 0);
      SendStatus(tsaStopped, "");
      InTimer1Timer = false;
      // Must look at the queue before the erasures below remove the command it asks about.
      if (PendingCommands.contains(msgStopTimerAndClosePipe) && TimerMode()) UseSecondaryPipe();
      PendingCommands.erase(msgStopAll);
      PendingCommands.erase(msgStopTimerAndClosePipe);
      PendingCommands.erase(msgStopTimer);
      return false;
    }
    PendingCommands.clear();  // codes the pass does not handle
  }
  return true;
}

// Keeps an earlier choice while it stands, so a waiting scheduler does not scan the array each
// second. NextIndex is 1-based because 0 means no element.
bool TdmScheduler::ChooseNextElement(TDateTime passStart) {
  if (NextProfileChosen) return true;
  NextRunTime = kNoRunTime;
  TDateTime bestFull = kNoRunTime;
  NextIndex = 0;
  ScheduleChanged = true;
  // The profile the foreground program runs itself is left to it.
  const AnsiString runByHand = PipeRecord ? PipeRecord->Text(pipefield::ManualRun) : AnsiString();
  for (size_t i = 0; i < Schedule.size(); ++i) {
    const auto& element = Schedule[i];
    if (!runByHand.empty() && element.Name == runByHand) continue;
    // The earliest next run wins; on a tie, the earlier non-zero NextFull. If two elements are due
    // at 46000.5 with NextFull 46003 and 46000.5, the second is taken. When both values are equal,
    // the first in the array stays.
    const bool earlier = element.NextRun < NextRunTime;
    const bool tieWon =
        element.NextRun == NextRunTime && element.NextFull > 0 && element.NextFull < bestFull;
    // Zero means unscheduled and must be excluded, or it would count as the earliest time. Waiting
    // codes take part, but being larger than real dates they win only when no real time is left.
    if (element.NextRun > 0 && (earlier || tieWon)) {
      NextRunTime = element.NextRun;
      bestFull = element.NextFull;
      NextIndex = static_cast<int>(i) + 1;
    }
  }
  if (PipeRecord) PipeRecord->SetInt32(pipefield::NextIndex, NextIndex);
  if (NextIndex == 0) {
    SendStatus(tsaSchedulerRunning, RunningStatusText());
    // The pass returns from here without reaching ArmTimer, so the timer has to be switched on
    // again or the scheduler would fall asleep for good.
    timer_.SetEnabled(true);
    // The first idle pass notes the time. Once more than ten seconds have gone by, a reload is
    // queued for the next pass and the count starts over.
    if (NothingScheduledSince == 0) {
      NothingScheduledSince = passStart;
    } else if (passStart - NothingScheduledSince > kIdleReloadSeconds * kOneSecond) {
      // An idle scheduler looks for new profiles about every 10 s.
      PendingCommands.insert(msgUpdateProfileList);
      NothingScheduledSince = 0;
    }
    InTimer1Timer = false;
    return false;
  }
  NextProfileChosen = true;
  if (PipeRecord) {
    PipeRecord->SetDate(pipefield::NextDue, NextRunTime);
    PipeRecord->SetText(pipefield::NextProfile, Schedule[static_cast<size_t>(NextIndex - 1)].Name);
  }
  if (IsWaitingCode(NextRunTime)) {
    SendStatus(tsaSchedulerRunning, "Scheduler is running. " + WaitingText(NextRunTime) + ".");
  } else {
    SendStatus(tsaSchedulerRunning, "Scheduler is running.\r\nNext profile starts on " +
                                        DateText(u"yyyy-mm-dd", NextRunTime) + " at " +
                                        DateText(u"hh:nn:ss", NextRunTime));
  }
  ScheduleChanged = false;
  return true;
}

// Asked after each element that was dealt with. These requests are carried out once the loop has
// ended, so going on would start further runs before them.
bool TdmScheduler::MayContinuePass() const {
  return SchedulerActive && StopUntilTomorrowAt <= 0 && !StopRequested && !ui::ProgramClosing &&
         !RestartLaunched && ShutdownAfterProfile.empty();
}

std::vector<std::string> ShutdownCommandAfterProfile(const AnsiString& name) {
  return {"shutdown", "-h", "+5",
          "Vorelda shutdown configured after profile " + name +
              ". The shutdown can be canceled by typing shutdown -c in a terminal."};
}

// Taking the name out of the member makes the request once. An empty answer means it was accepted;
// the answer affects only the log.
void TdmScheduler::ShutDownAfterProfile() {
  const AnsiString name = std::exchange(ShutdownAfterProfile, AnsiString());
  const std::string problem =
      platform::service::CurrentMachineShutdown().Request(ShutdownCommandAfterProfile(name));
  profile::TimerLog(" Shutdown after profile " + name +
                    (problem.empty() ? AnsiString(" requested") : ": " + problem));
  // The service ends with the machine; a user's scheduler runs on until its session ends.
  if (TimerMode()) return;
  ui::ProgramClosing = true;
  QuitProgram();
}

// Waits until no runner is listed, as the new process would not know of them. High memory use is
// reason enough; age or run count matters only with runs in this process and an empty digest.
void TdmScheduler::CheckAutoRestart() {
  // A program that is ending anyway (a stop of the service) ends as asked, not for a restart.
  if (!RunningProfiles.empty() || RestartLaunched || ui::ProgramClosing) return;
  const bool always = base::ReadSetting("DebugAutoRestart", "Main", false) == "1";
  // With the debug setting the limit is one byte, so practically any memory use triggers the
  // restart.
  const bool tooBig = base::GetAllocatedMemorySize() > (always ? 1 : kRestartMemoryBytes);
  // More than one day since the first start, or from the 51st run in this process on.
  const bool tooOld = Now() - FirstStartedAt > 1 || InProcessRuns > kRestartAfterRuns;
  if (!tooBig && !(!UseSeparateProcesses && DigestIsEmpty() && tooOld)) return;
  profile::TimerLog(" CLOSING AND RESTARTING NOW");
  base::WriteSetting("LastAutoRestart", base::RealToStrFixedA(Now(), 0, 5), "Main");
  // Stays false when the restart cannot be arranged, so the check after the next run tries again.
  RestartLaunched = RestartProgram();
}

void TdmScheduler::TimerPass() {
  InTimer1Timer = true;
  timer_.SetEnabled(false);
  // Done before the choice because entries removed here free places under MaxSeparateProcesses.
  if (!RunningProfiles.empty()) CheckRunningProcesses();
  TDateTime passStart = Now();
  // One pass works off all that is due, looking at the commands again between two runs so that a
  // stop takes effect after the current profile.
  for (;;) {
    // A false result here or from the choice has already settled the timer and the busy flag, so
    // the ending below must be skipped.
    if (!ApplyPendingCommands(passStart)) return;
    if (!ChooseNextElement(passStart)) return;
    if (ui::ProgramClosing) break;  // a closing program starts no run
    if (!RunChosenElement(passStart)) break;
    if (!MayContinuePass()) break;
  }
  if (!ShutdownAfterProfile.empty()) ShutDownAfterProfile();
  ArmTimer();
  if (PipeRecord) PipeRecord->SetByte(pipefield::ProgressFlag, 0);
  InTimer1Timer = false;
}

// Handles the chosen element from the due check to the stored next run. It returns true even when
// the profile itself did not run, since its next time has moved and another element may be due.
bool TdmScheduler::RunChosenElement(TDateTime& passStart) {
  if (!NextProfileChosen || NextIndex < 1 || NextIndex > static_cast<int>(Schedule.size())) {
    return false;
  }
  // passStart may be old after a long run, so the clock is asked as well before the element counts
  // as not yet due. A waiting code such as 500000 is never reached and stops here.
  if (passStart < NextRunTime && Now() < NextRunTime) return false;
  if (TimerMode() && OtherSchedulerAlive()) {
    // The service (or another user's scheduler) has come: it makes the runs from now on.
    StopScheduler("", false);
    UseSecondaryPipe();
    return false;
  }

  const size_t index = static_cast<size_t>(NextIndex - 1);
  std::unique_ptr<profile::tSyncProfileBase> profile;
  // A profile missing from the store still goes through the steps below, but the flag keeps it
  // from being written back.
  const bool stored = CreateAndReadProfile(Schedule[index].Name, profile);

  bool postponed = false;
  TProfileRunOutcome outcome;
  TDateTime fix = 0;
  const bool realTimeWaits = profile->IsRealTime() && !RealTimeProfileRunsNow(*profile);
  // Outside its time window the profile is skipped, yet its next run is still computed below,
  // which moves it on instead of leaving it due at once.
  const bool ranNow =
      !realTimeWaits && profile::InTimeWindow(profile->TimeWindow, fix, false, Now());
  if (ranNow) RunProfileNow(*profile, Schedule[index], postponed, outcome);
  if (outcome.ShutdownAfterwards) ShutdownAfterProfile = Utf8(profile->ProfileName);
  // The question is put only when a cancel is final: not with a retry pending, nor when a stop has
  // been asked for already.
  if (outcome.Cancelled && !outcome.RetryPending && StopUntilTomorrowAt <= 0 && !StopRequested &&
      AskStopAfterCancel()) {
    StopScheduler("", false);
  }
  if (SchedulerActive) SendStatus(tsaSchedulerRunning, RunningStatusText());

  // The profile list may have been reloaded during the run: find the element again.
  const int current = FindScheduleIndex(Utf8(profile->ProfileName));
  if (current >= 0) {
    // Takes the time this run was due before the next line replaces it; the reload below receives
    // it.
    passStart = Schedule[static_cast<size_t>(current)].NextRun;
    CalculateTheNextTimeAndSaveProfile(*profile, Schedule[static_cast<size_t>(current)], postponed,
                                       outcome, stored);
    if (profile->IsRealTime())
      AfterRealTimePass(*profile, Schedule[static_cast<size_t>(current)], !realTimeWaits);
  }
  // The element's next run has changed, so the old choice no longer holds.
  NextProfileChosen = false;
  // Comes after the next run was saved, so a scheduler that takes over finds it in the store.
  if (ranNow) CheckAutoRestart();
  ShowSchedulerText("All Done After\r\n" + Utf8(profile->ProfileName));
  ReloadProfileList(false, passStart);
  // Only runs completed in this process are reported here. One handed to a runner has merely
  // begun, and its end arrives through HandleRunnerReport.
  if (PipeRecord && ranNow && !outcome.InRunner) {
    PipeRecord->SetByte(pipefield::FinishedRun, 5);
    PipeRecord->SetDate(pipefield::LastRun, profile->LastRun);
    PipeRecord->SetDate(pipefield::SecondRun, profile->PreviousLastRun);
    PipeRecord->SetText(pipefield::ResultText, Utf8(outcome.ResultText));
    SendRunCompleted();
  }
  return true;
}

// Either postpones the profile, hands it to a runner, or runs it here and waits for the end. Only
// the last way fills in a result.
void TdmScheduler::RunProfileNow(profile::tSyncProfileBase& profile, tSchedProfileRec& element,
                                 bool& postponed, TProfileRunOutcome& outcome) {
  // A copy, because the list can be reloaded during the run and the element reference is then no
  // longer valid.
  const AnsiString name = element.Name;
  // Real-time profiles stay here because their monitors live in this object; a user's request
  // stays here too.
  const bool inProcess = !UseSeparateProcesses || profile.IsRealTime() || element.UserRequested;
  // With a limit of 3 and three entries listed, the fourth waits 30 s and tries again. A limit of
  // 0 postpones each of them.
  if (!inProcess && static_cast<int>(RunningProfiles.size()) >= MaxSeparateProcesses) {
    profile::TimerLog(" Postponing " + name +
                      ", Running Processes=" + std::to_string(RunningProfiles.size()));
    postponed = true;
    return;
  }
  if (!inProcess) {
    element.UserRequested = false;
    StartAdditionalThreadW(name, &profile, FindScheduleIndex(name));
    outcome.Started = true;
    outcome.InRunner = true;
    return;
  }
  TProfileRunRequest request;
  // The request is built before the flags are cleared, so one user request leads to one run and
  // the next is a scheduled one again.
  request.Scheduled = !element.UserRequested;
  request.Preview = element.UserRequested && element.PreviewRequested;
  element.UserRequested = false;
  element.PreviewRequested = false;
  element.Running = true;
  profile::TimerLog(" Running " + name);
  try {
    outcome = ProfileRunDriver().Run(profile, request);
  } catch (const std::exception& error) {  // any failure of the run becomes its result
    outcome.ResultText = win::ExceptionMessage(error);
    SendStatus(tsaException, Utf8(outcome.ResultText));
  }
  // Failed runs count too; CheckAutoRestart compares the total.
  ++InProcessRuns;
  profile::TimerLog(" Completed " + name);
  ProfileRunFinished(name, outcome);
  // From here on the element is reached by a new search, not through the parameter. If the profile
  // was removed meanwhile, there is nothing left to update.
  const int current = FindScheduleIndex(name);
  if (current < 0) return;
  auto& after = Schedule[static_cast<size_t>(current)];
  after.Running = false;
  after.NotBefore = Now() + kNotBeforeSeconds * kOneSecond;
  after.StatusText =
      outcome.Started ? Utf8(outcome.ResultText) : "Cannot start:" + Utf8(outcome.ResultText);
  after.StatusShownAt = Now();
  if (!outcome.Started) profile::TimerLog(" " + name + ": " + after.StatusText);
}

// Works from the old due time still in the element, so call it before anything else changes
// NextRun. A timer profile gets a computed time, a real-time one a short wait, a log-off one its
// code; anything else is unscheduled.
void TdmScheduler::CalculateTheNextTimeAndSaveProfile(profile::tSyncProfileBase& profile,
                                                      tSchedProfileRec& element, bool postponed,
                                                      const TProfileRunOutcome& outcome,
                                                      bool stored) {
  const TDateTime passStart = element.NextRun;
  const TDateTime now = Now();
  // Settings changed while the profile ran are kept; the run's own state is not lost.
  profile.SaveRunState(/*restoreLocalFlags=*/true, /*restoreRunState=*/true, /*keepNextRuns=*/true,
                       /*reRead=*/true, /*write=*/false);
  bool ok = false;
  if (profile.TimerOn) {
    ShowSchedulerText("Rescheduling \r\n" + element.Name);
    TDateTime next = element.NextRun;
    bool launchMissed = false;
    // A reference still ahead outranks a postponement or a retry, so after a stop until tomorrow
    // nothing is planned before midnight.
    if (StartReference > now) {
      next = StartReference;
      profile.FindNextProfileTime(next, true, launchMissed, false, true, StartReference);
    } else if (postponed) {
      // A postponed run did not happen, so it gets a short wait instead of the next regular time,
      // which would lose it.
      next = now + kPostponeSeconds * kOneSecond;
    } else if (outcome.RetryPending) {
      next = now + outcome.RetryWaitSeconds * kOneSecond;
    } else {
      profile.FindNextProfileTime(next, true, launchMissed, false, true, now);
    }
    // The new time must be strictly later than the one just served, or the loop in TimerPass would
    // pick the same element again at once. If 46000.5 was served and the search returns 46000.5,
    // the profile is unscheduled.
    if (next > passStart && profile.TimerOn) {
      element.NextRun = next;
      ok = true;
    } else {
      profile::TimerLog(" Not OK, schNextRun=" + TimeText(next) + " < n=" + TimeText(passStart));
    }
  } else if (profile.IsRealTime()) {
    // Provisional: AfterRealTimePass, called next, can put a waiting code in its place.
    element.NextRun = now + 2 * kOneSecond;
    ok = true;
  } else if (profile.RunUponLogOff) {
    element.NextRun = kWaitingForLogOff;
    ok = true;
  }
  ShowSchedulerText("Postprocessing\r\n" + element.Name);
  if (ok) {
    // Both times are set alike here, so this element's NextFull takes part in the tie rule of
    // ChooseNextElement.
    element.NextFull = element.NextRun;
    profile.NextRun = element.NextRun;
  } else {
    profile::TimerLog(" Not OK, unscheduling this profile!");
    // Element and profile are cleared together; if TimerOn stayed set in the store, a reload could
    // schedule the profile again.
    profile.TimerOn = false;
    profile.NextRun = 0;
    element.NextRun = 0;
    element.NextFull = 0;
    profile.ModifiedStamp = now;
    ShowSchedulerText("   --> this profile won't run again.");
  }
  ShowSchedulerText("Saving \r\n" + element.Name);
  // Copied before the save below, which writes the profile and knows nothing of the element.
  profile.NextFullRun = element.NextFull;
  // A profile deleted meanwhile is not stored again.
  if (stored)
    profile.SaveRunState(/*restoreLocalFlags=*/false, /*restoreRunState=*/false,
                         /*keepNextRuns=*/false, /*reRead=*/false, /*write=*/true);
}

}  // namespace scheduler
