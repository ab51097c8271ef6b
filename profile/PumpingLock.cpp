// The pumping lock entry.
#include "profile/PumpingLock.h"

#include "base/MainThread.h"
#include "base/RetryPause.h"
#include "ui/SyncMainFormBase.h"

namespace profile {
namespace {

constexpr int kPollMilliseconds = 10;

thread_local bool tPumpingSuppressed = false;

}  // namespace

void EnterCriticalSectionPumping(TCriticalSection& lock) {
  if (!base::IsMainThread() || tPumpingSuppressed) {
    lock.lock();
    return;
  }
  // The mutex is recursive, so a nested entry by its owner gets in without waiting and no handlers
  // run there.
  while (!lock.try_lock()) {
    ui::ProcessMessagesIfMainThread();
    base::RetryPause(kPollMilliseconds);
  }
}

bool PumpingSuppressed() {
  return tPumpingSuppressed;
}

PumpingSuppressedScope::PumpingSuppressedScope() : saved_(tPumpingSuppressed) {
  tPumpingSuppressed = true;
}

PumpingSuppressedScope::~PumpingSuppressedScope() {
  // Puts back the saved value, not false, so the end of an inner scope leaves pumping suppressed
  // for the outer one.
  tPumpingSuppressed = saved_;
}

}  // namespace profile
