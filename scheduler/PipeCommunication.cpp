// The operations that send on the scheduler's pipes, and the start of the pipe modules.
#include "scheduler/PipeCommunication.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/KZCheckpoints.h"
#include "base/ProgramSwitches.h"
#include "base/SystemUtils.h"
#include "base/WideFiles.h"
#include "platform/ipc/LocalPipes.h"
#include "platform/win/CommandLine.h"
#include "platform/win/FileDescriptor.h"
#include "platform/win/HostPath.h"
#include "platform/win/ProcessInfo.h"
#include "platform/win/Text.h"
#include "scheduler/SyncMainCommon.h"
#include "scheduler/SyncPipeClient.h"
#include "scheduler/SyncPipeServer.h"

namespace scheduler {

namespace win = platform::win;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kWaitingStatusesKept = 10;
constexpr auto kQueueStep = 50ms;
constexpr int kQueueSteps = 100;  // 5 s
// Failed attempts 1 to 10 follow one another directly and attempts 11 to 31 each sleep 100 ms, so
// a start that does not succeed takes about 2.1 s plus the time spent pumping.
constexpr int kStartPolls = 31;
constexpr int kStartPollsWithoutPause = 10;
constexpr auto kStartPause = 100ms;
constexpr int kLetGoWaits = 21;
constexpr auto kLetGoPause = 100ms;
constexpr auto kCommandConnectWait = 500ms;
constexpr auto kOtherSchedulerConnectWait = 1000ms;

// The statuses whose profile field names the scheduler's user rather than a profile.
bool CarriesUserName(TSchedulerStatus code) {
  return code == tsaStopped || code == tsaStopping || code == tsaStarting ||
         code == tsaSchedulerRunning || code == 17;
}

// The progress flag: cleared by the scheduler's own state changes, set by progress.
std::optional<std::uint8_t> ProgressFlagFor(TSchedulerStatus code) {
  // Both range tests rely on the numeric order of TSchedulerStatus, so a status inserted between
  // these bounds takes the flag of its range.
  if ((code >= tsaStopped && code <= tsaTerminating) || code == tsaException) return 0;
  if ((code >= tsaStatusUpdate && code <= tsaWaitState) || code == tsaProgressText ||
      code == tsaRunningProfile)
    return 1;
  // With no value SendPipeStatus leaves the byte alone, and the shared record keeps what an
  // earlier status put there.
  return std::nullopt;
}

// The access rule of the pipes: the service's admit the group that PENDRELSYNC_PIPE_GROUP
// names, so that users' programs may talk to it.
platform::ipc::AccessRule PipeAccessRule() {
  platform::ipc::AccessRule rule;
  if (!base::RunningAsService) return rule;
  const std::string group = win::WideToUtf8(win::GetEnvironmentVariable(u"PENDRELSYNC_PIPE_GROUP"));
  if (!group.empty()) rule.group = platform::ipc::GroupId(group);
  return rule;
}

}  // namespace

TSchedulerPipes::TSchedulerPipes(platform::forms::MainLoop& loop, TFSyncMainCommon& form,
                                 std::string folder)
    : loop_(loop),
      form_(form),
      folder_(std::move(folder)),
      startUserName_(win::WideToUtf8(win::GetEnvironmentVariable(u"USERNAME"))) {}

TSchedulerPipes::~TSchedulerPipes() {
  // The modules' threads end before anything they post to could go.
  client_.reset();
  server_.reset();
  // The scheduler holds a plain pointer to record_, which is destroyed with this object, so it
  // must be cleared here.
  form_.Scheduler().PipeRecord = nullptr;
}

void TSchedulerPipes::OnMainThread(std::function<void()> call) {
  // The posted call holds only a weak reference to alive_, so one still queued after the
  // destruction does nothing. The test is made on the main thread, where the pipes are also
  // destroyed, so they cannot vanish between the test and the start of the call.
  loop_.Post([alive = std::weak_ptr<bool>(alive_), call = std::move(call)] {
    if (alive.lock()) call();
  });
}

