// The copy worker thread's loop.
#include "engine/CopyThread.h"

#include <exception>

#include "base/ThreadRunLog.h"
#include "platform/win/Exception.h"
#include "platform/win/Text.h"

namespace engine {

namespace win = platform::win;

// Takes over the creating thread's log switch, naming settings and side folders in the
// constructor, which still runs on that thread; Execute puts them in force on the worker. The loop
// then alternates RunRequest and FinishRequest. A standard or platform exception becomes an
// ordinary result through ResultOfFailure, so FinishRequest still follows. The log is opened
// before the loop, and a scope object closes it however the loop ends.
TCopyThread::TCopyThread(TCopyWorkerOwner& copier)
    : TKZThread(true),
      WorkerCopier(copier),
      WorkerLogOn(base::RunLogOpen()),
      WorkerNaming(base::NamingSettings),
      WorkerSideFolders(win::SideFoldersOfThisThread()) {}

void TCopyThread::OpenWorkerLog() {
  if (!WorkerLogOn) return;
  if (!WorkerLog) WorkerLog = std::make_unique<base::TKZBufferTextFileClass>();
  base::TThreadRunLog& log = base::ThreadRunLog();
  WorkerLog->AssignText(log.File);
  log.File.Rewrite();
  log.Open = true;
}

// Hands the last lines to the buffer and unbinds it before the thread's own log goes.
void TCopyThread::CloseWorkerLog() {
  base::TThreadRunLog& log = base::ThreadRunLog();
  if (!log.Open) return;
  log.Open = false;
  log.File.Close();
}

void TCopyThread::Execute() {
  const win::SideFoldersScope sideFolders(WorkerSideFolders);
  base::NamingSettings = WorkerNaming;
  OpenWorkerLog();
  struct LogCloser {
    TCopyThread& thread;
    ~LogCloser() { thread.CloseWorkerLog(); }
  } closer{*this};
  while (true) {
    win::Int64 result = 0;
    try {
      result = WorkerCopier.RunRequest();
    } catch (const win::Exception& error) {
      result = WorkerCopier.ResultOfFailure(win::WideToAnsi(error.Message()));
    } catch (const std::exception& error) {  // thread boundary: nothing may leave it
      result = WorkerCopier.ResultOfFailure(error.what());
    }
    // FinishRequest stands first so that the result is booked even when Terminated is already set.
    if (!WorkerCopier.FinishRequest(result) || Terminated()) break;
  }
}

}  // namespace engine
