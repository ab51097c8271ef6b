// The copier's worker thread: runs the copier's requests one after another,
// hands questions and warnings to the owner, and turns an exception into the
// request's result code.
#pragma once

#include <memory>

#include "base/BufferTextFile.h"
#include "base/KZThreads.h"
#include "base/StoredNames.h"
#include "platform/win/SideFolders.h"
#include "platform/win/Types.h"

namespace engine {

class TFileCopyClass;

class TCopyThread : public base::TKZThread {
 public:
  // Created suspended by the copier, which starts it; copies the creating thread's log
  // switch, naming settings and side folders (it names and changes files as the run does).
  explicit TCopyThread(TFileCopyClass& copier);

  void Execute() override;

  TFileCopyClass& WorkerCopier;
  bool WorkerLogOn = false;
  // Time mode and custom tag of the names the worker gives (unfinished copies, stamps).
  base::TNamingSettings WorkerNaming;
  std::shared_ptr<const platform::win::SideFolders> WorkerSideFolders;
  // The lines the worker logged since the run last took them (the run appends them to its
  // own log while the worker waits); none when the creating thread's log was closed.
  std::unique_ptr<base::TKZBufferTextFileClass> WorkerLog;

 private:
  // The result code of a request that raised.
  platform::win::Int64 ResultOfException(const char* message);
  void OpenWorkerLog();
  void CloseWorkerLog();
};

}  // namespace engine
