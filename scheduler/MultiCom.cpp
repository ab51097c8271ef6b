// The coordination socket: the scheduler's server and a runner's client.
#include "scheduler/MultiCom.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "base/MainThread.h"
#include "base/SettingsStore.h"
#include "profile/ProgramLogs.h"

namespace scheduler {

namespace ipc = platform::ipc;

namespace {

// Without a confirmation SendEnd() makes 11 writes with 10 checks of 100 ms after each, about 11
// s, plus up to 2 s per write for reconnecting while the server is away.
constexpr int kEndWrites = 11;
constexpr int kConfirmationChecks = 10;
constexpr auto kConfirmationStep = std::chrono::milliseconds(100);
constexpr auto kReconnectWait = std::chrono::milliseconds(2000);
constexpr auto kSubscribeWait = std::chrono::milliseconds(100);
constexpr auto kEnquiryStep = std::chrono::milliseconds(100);
constexpr int kClientWaits = 30;
constexpr int kAnswerWaits = 50;
constexpr int kEnquiryRepeatedAt = 30;
// Answers are awaited at least this many steps, so that every thread-runner can say it runs
// the profile before one with room is chosen.
constexpr int kMinAnswerWaits = 10;
// What is still queued at the end is waited for this long at most, together.
constexpr auto kFlushLimit = std::chrono::seconds(60);
constexpr auto kFlushStep = std::chrono::milliseconds(20);

const char* YesNo(bool value) {
  return value ? "J" : "N";
}

}  // namespace

std::chrono::seconds MultiComProgressInterval() {
  const AnsiString text = base::ReadSetting("MultiComProgressInterval", "Main", false);
  // atoi() gives 0 for text that is not a number, so "abc", "0" and "-5" all end up as 1 second.
  // There is no upper limit here, unlike the 1 to 60 accepted from the server.
  const int seconds = text.empty() ? 1 : std::atoi(text.c_str());
  return std::chrono::seconds(std::max(seconds, 1));
}

TdmMultiCom::TdmMultiCom(platform::forms::MainLoop& loop, std::string runFolder)
    : loop_(loop), runFolder_(std::move(runFolder)), createdAt_(loop.GetClock().Now()) {}

TdmMultiCom::~TdmMultiCom() {
  // Has to come before the disconnects below, since the queued records still need their
  // connections.
  FlushQueues();
  // Their threads end here, before the members they call into go.
  if (client_) client_->Disconnect();
  if (server_) server_->Deactivate();
}

void TdmMultiCom::FlushQueues() {
  // Taken before the client's wait so that both waits share one limit: if the client needs 45 s,
  // the server's queues get the remaining 15 s. clientLock_ is held during the client's wait, so
  // other client writes block until it ends.
  const auto deadline = std::chrono::steady_clock::now() + kFlushLimit;
  {
    std::lock_guard hold(clientLock_);
    if (client_ && client_->Connected()) client_->WaitUntilSent(kFlushLimit);
  }
  while (server_ && !server_->QueuesEmpty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(kFlushStep);
}

// The weak pointer expires when alive_ is destroyed with the module. The check and the call are
// not one atomic step, so the module has to be destroyed on the loop's thread.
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
  // The empty enquiry makes a runner that is already busy report its profile at once (see
  // RunnerRequest), so a scheduler started later learns of runs under way. The handler uses
  // server_, which is why the server is stored first and activated afterwards.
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
    if (record.Code == mcThreadRunner) {
      TakeThreadRunnerAnswer(client, record);
      continue;
    }
    if (record.Code != mcProgress) continue;
    // Confirmed on this thread, so a busy main loop does not make the runner repeat its end. A
    // repeated end is confirmed, forwarded and posted again, so the receiver of onProgress_ must
    // cope with duplicates.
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
  // Goes to every client, whatever it runs; the receiving side compares the profile with its own
  // and ignores a request for another one.
  if (IsServer()) server_->WriteAll(EncodeMultiComRec(Record(mcStopProfile, profile, "")));
}

// On the server's thread: the first thread-runner that answers is the one asked to run it.
void TdmMultiCom::TakeThreadRunnerAnswer(ipc::ClientId client, const TMultiComRec& record) {
  profile::TimerLog(" got thread runner feedback from pipe " + std::to_string(client));
  std::lock_guard hold(enquiryLock_);
  // Later answers do not displace the first, but they can still report below that the profile is
  // running. The test for an empty profile matters because enquired_ is empty between enquiries
  // and would otherwise match an answer that names none.
  if (!threadRunner_) threadRunner_ = client;
  if (!record.Profile.empty() && record.Profile == enquired_) enquiredRunning_ = true;
}

bool TdmMultiCom::Enquire(const TEnquiry& enquiry,
                          const std::function<void(std::chrono::milliseconds)>& pause,
                          bool& alreadyRunning) {
  alreadyRunning = false;
  if (!IsServer()) return false;
  for (int wait = 0; wait < kClientWaits && server_->Clients().empty(); ++wait) pause(kEnquiryStep);
  if (server_->Clients().empty()) return false;
  {
    // Cleared before the question goes out, so that an answer to an earlier enquiry does not count
    // for this one. The lock is released before the pauses because the server's thread needs it to
    // store answers.
    std::lock_guard hold(enquiryLock_);
    threadRunner_.reset();
    enquired_ = enquiry.Profile;
    enquiredRunning_ = false;
  }
  TMultiComRec question = Record(mcEnquiry, enquiry.Profile, enquiry.SettingsFile);
  question.StartOption = enquiry.Manual ? 1 : 0;
  question.IntValue = enquiry.MaxThreads;
  const auto answered = [this] {
    std::lock_guard hold(enquiryLock_);
    return threadRunner_.has_value();
  };
  for (int wait = 1; wait <= kAnswerWaits; ++wait) {
    // Asked at step 1 and again at step 30, after 29 pauses or 2.9 s, which leaves 21 pauses for
    // late answers. With pauses of 100 ms, an answer after 0.2 s still waits for step 10, while
    // one after 1.25 s ends the loop at step 13.
    if (wait == 1 || wait == kEnquiryRepeatedAt) {
      profile::TimerLog(" sending mcEnquiry for profile " + enquiry.Profile + ", MaxThreads=" +
                        std::to_string(enquiry.MaxThreads) + ", Indirect=" + YesNo(enquiry.Manual));
      server_->WriteAll(EncodeMultiComRec(question));
    }
    pause(kEnquiryStep);
    if (wait >= kMinAnswerWaits && answered()) break;
  }
  std::optional<ipc::ClientId> runner;
  {
    // Both results are copied in one locked step so that they belong together. Clearing enquired_
    // then keeps a late answer from marking the profile as running.
    std::lock_guard hold(enquiryLock_);
    runner = threadRunner_;
    alreadyRunning = enquiredRunning_;
    enquired_.clear();
  }
  profile::TimerLog(" ThreadRunnerPipe=" + (runner ? std::to_string(*runner) : AnsiString("0")) +
                    ", AlreadyRunning=" + YesNo(alreadyRunning));
  if (!runner || alreadyRunning) return false;
  TMultiComRec start = Record(mcStartProfile, enquiry.Profile, "");
  start.StartOption = question.StartOption;
  start.IntValue = enquiry.MaxThreads == 0 ? 1 : 0;
  return server_->Write(*runner, EncodeMultiComRec(start));
}

// --- A second scheduler's side ----------------------------------------------------------

bool TdmMultiCom::Subscribe(std::function<void(const TMultiComRec&)> onProgress) {
  onProgress_ = std::move(onProgress);
  if (!ConnectAsClient(kSubscribeWait)) return false;
  profile::TimerLog(" Sending Subscribe Command");
  subscribed_ = WriteAsClient(EncodeMultiComRec(Record(mcSubscribe, "", "")));
  return subscribed_;
}

// --- A runner's side ---------------------------------------------------------------------

bool TdmMultiCom::ConnectAsClient(std::chrono::milliseconds wait) {
  // Held while connecting, so two threads cannot both replace client_; other client calls wait for
  // up to `wait`. A client that has lost its connection is replaced by a new one.
  std::lock_guard hold(clientLock_);
  if (client_ && client_->Connected()) return true;
  ipc::ClientEvents events;
  events.message = [this](std::string message) { ClientMessage(message); };
  client_ = std::make_unique<ipc::PipeClient>(std::move(events));
  return client_->Connect(runFolder_, kMultiComPipeName, wait);
}

bool TdmMultiCom::ClientConnected() {
  std::lock_guard hold(clientLock_);
  return client_ && client_->Connected();
}

bool TdmMultiCom::WriteAsClient(const std::string& bytes) {
  // The mutex is not recursive: ConnectAsClient(), ClientConnected() and this method each lock it
  // themselves and must not be called with it held.
  std::lock_guard hold(clientLock_);
  return client_ && client_->Write(bytes);
}

bool TdmMultiCom::SendAsClient(TMultiComCode code, const AnsiString& profile,
                               const AnsiString& text, bool running) {
  TMultiComRec record = Record(code, profile, text);
  record.Running = running;
  return WriteAsClient(EncodeMultiComRec(record));
}

bool TdmMultiCom::TakeConfirmation(const AnsiString& profile) {
  std::lock_guard hold(confirmedLock_);
  const auto confirmation = confirmed_.find(profile);
  if (confirmation == confirmed_.end()) return false;
  // Erasing by iterator removes a single entry; erasing by profile would also take the
  // confirmation of another end of the same profile.
  confirmed_.erase(confirmation);
  return true;
}

// On the client's thread.
void TdmMultiCom::ClientMessage(const std::string& message) {
  for (const TMultiComRec& record : DecodeMultiComRecords(message)) {
    switch (record.Code) {
      case mcReceiptConfirmation: {
        std::lock_guard hold(confirmedLock_);
        // Stored directly instead of through the loop, because SendEnd() may be polling for it on
        // a run thread or on the main thread itself.
        confirmed_.insert(record.Profile);
        break;
      }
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
      case mcEnquiry:
      case mcStartProfile:
        // Posted because RunnerRequest() reads runningProfile_ and calls the handlers, which
        // belong to the main loop.
        PostToLoop([this, record] { RunnerRequest(record); });
        break;
      default:
        break;
    }
  }
}

// On the main loop: a thread-runner answers for its threads; a runner for its one profile.
void TdmMultiCom::RunnerRequest(const TMultiComRec& record) {
  if (OnThreadRunnerRequest) return OnThreadRunnerRequest(record);
  if (record.Code == mcStopProfile) {
    if (OnStopProfile && record.Profile == runningProfile_) OnStopProfile(record.Profile);
  } else if (record.Code == mcEnquiry && !runningProfile_.empty()) {
    // The scheduler asks who runs what: a runner tells its profile at once.
    SendAsClient(mcProgress, runningProfile_, "Running", true);
  }
}

void TdmMultiCom::SendProgress(const AnsiString& profile, const AnsiString& text) {
  // Set before the thinning, so that a stop request or an enquiry finds the profile even when this
  // record is dropped.
  runningProfile_ = profile;
  // Zero means not read yet. An interval that the server sent earlier is not zero and therefore
  // stays in force over the setting.
  if (progressInterval_.count() == 0) progressInterval_ = MultiComProgressInterval();
  const auto now = std::chrono::steady_clock::now();
  // With 1 s, calls at 0, 0.4, 0.9 and 1.1 s send the first and the last. A failed connection
  // below leaves lastProgress_ alone, so the next call tries again at once.
  if (now - lastProgress_ < progressInterval_) return;
  if (!ConnectAsClient(std::chrono::milliseconds(0))) return;
  lastProgress_ = now;
  SendAsClient(mcProgress, profile, text, true);
}

bool TdmMultiCom::SendEnd(const AnsiString& profile, const AnsiString& text) {
  TMultiComRec record = Record(mcProgress, profile, text);
  record.NeedReceipt = true;
  const std::string bytes = EncodeMultiComRec(record);
  const bool mainThread = base::IsMainThread();
  // Discards leftovers, such as the second confirmation of an earlier end that was written twice.
  // One left here would make this end look confirmed before the server had it.
  while (TakeConfirmation(profile)) {
  }
  profile::TimerLog(
      " " + profile +
      ": profile has ended, need receipt confirmation, isMainThread=" + YesNo(mainThread));
  // A run thread's end leaves the profile of the process itself alone.
  if (mainThread) runningProfile_.clear();
  for (int write = 1; write <= kEndWrites; ++write) {
    if (!ClientConnected()) ConnectAsClient(kReconnectWait);
    // The result can be ignored: a failed write brings no confirmation, so the next round
    // reconnects if needed and writes again.
    WriteAsClient(bytes);
    for (int check = 0; check < kConfirmationChecks; ++check) {
      if (TakeConfirmation(profile)) {
        profile::TimerLog(" " + profile + ": got receipt confirmation.");
        return true;
      }
      // Keeps the main loop served during the wait, so posted calls and handlers can run inside
      // SendEnd(). A run thread must leave the loop alone and just sleeps.
      if (mainThread) loop_.ProcessMessages();
      std::this_thread::sleep_for(kConfirmationStep);
    }
    profile::TimerLog(" " + profile + ": waiting for profile ended receipt confirmation (" +
                      std::to_string(write) + ")");
  }
  return false;
}

}  // namespace scheduler
