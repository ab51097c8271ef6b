// Threads for tests of code that hands calls to the main thread: a worker that runs a function,
// and a watch that tells when workers have queued their calls.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "base/KZThreads.h"

namespace test_support {

// A TKZThread whose Execute runs the given function; it tells when it is destroyed.
class FunctionThread : public base::TKZThread {
 public:
  FunctionThread(bool createSuspended, std::function<void(FunctionThread&)> body,
                 std::function<void()> onDestroy = nullptr)
      : base::TKZThread(createSuspended),
        body_(std::move(body)),
        onDestroy_(std::move(onDestroy)) {}
  ~FunctionThread() override {
    if (onDestroy_) onDestroy_();
  }
  void Execute() override { body_(*this); }

 private:
  std::function<void(FunctionThread&)> body_;
  std::function<void()> onDestroy_;
};

// Counts the main-thread wake-ups: each call a worker queues wakes the main thread once.
class QueuedCallWatch {
 public:
  QueuedCallWatch()
      : previousHook_(platform::win::SetWakeMainThread([this] {
          std::lock_guard guard(lock_);
          ++queued_;
          changed_.notify_all();
        })) {}
  ~QueuedCallWatch() { platform::win::SetWakeMainThread(previousHook_); }
  QueuedCallWatch(const QueuedCallWatch&) = delete;
  QueuedCallWatch& operator=(const QueuedCallWatch&) = delete;

  // Waits (bounded) until that many calls have been queued in all.
  bool WaitForQueued(int count) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return queued_ >= count; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int queued_ = 0;
  std::function<void()> previousHook_;
};

}  // namespace test_support
