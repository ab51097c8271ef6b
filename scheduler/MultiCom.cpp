// The coordination socket: the scheduler's server and a runner's client.
#include "scheduler/MultiCom.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "base/SettingsStore.h"
#include "profile/ProgramLogs.h"

namespace scheduler {

namespace ipc = platform::ipc;

namespace {

constexpr int kEndWrites = 11;
constexpr int kConfirmationChecks = 10;
constexpr auto kConfirmationStep = std::chrono::milliseconds(100);
constexpr auto kReconnectWait = std::chrono::milliseconds(2000);
constexpr auto kSubscribeWait = std::chrono::milliseconds(100);

std::chrono::seconds ProgressIntervalSetting() {
  const AnsiString text = base::ReadSetting("MultiComProgressInterval", "Main", false);
  const int seconds = text.empty() ? 1 : std::atoi(text.c_str());
  return std::chrono::seconds(std::max(seconds, 1));
}

}  // namespace

TdmMultiCom::TdmMultiCom(platform::forms::MainLoop& loop, std::string runFolder)
    : loop_(loop), runFolder_(std::move(runFolder)), createdAt_(loop.GetClock().Now()) {}

TdmMultiCom::~TdmMultiCom() {
  // Their threads end here, before the members they call into go.
  if (client_) client_->Disconnect();
  if (server_) server_->Deactivate();
}

void TdmMultiCom::PostToLoop(std::function<void()> call) {
  // A call that comes after this module has gone does nothing.
  loop_.Post([alive = std::weak_ptr<bool>(alive_), call = std::move(call)] {
    if (!alive.expired()) call();
  });
}

TMultiComRec TdmMultiCom::Record(TMultiComCode code, const AnsiString& profile,
                                 const AnsiString& text) const {
  TMultiComRec record;
  record.Code = code;
  record.Profile = profile;
  record.Text = text;
  record.SenderStart = createdAt_;
  return record;
}

// --- The scheduler's side ----------------------------------------------------------------

bool TdmMultiCom::StartServer(std::function<void(const TMultiComRec&)> onProgress,
                              std::string& problem) {
  onProgress_ = std::move(onProgress);
  ipc::ServerEvents events;
  events.connected = [this](ipc::ClientId client, const ipc::PeerCredentials&) {
    server_->Write(client, EncodeMultiComRec(Record(mcEnquiry, "", "")));
  };
  events.message = [this](ipc::ClientId client, const ipc::PeerCredentials&, std::string message) {
    ServerMessage(client, message);
  };
  events.disconnected = [this](ipc::ClientId client) {
    std::lock_guard hold(subscribersLock_);
    subscribers_.erase(client);
  };
  events.refused = [](const ipc::PeerCredentials& peer, const std::string& reason) {
    profile::TimerLog(" MultiCom refused a connection of user " + std::to_string(peer.uid) +
                      " (process " + std::to_string(peer.pid) + "): " + reason);
  };
  server_ = std::make_unique<ipc::PipeServer>(std::move(events), ipc::AccessRule{});
  if (!server_->Activate(runFolder_, kMultiComPipeName, problem)) {
    server_.reset();
    return false;
  }
  profile::TimerLog(" IsServer = TRUE!");
  return true;
}

// On the server's thread: receipts and subscriptions at once, progress to the main loop.
void TdmMultiCom::ServerMessage(ipc::ClientId client, const std::string& message) {
  for (const TMultiComRec& record : DecodeMultiComRecords(message)) {
    if (record.Code == mcSubscribe) {
      std::lock_guard hold(subscribersLock_);
      subscribers_.insert(client);
      continue;
    }
    if (record.Code != mcProgress) continue;
    if (record.NeedReceipt) {
      profile::TimerLog(" " + record.Profile + ": profile ended status received.");
      server_->Write(client, EncodeMultiComRec(Record(mcReceiptConfirmation, record.Profile, "")));
    }
    WriteToSubscribers(EncodeMultiComRec(record));
    PostToLoop([this, record] {
      if (onProgress_) onProgress_(record);
    });
  }
}

void TdmMultiCom::WriteToSubscribers(const std::string& bytes) {
  std::lock_guard hold(subscribersLock_);
  for (const ipc::ClientId subscriber : subscribers_) server_->Write(subscriber, bytes);
}

void TdmMultiCom::SendToSubscribers(const AnsiString& profile, const AnsiString& text,
                                    bool needReceipt) {
  if (!IsServer()) return;
  TMultiComRec record = Record(mcProgress, profile, text);
  record.NeedReceipt = needReceipt;
  WriteToSubscribers(EncodeMultiComRec(record));
}

void TdmMultiCom::SendStopProfile(const AnsiString& profile) {
  if (IsServer()) server_->WriteAll(EncodeMultiComRec(Record(mcStopProfile, profile, "")));
}

// --- A second scheduler's side ----------------------------------------------------------

bool TdmMultiCom::Subscribe(std::function<void(const TMultiComRec&)> onProgress) {
  onProgress_ = std::move(onProgress);
  if (!ConnectAsClient(kSubscribeWait)) return false;
  profile::TimerLog(" Sending Subscribe Command");
  subscribed_ = client_->Write(EncodeMultiComRec(Record(mcSubscribe, "", "")));
  return subscribed_;
}

// --- A runner's side ---------------------------------------------------------------------

bool TdmMultiCom::ConnectAsClient(std::chrono::milliseconds wait) {
  if (client_ && client_->Connected()) return true;
  ipc::ClientEvents events;
  events.message = [this](std::string message) { ClientMessage(message); };
  client_ = std::make_unique<ipc::PipeClient>(std::move(events));
  return client_->Connect(runFolder_, kMultiComPipeName, wait);
}

// On the client's thread.
void TdmMultiCom::ClientMessage(const std::string& message) {
  for (const TMultiComRec& record : DecodeMultiComRecords(message)) {
    switch (record.Code) {
      case mcReceiptConfirmation:
        receiptConfirmed_ = true;
        break;
      case mcProgress:
        // Forwarded to a subscriber.
        PostToLoop([this, record] {
          if (onProgress_) onProgress_(record);
        });
        break;
      case mcProgressInterval:
        // Only the main thread reads the interval.
        if (record.IntValue >= 1 && record.IntValue <= 60)
          PostToLoop([this, seconds = record.IntValue] {
            progressInterval_ = std::chrono::seconds(seconds);
          });
        break;
      case mcStopProfile:
        PostToLoop([this, profile = record.Profile] {
          if (OnStopProfile && profile == runningProfile_) OnStopProfile(profile);
        });
        break;
      case mcEnquiry:
        // The scheduler asks who runs what: a runner tells its profile at once.
        PostToLoop([this] {
          if (runningProfile_.empty() || !client_) return;
          TMultiComRec answer = Record(mcProgress, runningProfile_, "Running");
          answer.Running = true;
          client_->Write(EncodeMultiComRec(answer));
        });
        break;
      default:
        break;
    }
  }
}

void TdmMultiCom::SendProgress(const AnsiString& profile, const AnsiString& text) {
  runningProfile_ = profile;
  if (progressInterval_.count() == 0) progressInterval_ = ProgressIntervalSetting();
  const auto now = std::chrono::steady_clock::now();
  if (now - lastProgress_ < progressInterval_) return;
  if (!ConnectAsClient(std::chrono::milliseconds(0))) return;
  lastProgress_ = now;
  TMultiComRec record = Record(mcProgress, profile, text);
  record.Running = true;
  client_->Write(EncodeMultiComRec(record));
}

bool TdmMultiCom::SendEnd(const AnsiString& profile, const AnsiString& text) {
  TMultiComRec record = Record(mcProgress, profile, text);
  record.NeedReceipt = true;
  const std::string bytes = EncodeMultiComRec(record);
  receiptConfirmed_ = false;
  profile::TimerLog(" " + profile + ": profile has ended, need receipt confirmation");
  for (int write = 1; write <= kEndWrites; ++write) {
    if (!client_ || !client_->Connected()) ConnectAsClient(kReconnectWait);
    if (client_ && client_->Connected()) client_->Write(bytes);
    for (int check = 0; check < kConfirmationChecks && !receiptConfirmed_; ++check) {
      loop_.ProcessMessages();
      std::this_thread::sleep_for(kConfirmationStep);
    }
    if (receiptConfirmed_) {
      profile::TimerLog(" " + profile + ": got receipt confirmation.");
      runningProfile_.clear();
      return true;
    }
    profile::TimerLog(" " + profile + ": waiting for profile ended receipt confirmation (" +
                      std::to_string(write) + ")");
  }
  runningProfile_.clear();
  return false;
}

}  // namespace scheduler
