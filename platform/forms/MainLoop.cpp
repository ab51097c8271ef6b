// The main loop over poll, an eventfd for wake-ups and a timerfd for the next timer.
#include "platform/forms/MainLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/win/Errors.h"
#include "platform/win/Exception.h"
#include "platform/win/Threads.h"

namespace platform::forms {
namespace {

std::atomic<MainLoop*> gInstalledLoop{nullptr};

// Keeps errno and the thread's last error across a pass, as the message pump does.
class ErrorStateGuard {
 public:
  ErrorStateGuard() : errno_(errno) {}
  ~ErrorStateGuard() { errno = errno_; }
  ErrorStateGuard(const ErrorStateGuard&) = delete;
  ErrorStateGuard& operator=(const ErrorStateGuard&) = delete;

 private:
  platform::win::LastErrorGuard lastError_;
  int errno_;
};

int CheckedDescriptor(int fd, const char* what) {
  if (fd < 0)
    throw platform::win::Exception(std::string("main loop: cannot create ") + what,
                                   platform::win::ErrorFromErrno(errno));
  return fd;
}

void ArmOnce(int timerFd, Milliseconds delay) {
  itimerspec timing{};
  // A zero it_value would disarm the timer; the smallest delay still fires.
  const auto nanoseconds = std::max<std::int64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count(), 1);
  timing.it_value.tv_sec = time_t(nanoseconds / 1000000000);
  timing.it_value.tv_nsec = long(nanoseconds % 1000000000);
  ::timerfd_settime(timerFd, 0, &timing, nullptr);
}

// Empties an eventfd or timerfd; an empty one (EAGAIN) is fine too.
void ReadCounter(int fd) {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t read = ::read(fd, &count, sizeof count);
}

void Disarm(int timerFd) {
  itimerspec timing{};
  ::timerfd_settime(timerFd, 0, &timing, nullptr);
}

}  // namespace

MainLoop::MainLoop(Clock& clock)
    : clock_(clock),
      wakeFd_(CheckedDescriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), "an eventfd")),
      timerFd_(CheckedDescriptor(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC),
                                 "a timerfd")) {
  clock_.Attach(*this);
}

MainLoop::~MainLoop() {
  clock_.Detach(*this);
  for (auto& [timer, schedule] : timers_) timer->loop_ = nullptr;
  ::close(timerFd_);
  ::close(wakeFd_);
}

void MainLoop::Post(std::function<void()> call) {
  {
    std::lock_guard guard(postedLock_);
    posted_.push_back(std::move(call));
  }
  Wake();
}

