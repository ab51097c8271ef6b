// Thread identifiers, events, suspended-start threads and the main-thread call queue.
#include "platform/win/Threads.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fstream>
#include <new>
#include <string>

namespace platform::win {
namespace {

// Static initialisation runs on the thread that starts the program.
const DWORD gMainThreadId = DWORD(::gettid());

std::mutex gWakeLock;
std::function<void()> gWakeMainThread;

}  // namespace

DWORD MainThreadID() {
  return gMainThreadId;
}

void TEvent::SetEvent() {
  // Notified under the lock: a waiter that sees the event set may destroy it at once.
  std::lock_guard guard(lock_);
  set_ = true;
  changed_.notify_all();
}

void TEvent::ResetEvent() {
  std::lock_guard guard(lock_);
  set_ = false;
}

bool TEvent::WaitFor(std::optional<Milliseconds> timeout) {
  std::unique_lock guard(lock_);
  const auto isSet = [this] { return set_; };
  const bool signalled =
      timeout ? changed_.wait_for(guard, *timeout, isSet) : (changed_.wait(guard, isSet), true);
  if (signalled && !manualReset_) set_ = false;
  return signalled;
}

TEvent& SyncEvent() {
  // Never destroyed: a thread that ends on its own may signal it while the program exits.
  alignas(TEvent) static unsigned char storage[sizeof(TEvent)];
  static TEvent* const event = new (storage) TEvent(true);
  return *event;
}

std::function<void()> SetWakeMainThread(std::function<void()> hook) {
  std::lock_guard guard(gWakeLock);
  std::swap(gWakeMainThread, hook);
  return hook;
}

void WakeMainThread() {
  std::function<void()> hook;
  {
    std::lock_guard guard(gWakeLock);
    hook = gWakeMainThread;
  }
  if (hook) hook();
}

// One queued call; it lives on the waiting worker's stack.
struct TSyncQueue::Entry {
  explicit Entry(const std::function<void()>& queued) : call(queued) {}

  const std::function<void()>& call;
  std::exception_ptr error;
  TEvent done{true};
};

void TSyncQueue::Synchronize(const std::function<void()>& call) {
  if (GetCurrentThreadId() == MainThreadID()) {
    call();
    return;
  }
  Entry entry(call);
  {
    std::lock_guard guard(lock_);
    pending_.push_back(&entry);
  }
  SyncEvent().SetEvent();
  WakeMainThread();
  entry.done.WaitFor();
  if (entry.error) std::rethrow_exception(entry.error);
}

bool TSyncQueue::CheckSynchronize(Milliseconds timeout) {
  if (timeout > Milliseconds::zero() && SyncEvent().WaitFor(timeout)) SyncEvent().ResetEvent();
  if (timeout <= Milliseconds::zero()) SyncEvent().ResetEvent();

  std::vector<Entry*> batch;
  {
    std::lock_guard guard(lock_);
    batch.swap(pending_);
  }
  // Calls queued while this batch runs wait for the next CheckSynchronize.
  for (Entry* entry : batch) {
    try {
      entry->call();
    } catch (...) {  // thread boundary: raised again in the waiting caller
      entry->error = std::current_exception();
    }
    entry->done.SetEvent();
  }
  return !batch.empty();
}

struct OsThread::State {
  std::mutex lock;
  std::condition_variable changed;
  Body body;
  DWORD threadId = 0;
  bool started = false;
  bool discarded = false;
  TEvent ended{true};
  DWORD exitCode = 0;
};

OsThread::OsThread(Body body, bool createSuspended) : state_(std::make_shared<State>()) {
  state_->body = std::move(body);
  state_->started = !createSuspended;
  thread_ = std::thread([state = state_] {
    std::unique_lock guard(state->lock);
    state->threadId = GetCurrentThreadId();
    state->changed.notify_all();
    state->changed.wait(guard, [&] { return state->started || state->discarded; });
    Body body = std::move(state->body);
    state->body = nullptr;
    guard.unlock();
    DWORD exitCode = 0;
    if (body) exitCode = body();
    body = nullptr;  // releases what the body holds before anyone hears of the end
    guard.lock();
    state->exitCode = exitCode;
    guard.unlock();
    state->ended.SetEvent();
  });
  std::unique_lock guard(state_->lock);
  state_->changed.wait(guard, [&] { return state_->threadId != 0; });
  threadId_ = state_->threadId;
}

OsThread::~OsThread() {
  bool neverStarted = false;
  {
    std::lock_guard guard(state_->lock);
    neverStarted = !state_->started;
    if (neverStarted) {
      state_->discarded = true;
      state_->body = nullptr;
    }
  }
  state_->changed.notify_all();
  // A thread that was never started ends at once. Joining from the thread itself, or
  // waiting for a thread that is still at work, is not ours to do: such a thread
  // finishes on its own and frees its state.
  if (thread_.get_id() != std::this_thread::get_id() &&
      state_->ended.WaitFor(neverStarted ? std::nullopt : std::optional(Milliseconds(0)))) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

int OsThread::Resume() {
  {
    std::lock_guard guard(state_->lock);
    if (state_->started) return 0;
    state_->started = true;
  }
  state_->changed.notify_all();
  return 1;
}

bool OsThread::WaitFor(std::optional<Milliseconds> timeout) {
  return state_->ended.WaitFor(timeout);
}

bool OsThread::Ended() {
  return state_->ended.WaitFor(Milliseconds(0));
}

DWORD OsThread::ExitCode() {
  std::lock_guard guard(state_->lock);
  return state_->exitCode;
}

bool LowerCurrentThreadPriority() {
  // Linux keeps a nice value per thread: the thread id names this thread alone.
  const auto thread = id_t(::gettid());
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, thread);
  if (nice == -1 && errno != 0) return false;
  return ::setpriority(PRIO_PROCESS, thread, std::min(nice + 1, kLowestNice)) == 0;
}

}  // namespace platform::win
