// The copy worker thread's loop.
#include "engine/CopyThread.h"

#include <exception>
#include <string>

#include "base/LocalisableTexts.h"
#include "base/ThreadRunLog.h"
#include "engine/FileCopyClass.h"
#include "platform/win/Errors.h"
#include "platform/win/Exception.h"
#include "platform/win/Text.h"
#include "scan/SyncActions.h"

namespace engine {

namespace win = platform::win;

TCopyThread::TCopyThread(TFileCopyClass& copier)
    : TKZThread(true),
      WorkerCopier(copier),
      WorkerLogOn(base::RunLogOpen()),
      WorkerNaming(base::NamingSettings),
      WorkerSideFolders(win::SideFoldersOfThisThread()) {}

platform::win::Int64 TCopyThread::ResultOfException(const char* message) {
  TFileCopyClass& copier = WorkerCopier;
  const std::string text = message ? message : "";
  const std::string cancelText = win::WideToAnsi(base::txtOperationCanceled());
  if (copier.CopyRun->Profile.CheckCancel(true) ||
      (!cancelText.empty() && text.find(cancelText) != std::string::npos)) {
    return kCopyCancelled;
  }
  Int64 code = win::GetLastError();
  if (!copier.CopyRun->Profile.Unattended) {
    WideString warning = u"Could not process \"" + copier.Request.FileName + u"\"\r\nin folder \"" +
                         copier.Request.RelFolder + u"\".\r\nError message: \"" +
                         win::AnsiToWide(text) + u"\"\r\nLast error message: " +
                         win::AnsiToWide(win::SystemErrorText(DWORD(code)));
    copier.ShowWarning(warning);
  }
  return code == 0 ? 5 : code;
}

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
  TFileCopyClass& copier = WorkerCopier;
  const win::SideFoldersScope sideFolders(WorkerSideFolders);
  base::NamingSettings = WorkerNaming;
  OpenWorkerLog();
  struct LogCloser {
    TCopyThread& thread;
    ~LogCloser() { thread.CloseWorkerLog(); }
  } closer{*this};
  while (true) {
    Int64 result = 0;
    try {
      result = copier.RunRequest();
    } catch (const win::Exception& error) {
      result = ResultOfException(win::WideToAnsi(error.Message()).c_str());
    } catch (const std::exception& error) {  // thread boundary: nothing may leave it
      result = ResultOfException(error.what());
    }
    copier.LastResult = result;
    copier.CopierState = csDone;
    copier.CopyRun->CopierEvent.SetEvent();
    copier.WakeEvent->WaitFor();
    copier.WakeEvent->ResetEvent();
    if (copier.CopierState == csStopping) {
      // The pool counts this place as idle only once the worker has really ended.
      copier.CopierState = csCompleted;
      copier.CopyRun->CopierEvent.SetEvent();
      break;
    }
    if (Terminated()) break;
  }
}

}  // namespace engine
