// The scheduler's pipes to the foreground program and to a second scheduler: the one record
// that every send and receive of the process uses, the server and client modules, and the
// operations that send statuses, the schedule, data blocks and commands. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/forms/MainLoop.h"
#include "scheduler/PipeMessages.h"
#include "scheduler/SchedulerCodes.h"

namespace scheduler {

inline constexpr const char* kMainPipeName = "Vorelda.MainInterProcessPipe";
inline constexpr const char* kSecondaryPipeName = "Vorelda.SecondaryInterProcessPipe";

// Which client SendPipeCommand uses.
enum TPipeSelector : int {
  kMainPipe = 0,
  kSecondaryPipe = 1,
  kBothPipes = 3,
  kMainElseSecondaryPipe = 4,
};

// SendPipeStatus to every client.
inline constexpr int kAllClients = -1;

class TFSyncMainCommon;
class TdmSyncPipeServer;
class TdmSyncPipeClient;

class TSchedulerPipes {
 public:
  // The pipes live in `folder` (the run folder).
  TSchedulerPipes(platform::forms::MainLoop& loop, TFSyncMainCommon& form, std::string folder);
  ~TSchedulerPipes();
  TSchedulerPipes(const TSchedulerPipes&) = delete;
  TSchedulerPipes& operator=(const TSchedulerPipes&) = delete;

  // As server: makes the server module, names its pipe (main or secondary) and starts it; the
  // service, finding the main pipe taken, first asks the other scheduler to let it go. As
  // client: makes the client module. True.
  bool CreatePipeModules(bool asServer, bool useSecondaryPipe);
  // Starts the server's pipe as the first instance of its name; true when it exists then.
  bool TryStartServer();
  // Asks the scheduler that serves the server's pipe name to stop and move to the secondary
  // pipe, and waits up to about two seconds for it to let go.
  void TryDeactivateOtherScheduler();

  // The central status sender: `clientIndex` a position in the server's client list, or
  // kAllClients. Texts are UTF-8.
  void SendPipeStatus(TSchedulerStatus code, std::string_view profile, std::string_view message,
                      int clientIndex);
  void SendPipeStatusCode(TSchedulerStatus code) { SendPipeStatus(code, "", "", kAllClients); }
  void SendProgressText(std::string_view text);
  // The whole schedule to every client once their queues are empty (at most 5 s), or
  // tsaNoScheduledProfiles when it has no elements.
  void SendScheduleArray();
  // The names of the stored profiles as a data block; false when there is nothing to send.
  bool SendProfileList();
  // One stored profile as an INI data block; false when it was not sent.
  bool SendProfileINI(const AnsiString& profileName, std::string_view identifier);
  // Sends a command record to the main or the secondary pipe's server.
  bool SendPipeCommand(TSchedulerMsg code, bool connectFirst, TPipeSelector selector);

  TPipeMessageRec& Record() { return record_; }
  TdmSyncPipeServer* Server() { return server_.get(); }
  TdmSyncPipeClient* Client() { return client_.get(); }
  const std::string& Folder() const { return folder_; }
  TFSyncMainCommon& Form() { return form_; }
  // Runs the call on the main thread; dropped when the pipes are gone by then. Any thread.
  void OnMainThread(std::function<void()> call);

 private:
  // Waits until every client's queue is empty (at most 5 s, pumping), then empties them.
  void DrainQueues();
  // Sends a data block to every client of the server (tsaCannotSendINI when there is none),
  // else through the main pipe's client; true when it was sent.
  bool SendDataBlock(const std::optional<std::string>& block);

  platform::forms::MainLoop& loop_;
  TFSyncMainCommon& form_;
  std::string folder_;
  // USERNAME as the program started: the statuses of the scheduler's state name it.
  AnsiString startUserName_;
  TPipeMessageRec record_;
  std::unique_ptr<TdmSyncPipeServer> server_;
  std::unique_ptr<TdmSyncPipeClient> client_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace scheduler
