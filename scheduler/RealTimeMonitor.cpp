// The monitor thread of a real-time profile: availability checks, the folder watch and the
// notifications to the scheduler.
#include "scheduler/RealTimeMonitor.h"

#include "base/WideFiles.h"
#include "platform/win/DateTime.h"
#include "platform/win/Errors.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "profile/ProgramLogs.h"
#include "scan/NetworkDrives.h"

namespace scheduler {

namespace win = platform::win;
using namespace std::chrono_literals;

namespace {

// Upper limit of a single wait, after which the waiting loops look at their flags again.
constexpr auto kLongestWatchWait = 20s;
// TDateTime counts in days, so a second is 1/86400 of one.
constexpr TDateTime kOneSecond = 1.0 / 86400.0;

std::string Shown(const WideString& path) {
  return win::DisplayFormOfPath(path);
}

}  // namespace

TCheckNetworkThread::TCheckNetworkThread(TMonitorSettings settings, platform::forms::Clock& clock,
                                         Notifier notify)
    : settings_(std::move(settings)), clock_(clock), notify_(std::move(notify)) {
  // A wait of zero or less would make WaitBetweenChecks return at once and the checks follow each
  // other without pause.
  if (settings_.WaitSeconds <= 0) settings_.WaitSeconds = 20;
  // Without MonitorChanges neither side is passed on as watched, whatever WatchLeft and WatchRight
  // say.
  SetSides(settings_.LeftPath, settings_.RightPath, settings_.MonitorChanges && settings_.WatchLeft,
           settings_.MonitorChanges && settings_.WatchRight);
  profile::TimerLog(" Creating new network monitor.");
  // Started as the last step: Execute uses the corrected settings and the sides at once.
  thread_ = std::thread([this] { Execute(); });
}

// Stops and then joins, so a check still in progress, such as the connecting of a network drive,
// delays the destruction until it returns.
TCheckNetworkThread::~TCheckNetworkThread() {
  StopMonitor();
  if (thread_.joinable()) thread_.join();
  profile::TimerLog(" Destroying new network monitor thread for " +
                    win::WideToUtf8(settings_.ProfileName));
}

// The flag is set before the watcher is woken, so the thread finds it when its wait ends. A wake
// given while the thread is busy stays set until WaitForWake or Monitor takes it.
void TCheckNetworkThread::Wake() {
  woken_ = true;
  watcher_.Wake();
}

void TCheckNetworkThread::StopMonitor() {
  stop_ = true;
  watcher_.Wake();
}

void TCheckNetworkThread::Log(const std::string& line) {
  profile::TimerLog(line);
}

// Calls the notifier on the monitor thread itself, so a slow notifier holds up the checks. After a
// stop request nothing more is sent.
void TCheckNetworkThread::Notify(int code) {
  if (notify_ && !stop_) notify_(settings_.ProfileName, code);
}

// Blocks until the scheduler wakes the thread and takes that wake; false means that the thread is
// to end.
bool TCheckNetworkThread::WaitForWake() {
  state_ = msWaiting;
  while (!stop_ && !woken_) watcher_.Wait(kLongestWatchWait);
  woken_ = false;
  return !stop_;
}

bool TCheckNetworkThread::WaitBetweenChecks() {
  state_ = msWaiting;
  // A complete run or fresh watches follow every such wait, so what changes meanwhile needs no
  // watch; a watch kept would end each wait at once while its events stay unread.
  watcher_.RemoveAll();
  // A fixed end time: a Wake during the pause ends the inner wait but not the pause, which goes on
  // for the time left. StopMonitor does end it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(settings_.WaitSeconds);
  while (!stop_ && std::chrono::steady_clock::now() < end) {
    watcher_.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now()));
  }
  return !stop_;
}

// Tells which sides can be reached. A side that need not be looked at counts as present: with
// MonitorChanges and WatchLeft set, but neither CheckBothSides nor WatchRight, the right folder is
// tested only if its connection is in use.
bool TCheckNetworkThread::CheckAvailability(bool& left, bool& right) {
  const auto check = [&](const WideString& path, const char* label, bool asked,
                         profile::TNetworkConnection& connection) {
    if (!(asked || connection.Use) || path.empty()) return true;
    if (connection.Use) {
      // Connected again on each check: the drive may have gone meanwhile.
      connection.ConnectedName.clear();
      WideString errorText;
      bool failed = false;
      // The outcome of connecting is not used; whether the folder exists decides below.
      scan::ConnectNetworkDrive(connection, path, /*silent=*/true, errorText, failed);
    }
    const bool ok = base::WideDirectoryExists(path);
    profile::TimerLog(std::string(" ") + label + " (" + Shown(path) + "): OK=" + (ok ? "1" : "0") +
                      " err=" + std::to_string(ok ? 0 : win::GetLastError()));
    return ok;
  };
  // Without monitoring, each passed check leads to a run, which needs both sides.
  const bool both = settings_.CheckBothSides || !settings_.MonitorChanges;
  left = check(settings_.LeftPath, "Left", both || settings_.WatchLeft, settings_.LeftNet);
  right = check(settings_.RightPath, "Right", both || settings_.WatchRight, settings_.RightNet);
  return left && right;
}

