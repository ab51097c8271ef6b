// Profiles run in threads of one process (a thread-runner): the run-thread list, starting,
// cancelling and freeing runs, and the thread-runner process that takes its runs from the
// scheduler over the coordination socket and ends once it has been idle for a while.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/forms/Clock.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/Types.h"
#include "profile/SyncProfileBase.h"

namespace scheduler {

using platform::win::AnsiString;
using platform::win::TDateTime;
using platform::win::WideString;

class TdmMultiCom;
class TFSyncMainCommon;
class TRunnerProgress;
struct TMultiComRec;

// One run: its profile while it runs, the time it ended.
struct TRunThread {
  AnsiString ProfileName;
  bool Manual = false;  // counts as started by a user
  // Guarded by the list's lock; null once the run has ended.
  std::unique_ptr<profile::tSyncProfileBase> Profile;
  bool Starting = true;
  TDateTime CompletedAt = 0;  // 0 while it runs
  std::thread Thread;
};

// The process's run threads. Main thread, apart from the run threads themselves; the list and
// the link between a run and its profile are guarded by one lock.
class TRunThreads {
 public:
  // Called on the run's thread (on the calling thread for a profile that cannot be read) when
  // a run has ended, with its result text.
  using TRunEnded = std::function<void(const AnsiString& name, const WideString& resultText)>;

  TRunThreads(platform::forms::Clock& clock, TRunEnded ended);
  // Cancels the runs still going and waits for their threads.
  ~TRunThreads();
  TRunThreads(const TRunThreads&) = delete;
  TRunThreads& operator=(const TRunThreads&) = delete;

  // Reads the profile and runs it in a thread of its own; false when it runs here already or
  // cannot be read (then the process takes no further runs).
  bool StartProfileThread(const AnsiString& name, bool manual);
  bool IsProfileRunning(const AnsiString& name) const;
  // Asks the run of that name to stop as its own cancel stops it; false when none runs.
  bool CancelThreadProfile(const AnsiString& name);
  // Frees runs that ended more than 1 s ago (3 s while several are listed).
  void FreeCompletedThreads();
  // Runs listed, ended ones included until they are freed.
  size_t Count() const;
  std::vector<AnsiString> RunningNames() const;

  // Whether the process takes further runs.
  std::atomic<bool> Accepting{true};

 private:
  void Execute(TRunThread& run);
  static bool Runs(const TRunThread& run);

  platform::forms::Clock& clock_;
  TRunEnded ended_;
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<TRunThread>> runs_;  // in start order
};

// The process started with "/T": runs its own profile and those the scheduler hands it in
// threads, reports them over the coordination socket, stops taking runs after 5 s without
// any and ends after 10 s.
class TThreadRunner {
 public:
  struct TOptions {
    int MaxThreads = 20;
    // The settings file of this process; an enquiry for another one is not answered.
    WideString SettingsFile;
    // What the runs last told; without it they report only that they run.
    TRunnerProgress* Progress = nullptr;
  };
  TThreadRunner(platform::forms::MainLoop& loop, TdmMultiCom& multiCom, TOptions options);
  ~TThreadRunner();

  // Starts the runs of the command line and the watch over the idle time.
  void Start(const std::vector<WideString>& names, bool manual);
  TRunThreads& Runs() { return runs_; }
  // A request of the scheduler: an enquiry, a start or a stop (main thread).
  void HandleRequest(const TMultiComRec& record);
  // The idle watch: frees ended runs and ends the loop after 10 s without any.
  void CheckIdle();

 private:
  void StartRun(const AnsiString& name, bool manual);
  void AnswerEnquiry(const TMultiComRec& record);
  void SendProgress();
  AnsiString ProgressLine(const AnsiString& name) const;

  platform::forms::MainLoop& loop_;
  TdmMultiCom& multiCom_;
  const TOptions options_;
  const TDateTime createdAt_;
  TDateTime idleSince_ = 0;
  int jobs_ = 0;
  platform::forms::TTimer idleTimer_;
  platform::forms::TTimer progressTimer_;
  TRunThreads runs_;  // last: its runs end before what they report to goes
};

}  // namespace scheduler

namespace scheduler {

// The course of a process started with "/T" and "/RUNX=": its exit code.
int RunThreadRunner(TFSyncMainCommon& form, platform::forms::MainLoop& loop);

}  // namespace scheduler
