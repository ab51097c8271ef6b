// TKZThread: the worker-thread base class whose calls to the main thread go through its
// own queue, run only where the main thread waits for workers (CheckSynchronize).
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>

#include "platform/win/Exception.h"
#include "platform/win/Threads.h"

namespace base {

using platform::win::DWORD;

class EThread : public platform::win::Exception {
 public:
  using Exception::Exception;
};

class TKZThread;
template <class T>
class TKZThreadPtr;

// The TKZThread whose body runs in the calling thread; nullptr in the main thread and in
// threads of other kinds.
TKZThread* CurrentKZThread();

// Main thread: runs the calls that workers have queued, in queue order; with a positive
// time-out it first waits that long for one to be queued. True when one was pending. On
// any other thread it does nothing and answers false (raises EThread under a debugger).
bool CheckSynchronize(int timeoutMs = 0);

// Raise EThread "Thread Error: <text> (<code>)" for a non-zero code, or for false with the
// calling thread's last error.
void CheckThreadError(DWORD errorCode);
void CheckThreadError(bool success);

// A worker: derive, override Execute, and start it with TKZThread::Create<MyThread>(...),
// whose constructor passes createSuspended on. The owner holds it through TKZThreadPtr;
// letting go of that frees it as the thread class does: an unfinished thread is asked to
// terminate, started when it never was, and waited for.
//
// Waiting on the main thread is bounded by WaitTimeout. Linux cannot kill a thread safely,
// so a worker that has not ended by then is asked to stop, logged, and left to end on its
// own: its object stays alive until its Execute returns, and its OnTerminate is not run.
class TKZThread {
 public:
  static constexpr int kDefaultWaitTimeout = 10000;

  template <class T, class... Args>
  static TKZThreadPtr<T> Create(Args&&... args);

  virtual ~TKZThread();
  TKZThread(const TKZThread&) = delete;
  TKZThread& operator=(const TKZThread&) = delete;

  // The work of the thread; it ends on its own or when it sees Terminated().
  virtual void Execute() = 0;

  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  void Resume();
  // Waits for the thread (on the main thread at most WaitTimeout, running queued calls
  // meanwhile) and returns its exit code, 0 when it has not ended.
  DWORD WaitFor();

  // Runs the method on the main thread and waits until it has run; at once when called on
  // the main thread. An exception the method raises is raised again here.
  void Synchronize(const std::function<void()>& method);
  static void Synchronize(TKZThread* thread, const std::function<void()>& method);

  DWORD ThreadID() const { return threadId_; }
  bool CreateSuspended() const { return createSuspended_; }
  bool Suspended() const { return suspended_; }
  bool Finished() const { return finished_; }
  // The exception that escaped Execute, if any; read it once the thread has finished.
  std::exception_ptr FatalException() const { return fatalException_; }

  // Set these before the thread starts.
  bool FreeOnTerminate = false;
  int ReturnValue = 0;
  std::function<void(TKZThread& sender)> OnTerminate;
  int WaitTimeout = kDefaultWaitTimeout;

 protected:
  explicit TKZThread(bool createSuspended);
  // Runs OnTerminate on the main thread when it is set.
  virtual void DoTerminate();

 private:
  template <class T>
  friend class TKZThreadPtr;

  void Start(std::shared_ptr<TKZThread> self);
  DWORD ThreadProc();
  void WaitOnMainThread();
  void LetGo();
  void Free();

  const bool createSuspended_;
  std::unique_ptr<platform::win::OsThread> handle_;
  DWORD threadId_ = 0;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> suspended_;
  std::atomic<bool> finished_{false};
  std::atomic<bool> released_{false};
  std::exception_ptr fatalException_;
};

// The owner's hold on a worker; move-only. Dropping it frees the thread (see TKZThread).
template <class T>
class TKZThreadPtr {
 public:
  TKZThreadPtr() = default;
  template <class U>
  TKZThreadPtr(TKZThreadPtr<U>&& other) noexcept : thread_(std::move(other.thread_)) {}
  TKZThreadPtr(TKZThreadPtr&& other) noexcept = default;
  TKZThreadPtr& operator=(TKZThreadPtr&& other) noexcept {
    if (this != &other) {
      reset();
      thread_ = std::move(other.thread_);
    }
    return *this;
  }
  ~TKZThreadPtr() { reset(); }

  void reset() {
    if (thread_) thread_->Free();
    thread_.reset();
  }
  T* get() const { return thread_.get(); }
  T* operator->() const { return thread_.get(); }
  T& operator*() const { return *thread_; }
  explicit operator bool() const { return bool(thread_); }

 private:
  template <class U>
  friend class TKZThreadPtr;
  friend class TKZThread;
  explicit TKZThreadPtr(std::shared_ptr<T> thread) : thread_(std::move(thread)) {}

  std::shared_ptr<T> thread_;
};

template <class T, class... Args>
TKZThreadPtr<T> TKZThread::Create(Args&&... args) {
  auto thread = std::make_shared<T>(std::forward<Args>(args)...);
  thread->Start(thread);
  TKZThreadPtr<T> owner(std::move(thread));
  if (!owner->CreateSuspended()) owner->Resume();
  return owner;
}

}  // namespace base
