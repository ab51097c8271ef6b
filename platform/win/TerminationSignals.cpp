// A watcher thread that waits for the end signals with sigtimedwait.
#include "platform/win/TerminationSignals.h"

#include <signal.h>

#include <cerrno>
#include <ctime>

namespace platform::win {

namespace {

sigset_t EndSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal)
    : onSignal_(std::move(onSignal)) {
  const sigset_t set = EndSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  watcher_ = std::thread([this] { Watch(); });
}

TerminationSignals::~TerminationSignals() {
  stop_ = true;
  watcher_.join();
}

void TerminationSignals::Watch() {
  const sigset_t set = EndSignals();
  // The wait wakes every 200 ms to see whether the owner is going away.
  const timespec step{0, 200'000'000};
  while (!stop_) {
    const int signal = sigtimedwait(&set, nullptr, &step);
    if (signal > 0) onSignal_(signal);
  }
}

}  // namespace platform::win
