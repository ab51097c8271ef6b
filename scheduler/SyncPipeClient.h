// The pipe client module: a timer-mode scheduler's connections to the main pipe (the
// service's scheduler) and the secondary pipe, and the reader of the statuses they send.
#pragma once

#include <chrono>
#include <string_view>

#include "platform/ipc/LocalPipes.h"

namespace scheduler {

class TSchedulerPipes;

class TdmSyncPipeClient {
 public:
  explicit TdmSyncPipeClient(TSchedulerPipes& pipes);
  ~TdmSyncPipeClient();
  TdmSyncPipeClient(const TdmSyncPipeClient&) = delete;
  TdmSyncPipeClient& operator=(const TdmSyncPipeClient&) = delete;

  // Pipe1 the main pipe's client, Pipe2 the secondary pipe's.
  bool Connect(bool mainPipe, std::chrono::milliseconds wait);
  platform::ipc::PipeClient& Pipe(bool mainPipe) { return mainPipe ? pipe1_ : pipe2_; }

  // The events, on the main thread.
  void Pipe1PipeMessage(std::string_view stream);
  void Pipe1PipeDisconnect(bool mainPipe);

 private:
  platform::ipc::ClientEvents EventsOf(bool mainPipe);
  void ReadStatuses(std::string_view stream);

  TSchedulerPipes& pipes_;
  platform::ipc::PipeClient pipe1_;
  platform::ipc::PipeClient pipe2_;
};

}  // namespace scheduler
