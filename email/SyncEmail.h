// TFSyncEmail: the holder of the e-mail settings and the sender of every notification mail
// (run reports, the digest, the daily summary, the service-problem mail). One per process.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "email/Digest.h"
#include "email/EmailSettings.h"
#include "email/RunReport.h"
#include "platform/mail/SmtpClient.h"

namespace engine {
class tProfileRunInfo;
class tProfileSummaryInfo;
class tSyncProfileRun;
struct THostWindowState;
}  // namespace engine

namespace email {

// What the program tells the e-mail about itself; each member may be left empty.
struct TEmailHost {
  std::function<TDateTime()> Now;
  // Whether this process's scheduler runs.
  std::function<bool()> SchedulerRunning;
  // The schedule as the report lists it: next run and profile name, in order.
  std::function<std::vector<std::pair<TDateTime, WideString>>()> Schedule;
  // The stored profiles, for the daily summary.
  std::function<std::vector<TSummaryJob>()> SummaryJobs;
  // A message for the person running the program (what the warning box would show).
  std::function<void(const std::string&)> Notice;
  // The additional text of a branded product.
  std::string Branding;
};

// What one run report is about, beyond its parts.
struct TRunReportRequest {
  bool ScheduledRun = false;
  bool SchedulerRunner = false;
  // A further profile of this process waits to run (its reports may go to the digest).
  bool MoreRunsQueued = false;
};

// What became of a test mail; `Text` is what the person who asked for it reads.
struct TTestMailResult {
  enum class TOutcome { kSent, kNoRecipients, kFailed, kCancelled };
  TOutcome Outcome = TOutcome::kFailed;
  std::string Text;
};

class TReportLog;

class TFSyncEmail {
 public:
  explicit TFSyncEmail(TEmailHost host);
  ~TFSyncEmail();
  TFSyncEmail(const TFSyncEmail&) = delete;
  TFSyncEmail& operator=(const TFSyncEmail&) = delete;

  // Reads the settings again; every sender calls it first.
  void LoadSettings();
  // The settings last loaded; a run thread may load them again meanwhile.
  TEmailSettings Settings() const { return *Current(); }

  // Builds the report of the run whose last part is `part` and sends it or queues it for
  // the digest. Writes what happens into the part's run log; raises nothing.
  void SendRunReport(engine::tProfileRunInfo& part, engine::tProfileSummaryInfo& summary,
                     const engine::tSyncProfileRun* run, const TRunReportRequest& request);

  // The digest and the daily summary's single entry point (main thread): the daily summary
  // when `summaryCheck` and it is due, then the digest when it is due or `force`.
  void SendDigest(bool force, bool recalculate, bool summaryCheck, TDateTime now);
  bool DigestIsEmpty() const;
  TDateTime NextDigestTime(TDateTime now) const;
  // A summary time of day that has passed already is not caught up (the scheduler's start).
  void SetLastSummaryHandled(TDateTime time) { lastSummaryHandled_ = time; }

  // Sends the test mail to the recipients of the settings; `cancelled`, asked before the
  // connection and while the mail is in flight, stops it.
  TTestMailResult SendTestMail(const std::function<bool()>& cancelled = {});

  // Tells the recipients that the service could not start properly; silent on failure.
  void SendServiceProblemMail(const std::string& problem);

  // The delivery settings block of a run log; never the user name or the password.
  std::vector<std::string> DeliverySettingsLines(bool withRecipients) const;
  // The scheduler's status for a report; `important` is set when the scheduler is not running.
  std::string SchedulerStatusText(bool& important) const;

 private:
  struct TOutgoing;
  TReportContext ReportContextFor(const engine::tProfileSummaryInfo& summary,
                                  const TRunReportRequest& request);
  void QueueReport(const TRunReport& report, const WideString& profileName,
                   const std::vector<std::string>& recipients, bool html, TReportLog& log);
  void SendReportNow(const TOutgoing& mail, bool failureBlock, TReportLog& log);
  platform::mail::SmtpOutcome Deliver(const TOutgoing& mail,
                                      const platform::mail::SmtpHooks& hooks);
  bool GoesToDigest(bool important, const TRunReportRequest& request) const;
  void SendDailySummary(TDateTime now);
  bool SendQueuedDigest(TDateTime now);
  void DropQueue(const std::string& why);
  void Notice(const std::string& text) const;
  TDateTime Now() const;

  TEmailHost host_;
  std::shared_ptr<const TEmailSettings> Current() const;
  mutable std::mutex settingsLock_;
  std::shared_ptr<const TEmailSettings> settings_;
  mutable std::mutex section_;  // the report number and the digest queue
  int reportSequenceNumber_ = 0;
  TDigestQueue queue_;
  std::atomic<bool> busy_{false};
  TDateTime lastSummaryHandled_ = 0;
  std::atomic<int> messageCounter_{0};
};

// The run engine's reading of "EmailOptions": which runs are reported at all.
void LoadHostMailOptions(engine::THostWindowState& host, const TEmailOptions& options);

// The process's e-mail notification; none until the program makes it.
TFSyncEmail* FSyncEmail();
void SetFSyncEmail(std::unique_ptr<TFSyncEmail> email);

}  // namespace email
