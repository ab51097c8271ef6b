// Entering a lock that the main thread may wait for without stopping its message loop.
#pragma once

#include <mutex>

namespace profile {

// A lock of the engine, the scheduler, the pipes and the e-mail sender. The owner may
// enter it again, as a Windows critical section allows.
using TCriticalSection = std::recursive_mutex;

// Enters the lock. On the main thread, unless pumping is suppressed, it tries without
// waiting and, while a worker holds the lock, runs the main loop's posted calls and due
// timers and pauses 10 ms between tries: handlers run inside the wait and must tolerate
// that. Any other thread, and the main thread with pumping suppressed, simply blocks.
// Leave with unlock().
void EnterCriticalSectionPumping(TCriticalSection& lock);

// The lock entered as above for a scope.
class PumpingLockGuard {
 public:
  explicit PumpingLockGuard(TCriticalSection& lock) : lock_(lock) {
    EnterCriticalSectionPumping(lock_);
  }
  ~PumpingLockGuard() { lock_.unlock(); }
  PumpingLockGuard(const PumpingLockGuard&) = delete;
  PumpingLockGuard& operator=(const PumpingLockGuard&) = delete;

 private:
  TCriticalSection& lock_;
};

// Whether the calling thread enters locks without pumping; off at thread start.
bool PumpingSuppressed();

// Suppresses pumping in the calling thread for a scope, also when the scope fails (the
// remote traverser's status text when its caller must not have messages processed).
class PumpingSuppressedScope {
 public:
  PumpingSuppressedScope();
  ~PumpingSuppressedScope();
  PumpingSuppressedScope(const PumpingSuppressedScope&) = delete;
  PumpingSuppressedScope& operator=(const PumpingSuppressedScope&) = delete;

 private:
  bool saved_;
};

}  // namespace profile
