// The main-thread flag, set by start-up before any other unit runs, and calls handed to the
// main loop.
#include "base/MainThread.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "platform/forms/MainLoop.h"
#include "platform/win/Exception.h"

namespace base {
namespace {

thread_local bool tIsMainThread = false;

struct MarkOnStartUp {
  MarkOnStartUp() { MarkMainThread(); }
} gMarkOnStartUp;

// A call handed to the main loop, shared by the waiting thread and the posted closure.
struct TPendingCall {
  enum class State { Queued, Running, Done, Abandoned };
  std::mutex lock;
  std::condition_variable changed;
  State state = State::Queued;
  std::exception_ptr error;
};

// How often a waiting thread looks whether the main loop has ended.
constexpr std::chrono::milliseconds kLoopCheck(100);

}  // namespace

bool IsMainThread() {
  return tIsMainThread;
}

void MarkMainThread() {
  tIsMainThread = true;
}

void CallInMainThread(const std::function<void()>& call) {
  if (IsMainThread()) {
    call();
    return;
  }
  auto& loop = platform::forms::TheMainLoop();
  auto pending = std::make_shared<TPendingCall>();
  // The closure reaches the call only while this thread waits for it (Running).
  loop.Post([pending, &call] {
    {
      std::lock_guard hold(pending->lock);
      if (pending->state == TPendingCall::State::Abandoned) return;
      pending->state = TPendingCall::State::Running;
    }
    try {
      call();
    } catch (...) {  // raised again in the thread that asked for the call
      pending->error = std::current_exception();
    }
    std::lock_guard hold(pending->lock);
    pending->state = TPendingCall::State::Done;
    pending->changed.notify_all();
  });
  std::unique_lock hold(pending->lock);
  while (pending->state != TPendingCall::State::Done) {
    if (pending->state == TPendingCall::State::Queued && loop.Terminated()) {
      pending->state = TPendingCall::State::Abandoned;
      throw platform::win::Exception(
          std::string_view("The program is ending: the main thread takes no further calls."));
    }
    pending->changed.wait_for(hold, kLoopCheck);
  }
  if (pending->error) std::rethrow_exception(pending->error);
}

}  // namespace base
