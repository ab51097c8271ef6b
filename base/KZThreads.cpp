// The worker-thread base class and its queue of main-thread calls.
#include "base/KZThreads.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>

#include "base/KZCheckpoints.h"
#include "base/MainThread.h"
#include "platform/win/Errors.h"

namespace base {
namespace {

using platform::win::Milliseconds;

thread_local TKZThread* tCurrentKZThread = nullptr;

constexpr int kWaitStepMs = 100;

// Separate from any other thread support: it runs only in this unit's CheckSynchronize.
platform::win::TSyncQueue& SyncQueue() {
  static platform::win::TSyncQueue queue;
  return queue;
}

std::string HexText(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

}  // namespace

TKZThread* CurrentKZThread() {
  return tCurrentKZThread;
}

bool CheckSynchronize(int timeoutMs) {
  if (!IsMainThread()) {
    if (platform::win::IsDebuggerPresent()) {
      throw EThread("CheckSynchronize called from thread $" +
                    HexText(platform::win::GetCurrentThreadId()) +
                    ", which is NOT the main thread");
    }
    return false;
  }
  return SyncQueue().CheckSynchronize(Milliseconds(timeoutMs));
}

void CheckThreadError(DWORD errorCode) {
  if (errorCode == 0) return;
  throw EThread("Thread Error: " + platform::win::SystemErrorText(errorCode) + " (" +
                    std::to_string(errorCode) + ")",
                errorCode);
}

void CheckThreadError(bool success) {
  if (!success) CheckThreadError(platform::win::GetLastError());
}

TKZThread::TKZThread(bool createSuspended)
    : createSuspended_(createSuspended), suspended_(createSuspended) {}

TKZThread::~TKZThread() = default;

void TKZThread::Start(std::shared_ptr<TKZThread> self) {
  try {
    // The thread holds its object while it runs, so a worker that is let go stays whole.
    handle_ = std::make_unique<platform::win::OsThread>(
        [self = std::move(self)] { return self->ThreadProc(); }, true);
  } catch (const std::system_error& error) {
    const DWORD code = platform::win::ErrorFromErrno(error.code().value());
    throw EThread("Thread creation error: " + platform::win::SystemErrorText(code), code);
  }
  threadId_ = handle_->ThreadID();
}

DWORD TKZThread::ThreadProc() {
  if (!Terminated()) {
    tCurrentKZThread = this;
    try {
      Execute();
    } catch (...) {  // thread boundary: kept for the owner, who raises it
      fatalException_ = std::current_exception();
    }
  }
  const DWORD exitCode = DWORD(ReturnValue);
  try {
    DoTerminate();
  } catch (...) {  // thread boundary: kept for the owner, who raises it
    if (!fatalException_) fatalException_ = std::current_exception();
  }
  finished_ = true;
  platform::win::SyncEvent().SetEvent();
  tCurrentKZThread = nullptr;
  return exitCode;
}

void TKZThread::DoTerminate() {
  // Nobody waits for the end of a worker that was let go, and its owner may be gone.
  if (!OnTerminate || released_) return;
  Synchronize([this] {
    if (!released_) OnTerminate(*this);
  });
}

void TKZThread::Resume() {
  if (handle_->Resume() == 1) suspended_ = false;
}

DWORD TKZThread::WaitFor() {
  if (platform::win::GetCurrentThreadId() == platform::win::MainThreadID()) {
    WaitOnMainThread();
  } else {
    handle_->WaitFor();
  }
  return handle_->Ended() ? handle_->ExitCode() : 0;
}

void TKZThread::WaitOnMainThread() {
  // Real time, not wake-ups: calls run meanwhile must not use up the worker's time.
  const auto deadline = std::chrono::steady_clock::now() + Milliseconds(WaitTimeout);
  while (!handle_->Ended()) {
    if (platform::win::SyncEvent().WaitFor(Milliseconds(kWaitStepMs))) CheckSynchronize(0);
    if (Finished()) {
      handle_->WaitFor();  // only the thread's last few steps remain
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  if (!handle_->Ended()) LetGo();
}

void TKZThread::LetGo() {
  released_ = true;
  Terminate();
  const std::string line = "Worker thread " + std::to_string(threadId_) + " did not end within " +
                           std::to_string(WaitTimeout) +
                           " ms; asked to stop and left to end on its own";
  TraceCheckpoint(line);
  std::fprintf(stderr, "%s\n", line.c_str());
}

void TKZThread::Free() {
  if (Finished()) {
    handle_->WaitFor();  // only the thread's last few steps remain
    return;
  }
  // A running thread that frees itself is left to it.
  if (FreeOnTerminate && !Suspended()) return;
  Terminate();
  if (CreateSuspended()) Resume();
  WaitFor();
}

void TKZThread::Synchronize(const std::function<void()>& method) {
  SyncQueue().Synchronize(method);
}

void TKZThread::Synchronize(TKZThread* /*thread*/, const std::function<void()>& method) {
  SyncQueue().Synchronize(method);
}

}  // namespace base
