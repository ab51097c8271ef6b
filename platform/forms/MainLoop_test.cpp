/*
 * Checks the order, restarts and failure handling of the main loop's timers and posted calls. The
 * VirtualLoop tests move a virtual clock by hand, and advancing it runs the loop's passes at the
 * due times, so the logs can be compared exactly. The RealLoop tests use the real clock and other
 * threads to show that a waiting loop sleeps and still wakes up.
 */
#include "platform/forms/MainLoop.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Errors.h"
#include "platform/win/Threads.h"

namespace platform::forms {
namespace {

class VirtualLoop : public ::testing::Test {
 protected:
  TTimer& AddTimer(const std::string& name, platform::win::Cardinal interval) {
    timers_.push_back(std::make_unique<TTimer>(loop_));
    TTimer& timer = *timers_.back();
    timer.SetInterval(interval);
    // Setting the handler is what schedules the timer, as SetInterval alone leaves it inactive.
    // Timers with equal due times therefore fire in the order they were added, unless a later
    // change restarts one.
    timer.SetOnTimer([this, name] { log_.push_back(name + "@" + std::to_string(Now())); });
    return timer;
  }
  long Now() const { return long(clock_.SteadyNow().count()); }

  VirtualClock clock_;
  MainLoop loop_{clock_};
  // Declared after the loop so that the timers are destroyed first.
  std::vector<std::unique_ptr<TTimer>> timers_;
  std::vector<std::string> log_;
};

TEST_F(VirtualLoop, TimersFireInOrderOfDueTimeAsTheClockAdvances) {
  AddTimer("A", 300);
  AddTimer("B", 200);
  AddTimer("C", 200);
  // At 600 all three are due together. Firing renews a timer's due time but keeps its start order,
  // so A comes before B and C.
  clock_.Advance(Milliseconds(650));
  EXPECT_EQ(log_, (std::vector<std::string>{"B@200", "C@200", "A@300", "B@400", "C@400", "A@600",
                                            "B@600", "C@600"}));
  EXPECT_EQ(Now(), 650);
}

TEST_F(VirtualLoop, PostedCallsRunFirstInTheOrderPostedThenDueTimers) {
  AddTimer("T", 100);
  clock_.Advance(Milliseconds(99));
  loop_.Post([this] { log_.push_back("first"); });
  // Joining at once fixes the place of "second" in the queue.
  std::thread([this] { loop_.Post([this] { log_.push_back("second"); }); }).join();
  loop_.Post([this] {
    log_.push_back("third");
    // A pass takes the whole queue before running it, so a call posted from within waits for the
    // next pass.
    loop_.Post([this] { log_.push_back("posted by third"); });
  });
  EXPECT_EQ(loop_.NextTimerDue(), Milliseconds(100));
  clock_.Advance(Milliseconds(1));
  EXPECT_EQ(log_, (std::vector<std::string>{"first", "second", "third", "T@100"}));
  EXPECT_TRUE(loop_.ProcessMessages());
  EXPECT_EQ(log_.back(), "posted by third");
  EXPECT_FALSE(loop_.ProcessMessages());
}

TEST_F(VirtualLoop, ChangingATimerStartsItsIntervalAfresh) {
  TTimer& timer = AddTimer("T", 100);
  clock_.Advance(Milliseconds(150));
  // The tick planned for 200 is given up and the next comes at 150 + 200 = 350. The one after, at
  // 550, is lost when the timer is disabled at 400.
  timer.SetInterval(200);  // restarts at 150
  clock_.Advance(Milliseconds(250));
  timer.SetEnabled(false);
  clock_.Advance(Milliseconds(1000));
  timer.SetEnabled(true);
  timer.SetInterval(0);  // an interval of 0 stops it, as does a missing handler
  clock_.Advance(Milliseconds(1000));
  EXPECT_EQ(log_, (std::vector<std::string>{"T@100", "T@350"}));
  EXPECT_FALSE(loop_.NextTimerDue());
}

TEST_F(VirtualLoop, AHandlerMayStopOrFreeOtherTimers) {
  AddTimer("A", 100).SetOnTimer([this] {
    log_.push_back("A");
    // B is already in the pass's list of due timers; it is skipped because the loop looks each one
    // up again before calling it. The slot stays in the vector, empty.
    timers_[1].reset();  // B was due at the same time
  });
  AddTimer("B", 100);
  clock_.Advance(Milliseconds(100));
  EXPECT_EQ(log_, (std::vector<std::string>{"A"}));
}

// The running handler's captures stay valid when it frees its timer or gives it a new handler.
TEST_F(VirtualLoop, AHandlerMayFreeItsOwnTimerOrReplaceItsOwnHandler) {
  // The length forces the text onto the heap, so using it after the handler was destroyed would
  // touch freed memory. The loop runs a copy of the handler to prevent that.
  const std::string name = "a name too long to be kept inside the handler object itself";
  AddTimer("A", 100).SetOnTimer([this, name] {
    timers_[0].reset();
    log_.push_back(name);
  });
  AddTimer("B", 100).SetOnTimer([this, name] {
    // The new handler restarts B at 100, so "next" is logged at 200.
    timers_[1]->SetOnTimer([this] { log_.push_back("next"); });
    log_.push_back(name);
  });
  clock_.Advance(Milliseconds(200));
  EXPECT_EQ(log_, (std::vector<std::string>{name, name, "next"}));
}

TEST_F(VirtualLoop, APassKeepsTheThreadsLastErrorAndErrno) {
  platform::win::SetLastError(platform::win::ERROR_ACCESS_DENIED);
  errno = EACCES;
  loop_.Post([] {
    platform::win::SetLastError(platform::win::ERROR_FILE_NOT_FOUND);
    errno = ENOENT;
  });
  loop_.ProcessMessages();
  EXPECT_EQ(platform::win::GetLastError(), platform::win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(errno, EACCES);
}

TEST_F(VirtualLoop, AFailedCallLeavesTheCallsBehindItForTheNextPass) {
  loop_.Post([] { throw std::runtime_error("failed"); });
  loop_.Post([this] { log_.push_back("behind"); });
  // The failed call itself is not queued again; just those behind it return to the front.
  EXPECT_THROW(loop_.ProcessMessages(), std::runtime_error);
  EXPECT_TRUE(log_.empty());
  loop_.ProcessMessages();
  EXPECT_EQ(log_, (std::vector<std::string>{"behind"}));
}

TEST_F(VirtualLoop, SkippingIdleTimeRunsACountDownThroughWithoutWaiting) {
  clock_.SetSkipIdleTime(true);
  int remaining = 30;
  TTimer& countDown = AddTimer("tick", 1000);
  countDown.SetOnTimer([&] {
    if (--remaining == 0) loop_.Terminate();
  });
  // The count-down takes 30 ticks of 1000 ms, so Run ends with the virtual clock at 30000.
  loop_.Run();
  EXPECT_EQ(remaining, 0);
  EXPECT_EQ(Now(), 30000);
}

TEST(RealLoop, IdlesWithoutSpinningUntilItsTimerFires) {
  RealClock clock;
  MainLoop loop(clock);
  int ticks = 0;
  TTimer timer(loop);
  timer.SetInterval(15);
  timer.SetOnTimer([&] {
    if (++ticks == 3) loop.Terminate();
  });
  loop.Run();
  EXPECT_EQ(ticks, 3);
  // One pass per tick, give or take a spurious wake-up: no busy wait in between.
  EXPECT_LE(loop.PassCount(), 6u);
}

TEST(RealLoop, AWaitingLoopWakesForCallsAndWakeUpsFromOtherThreads) {
  RealClock clock;
  MainLoop loop(clock);
  // WakeMainThread wakes the process's main loop, so this loop must be installed as that one.
  MainLoopScope scope(loop);
  EXPECT_EQ(&TheMainLoop(), &loop);

  // A plain bool is enough: the posted call runs inside HandleMessage on this thread, not on the
  // poster's.
  bool ran = false;
  std::thread poster([&] { loop.Post([&] { ran = true; }); });
  while (!ran) loop.HandleMessage();
  poster.join();

  // What a worker does when it has queued a call for the main thread.
  std::thread waker([] { platform::win::WakeMainThread(); });
  // The wake-up may come before or after this read. It stays pending until a pass takes it, and
  // only this thread runs passes, so exactly one is counted.
  const auto passes = loop.PassCount();
  loop.HandleMessage();
  waker.join();
  EXPECT_EQ(loop.PassCount(), passes + 1);
}

}  // namespace
}  // namespace platform::forms
