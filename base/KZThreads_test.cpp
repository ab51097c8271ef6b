/*
 * Runs real workers against the thread that runs the tests, which acts as the main thread. A
 * worker's synchronized call stays queued, and the worker blocked, until the test calls
 * CheckSynchronize or waits for the worker. Tests that check the queue itself therefore wait for
 * the call to arrive before they drain it, while others leave the draining to WaitFor or to
 * dropping the owner pointer.
 */
#include "base/KZThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/MainThread.h"
#include "platform/win/Errors.h"
#include "testing/Threads.h"

namespace base {
namespace {

using platform::win::Milliseconds;
using platform::win::TEvent;
using test_support::FunctionThread;
using test_support::QueuedCallWatch;

// Upper limit for events that are expected to come; it costs time only when something fails.
constexpr Milliseconds kBound(10000);

TEST(TKZThread, ThreeWorkersCallsRunInQueueOrderInOneCheckSynchronize) {
  QueuedCallWatch watch;
  std::vector<int> order;
  std::vector<TKZThreadPtr<FunctionThread>> workers;
  for (int i = 0; i < 3; ++i) {
    workers.push_back(TKZThread::Create<FunctionThread>(false, [&order, i](FunctionThread& self) {
      // order needs no lock: the workers only queue this body, and the main thread runs it.
      self.Synchronize([&order, i] {
        EXPECT_TRUE(IsMainThread());
        order.push_back(i);
      });
    }));
    // Each worker's call must be queued before the next worker starts; otherwise scheduling would
    // decide the order.
    ASSERT_TRUE(watch.WaitForQueued(i + 1));
  }
  EXPECT_TRUE(order.empty());
  EXPECT_TRUE(CheckSynchronize());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(CheckSynchronize());
  for (auto& worker : workers) EXPECT_EQ(worker->WaitFor(), 0u);
}

TEST(TKZThread, ASynchronisedCallsExceptionIsRaisedAgainInItsWorker) {
  QueuedCallWatch watch;
  const void* raisedOnMain = nullptr;
  const void* caughtInWorker = nullptr;
  auto worker = TKZThread::Create<FunctionThread>(false, [&](FunctionThread& self) {
    try {
      self.Synchronize([&] {
        try {
          throw EThread("refused");
        } catch (const EThread& error) {
          // The addresses are only compared, never followed. Equal ones show that the worker
          // receives the same exception object and not a copy.
          raisedOnMain = &error;
          throw;
        }
      });
    } catch (const EThread& error) {
      caughtInWorker = &error;
      throw;  // escapes Execute: kept as the thread's fatal exception
    }
  });
  ASSERT_TRUE(watch.WaitForQueued(1));
  EXPECT_TRUE(CheckSynchronize());
  // The worker stores its fatal exception as it ends, so the wait has to come before the reads
  // below.
  worker->WaitFor();
  EXPECT_NE(raisedOnMain, nullptr);
  EXPECT_EQ(caughtInWorker, raisedOnMain);
  ASSERT_TRUE(worker->FatalException());
  EXPECT_THROW(std::rethrow_exception(worker->FatalException()), EThread);
}

TEST(TKZThread, CheckSynchronizeOutsideTheMainThreadDoesNothing) {
  std::atomic<int> answers{0};
  // False adds 1 and true adds 10, so two refusals give 2 and a single true gives at least 11.
  auto worker = TKZThread::Create<FunctionThread>(
      false, [&](FunctionThread&) { answers += CheckSynchronize(0) ? 10 : 1; });
  std::thread plain([&] { answers += CheckSynchronize(0) ? 10 : 1; });
  plain.join();
  worker->WaitFor();
  EXPECT_EQ(answers, 2);
}

TEST(TKZThread, SynchronizeOnTheMainThreadRunsAtOnce) {
  bool ran = false;
  // The static overload ignores its thread argument, so null will do. Queuing here would hang, as
  // the main thread would wait for itself.
  TKZThread::Synchronize(nullptr, [&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(TKZThread, ASuspendedThreadFreedWithoutStartNeverRunsItsBody) {
  std::atomic<bool> executed{false};
  bool terminatedOnMain = false;
  auto worker = TKZThread::Create<FunctionThread>(true, [&](FunctionThread&) { executed = true; });
  EXPECT_TRUE(worker->Suspended());
  EXPECT_NE(worker->ThreadID(), 0u);
  worker->OnTerminate = [&](TKZThread& sender) {
    terminatedOnMain = IsMainThread() && sender.Terminated();
  };
  // Dropping the owner sets Terminated before it resumes the thread, so ThreadProc skips Execute
  // but still calls DoTerminate. The wait inside reset runs that queued OnTerminate on this
  // thread.
  worker.reset();
  EXPECT_FALSE(executed);
  EXPECT_TRUE(terminatedOnMain);
}

TEST(TKZThread, ExecuteSeesItsThreadAsCurrentAndSetsTheExitCode) {
  TKZThread* seen = nullptr;
  auto worker = TKZThread::Create<FunctionThread>(false, [&](FunctionThread& self) {
    seen = CurrentKZThread();
    // ThreadProc reads ReturnValue after Execute returns, so a value set in the body becomes the
    // exit code.
    self.ReturnValue = 7;
  });
  EXPECT_EQ(worker->WaitFor(), 7u);
  EXPECT_TRUE(worker->Finished());
  EXPECT_FALSE(worker->Suspended());
  EXPECT_EQ(seen, worker.get());
  EXPECT_EQ(CurrentKZThread(), nullptr);
  // seen still holds the worker's address, so null afterwards proves that this thread wrote it.
  std::thread([&] { seen = CurrentKZThread(); }).join();
  EXPECT_EQ(seen, nullptr);
}

// Nothing is killed: a worker that overstays is asked to stop, let go, and ends on its own
// with its object intact.
TEST(TKZThread, FreeingAWorkerThatDoesNotEndInTimeLetsItFinishOnItsOwn) {
  TEvent entered(true);
  TEvent release(true);
  TEvent destroyed(true);
  std::atomic<bool> sawTerminate{false};
  std::atomic<bool> onTerminateRan{false};
  auto worker = TKZThread::Create<FunctionThread>(
      false,
      [&](FunctionThread& self) {
        entered.SetEvent();
        // Blocks without looking at Terminated, which makes the worker outlast the owner's wait.
        release.WaitFor(kBound);
        sawTerminate = self.Terminated();
      },
      [&] { destroyed.SetEvent(); });
  worker->WaitTimeout = 100;
  // The worker looks at OnTerminate only after its body returns, and the body is held until
  // release is set.
  worker->OnTerminate = [&](TKZThread&) { onTerminateRan = true; };
  ASSERT_TRUE(entered.WaitFor(kBound));
  // After 100 ms the wait gives up and the owner's reference goes. The running thread holds
  // another, so the object is not destroyed yet.
  worker.reset();
  EXPECT_FALSE(destroyed.WaitFor(Milliseconds(0)));

  release.SetEvent();
  ASSERT_TRUE(destroyed.WaitFor(kBound));
  EXPECT_TRUE(sawTerminate);
  // Runs anything still queued, so a late OnTerminate would show in the flag.
  CheckSynchronize();
  EXPECT_FALSE(onTerminateRan);
}

TEST(CheckThreadError, RaisesWithTheSystemTextAndCode) {
  // The cast picks the overload: a plain 0 converts equally well to DWORD and to bool and would
  // not compile.
  EXPECT_NO_THROW(CheckThreadError(DWORD(0)));
  try {
    CheckThreadError(DWORD(5));
    FAIL();
  } catch (const EThread& error) {
    EXPECT_STREQ(error.what(), "Thread Error: Access is denied. (5)");
    EXPECT_EQ(error.Code(), 5u);
  }
  // The bool overload takes its code from the last error; were that 0, even false would raise
  // nothing.
  platform::win::SetLastError(8);
  EXPECT_THROW(CheckThreadError(false), EThread);
}

}  // namespace
}  // namespace base