// The outer loop turns once per wake from the scheduler. The inner one repeats check, monitoring
// and notification until a stop, or, for a profile that does not monitor changes, until its run
// has been notified.
void TCheckNetworkThread::Execute() {
  const std::string name = win::WideToUtf8(settings_.ProfileName);
  while (WaitForWake()) {
    completeRunNeeded_ = settings_.StartWithCompleteRun;
    bool sideWasMissing = false;
    while (!stop_) {
      state_ = msChecking;
      bool left = false, right = false;
      const bool available = CheckAvailability(left, right);
      profile::TimerLog(" " + name + ": NumChanges=" + std::to_string(ChangeCount()) +
                        ", HasBeenNotif:" + (SchedulerHasBeenNotified ? "J" : "N"));
      if (!available) {
        sideWasMissing = true;
        Notify(mnWaitingForAvailability);
        if (!WaitBetweenChecks()) break;
        continue;
      }
      // Changes made while a side was missing were not seen: only a complete run is sure.
      if (sideWasMissing && settings_.MonitorChanges) completeRunNeeded_ = true;
      sideWasMissing = false;
      // Changes already notified are no reason for another run: with 3 changes recorded and
      // SchedulerHasBeenNotified set, the thread goes on to Monitor instead.
      bool runNeeded = !settings_.MonitorChanges || completeRunNeeded_ || watchLimitReached_ ||
                       (ChangeCount() > 0 && !SchedulerHasBeenNotified);
      bool failed = false;
      if (!runNeeded) {
        state_ = msMonitoring;
        profile::TimerLog(" " + name + ": actionMonitoring");
        failed = !Monitor(runNeeded);
        profile::TimerLog(" " + name + ": actionMonitoring DONE");
        if (stop_) break;
      }
      if (watchLimitReached_) {
        // Without watches the profile's folders are compared in full at each check.
        RequestCompleteRun();
        failed = false;
        runNeeded = true;
      }
      if (runNeeded && !failed) {
        profile::TimerLog(" Notifying \"ShouldRun\" for " + name);
        ResourceIsAvailable = true;
        // The flags and the request for a complete run are set before Notify, so that a scheduler
        // reacting at once finds them.
        SchedulerHasBeenNotified = true;
        if (completeRunNeeded_) RequestCompleteRun();
        completeRunNeeded_ = false;
        Notify(mnShouldRun);
        if (watchLimitReached_) {
          if (!WaitBetweenChecks()) break;
          continue;
        }
        if (!settings_.MonitorChanges) break;  // back to waiting for the scheduler's wake
        continue;
      }
      if (failed) {
        // Nothing was watched from here on: only a complete run will know what changed.
        if (settings_.MonitorChanges) completeRunNeeded_ = true;
        Notify(mnWaitingForAvailability);
        if (!WaitBetweenChecks()) break;
      }
    }
    watcher_.RemoveAll();
  }
  watcher_.RemoveAll();
}

// Watches that already stand are kept. Otherwise it is all or nothing: if the second side fails,
// the first side's watch is removed too.
bool TCheckNetworkThread::StartWatches(bool& runNeeded) {
  if (!watcher_.Empty()) return true;
  const platform::win::FolderWatchOptions options{settings_.IncludeSubfolders, settings_.Security};
  // The numbers 0 and 1 come back as the root of each change, by which HandleBatch sorts them; -1
  // marks a side not watched.
  const std::pair<int, const WideString*> sides[] = {
      {settings_.WatchLeft ? 0 : -1, &settings_.LeftPath},
      {settings_.WatchRight ? 1 : -1, &settings_.RightPath}};
  for (const auto& [side, path] : sides) {
    if (side < 0) continue;
    if (watcher_.AddRoot(side, *path, options)) {
      profile::TimerLog("\r\n Monitoring " + Shown(*path));
      continue;
    }
    // Fetched before anything is logged, since later calls could replace the error.
    const win::DWORD error = win::GetLastError();
    profile::TimerLog(" Monitoring " + Shown(*path) + " failed: " + win::SystemErrorText(error));
    if (error == win::ERROR_WATCH_LIMIT_REACHED) {
      profile::TimerLog(
          " The system's limit of folder watches (fs.inotify.max_user_watches) is "
          "reached: " +
          win::WideToUtf8(settings_.ProfileName) +
          " runs complete comparisons at each availability check instead. Raise "
          "the limit to watch its folders.");
      watchLimitReached_ = true;
      runNeeded = true;
    }
    completeRunNeeded_ = settings_.StartWithCompleteRun;
    watcher_.RemoveAll();
    return false;
  }
  return true;
}

