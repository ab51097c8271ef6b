// Threads as the Windows thread functions offer them: identifiers, events, threads that
// may start suspended, and the queue of calls a worker hands to the main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/win/ProcessInfo.h"
#include "platform/win/Types.h"

namespace platform::win {

using Milliseconds = std::chrono::milliseconds;

// The identifier of the thread that ran the program's start-up code.
DWORD MainThreadID();

// A manual-reset or auto-reset event, as CreateEvent makes one.
class TEvent {
 public:
  explicit TEvent(bool manualReset, bool initiallySet = false)
      : manualReset_(manualReset), set_(initiallySet) {}
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  // Waits until the event is set, at most the time-out (none: no limit); true when it was
  // set. An auto-reset event is reset by the wait that sees it.
  bool WaitFor(std::optional<Milliseconds> timeout = std::nullopt);

 private:
  const bool manualReset_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool set_;
};

// Runs the calling thread one step below its present priority (its nice value one higher, at
// most the lowest), as THREAD_PRIORITY_BELOW_NORMAL does; false when the system refused.
inline constexpr int kLowestNice = 19;
bool LowerCurrentThreadPriority();

// The application-wide manual-reset event that a worker signals when it hands a call to
// the main thread, and that a thread signals when it ends.
TEvent& SyncEvent();

// The hook that wakes the main thread's message loop when a call has been queued for it;
// the main loop installs it. An empty hook does nothing. Returns the hook it replaces.
std::function<void()> SetWakeMainThread(std::function<void()> hook);
void WakeMainThread();

// Calls handed from workers to the main thread. A worker blocks in Synchronize until the
// main thread has run its call in CheckSynchronize; calls run one at a time, in the order
// they were queued, and an exception a call raises is raised again in its worker.
class TSyncQueue {
 public:
  TSyncQueue() = default;
  TSyncQueue(const TSyncQueue&) = delete;
  TSyncQueue& operator=(const TSyncQueue&) = delete;

  // On the main thread the call runs at once; elsewhere it is queued, the sync event is
  // signalled, the main thread is woken, and the caller waits until it has run.
  void Synchronize(const std::function<void()>& call);
  // For the main thread: waits up to timeout for the sync event when the time-out is
  // positive, resets it, then runs the calls queued so far. True when one was queued.
  bool CheckSynchronize(Milliseconds timeout);

 private:
  struct Entry;
  std::mutex lock_;
  std::vector<Entry*> pending_;
};

// An operating-system thread whose body may be held back until Resume. Linux cannot
// suspend a running thread; "suspended" only ever means "not started yet".
class OsThread {
 public:
  using Body = std::function<DWORD()>;

  // Starts the thread (throws std::system_error when it cannot be made); the body runs
  // at once or, when createSuspended, after the first Resume.
  OsThread(Body body, bool createSuspended);
  // A thread never resumed ends without running its body. A thread still running is
  // left to end on its own: its body must own whatever it uses.
  ~OsThread();
  OsThread(const OsThread&) = delete;
  OsThread& operator=(const OsThread&) = delete;

  DWORD ThreadID() const { return threadId_; }
  // Lets a suspended thread run; returns the suspend count before the call (1 or 0).
  int Resume();
  // Waits until the thread has ended, at most the time-out; true when it has.
  bool WaitFor(std::optional<Milliseconds> timeout = std::nullopt);
  bool Ended();
  // The body's result once the thread has ended (0 when the body never ran).
  DWORD ExitCode();

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
  DWORD threadId_ = 0;
};

}  // namespace platform::win
