// The thread that closes handed-over descriptors.
#include "platform/win/ClosingThread.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace platform::win::detail {
namespace {

class ClosingThread {
 public:
  ClosingThread() { waiting_.reserve(kMaxWaiting); }

  // Descriptors open at most while they wait; beyond that the caller closes its own.
  static constexpr std::size_t kMaxWaiting = 64;
  // The thread is woken once this many wait, or after the pause below for fewer.
  static constexpr std::size_t kBatch = 32;
  static constexpr std::chrono::milliseconds kPause{20};

  // False when the caller is to close the descriptor itself.
  bool Take(int fd) {
    std::unique_lock guard(lock_);
    if (waiting_.size() >= kMaxWaiting || !StartedLocked()) return false;
    waiting_.push_back(fd);
    outstanding_.fetch_add(1, std::memory_order_relaxed);
    // The thread sleeps until a first descriptor comes, then until a batch is full.
    const bool wake = waiting_.size() == kBatch || idle_;
    idle_ = false;
    guard.unlock();
    if (wake) work_.notify_one();
    return true;
  }

  bool Pending() const { return outstanding_.load(std::memory_order_acquire) > 0; }

  void Finish() {
    std::unique_lock guard(lock_);
    finishing_ = true;
    work_.notify_one();
    closed_.wait(guard, [this] { return outstanding_.load(std::memory_order_relaxed) == 0; });
    finishing_ = false;
  }

 private:
  bool StartedLocked() {
    if (started_) return true;
    try {
      // The thread lives as long as the process: there is always a last file to close.
      std::thread([this] { Run(); }).detach();
      started_ = true;
    } catch (const std::system_error&) {
      // No thread to be had: every caller closes its own.
    }
    return started_;
  }

  void Run() {
    // Taking a descriptor never allocates: both lists keep room for all that may wait.
    std::vector<int> closing;
    closing.reserve(kMaxWaiting);
    std::unique_lock guard(lock_);
    for (;;) {
      // A batch wakes the thread, or a pause closes fewer. Only a thread that found nothing
      // in a whole pause sleeps until a first descriptor wakes it: a stream of closes costs
      // one wake-up a batch.
      const bool batchOrPause = work_.wait_for(guard, kPause, [this] {
        return waiting_.size() >= kBatch || (finishing_ && !waiting_.empty());
      });
      if (!batchOrPause && waiting_.empty()) {
        idle_ = true;
        work_.wait(guard, [this] { return !waiting_.empty(); });
        continue;
      }
      closing.swap(waiting_);
      guard.unlock();
      for (const int fd : closing) ::close(fd);
      guard.lock();
      outstanding_.fetch_sub(closing.size(), std::memory_order_release);
      closing.clear();
      if (outstanding_.load(std::memory_order_relaxed) == 0) closed_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable work_;
  std::condition_variable closed_;
  std::vector<int> waiting_;
  // Handed over and not yet closed: waiting, or being closed.
  std::atomic<std::size_t> outstanding_{0};
  bool finishing_ = false;
  bool started_ = false;
  bool idle_ = false;  // the thread sleeps until a first descriptor comes
};

// Never destroyed: its thread may be closing while the process ends.
ClosingThread& TheClosingThread() {
  static ClosingThread* const thread = new ClosingThread;
  return *thread;
}

}  // namespace

void CloseOnClosingThread(int fd) {
  if (fd < 0) return;
  if (!TheClosingThread().Take(fd)) ::close(fd);
}

bool ClosesPending() {
  return TheClosingThread().Pending();
}

void FinishPendingCloses() {
  if (ClosesPending()) TheClosingThread().Finish();
}

}  // namespace platform::win::detail
