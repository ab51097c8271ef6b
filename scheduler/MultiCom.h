// The coordination socket "VoreldaMultiComPipe" of the scheduler and its runner processes:
// the scheduler serves it, takes the runners' progress and end reports, confirms each end
// and passes progress on to subscribers (a second scheduler); a runner connects as a client,
// sends its progress thinned to one record per interval and its end until it is confirmed.
// Only the scheduler's own user and root may connect, whatever role they ask for.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/forms/MainLoop.h"
#include "platform/ipc/LocalPipes.h"
#include "scheduler/PipeMessages.h"

namespace scheduler {

inline constexpr const char* kMultiComPipeName = "VoreldaMultiComPipe";

// How often a runner tells its progress at most: "MultiComProgressInterval" of "Main" in
// seconds; none or 0 count as 1.
std::chrono::seconds MultiComProgressInterval();

class TdmMultiCom {
 public:
  // The loop gets the reports; the creation time stands for the process's start in every
  // record sent.
  TdmMultiCom(platform::forms::MainLoop& loop, std::string runFolder);
  ~TdmMultiCom();
  TdmMultiCom(const TdmMultiCom&) = delete;
  TdmMultiCom& operator=(const TdmMultiCom&) = delete;

  // --- The scheduler's side ----------------------------------------------------------------
  // Serves the name; the progress records of the runners go to `onProgress` on the main loop.
  // False, with the reason, when another process serves it.
  bool StartServer(std::function<void(const TMultiComRec&)> onProgress, std::string& problem);
  bool IsServer() const { return server_ && server_->Active(); }
  // A progress record for the subscribers only (the watchdog's notices).
  void SendToSubscribers(const AnsiString& profile, const AnsiString& text, bool needReceipt);
  // Asks every client that runs the profile to stop it.
  void SendStopProfile(const AnsiString& profile);
  // Asks the thread-runners for one that runs the profile or has room for it ("maxThreads" 0:
  // only whether one runs it) and hands the profile to the first that has room. Waits,
  // through `pause`, up to 3 s for a client and up to 5 s for the answers (at least 1 s).
  // False with `alreadyRunning` set when one runs it already.
  struct TEnquiry {
    AnsiString Profile;
    int MaxThreads = 0;
    bool Manual = false;
    AnsiString SettingsFile;  // UTF-8; empty with the registry
  };
  bool Enquire(const TEnquiry& enquiry, const std::function<void(std::chrono::milliseconds)>& pause,
               bool& alreadyRunning);

  // --- A second scheduler's side ----------------------------------------------------------
  // Connects to the scheduler that serves the socket and asks for the runners' progress, which
  // goes to `onProgress` on the main loop. False when no scheduler serves it.
  bool Subscribe(std::function<void(const TMultiComRec&)> onProgress);
  // Subscribed and still connected.
  bool Following() const { return subscribed_ && client_ && client_->Connected(); }

  // --- A runner's side ---------------------------------------------------------------------
  bool ConnectAsClient(std::chrono::milliseconds wait);
  // Progress of the profile; dropped when the last one went out less than the interval
  // ("MultiComProgressInterval" of "Main", seconds, 0 counts as 1) ago.
  void SendProgress(const AnsiString& profile, const AnsiString& text);
  // The profile has ended: written until the server confirms it, at most 11 times 100 ms
  // apart; false when no confirmation came.
  bool SendEnd(const AnsiString& profile, const AnsiString& text);
  // Set by a stop request of the server for this process's profile.
  std::function<void(const AnsiString& profile)> OnStopProfile;
  // A thread-runner takes the server's enquiries, starts and stops here, on the main loop.
  std::function<void(const TMultiComRec&)> OnThreadRunnerRequest;
  // A record to the server, unthinned; false when it could not be written.
  bool SendAsClient(TMultiComCode code, const AnsiString& profile, const AnsiString& text,
                    bool running);

  // Waits up to 60 s until the records queued for the server and for every client have been
  // sent; the module does so before it goes.
  void FlushQueues();

  TDateTime CreatedAt() const { return createdAt_; }
  const std::string& RunFolder() const { return runFolder_; }

 private:
  TMultiComRec Record(TMultiComCode code, const AnsiString& profile, const AnsiString& text) const;
  void ServerMessage(platform::ipc::ClientId client, const std::string& message);
  void ClientMessage(const std::string& message);
  void RunnerRequest(const TMultiComRec& record);
  void WriteToSubscribers(const std::string& bytes);
  void TakeThreadRunnerAnswer(platform::ipc::ClientId client, const TMultiComRec& record);
  bool WriteAsClient(const std::string& bytes);
  bool ClientConnected();
  bool TakeConfirmation(const AnsiString& profile);
  // Hands a call to the main loop; it runs only while this module lives.
  void PostToLoop(std::function<void()> call);

  platform::forms::MainLoop& loop_;
  const std::string runFolder_;
  const TDateTime createdAt_;
  std::unique_ptr<platform::ipc::PipeServer> server_;
  std::unique_ptr<platform::ipc::PipeClient> client_;
  std::function<void(const TMultiComRec&)> onProgress_;
  std::mutex subscribersLock_;
  std::set<platform::ipc::ClientId> subscribers_;
  // Guards client_ against run threads that report their ends.
  std::mutex clientLock_;
  // The profiles whose end the server has confirmed and no sender has taken yet.
  std::mutex confirmedLock_;
  std::multiset<AnsiString> confirmed_;
  // The answers to the enquiry under way.
  std::mutex enquiryLock_;
  AnsiString enquired_;
  std::optional<platform::ipc::ClientId> threadRunner_;
  bool enquiredRunning_ = false;
  bool subscribed_ = false;
  AnsiString runningProfile_;
  std::chrono::steady_clock::time_point lastProgress_{};
  std::chrono::seconds progressInterval_{0};
  const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace scheduler
