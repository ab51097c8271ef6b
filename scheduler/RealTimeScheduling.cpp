// The part of TdmScheduler that runs real-time profiles: one monitor per profile, its
// notifications, and whether a due real-time profile runs or goes on waiting.
#include <algorithm>

#include "platform/win/Text.h"
#include "profile/ProgramLogs.h"
#include "scan/RealTimeChanges.h"
#include "scheduler/SyncScheduler.h"

namespace scheduler {

namespace win = platform::win;

namespace {

bool IsUrl(const WideString& path) {
  return path.find(u"://") != WideString::npos;
}

TMonitorSettings MonitorSettingsOf(const profile::tSyncProfileBase& profile) {
  TMonitorSettings settings;
  settings.ProfileName = profile.ProfileName;
  profile.ExpandPathMacros(profile.LeftPath, settings.LeftPath);
  profile.ExpandPathMacros(profile.RightPath, settings.RightPath);
  settings.WaitSeconds = profile.IntervalMinutes * 60 + profile.IntervalSeconds;
  settings.CheckBothSides = profile.MonitorAvailability;
  settings.MonitorChanges = profile.MonitorFolders;
  // A side is watched when its changes are copied to the other side; a URL never.
  settings.WatchLeft = profile.CopyLeftToRight && !IsUrl(settings.LeftPath);
  settings.WatchRight = profile.CopyRightToLeft && !IsUrl(settings.RightPath);
  if (IsUrl(settings.LeftPath)) settings.LeftPath.clear();
  if (IsUrl(settings.RightPath)) settings.RightPath.clear();
  settings.IncludeSubfolders = profile.IncludeSubfolders;
  settings.StartWithCompleteRun = profile.EngineOption1256Bit2;
  settings.Security = profile.CompareSecurity(false);
  settings.LeftNet = profile.LeftNet;
  settings.RightNet = profile.RightNet;
  return settings;
}

// Whether the monitor asked for a run that has something to do: it told the scheduler, and a
// watched profile has changes or wants a complete run.
bool RunIsDue(const profile::tSyncProfileBase& profile, const TCheckNetworkThread& monitor) {
  const bool told = monitor.ResourceIsAvailable || monitor.SchedulerHasBeenNotified;
  const bool nothingToDo =
      profile.MonitorFolders && monitor.ChangeCount() == 0 && !monitor.CompleteRunRequested();
  return told && !nothingToDo;
}

}  // namespace

TCheckNetworkThread* TdmScheduler::FindNetworkMonitor(const WideString& name) const {
  const auto found = std::find_if(Monitors.begin(), Monitors.end(), [&](const auto& monitor) {
    return monitor->ProfileName() == name;
  });
  return found == Monitors.end() ? nullptr : found->get();
}

TCheckNetworkThread& TdmScheduler::GetNetworkMonitor(const profile::tSyncProfileBase& profile) {
  if (auto* monitor = FindNetworkMonitor(profile.ProfileName)) return *monitor;
  profile::TimerLog(" Set parameters for network monitor for " +
                    win::WideToUtf8(profile.ProfileName));
  // The monitor thread only posts: the notification is handled on the main loop.
  auto notify = [this, alive = std::weak_ptr<int>(MonitorsAlive)](const WideString& name,
                                                                  int code) {
    loop_.Post([this, alive, name, code] {
      if (!alive.expired()) MonitorNotification(name, code);
    });
  };
  Monitors.push_back(
      std::make_unique<TCheckNetworkThread>(MonitorSettingsOf(profile), loop_.GetClock(), notify));
  return *Monitors.back();
}

void TdmScheduler::FreeNetworkMonitors() {
  for (auto& monitor : Monitors) monitor->StopMonitor();
  Monitors.clear();
}

void TdmScheduler::MonitorNotification(const WideString& name, int code) {
  const int index = FindScheduleIndex(win::WideToUtf8(name));
  profile::TimerLog(" " + win::WideToUtf8(name) + ": Notif Rcv, state=" + std::to_string(code));
  if (index < 0 || !FindNetworkMonitor(name)) return;
  auto& element = Schedule[static_cast<size_t>(index)];
  const bool waiting = element.NextRun >= kWaitingForAvailability;
  if (code == mnShouldRun) {
    const TDateTime candidate = Now() + 5 * kOneSecond;
    if (candidate < element.NextRun || element.NextRun <= 0) element.NextRun = candidate;
    element.NextFull = 0;
  } else if (waiting) {
    element.NextRun = code == mnMonitoringFolders ? kMonitoringFolders : kWaitingForAvailability;
  }
  NextProfileChosen = false;
  ScheduleChanged = true;
  SendScheduleArray();
}

bool TdmScheduler::RealTimeProfileRunsNow(const profile::tSyncProfileBase& profile) {
  TCheckNetworkThread& monitor = GetNetworkMonitor(profile);
  const std::string name = win::WideToUtf8(profile.ProfileName);
  if (!RunIsDue(profile, monitor)) {
    monitor.Wake();
    profile::TimerLog(" Monitoring started for " + name);
    return false;
  }
  profile::TimerLog(std::string(" ResourceIsAvailable=") +
                    (monitor.ResourceIsAvailable ? "J" : "N") +
                    ", SchedulerHasBeenNotified=" + (monitor.SchedulerHasBeenNotified ? "J" : "N"));
  monitor.ResourceIsAvailable = false;
  monitor.SchedulerHasBeenNotified = false;
  if (profile.MonitorFolders) monitor.Wake();
  return true;
}

void TdmScheduler::AfterRealTimePass(const profile::tSyncProfileBase& profile,
                                     tSchedProfileRec& element, bool ran) {
  TCheckNetworkThread* monitor = FindNetworkMonitor(profile.ProfileName);
  if (!monitor) return;
  // A real-time profile with a timer makes complete runs at its timed runs too.
  if (SchedulerActive && profile.TimerOn && profile.NextFullRun > 0)
    monitor->SetNextFullRun(profile.NextFullRun);
  if (ran) return;
  if (RunIsDue(profile, *monitor)) {
    // The monitor asked for a run while this pass went on (a log line waiting for its lock
    // keeps the main loop going): that run stays due instead of waiting for the next change.
    element.NextRun = Now() + 5 * kOneSecond;
    return;
  }
  element.NextRun = monitor->State() == msMonitoring ? kMonitoringFolders : kWaitingForAvailability;
  profile::TimerLog(" " + element.Name + ": SPECIALTIMEWAITINGFORRESOURCE");
}

}  // namespace scheduler
