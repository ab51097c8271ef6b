// The main thread's message loop: timers, calls posted from any thread, one-pass
// ProcessMessages, and running until terminated. Built on poll over an eventfd and a timerfd.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "platform/forms/Clock.h"

namespace platform::forms {

class TTimer;

// Everything but Post, Wake, Terminate and Terminated belongs to the main thread.
//
// A pass runs the calls posted before it started, in the order they were posted, and then
// the timers that are due, in the order of their due times (timers due at the same time in
// the order they were started). A nested pass (a handler that pumps) is allowed; a modal
// window runs its own nested loop: while (!closed && !loop.Terminated()) loop.HandleMessage();
class MainLoop final : public TimerSource {
 public:
  explicit MainLoop(Clock& clock);
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  Clock& GetClock() const { return clock_; }

  // Queues a call for the main thread and wakes the loop; any thread.
  void Post(std::function<void()> call);
  // Wakes a waiting HandleMessage without queueing anything; any thread.
  void Wake();
  // One pass over the posted calls and the due timers; never waits. The thread's last
  // error and errno are kept across it. True when anything ran.
  bool ProcessMessages() override;
  // Waits until something is to be done (a posted call, a wake-up, a due timer or
  // Terminate), then runs one pass.
  void HandleMessage();
  // Runs passes until Terminate.
  void Run();
  // The quit state; any thread.
  void Terminate();
  bool Terminated() const { return terminated_; }

  std::optional<Milliseconds> NextTimerDue() const override;
  // Number of passes so far: shows that an idle loop does not spin.
  std::uint64_t PassCount() const { return passCount_; }

 private:
  friend class TTimer;
  struct TimerEntry {
    TTimer* timer;
    Milliseconds due;
    std::uint64_t order;
  };

  void Schedule(TTimer& timer);
  void Unschedule(TTimer& timer);
  bool RunPostedCalls();
  bool RunDueTimers();
  bool HasWorkNow() const;
  void WaitForWork();
  void DrainWakeUps();

  Clock& clock_;
  int wakeFd_ = -1;
  int timerFd_ = -1;
  std::atomic<bool> terminated_{false};
  // Set before a wake-up is written, so that a pass with nothing posted reads nothing.
  std::atomic<bool> wakePending_{false};
  std::uint64_t passCount_ = 0;
  std::uint64_t nextOrder_ = 0;
  std::map<TTimer*, TimerEntry> timers_;

  mutable std::mutex postedLock_;
  std::deque<std::function<void()>> posted_;
};

// A timer of the main loop, as the window toolkit's timer component: it fires OnTimer
// every Interval milliseconds while Enabled, Interval is not 0 and OnTimer is set. Any
// change starts the interval afresh. Main thread only; it must not outlive its loop.
class TTimer {
 public:
  explicit TTimer(MainLoop& loop);
  TTimer();  // on the process's main loop
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  platform::win::Cardinal Interval() const { return interval_; }
  bool Enabled() const { return enabled_; }
  void SetInterval(platform::win::Cardinal milliseconds);
  void SetEnabled(bool enabled);
  void SetOnTimer(std::function<void()> handler);

 private:
  friend class MainLoop;
  void Update();
  bool Active() const { return enabled_ && interval_ != 0 && onTimer_; }

  MainLoop* loop_;
  platform::win::Cardinal interval_ = 1000;
  bool enabled_ = true;
  std::function<void()> onTimer_;
};

// The process's main loop: one over the real clock unless a scope has installed another.
// The loop that is the process's main loop is the one WakeMainThread wakes.
MainLoop& TheMainLoop();

// Makes a loop the process's main loop for a scope (tests, start-up).
class MainLoopScope {
 public:
  explicit MainLoopScope(MainLoop& loop);
  ~MainLoopScope();
  MainLoopScope(const MainLoopScope&) = delete;
  MainLoopScope& operator=(const MainLoopScope&) = delete;

 private:
  MainLoop* previous_;
};

}  // namespace platform::forms
