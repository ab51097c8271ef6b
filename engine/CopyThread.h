// The copier's worker thread: runs the copier's requests one after another and
// turns an exception into the request's result code; the copier hands its turns
// over to the run.
#pragma once

#include <memory>
#include <string>

#include "base/BufferTextFile.h"
#include "base/KZThreads.h"
#include "base/StoredNames.h"
#include "platform/win/SideFolders.h"
#include "platform/win/Types.h"

namespace engine {

// What the worker asks of the copier it serves.
class TCopyWorkerOwner {
 public:
  // Carries out the current request; its result code.
  virtual platform::win::Int64 RunRequest() = 0;
  // The result code of a request that raised `message`.
  virtual platform::win::Int64 ResultOfFailure(const std::string& message) = 0;
  // Books the result, gives the turn to the run and waits for the next request; false
  // once the copier is stopping.
  virtual bool FinishRequest(platform::win::Int64 result) = 0;

 protected:
  ~TCopyWorkerOwner() = default;
};

class TCopyThread : public base::TKZThread {
 public:
  // Created suspended by the copier, which starts it; copies the creating thread's log
  // switch, naming settings and side folders (it names and changes files as the run does).
  explicit TCopyThread(TCopyWorkerOwner& copier);

  void Execute() override;

  TCopyWorkerOwner& WorkerCopier;
  bool WorkerLogOn = false;
  // Time mode and custom tag of the names the worker gives (unfinished copies, stamps).
  base::TNamingSettings WorkerNaming;
  std::shared_ptr<const platform::win::SideFolders> WorkerSideFolders;
  // The lines the worker logged since the run last took them (the run appends them to its
  // own log while the worker waits); none when the creating thread's log was closed.
  std::unique_ptr<base::TKZBufferTextFileClass> WorkerLog;

 private:
  void OpenWorkerLog();
  void CloseWorkerLog();
};

}  // namespace engine
