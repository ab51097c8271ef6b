// The real-time monitor of one profile: a thread that checks that both base folders are
// there, watches the local ones for changes and tells the scheduler when the profile is
// to run, when it monitors and when it waits for its folders.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/forms/Clock.h"
#include "platform/win/FolderWatch.h"
#include "profile/SyncProfileBase.h"
#include "scan/RealTimeChanges.h"

namespace scheduler {

using platform::win::TDateTime;
using platform::win::WideString;

// What a monitor tells the scheduler.
enum TMonitorNotification : int {
  mnWaitingForAvailability = 1,
  mnMonitoringFolders = 2,
  mnShouldRun = 3,
  mnOutsideTimeWindow = 4,
};

// The thread's states.
enum TMonitorState : int { msChecking = 1, msMonitoring = 2, msWaiting = 3 };

struct TMonitorSettings {
  WideString ProfileName;
  WideString LeftPath;  // effective base paths, Windows form
  WideString RightPath;
  int WaitSeconds = 20;  // between availability checks
  bool CheckBothSides = false;
  bool MonitorChanges = true;  // off: the profile only waits for its folders
  bool WatchLeft = false;      // the side's changes are copied to the other one
  bool WatchRight = false;
  bool IncludeSubfolders = true;
  bool StartWithCompleteRun = false;
  bool Security = false;                // attribute and owner changes count
  profile::TNetworkConnection LeftNet;  // the sides' network log-on
  profile::TNetworkConnection RightNet;
};

class TCheckNetworkThread final : public scan::TRealTimeChangeList {
 public:
  // `notify` is called on the monitor thread; it must not wait for the main thread.
  using Notifier = std::function<void(const WideString& profileName, int code)>;
  TCheckNetworkThread(TMonitorSettings settings, platform::forms::Clock& clock, Notifier notify);
  ~TCheckNetworkThread() override;
  TCheckNetworkThread(const TCheckNetworkThread&) = delete;
  TCheckNetworkThread& operator=(const TCheckNetworkThread&) = delete;

  const WideString& ProfileName() const { return settings_.ProfileName; }
  // The scheduler's pass asks it to check and watch (again).
  void Wake();
  void StopMonitor();
  TMonitorState State() const { return state_; }
  void SetNextFullRun(TDateTime time) { nextFullRun_ = time; }

  // Both sides were found available and the scheduler was told to run the profile.
  std::atomic<bool> ResourceIsAvailable{false};
  std::atomic<bool> SchedulerHasBeenNotified{false};

  // Handles one batch of the watch as the thread does: the seam through which tests feed
  // what the kernel makes only under load. True when a run is needed.
  bool HandleBatch(const platform::win::FolderChangeBatch& batch);

 protected:
  void Log(const std::string& line) override;

 private:
  void Execute();
  // Waits until woken or stopped; false when stopped.
  bool WaitForWake();
  // Waits the seconds between availability checks; false when stopped.
  bool WaitBetweenChecks();
  bool CheckAvailability(bool& left, bool& right);
  // One cycle of watching; false when it failed (a side went, a watch could not start).
  bool Monitor(bool& runNeeded);
  bool StartWatches(bool& runNeeded);
  void Notify(int code);

  TMonitorSettings settings_;
  platform::forms::Clock& clock_;
  Notifier notify_;
  platform::win::FolderWatcher watcher_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> woken_{false};
  std::atomic<TMonitorState> state_{msWaiting};
  std::atomic<TDateTime> nextFullRun_{0};
  // Set by the batches too, which tests hand in from their own thread.
  std::atomic<bool> completeRunNeeded_{false};
  std::atomic<bool> watchLimitReached_{false};
  std::thread thread_;
};

}  // namespace scheduler
