// Signals (the requests to end the process, the service's pause and continue) delivered as
// ordinary calls on a watcher thread instead of signal handlers, so the program acts in its own
// order.
#pragma once

#include <functional>
#include <initializer_list>
#include <thread>

#include "platform/win/FileDescriptor.h"

namespace platform::win {

// While it exists the signals it was given are blocked in the thread that made it and every
// thread started after, and a watcher thread takes them one by one and calls onSignal
// with the signal number (on the watcher thread: post to the main loop from there).
// Make it on the main thread before any other thread starts. The signals stay blocked
// after its end, so that a second request during the tear-down cannot cut it short.
class SignalWatcher {
 public:
  SignalWatcher(std::initializer_list<int> signals, std::function<void(int signal)> onSignal);
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  void Watch();

  std::function<void(int)> onSignal_;
  UniqueFd signalFd_;
  UniqueFd stopFd_;
  std::thread watcher_;
};

// The three end signals: SIGTERM, SIGINT and SIGHUP.
class TerminationSignals : public SignalWatcher {
 public:
  explicit TerminationSignals(std::function<void(int signal)> onSignal);
};

}  // namespace platform::win