// Records a batch and tells whether the scheduler must be notified. Lost events or an unwatched
// new folder call for a complete run, yet the changes that did arrive are still recorded.
bool TCheckNetworkThread::HandleBatch(const platform::win::FolderChangeBatch& batch) {
  const std::string name = win::WideToUtf8(settings_.ProfileName);
  bool runNeeded = false;
  if (batch.overflowed) {
    // Changes were lost: what happened can only be told by comparing the folders.
    profile::TimerLog(" " + name + ": the change queue overflowed, a complete run is needed");
    RequestCompleteRun();
    runNeeded = true;
  }
  if (batch.watchError != 0) {
    profile::TimerLog(" " + name + ": a new folder cannot be watched (" +
                      win::SystemErrorText(batch.watchError) + "), a complete run is needed");
    RequestCompleteRun();
    runNeeded = true;
    if (batch.watchError == win::ERROR_WATCH_LIMIT_REACHED) watchLimitReached_ = true;
  }
  // RecordChanges takes one side at a time: roots 0, 1, 0 become two changes for the left and one
  // for the right.
  for (int side = 0; side < 2; ++side) {
    std::vector<platform::win::FolderChange> ofSide;
    for (const auto& change : batch.changes) {
      if (change.root == side) ofSide.push_back(change);
    }
    if (ofSide.empty()) continue;
    profile::TimerLog(" Got Real Time Info with Error=0, Items=" + std::to_string(ofSide.size()));
    if (RecordChanges(static_cast<std::uint8_t>(side), ofSide, clock_.Now()) > 0) runNeeded = true;
  }
  return runNeeded;
}

// False means that the watches could not be started or a side went, and Execute then waits before
// checking again. True lets Execute go on, with runNeeded telling whether to notify.
bool TCheckNetworkThread::Monitor(bool& runNeeded) {
  if (!StartWatches(runNeeded)) return false;
  // Told once the watches stand: from here on a change is seen.
  Notify(mnMonitoringFolders);
  const std::string name = win::WideToUtf8(settings_.ProfileName);
  while (!stop_) {
    // The sides' availability is checked at the profile's interval, at least every 20 s.
    auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::min<std::chrono::seconds>(
            kLongestWatchWait, std::chrono::seconds(settings_.WaitSeconds)));
    const TDateTime nextFull = nextFullRun_;
    const TDateTime now = clock_.Now();
    // Shortens the wait to meet a planned complete run: with WaitSeconds 60 the wait is 20 s, but
    // with the run due in 5 s it becomes 5000 ms.
    if (nextFull > 0 && nextFull > now && nextFull - now < 20 * kOneSecond)
      wait = std::chrono::milliseconds(static_cast<long>((nextFull - now) / kOneSecond * 1000));
    const auto result = watcher_.Wait(wait);
    if (result == platform::win::FolderWatcher::WaitResult::Woken) {
      if (!woken_) continue;  // a stop is seen by the loop
      woken_ = false;
      // runNeeded stays false here, so Execute checks the sides and weighs the recorded changes
      // afresh, while the watches stand.
      return true;
    }
    if (nextFull > 0 && clock_.Now() >= nextFull) {
      profile::TimerLog(" " + name + ": Initiating full run (NextFullRun=" +
                        win::WideToUtf8(win::FormatDateTime(u"yyyy-mm-dd hh:nn:ss", nextFull)) +
                        ")");
      // Zero means that none is planned; left in place, the past time would start a complete run
      // again on each turn.
      nextFullRun_ = 0;
      RequestCompleteRun();
      runNeeded = true;
      watcher_.RemoveAll();
      return true;
    }
    if (result == platform::win::FolderWatcher::WaitResult::Changes) {
      const auto batch = watcher_.ReadChanges();
      // Handled before rootGone is looked at, so the last changes of a vanished folder are still
      // recorded.
      const bool needed = HandleBatch(batch);
      if (batch.rootGone) {
        watcher_.RemoveAll();
        return false;
      }
      if (needed) {
        runNeeded = true;
        // The watches stay in place, so the next call of Monitor goes on with them.
        return true;
      }
      continue;
    }
    // The periodic check: a side that went, or changes the run queued again that are due.
    bool left = false, right = false;
    if (!CheckAvailability(left, right)) {
      watcher_.RemoveAll();
      return false;
    }
    if (EarliestDue() <= clock_.Now()) {
      // Cleared before returning, so that the same due time does not ask for a second run.
      ClearEarliestDue();
      runNeeded = true;
      return true;
    }
  }
  return true;
}

}  // namespace scheduler
