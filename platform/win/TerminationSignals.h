// The requests to end the process (SIGTERM, SIGINT, SIGHUP) delivered as ordinary calls on
// a watcher thread instead of signal handlers, so the program can end in its own order.
#pragma once

#include <functional>
#include <thread>

#include "platform/win/FileDescriptor.h"

namespace platform::win {

// While it exists the three signals are blocked in the thread that made it and every
// thread started after, and a watcher thread takes them one by one and calls onSignal
// with the signal number (on the watcher thread: post to the main loop from there).
// Make it on the main thread before any other thread starts. The signals stay blocked
// after its end, so that a second request during the tear-down cannot cut it short.
class TerminationSignals {
 public:
  explicit TerminationSignals(std::function<void(int signal)> onSignal);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  void Watch();

  std::function<void(int)> onSignal_;
  UniqueFd signalFd_;
  UniqueFd stopFd_;
  std::thread watcher_;
};

}  // namespace platform::win
