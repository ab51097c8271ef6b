// The pipe server module: the pipe through which a scheduler takes commands from the foreground
// program and a second scheduler and sends them its statuses, schedule and data blocks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ipc/LocalPipes.h"
#include "scheduler/PipeMessages.h"

namespace scheduler {

class TSchedulerPipes;

class TdmSyncPipeServer {
 public:
  TdmSyncPipeServer(TSchedulerPipes& pipes, platform::ipc::AccessRule rule);
  ~TdmSyncPipeServer();
  TdmSyncPipeServer(const TdmSyncPipeServer&) = delete;
  TdmSyncPipeServer& operator=(const TdmSyncPipeServer&) = delete;

  // The name the pipe is served under when active.
  std::string PipeName;
  // Starts serving PipeName as its first instance; false when another process serves it.
  bool Activate();
  void Deactivate() { pipe_.Deactivate(); }
  bool PipeCreatedOK() const { return pipe_.Active(); }
  // Moves to the named pipe unless it serves it already; true when it serves it then.
  bool UseMainPipe();
  bool UseSecondaryPipe();

  platform::ipc::PipeServer& Pipe() { return pipe_; }

  // The foreground programs that sent commands (their sender field), first one first.
  std::vector<std::int32_t> ClientWindows;
  // The last data block received.
  std::string DataBlock;

  // The pipe's events, on the main thread.
  void PipePipeConnect(platform::ipc::ClientId client);
  void PipePipeMessage(const platform::ipc::PeerCredentials& peer, std::string_view stream);
  // A command that the scheduler's own user gave on its page, handled as the pipe's are.
  void HandleOwnCommand(const TPipeMessageRec& received);

 private:
  bool UsePipe(const char* name);
  // Handles one command record; false when the rest of the message is not to be read.
  bool HandleRecord(const TPipeMessageRec& received, const platform::ipc::PeerCredentials& peer);
  // Handles a command that may change the scheduler's state now; false as above.
  bool HandleCommand(int code, const TPipeMessageRec& received);
  void ReloadProfiles();
  void EnquireGrid();
  bool RemoteEditingAllowed(const TPipeMessageRec& received) const;
  void RunUserProfile(const TPipeMessageRec& received);

  TSchedulerPipes& pipes_;
  platform::ipc::PipeServer pipe_;
};

// Only root and the scheduler's own user may name a settings file for it to use.
bool MayNameSettingsFile(const platform::ipc::PeerCredentials& peer);

}  // namespace scheduler
