// The seam through which the scheduler has a profile run: the engine's run driver registers
// itself here, and the scheduler asks it for profile objects and runs.
#pragma once

#include <memory>

#include "platform/win/Types.h"
#include "profile/SyncProfileBase.h"

namespace scheduler {

using platform::win::WideString;

// What the scheduler needs to know of a finished run.
struct TProfileRunOutcome {
  bool Started = false;    // false: the run could not begin (nothing was touched)
  bool Succeeded = false;  // the run did all it had to
  bool Cancelled = false;
  bool RetryPending = false;  // it failed and waits for its retry
  int RetryWaitSeconds = 0;
  bool InRunner = false;          // handed to a runner process, which reports its end itself
  bool SettingsRejected = false;  // the run's settings check refused it
  WideString ResultText;
  // The profile asks for the computer to be shut down now.
  bool ShutdownAfterwards = false;
};

struct TProfileRunRequest {
  bool Scheduled = true;  // started by the schedule (false: by hand or "/RUN=")
  bool InThisProcess = false;
  // A person watches: the run may ask, and shows its plan before carrying it out.
  bool Preview = false;
};

class TProfileRunDriver {
 public:
  virtual ~TProfileRunDriver() = default;
  // A new, unread profile object of the class the driver runs.
  virtual std::unique_ptr<profile::tSyncProfileBase> CreateProfile() = 0;
  // Runs the read profile on the calling thread (the main thread pumps the main loop while
  // it waits); a thread-runner runs several at once, each on a thread of its own.
  virtual TProfileRunOutcome Run(profile::tSyncProfileBase& profile,
                                 const TProfileRunRequest& request) = 0;
  // Asks the runs in progress, if any, to stop as their own cancel stops them (any thread).
  virtual void CancelRun() {}
  // Asks the run of this profile to stop so (any thread).
  virtual void CancelRun(profile::tSyncProfileBase& /*profile*/) {}
};

// Replaces the driver (main thread, before the scheduler starts). Without one, profiles
// are read and scheduled, and every run ends as "not started" with the reason below.
void SetProfileRunDriver(std::unique_ptr<TProfileRunDriver> driver);
TProfileRunDriver& ProfileRunDriver();
bool HasProfileRunDriver();

inline constexpr const char16_t* kNoRunDriverText =
    u"Cannot start: this build of the program has no run engine.";

}  // namespace scheduler
