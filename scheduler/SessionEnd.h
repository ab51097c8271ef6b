// The user's session for a timer-mode scheduler. At its start ("/STARTUP") the profiles that
// run upon log-on run, or go to the service when it serves the main pipe. At its end (SIGTERM
// or SIGHUP) the profiles that run upon log-off run once on the machine, then the program
// ends. One process handles the end: the one that holds the coordination lock, unless another
// has handled a session's end in the last 10 s ("LastShutdownHandled", rewritten once a second
// while the runs go on).
#pragma once

#include <string>

#include "platform/forms/MainLoop.h"
#include "platform/ipc/LocalPipes.h"

namespace scheduler {

class TFSyncMainCommon;

inline constexpr const char* kCoordinationLockName = "VoreldaCoordinationPipe.lock";

// Runs the log-on profiles one after the other (a profile that cannot be read or is outside
// its time window is left out). A scheduler whose main-pipe client is connected to the service
// hands each to the service instead, to run for this user.
void RunLogOnProfiles(TFSyncMainCommon& form);

class TSessionEnd {
 public:
  // Takes the coordination lock in the run folder when no other process holds it.
  TSessionEnd(platform::forms::MainLoop& loop, TFSyncMainCommon& form,
              const std::string& runFolder);

  bool WeHandleSessionEnd() const { return coordination_.Held(); }
  // On the main loop, at the session's end: when this process is to run the log-off
  // profiles, cancels the run in progress, waits for the scheduler's pass to end, runs them
  // and then ends the program; otherwise ends the program at once, in order.
  void Begin();

 private:
  void RunOutsidePass();
  void RunLogOffProfiles();
  void EndProgram();

  platform::forms::MainLoop& loop_;
  TFSyncMainCommon& form_;
  platform::ipc::InstanceLock coordination_;
  platform::forms::TTimer waitForPass_;
  platform::forms::TTimer handledStamp_;
  bool begun_ = false;
};

}  // namespace scheduler