// The result is true even when no pipe could be started; success shows only in the server's
// PipeCreatedOK. A repeated call keeps the module and its access rule, but sets the name anew and
// tries to start again.
bool TSchedulerPipes::CreatePipeModules(bool asServer, bool useSecondaryPipe) {
  form_.Scheduler().PipeRecord = &record_;
  if (!asServer) {
    if (!client_) client_ = std::make_unique<TdmSyncPipeClient>(*this);
    return true;
  }
  if (!server_) server_ = std::make_unique<TdmSyncPipeServer>(*this, PipeAccessRule());
  server_->PipeName = useSecondaryPipe ? kSecondaryPipeName : kMainPipeName;
  TryStartServer();
  if (base::RunningAsService && !server_->PipeCreatedOK()) {
    TryDeactivateOtherScheduler();
    TryStartServer();
  }
  return true;
}

bool TSchedulerPipes::TryStartServer() {
  base::TraceCheckpoint("TryStartServer dmSyncPipeServer.Pipe " + server_->PipeName);
  for (int poll = 1; poll <= kStartPolls && !server_->Activate(); ++poll) {
    loop_.ProcessMessages();
    if (poll > kStartPollsWithoutPause) std::this_thread::sleep_for(kStartPause);
  }
  base::TraceCheckpoint(server_->PipeCreatedOK() ? "PipeCreatedOK" : "NOT PipeCreatedOK");
  return server_->PipeCreatedOK();
}

void TSchedulerPipes::TryDeactivateOtherScheduler() {
  base::TraceCheckpoint("TryDeactivateOtherScheduler");
  platform::ipc::PipeClient other({});
  if (!other.Connect(folder_, server_->PipeName, kOtherSchedulerConnectWait)) {
    base::TraceCheckpoint("Pipe does not exist");
    return;
  }
  // The command travels in the shared record, so the other fields carry whatever earlier sends
  // left in them.
  record_.SetByte(pipefield::Command, msgStopTimerAndClosePipe);
  base::TraceCheckpoint("Sending command msgStopTimerAndClosePipe");
  other.Write(record_.Bytes());
  // At most 21 pauses of 100 ms. The connection is dropped below even if it is still busy, and
  // CreatePipeModules then tries the start regardless.
  for (int wait = 0; wait < kLetGoWaits && other.Busy(); ++wait) {
    loop_.ProcessMessages();
    std::this_thread::sleep_for(kLetGoPause);
  }
  if (other.Busy()) base::TraceCheckpoint("Pipe still busy");
  base::TraceCheckpoint("Disconnecting");
  other.Disconnect();
}

// --- Sending ------------------------------------------------------------------------------

void TSchedulerPipes::SendPipeStatus(TSchedulerStatus code, std::string_view profile,
                                     std::string_view message, int clientIndex) {
  if (!server_) return;
  const bool service = base::RunningAsService;
  record_.SetDate(pipefield::SentAt, loop_.GetClock().Now());
  record_.SetByte(pipefield::Status, static_cast<std::uint8_t>(code));
  record_.SetByte(pipefield::AsService, service ? 1 : 0);
  record_.SetText(pipefield::StatusProfile, CarriesUserName(code) ? startUserName_ : profile);
  record_.SetText(pipefield::StatusMessage, message);
  if (record_.Int32(pipefield::FirstClientWindow) == 0 && !server_->ClientWindows.empty())
    record_.SetInt32(pipefield::FirstClientWindow, server_->ClientWindows.front());
  record_.SetByte(pipefield::SenderKind, service ? 2 : 1);
  if (const auto flag = ProgressFlagFor(code)) record_.SetByte(pipefield::ProgressFlag, *flag);
  // Checked only after the fields are set, so the record that the scheduler reaches through
  // PipeRecord is current even while no pipe exists.
  if (!server_->PipeCreatedOK()) return;
  auto& pipe = server_->Pipe();
  pipe.TrimQueues(kWaitingStatusesKept);
  const auto clients = pipe.Clients();
  // An index outside the list, not just kAllClients, leads to the broadcast: with two clients, 1
  // reaches the second alone and 2 reaches both.
  if (clientIndex >= 0 && static_cast<std::size_t>(clientIndex) < clients.size()) {
    pipe.Write(clients[static_cast<std::size_t>(clientIndex)], record_.Bytes());
  } else {
    pipe.WriteAll(record_.Bytes());
  }
}

void TSchedulerPipes::SendProgressText(std::string_view text) {
  record_.SetText(pipefield::ProgressText, text);
  SendPipeStatusCode(tsaProgressText);
}

