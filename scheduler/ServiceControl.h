// The service's control requests: pause (SIGUSR1) and continue (SIGUSR2) stop and start the
// scheduler on the main loop, never inside a pass; readiness and the stop go to the service
// manager.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/forms/MainLoop.h"
#include "platform/service/ServiceHost.h"

namespace scheduler {

class TFSyncMainCommon;

// A timer-mode scheduler's wait, once at its start, for a service that is starting, so that the
// service has the main pipe first: the state is asked every 500 ms (at most 120 times more)
// while the service is neither running nor, from the sixth look on, stopped; a service that came
// up during the wait gets 2 s more. Nothing is waited for when the state cannot be asked.
void WaitForServiceRunning(const std::function<platform::service::ServiceState()>& query,
                           const std::function<void(std::chrono::milliseconds)>& sleep);

// The account that "ServiceAccount" of "Main" in the open settings names, stored scrambled or
// typed as it is; empty when none is named.
std::string ServiceAccountSetting();

// The account of ServiceAccountSetting: the service takes it for good before its first run,
// when it was started as another user (root). A failure is told to the timer log, the system
// log and the service-problem mail; the service runs on under its own account. No password is
// needed or read.
void TakeServiceAccount();

class TServiceControl {
 public:
  // Make it on the main thread before other threads start (the signals are blocked then).
  TServiceControl(platform::forms::MainLoop& loop, TFSyncMainCommon& form);

  // The scheduler is up: the service manager may count the service as started.
  static void ReportReady();
  // The service is stopping: the pass in progress is ending, then the program.
  static void ReportStopping();

 private:
  enum class TRequest { Pause, Continue };
  // On the main loop: the latest request wins and waits for the pass in progress.
  void Take(TRequest request);
  void ApplyOutsidePass();

  TFSyncMainCommon& form_;
  platform::forms::TTimer apply_;
  std::optional<TRequest> pending_;
  platform::service::ControlSignals signals_;  // last: its watcher ends before the rest goes
};

}  // namespace scheduler