void MainLoop::Wake() {
  wakePending_.store(true);
  const std::uint64_t one = 1;
  // A full counter already means "wake up"; nothing else can go wrong here.
  [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

void MainLoop::Terminate() {
  terminated_ = true;
  Wake();
}

bool MainLoop::ProcessMessages() {
  ErrorStateGuard keep;
  ++passCount_;
  DrainWakeUps();
  const bool ranCalls = RunPostedCalls();
  const bool ranTimers = RunDueTimers();
  return ranCalls || ranTimers;
}

void MainLoop::HandleMessage() {
  if (!HasWorkNow()) WaitForWork();
  ProcessMessages();
}

void MainLoop::Run() {
  while (!Terminated()) HandleMessage();
}

std::optional<Milliseconds> MainLoop::NextTimerDue() const {
  std::optional<Milliseconds> earliest;
  for (const auto& [timer, schedule] : timers_) {
    if (!earliest || schedule.due < *earliest) earliest = schedule.due;
  }
  return earliest;
}

void MainLoop::Schedule(TTimer& timer) {
  timers_[&timer] = {&timer, clock_.SteadyNow() + Milliseconds(timer.interval_), nextOrder_++};
}

void MainLoop::Unschedule(TTimer& timer) {
  timers_.erase(&timer);
}

bool MainLoop::RunPostedCalls() {
  {
    // Called many times a second: an empty queue costs no allocation of a batch.
    std::lock_guard guard(postedLock_);
    if (posted_.empty()) return false;
  }
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard guard(postedLock_);
    batch.swap(posted_);
  }
  const bool any = !batch.empty();
  while (!batch.empty()) {
    const std::function<void()> call = std::move(batch.front());
    batch.pop_front();
    try {
      call();
    } catch (...) {  // The calls behind a failed one stay first in line for the next pass.
      std::lock_guard guard(postedLock_);
      posted_.insert(posted_.begin(), std::make_move_iterator(batch.begin()),
                     std::make_move_iterator(batch.end()));
      throw;
    }
  }
  return any;
}

bool MainLoop::RunDueTimers() {
  const Milliseconds now = clock_.SteadyNow();
  std::vector<TimerEntry> due;
  for (const auto& [timer, schedule] : timers_) {
    if (schedule.due <= now) due.push_back(schedule);
  }
  std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
    return a.due != b.due ? a.due < b.due : a.order < b.order;
  });
  for (const auto& entry : due) {
    // A handler that ran before may have stopped, changed or freed this timer.
    const auto found = timers_.find(entry.timer);
    if (found == timers_.end() || found->second.order != entry.order) continue;
    found->second.due = clock_.SteadyNow() + Milliseconds(entry.timer->interval_);
    // A copy runs: the handler may free its own timer or replace itself.
    const std::function<void()> handler = entry.timer->onTimer_;
    handler();
  }
  return !due.empty();
}

bool MainLoop::HasWorkNow() const {
  if (Terminated()) return true;
  {
    std::lock_guard guard(postedLock_);
    if (!posted_.empty()) return true;
  }
  const auto due = NextTimerDue();
  return due && *due <= clock_.SteadyNow();
}

void MainLoop::WaitForWork() {
  std::optional<Milliseconds> delay;
  if (const auto due = NextTimerDue()) delay = clock_.RealDelayUntil(*due);
  if (delay && *delay == Milliseconds::zero()) return;
  if (delay) {
    ArmOnce(timerFd_, *delay);
  } else {
    Disarm(timerFd_);
  }
  pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {timerFd_, POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
  }
  // A wake-up whose flag a pass took before it was written is read here, or poll would spin.
  if (fds[0].revents & POLLIN) ReadCounter(wakeFd_);
  ReadCounter(timerFd_);
}

// The copier passes the loop once per block: without a pending wake-up it costs no call.
void MainLoop::DrainWakeUps() {
  if (wakePending_.exchange(false)) ReadCounter(wakeFd_);
}

TTimer::TTimer(MainLoop& loop) : loop_(&loop) {}

TTimer::TTimer() : TTimer(TheMainLoop()) {}

TTimer::~TTimer() {
  if (loop_) loop_->Unschedule(*this);
}

void TTimer::SetInterval(platform::win::Cardinal milliseconds) {
  interval_ = milliseconds;
  Update();
}

void TTimer::SetEnabled(bool enabled) {
  enabled_ = enabled;
  Update();
}

void TTimer::SetOnTimer(std::function<void()> handler) {
  onTimer_ = std::move(handler);
  Update();
}

void TTimer::Update() {
  if (!loop_) return;
  if (Active()) {
    loop_->Schedule(*this);
  } else {
    loop_->Unschedule(*this);
  }
}

MainLoop& TheMainLoop() {
  static RealClock realClock;
  static MainLoop processLoop(realClock);
  static const bool hooked = [] {
    platform::win::SetWakeMainThread([] { TheMainLoop().Wake(); });
    return true;
  }();
  (void)hooked;
  MainLoop* installed = gInstalledLoop.load();
  return installed ? *installed : processLoop;
}

MainLoopScope::MainLoopScope(MainLoop& loop) : previous_(gInstalledLoop.exchange(&loop)) {
  TheMainLoop();  // makes sure the wake-up hook is in place
}

MainLoopScope::~MainLoopScope() {
  gInstalledLoop = previous_;
}

}  // namespace platform::forms
