/*
 * Calls CallInMainThread from worker threads while the test's own thread acts as the main thread,
 * either pumping the loop or having ended it beforehand. Results are read after the worker has
 * been joined.
 */
#include "base/MainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "platform/forms/MainLoop.h"
#include "platform/win/Exception.h"

namespace base {
namespace {

using platform::forms::MainLoop;
using platform::forms::MainLoopScope;
using platform::forms::RealClock;

class CallInMainThreadTest : public ::testing::Test {
 protected:
  // Pumps the loop until the worker has finished.
  void PumpUntilDone(std::thread& worker, std::atomic<bool>& done) {
    // Pumps for at most 1000 passes of 5 ms or more, about five seconds, if the worker never
    // reports.
    for (int pass = 0; pass < 1000 && !done; ++pass) {
      loop_.ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    worker.join();
  }

  // The order matters: each member is built from the one before it and destroyed ahead of it.
  RealClock clock_;
  MainLoop loop_{clock_};
  MainLoopScope scope_{loop_};
};

TEST_F(CallInMainThreadTest, AWorkersCallRunsOnTheMainThreadAndItsErrorComesBack) {
  std::atomic<bool> done = false;
  // Need not be atomic, because the join orders the worker's writes before the checks.
  bool ranOnMain = false;
  std::string error;
  std::thread worker([&] {
    CallInMainThread([&] { ranOnMain = IsMainThread(); });
    try {
      CallInMainThread([] { throw std::runtime_error("refused"); });
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    done = true;
  });
  PumpUntilDone(worker, done);
  EXPECT_TRUE(ranOnMain);
  EXPECT_EQ(error, "refused");
}

TEST_F(CallInMainThreadTest, ACallAfterTheLoopHasEndedNeverRunsAndTheWorkerGoesOn) {
  loop_.Terminate();
  bool ran = false;
  bool refused = false;
  std::thread worker([&] {
    try {
      CallInMainThread([&] { ran = true; });
    } catch (const platform::win::Exception&) {
      refused = true;
    }
  });
  worker.join();
  // If the closure does run now, it finds the call abandoned and returns before using its
  // reference to the worker's function, which no longer exists.
  loop_.ProcessMessages();  // a late pass does not run it either
  EXPECT_TRUE(refused);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace base
