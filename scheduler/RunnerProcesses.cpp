// Runs outside the scheduler's process: starting runner processes, the running list, the
// runners' reports and the watchdog that declares silent runners halted.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <thread>

#include "base/Paths.h"
#include "base/SyncFileHelpers.h"
#include "base/SystemUtils.h"
#include "platform/win/DateTime.h"
#include "platform/win/HostPath.h"
#include "platform/win/StackText.h"
#include "platform/win/Text.h"
#include "profile/ProgramLogs.h"
#include "profile/UrlCredentials.h"
#include "scheduler/PipeMessages.h"
#include "scheduler/SyncScheduler.h"

namespace scheduler {

namespace win = platform::win;
using win::DWORD;

namespace {

// The limits below are in seconds and are multiplied by kOneSecond wherever they are compared with
// TDateTime spans.
constexpr double kStartSpacingSeconds = 0.5;
constexpr auto kSpacingStep = std::chrono::milliseconds(100);
constexpr int kSpacingSteps = 20;  // bounds the wait should the clock stand still
constexpr double kRecentlyRemovedSeconds = 10;
constexpr double kCheckEverySeconds = 10;
// Silence is judged in three steps: past 60 s it is logged and a cancelled or exited runner is
// given up, past 72 s it is shown to the user, and past 600 s any runner is given up.
constexpr double kSilentSeconds = 60;
constexpr double kNoticeSilentSeconds = 72;
constexpr double kGiveUpSeconds = 600;
constexpr const char* kFailed = "FAILED";
// HandleRunnerReport looks for this prefix: text that starts with it does not renew LastContact,
// so a notice about silence cannot end that silence.
constexpr const char* kNoContact = "No contact for";
constexpr const char* kStillRunning = "still running";
// Bit of "GlobalSettings": profiles that would ask something never run unattended.
constexpr int kServiceChecksBit = 4;
constexpr const char* kServiceRefusal =
    "This profile cannot be started via the Service because of the following setting:\r\n";

// A remote side without a host or a user name would need a log-on prompt.
bool NeedsLogOnPrompt(const profile::tSyncProfileBase& profile) {
  // One such side is enough. A local path never counts, and neither does a remote one that names
  // both host and user.
  return std::ranges::any_of(std::array{&profile.LeftPath, &profile.RightPath}, [](auto* path) {
    return base::IsRemoteUrl(*path) && !profile::HasHostAndUser(*path);
  });
}

// In this format "nn" stands for minutes, since "mm" is the month.
AnsiString TimeText(TDateTime time) {
  return win::WideToUtf8(win::FormatDateTime(u"yyyy-mm-dd hh:nn:ss", time));
}

AnsiString SecondsText(TDateTime span) {
  return std::to_string(static_cast<long long>(std::lround(span / kOneSecond))) + " s";
}

}  // namespace

const std::string& OwnProgramFile() {
  // Read once: a program file replaced while the program runs reads as "... (deleted)".
  static const std::string file = [] {
    const std::string path = win::ExecutablePath();
    // The link in /proc still leads to the running program when its path cannot be read.
    return path.empty() ? std::string("/proc/self/exe") : path;
  }();
  return file;
}

// A runner leads a process group of its own, so that a Ctrl-C in the scheduler's terminal
// reaches the scheduler alone, which then asks its runners to end in order.
win::ProcessHandle TdmScheduler::StartOwnProgram(const std::vector<win::WideString>& arguments) {
  win::StartOptions options;
  options.ownProcessGroup = true;
  return win::StartProcess(win::WindowsPathOf(OwnProgramFile()), arguments, options);
}

// Blocks for the given time, then lets the loop handle what has arrived. Handlers run inside this
// call, so the lists may differ afterwards.
void TdmScheduler::PassPause(std::chrono::milliseconds time) {
  std::this_thread::sleep_for(time);
  loop_.ProcessMessages();
}

std::vector<win::WideString> TdmScheduler::RunnerArguments(const AnsiString& name) const {
  std::vector<win::WideString> arguments = {u"/RUNX=" + win::Utf8ToWide(name), u"/M", u"/P"};
  if (!TimerMode()) arguments.push_back(u"/S");
  for (auto& inherited : InheritedSwitches()) arguments.push_back(std::move(inherited));
  return arguments;
}

// Returns -1 for a profile that is not listed. The index holds only until the next removal, which
// moves the last entry.
int TdmScheduler::FindRunningProfile(const AnsiString& name) const {
  for (size_t i = 0; i < RunningProfiles.size(); ++i) {
    if (RunningProfiles[i].Name == name) return static_cast<int>(i);
  }
  return -1;
}

void TdmScheduler::SetElementStatus(int elementIndex, const AnsiString& text) {
  // Callers pass the result of a schedule search unchecked; a run without a schedule row is
  // ignored here.
  if (elementIndex < 0 || elementIndex >= static_cast<int>(Schedule.size())) return;
  auto& element = Schedule[static_cast<size_t>(elementIndex)];
  element.StatusText = text.substr(0, 255);
  element.StatusShownAt = Now();
}

// Lists the run first, then offers it to a running thread-runner, and starts a process of its own
// if none takes it. False means the run was not started; once it has been listed, StartFailed
// takes it off again.
bool TdmScheduler::StartAdditionalThreadW(const AnsiString& name,
                                          const profile::tSyncProfileBase* profile,
                                          int elementIndex) {
  if (FindRunningProfile(name) >= 0) {
    profile::TimerLog(" Not Starting " + name + " because its process is still running.");
    return false;
  }
  // Starts are kept half a second apart. That normally takes up to five steps of 100 ms; twenty
  // steps cap the wait at about 2 s.
  for (int step = 0;
       step < kSpacingSteps && Now() - LastProcessStart < kStartSpacingSeconds * kOneSecond; ++step)
    PassPause(kSpacingStep);
  const TDateTime now = Now();
  LastProcessStart = now;
  // The entry is made before the start, so that the runner's first report finds it. The check for
  // a recent end is off: a wanted start must count even if the same profile ended 3 s ago.
  AddRunningProfile(name, elementIndex, false, now, now);
  auto arguments = RunnerArguments(name);
  bool unattended = false;
  if (MaxThreadsPerProcess > 1 && CanRunInService(profile, unattended)) {
    bool alreadyRunning = false;
    // A refusal has two meanings. If the profile runs already, this start fails; otherwise no
    // runner took it and a new process is started below.
    if (EnquireThreadRunner(name, unattended ? MaxThreadsPerProcess : 0, alreadyRunning)) {
      profile::TimerLog(" " + name + ": additional thread started via dmMultiCom.");
      return true;
    }
    if (alreadyRunning) {
      StartFailed(name, elementIndex, kStillRunning);
      return false;
    }
    // Only a profile that needs no log-on prompt may open a process that later takes further
    // profiles.
    if (unattended) arguments.push_back(u"/T");
  }
  win::ProcessHandle process = StartOwnProgram(arguments);
  // This joined text is for the log only; the process gets the separate arguments, so spaces in a
  // name do no harm.
  AnsiString commandLine;
  for (const auto& argument : arguments) commandLine += " " + win::WideToUtf8(argument);
  if (process.IsValid()) {
    profile::TimerLog("Starting " + OwnProgramFile() + commandLine +
                      " Process=" + std::to_string(process.ProcessId()));
    if (unattended) profile::TimerLog(" " + name + ": additional thread started via command line.");
    // The handle lets the watchdog notice an exit and StopRunnerProcesses wait for it. A run taken
    // by a thread-runner has no handle in its entry.
    RunningProfiles[static_cast<size_t>(FindRunningProfile(name))].Process = std::move(process);
    return true;
  }
  const AnsiString reason = "Cannot start:" + base::LastErrorText(true, 0);
  profile::TimerLog("Starting " + OwnProgramFile() + commandLine + " failed, Error=" + reason);
  StartFailed(name, elementIndex, reason);
  return false;
}

void TdmScheduler::StartFailed(const AnsiString& name, int elementIndex, const AnsiString& reason) {
  // Removal also records the time in RecentlyRemoved. It is not given the schedule row, so the
  // row's text and Running flag are set below.
  RemoveRunningProfileByName(name);
  // A profile that runs already needs no notice: its runner reports it.
  if (reason != kStillRunning) SendRunnerNotice(name, TimeText(Now()) + "\001" + reason, true);
  SetElementStatus(elementIndex, reason);
  if (elementIndex >= 0 && elementIndex < static_cast<int>(Schedule.size()))
    Schedule[static_cast<size_t>(elementIndex)].Running = false;
}

// Gives two answers: the result says whether a thread-runner may be asked at all, canRunUnattended
// whether the profile is known to need no log-on prompt. Without a profile the second is false,
// and the first depends on the settings bit.
bool TdmScheduler::CanRunInService(const profile::tSyncProfileBase* profile,
                                   bool& canRunUnattended) const {
  // No stored option shuts the computer down after a run, so none keeps a profile here.
  const bool needsPrompt = profile && NeedsLogOnPrompt(*profile);
  canRunUnattended = profile && !needsPrompt;
  // The bit is tested alone: settings of 5 contain it (5 & 4 = 4), settings of 3 do not (3 & 4 =
  // 0), and then the log-on check decides alone.
  if ((GlobalSettingsBits & kServiceChecksBit) == 0) return canRunUnattended;
  if (!profile) return true;
  AnsiString refusal;
  if (profile->SafetyPromptUnattended) {
    refusal = AnsiString(kServiceRefusal) +
              "On the tab sheet Safety->Unattended Mode, you may need to uncheck \"Enable Special "
              "Safety Warnings...\"\r\n\r\nThe profile is now started in normal background mode.";
  } else if (needsPrompt) {
    refusal =
        "This profile cannot be started via the Service because it needs to display a "
        "password prompt.";
  }
  if (refusal.empty()) return true;
  profile::TimerLog(" " + win::WideToUtf8(profile->ProfileName) + ": " + refusal);
  return false;
}

// True for less than 10 s after the removal; at exactly 10 s the profile counts as free again.
bool TdmScheduler::JustEnded(const AnsiString& name, TDateTime now) const {
  const auto removed = RecentlyRemoved.find(name);
  return removed != RecentlyRemoved.end() &&
         now - removed->second < kRecentlyRemovedSeconds * kOneSecond;
}

// Does not look for duplicates, so callers must first make sure that the name is not listed.
// Reports ask for the check against recent ends, the scheduler's own starts do not.
void TdmScheduler::AddRunningProfile(const AnsiString& name, int elementIndex,
                                     bool checkRecentlyRemoved, TDateTime lastContact,
                                     TDateTime startTime) {
  const auto removed = RecentlyRemoved.find(name);
  if (checkRecentlyRemoved && removed != RecentlyRemoved.end()) {
    if (JustEnded(name, Now())) {
      profile::TimerLog(" AddRunningProfile: " + name +
                        ", Ignoring blocked profile which may have just ended.");
      return;
    }
    profile::TimerLog(" AddRunningProfile: " + name +
                      ", last removed time=" + TimeText(removed->second));
  }
  TRunningProfileRec entry;
  entry.Name = name;
  entry.StartTime = startTime;
  entry.LastContact = lastContact;
  RunningProfiles.push_back(std::move(entry));
  profile::TimerLog(" AddRunningProfile: " + name + ", Last Contact: " + TimeText(lastContact));
  if (elementIndex >= 0 && elementIndex < static_cast<int>(Schedule.size()))
    Schedule[static_cast<size_t>(elementIndex)].Running = true;
}

// Invalidates indexes and references into the list: removing index 0 from A, B, C leaves C, B. An
// elementIndex of -1 leaves the schedule alone.
void TdmScheduler::RemoveRunningProfile(size_t listIndex, int elementIndex,
                                        bool applyRepeatInterval) {
  if (listIndex >= RunningProfiles.size()) return;
  // A copy, because the entry itself is overwritten below while the name is still needed.
  const AnsiString name = RunningProfiles[listIndex].Name;
  RecentlyRemoved[name] = Now();
  profile::TimerLog(" Removing runidx " + std::to_string(listIndex) + " = " + name);
  // The list keeps no order: the last entry takes the place of the removed one.
  if (listIndex + 1 != RunningProfiles.size())
    RunningProfiles[listIndex] = std::move(RunningProfiles.back());
  RunningProfiles.pop_back();
  if (elementIndex < 0 || elementIndex >= static_cast<int>(Schedule.size())) return;
  auto& element = Schedule[static_cast<size_t>(elementIndex)];
  if (element.Name != name) profile::TimerLog(" ERROR - WRONG PROFILE!");
  const TDateTime now = Now();
  // The next run is only ever moved later. With an end at 12:00 and an interval of 30 minutes, a
  // NextRun of 12:10 becomes 12:30, while one of 13:00 stays.
  if (applyRepeatInterval && element.RepeatInterval > 0 &&
      now + element.RepeatInterval > element.NextRun) {
    element.NextRun = now + element.RepeatInterval;
    base::RoundRunTimeToMinute(element.NextRun);
    element.NextFull = element.NextRun;
    ScheduleChanged = true;
    // The choice of the next profile was made with the old time and has to be made again.
    NextProfileChosen = false;
  }
  element.Running = false;
  profile::TimerLog(" RemoveRunningProfile " + name + ", schedidx=" + std::to_string(elementIndex) +
                    ", schRunning=N");
}

void TdmScheduler::RemoveRunningProfileByName(const AnsiString& name) {
  const int index = FindRunningProfile(name);
  if (index >= 0) RemoveRunningProfile(static_cast<size_t>(index), -1, false);
}

void TdmScheduler::CheckRunningProcesses() {
  const TDateTime now = Now();
  // May be called as often as the caller likes; the work is done at most once in 10 s.
  if (now - LastProcessCheck < kCheckEverySeconds * kOneSecond) return;
  LastProcessCheck = now;
  bool halted = false;
  // A removed entry is replaced by the last one, which is examined next.
  for (size_t i = 0; i < RunningProfiles.size();) {
    if (CheckRunningProcess(i, now)) {
      halted = true;
    } else {
      ++i;
    }
  }
  // Done once after the loop, however many runners were given up.
  if (halted) ReloadProfileList(false, now);
}

// Returns true if the entry was removed, in which case the index now holds another entry or lies
// past the end.
bool TdmScheduler::CheckRunningProcess(size_t listIndex, TDateTime now) {
  TRunningProfileRec& entry = RunningProfiles[listIndex];
  const TDateTime silence = now - entry.LastContact;
  const int elementIndex = FindScheduleIndex(entry.Name);
  profile::TimerLog("\r\n" + TimeText(now) + " Last Contact With " + entry.Name + " at " +
                    TimeText(entry.LastContact));
  if (silence > kSilentSeconds * kOneSecond)
    profile::TimerLog("\r\n" + TimeText(now) + " No Contact With " + entry.Name + " for " +
                      SecondsText(silence));
  if (silence > kNoticeSilentSeconds * kOneSecond) {
    const AnsiString text =
        kNoContact + (" " + SecondsText(silence)) + "\001" + "Waiting for 10 minutes";
    SendRunnerNotice(entry.Name, text, false);
    SetElementStatus(elementIndex, text);
  }
  // Without a handle, or if the exit code cannot be read, the process counts as not gone and
  // silence alone decides.
  DWORD exitCode = win::STILL_ACTIVE;
  const bool processGone = entry.Process.IsValid() &&
                           win::GetExitCodeProcess(entry.Process, exitCode) &&
                           exitCode != win::STILL_ACTIVE;
  const bool withinSilence = silence <= kSilentSeconds * kOneSecond;
  // A runner that exited 30 s after its last contact is kept, as its final report may still be on
  // the way; at 70 s it is given up, and so is a cancelled one. One that is neither stays until
  // 600 s.
  const bool keep = (!entry.CancelRequested || withinSilence) &&
                    silence <= kGiveUpSeconds * kOneSecond && (!processGone || withinSilence);
  if (keep) return false;
  SendRunnerNotice(entry.Name, kFailed, true);
  if (elementIndex >= 0) Schedule[static_cast<size_t>(elementIndex)].Running = false;
  SetElementStatus(elementIndex, kFailed);
  profile::TimerLog("\r\n" + TimeText(now) + " No Contact With Process " + entry.Name +
                    ", considering halted.");
  TProfileRunOutcome outcome;
  outcome.Started = true;
  outcome.InRunner = true;
  outcome.ResultText =
      win::Utf8ToWide(AnsiString(kFailed) + ": no report from its runner process for " +
                      SecondsText(silence) + ", considered halted");
  // The entry is a reference into the list, so everything that reads it comes before the removal.
  // The repeat interval is not applied to a halted run.
  ProfileRunFinished(entry.Name, outcome);
  RemoveRunningProfile(listIndex, elementIndex, false);
  return true;
}

void TdmScheduler::HandleRunnerReport(const TMultiComRec& record) {
  if (record.Profile.empty()) return;
  const AnsiString& name = record.Profile;
  // The character 1 separates the parts of a notice. Such text clears the row's Running flag, but
  // only a record that needs a receipt takes the run off the list.
  const bool marked = record.Text.find('\001') != AnsiString::npos;
  const bool ended = record.NeedReceipt || marked;
  const TDateTime now = Now();
  // A report the runner sent before its end may arrive after it (a hand-over of the socket):
  // it must not show the ended run as running again.
  if (!ended && FindRunningProfile(name) < 0 && JustEnded(name, now)) {
    profile::TimerLog(" Ignoring a late report of " + name + ", which has just ended");
    return;
  }
  const int elementIndex = FindScheduleIndex(name);
  if (elementIndex >= 0) {
    auto& element = Schedule[static_cast<size_t>(elementIndex)];
    element.LastReportAt = now;
    if (!record.Text.empty()) SetElementStatus(elementIndex, record.Text);
    element.Running = !ended;
    // A record without a start time leaves the last run as it was.
    if (ended && record.SenderStart > 0) element.LastRun = record.SenderStart;
    if (record.NeedReceipt) ShowSchedulerText("ProfileCompleted: " + name);
  }
  if (record.NeedReceipt) RunnerRunFinished(record);
  // Looked up only now, after the end has been passed on, because an index taken earlier might no
  // longer fit the list.
  const int running = FindRunningProfile(name);
  if (running >= 0) {
    if (record.Text.rfind(kNoContact, 0) != 0)
      RunningProfiles[static_cast<size_t>(running)].LastContact = now;
    if (record.NeedReceipt) {
      profile::TimerLog(" Calling RemoveRunningProfile(" + std::to_string(running) + "," +
                        std::to_string(elementIndex) + ")");
      // A reported end applies the repeat interval, so the next run is counted from the end of
      // this one.
      RemoveRunningProfile(static_cast<size_t>(running), elementIndex, true);
    }
  } else if (!record.NeedReceipt) {
    profile::TimerLog(" Calling AddRunningProfileW for " + name + ", Progress=" + record.Text);
    // A run this scheduler did not start is taken into the list with the sender's start time. It
    // has no process handle, so the watchdog can judge it only by its silence.
    AddRunningProfile(name, elementIndex, true, now, record.SenderStart);
  } else {
    // The end of a run this scheduler never heard running (it took the main pipe over during
    // the run): later reports of that run are late ones all the same.
    RecentlyRemoved[name] = now;
  }
}

// The foreground program and the timer-mode output learn of a runner's end as of one made in
// this process.
void TdmScheduler::RunnerRunFinished(const TMultiComRec& record) {
  TProfileRunOutcome outcome;
  outcome.Started = true;
  outcome.InRunner = true;
  outcome.ResultText = win::Utf8ToWide(record.Text);
  ProfileRunFinished(record.Profile, outcome);
  // Without a pipe record the end has still been passed to ProfileRunFinished above.
  if (!PipeRecord) return;
  PipeRecord->SetText(pipefield::CurrentProfile, record.Profile);
  PipeRecord->SetByte(pipefield::FinishedRun, 5);
  PipeRecord->SetDate(pipefield::LastRun, record.SenderStart);
  PipeRecord->SetText(pipefield::ResultText, record.Text);
  SendRunCompleted();
}

// Only asks. The entry stays until the runner reports its end or has been silent for over 60 s,
// when the mark lets CheckRunningProcess drop it.
void TdmScheduler::CancelProfile(const AnsiString& name) {
  SendStopProfile(name);
  for (auto& entry : RunningProfiles) {
    if (entry.Name == name) entry.CancelRequested = true;
  }
}

void TdmScheduler::CancelRunnerProfiles() {
  // The names are copied first, so the loop that cancels does not depend on the list staying
  // unchanged.
  std::vector<AnsiString> names;
  for (const auto& entry : RunningProfiles) names.push_back(entry.Name);
  for (const auto& name : names) CancelProfile(name);
}

void TdmScheduler::StopRunnerProcesses(std::chrono::milliseconds wait) {
  // All runners are asked before any is waited for, so they end side by side. Those without a
  // handle get only the message.
  for (auto& entry : RunningProfiles) {
    SendStopProfile(entry.Name);
    if (entry.Process.IsValid()) win::AskProcessToEnd(entry.Process);
  }
  // One deadline serves all: with a wait of 10 s, a first runner that takes 7 s leaves 3 s for the
  // rest.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (auto& entry : RunningProfiles) {
    if (!entry.Process.IsValid()) continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Past the deadline the rest is negative and would turn into a huge unsigned wait; zero just
    // looks at the process once.
    win::WaitForSingleObject(entry.Process, DWORD(std::max<long long>(left.count(), 0)));
  }
}

}  // namespace scheduler