// Both callers have checked that the server's pipe exists. What is still queued after 100 steps of
// 50 ms is discarded, so a stalled client delays the next message by a limited time.
void TSchedulerPipes::DrainQueues() {
  auto& pipe = server_->Pipe();
  for (int step = 0; step < kQueueSteps && !pipe.QueuesEmpty(); ++step) {
    loop_.ProcessMessages();
    std::this_thread::sleep_for(kQueueStep);
  }
  pipe.EmptyQueues();
}

void TSchedulerPipes::SendScheduleArray() {
  if (!server_ || !server_->PipeCreatedOK()) return;
  // Readers tell messages apart by length. A status and a one-element array read together would be
  // 3201 + 1087 = 4288 bytes, a multiple of neither size, and would count as a data block.
  DrainQueues();
  // Read only after draining, since handlers run by the pumping may change the schedule.
  const auto& schedule = form_.Scheduler().Schedule;
  if (schedule.empty()) {
    SendPipeStatusCode(tsaNoScheduledProfiles);
    return;
  }
  server_->Pipe().WriteAll(EncodeScheduleArray(schedule));
}

// A server with an existing pipe takes precedence over the client module. There a missing block is
// reported to the clients; on the client path it just yields false.
bool TSchedulerPipes::SendDataBlock(const std::optional<std::string>& block) {
  if (server_ && server_->PipeCreatedOK()) {
    DrainQueues();
    if (!block) {
      SendPipeStatusCode(tsaCannotSendINI);
      return false;
    }
    return server_->Pipe().WriteAll(*block);
  }
  return block && client_ && client_->Pipe(true).Write(*block);
}

bool TSchedulerPipes::SendProfileList() {
  if (form_.SettingsFile().empty()) return false;
  std::vector<AnsiString> names;
  for (const auto& name : form_.StoredProfileNames()) names.push_back(win::WideToUtf8(name));
  std::sort(names.begin(), names.end());
  AnsiString list;
  for (const auto& name : names) list += (list.empty() ? "\"" : ",\"") + name + "\"";
  std::optional<std::string> block;
  if (!list.empty()) block = BuildDataBlock(kProfileListTag, "", list);
  return SendDataBlock(block);
}

bool TSchedulerPipes::SendProfileINI(const AnsiString& profileName, std::string_view identifier) {
  if (form_.SettingsFile().empty()) return false;
  // A fresh name in the private temporary folder: the file holds a whole profile.
  const WideString file = base::GetUniqueTempFileName();
  std::optional<std::string> block;
  // An export result of zero or less, an unreadable file and an empty one all leave the block
  // unset, so SendDataBlock handles these failures alike.
  if (form_.ExportProfileToIni(file, profileName) > 0) {
    const auto host = win::ToHostPath(file);
    const auto content = host ? win::ReadWholeFile(host->path) : std::nullopt;
    if (content && !content->empty()) block = BuildDataBlock(kProfileTag, identifier, *content);
  }
  // Deleted whether or not the export worked, and before the sending, which needs only the copy in
  // memory and may wait for seconds.
  base::WideDeleteFile(file);
  return SendDataBlock(block);
}

bool TSchedulerPipes::SendPipeCommand(TSchedulerMsg code, bool connectFirst,
                                      TPipeSelector selector) {
  if (!client_) return false;
  if (selector == kBothPipes) {
    // Both results are taken before they are combined, because a direct || would skip the
    // secondary pipe once the main one succeeded.
    const bool main = SendPipeCommand(code, connectFirst, kMainPipe);
    const bool secondary = SendPipeCommand(code, connectFirst, kSecondaryPipe);
    return main || secondary;
  }
  record_.SetByte(pipefield::Command, static_cast<std::uint8_t>(code));
  record_.SetInt32(pipefield::SenderWindow, static_cast<std::int32_t>(win::GetCurrentProcessId()));
  const bool mainPipe = selector != kSecondaryPipe;
  if (connectFirst) client_->Connect(mainPipe, kCommandConnectWait);
  if (client_->Pipe(mainPipe).Connected()) return client_->Pipe(mainPipe).Write(record_.Bytes());
  // Only kMainElseSecondaryPipe goes on to the other pipe; with connectFirst such a call can wait
  // for two connections, 500 ms each.
  if (selector != kMainElseSecondaryPipe) return false;
  if (connectFirst) client_->Connect(false, kCommandConnectWait);
  return client_->Pipe(false).Write(record_.Bytes());
}

}  // namespace scheduler
