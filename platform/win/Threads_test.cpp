/*
 * Checks events, worker threads, the queue that hands calls to the main thread, and the lowering
 * of one thread's priority. Waits of zero length read a state without blocking, while waits that
 * should succeed get the generous kBound, so that a slow machine does not fail them. Events hold
 * the threads at known points, so the order of the steps in each test matters.
 */
#include "platform/win/Threads.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace platform::win {
namespace {

constexpr Milliseconds kBound(10000);

TEST(TEvent, ManualStaysSetAutoResetsOnTheWaitThatSeesIt) {
  TEvent manual(true);
  EXPECT_FALSE(manual.WaitFor(Milliseconds(0)));
  manual.SetEvent();
  EXPECT_TRUE(manual.WaitFor(Milliseconds(0)));
  EXPECT_TRUE(manual.WaitFor(Milliseconds(0)));
  manual.ResetEvent();
  EXPECT_FALSE(manual.WaitFor(Milliseconds(0)));

  // The second argument starts the event set; the first wait uses that state up, so the second
  // finds it clear.
  TEvent automatic(false, true);
  EXPECT_TRUE(automatic.WaitFor(Milliseconds(0)));
  EXPECT_FALSE(automatic.WaitFor(Milliseconds(0)));
}

TEST(OsThread, SuspendedBodyRunsOnlyAfterResume) {
  // Keeps the body alive past the second Resume, which must meet a running thread and not one that
  // has ended.
  TEvent proceed(true);
  std::atomic<bool> ran{false};
  OsThread thread(
      [&] {
        ran = true;
        proceed.WaitFor(kBound);
        return DWORD(42);
      },
      true);
  EXPECT_NE(thread.ThreadID(), 0u);
  EXPECT_NE(thread.ThreadID(), GetCurrentThreadId());
  EXPECT_FALSE(thread.WaitFor(Milliseconds(20)));
  EXPECT_FALSE(ran);

  // Resume gives the suspend count from before the call: 1 lets the body start, 0 means it was
  // already running.
  EXPECT_EQ(thread.Resume(), 1);
  EXPECT_EQ(thread.Resume(), 0);
  proceed.SetEvent();
  ASSERT_TRUE(thread.WaitFor(kBound));
  EXPECT_TRUE(ran);
  EXPECT_EQ(thread.ExitCode(), 42u);
}

TEST(OsThread, DiscardedWithoutResumeNeverRunsItsBody) {
  std::atomic<bool> ran{false};
  {
    OsThread thread(
        [&] {
          ran = true;
          return DWORD(1);
        },
        true);
  }
  EXPECT_FALSE(ran);
}

TEST(TSyncQueue, MainThreadRunsItsOwnCallAtOnce) {
  TSyncQueue queue;
  bool ran = false;
  queue.Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(queue.CheckSynchronize(Milliseconds(0)));
}

TEST(TSyncQueue, WorkerCallRunsInCheckSynchronizeAndItsExceptionReturnsToTheWorker) {
  TSyncQueue queue;
  TEvent queued(true);
  const auto previousHook = SetWakeMainThread([&] { queued.SetEvent(); });
  std::atomic<DWORD> ranOn{0};
  std::string caught;
  OsThread worker(
      [&] {
        try {
          queue.Synchronize([&] {
            ranOn = GetCurrentThreadId();
            throw std::runtime_error("refused");
          });
        } catch (const std::runtime_error& error) {
          caught = error.what();
        }
        return DWORD(0);
      },
      false);
  // The hook fires once the call is queued; without this wait CheckSynchronize(0) could find an
  // empty queue.
  ASSERT_TRUE(queued.WaitFor(kBound));
  EXPECT_EQ(ranOn, 0u);
  EXPECT_TRUE(queue.CheckSynchronize(Milliseconds(0)));
  // The worker must have ended before the plain string it writes is read here.
  ASSERT_TRUE(worker.WaitFor(kBound));
  SetWakeMainThread(previousHook);
  EXPECT_EQ(ranOn, MainThreadID());
  EXPECT_EQ(caught, "refused");
}

// A run thread gives way to the others: only its own priority drops, not the process's.
TEST(ThreadPriority, LoweringTouchesOnlyTheCallingThread) {
  const int processNice = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
  int before = 0, after = 0;
  bool lowered = false;
  std::thread worker([&] {
    before = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
    lowered = LowerCurrentThreadPriority();
    after = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
  });
  worker.join();
  ASSERT_TRUE(lowered);
  // From 0 the thread goes to 1; one already at kLowestNice stays there.
  EXPECT_EQ(after, std::min(before + 1, kLowestNice));
  EXPECT_EQ(::getpriority(PRIO_PROCESS, id_t(::gettid())), processNice);
}

}  // namespace
}  // namespace platform::win
