// A watcher thread that takes chosen signals from a signalfd and ends at once when its owner
// goes away (an eventfd beside it in the same poll).
#include "platform/win/TerminationSignals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/win/Errors.h"
#include "platform/win/Exception.h"

namespace platform::win {

namespace {

sigset_t SetOf(std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : signals) sigaddset(&set, signal);
  return set;
}

UniqueFd Checked(int fd, const char* what) {
  if (fd < 0) throw Exception(std::string("signals: cannot create ") + what, ErrorFromErrno(errno));
  return UniqueFd(fd);
}

}  // namespace

SignalWatcher::SignalWatcher(std::initializer_list<int> signals, std::function<void(int)> onSignal)
    : onSignal_(std::move(onSignal)) {
  const sigset_t set = SetOf(signals);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signalFd_ = Checked(::signalfd(-1, &set, SFD_CLOEXEC), "a signalfd");
  stopFd_ = Checked(::eventfd(0, EFD_CLOEXEC), "an eventfd");
  // The watcher takes no signal itself, not even another watcher's: each stays pending
  // for the signalfd that waits for it.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  watcher_ = std::thread([this] { Watch(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

SignalWatcher::~SignalWatcher() {
  const std::uint64_t one = 1;
  // An eventfd write of 8 bytes cannot be short; a failure would leave the join waiting, so
  // it is retried only when interrupted.
  while (::write(stopFd_.Get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  watcher_.join();
}

void SignalWatcher::Watch() {
  pollfd waits[2] = {{signalFd_.Get(), POLLIN, 0}, {stopFd_.Get(), POLLIN, 0}};
  for (;;) {
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waits[1].revents != 0) return;
    signalfd_siginfo info{};
    if (::read(signalFd_.Get(), &info, sizeof info) == ssize_t(sizeof info)) {
      onSignal_(int(info.ssi_signo));
    }
  }
}

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal)
    : SignalWatcher({SIGTERM, SIGINT, SIGHUP}, std::move(onSignal)) {}

}  // namespace platform::win
