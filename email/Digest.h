// The digest queue, when the digest is due, and the bodies of the digest and the daily
// summary.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "email/EmailSettings.h"

namespace email {

using platform::win::WideString;

struct TQueuedReport {
  std::string Body;  // lines ended by CR LF
  std::string Subject;
  WideString ProfileName;
  bool Html = false;
  bool Important = false;
  TDateTime QueuedAt = 0;
};

struct TDigestQueue {
  std::vector<TQueuedReport> Reports;
  std::set<std::string> Recipients;
  bool Html = false;
  TDateTime Due = 0;  // 0: at once
  int FailedAttempts = 0;

  bool Empty() const { return Reports.empty(); }
  void Clear();
};

// The first slot after the current minute among start, start + interval, ... counted from
// today's start time; before the start time, the start time today; without a digest, now.
TDateTime NextDigestTime(const TEmailOptions& options, TDateTime now);

// Important when some queued report is and no later report of the same profile is not.
bool DigestImportant(const std::vector<TQueuedReport>& reports);

// The digest's lines. A plain report in an HTML digest is converted, and kept so.
std::vector<std::string> BuildDigest(TDigestQueue& queue, const std::string& productTitle,
                                     const std::string& branding);

// A stored profile as the daily summary sorts it.
struct TSummaryJob {
  WideString Name;
  TDateTime LastRun = 0;
  bool Scheduled = false;
  WideString ReportText;  // the stored report of its last run
};

// The daily summary's lines: counts of the jobs run fine, run with errors, scheduled but not
// run for a day, and unscheduled, then the first three as lists.
std::vector<std::string> BuildDailySummary(const std::vector<TSummaryJob>& jobs,
                                           TDateTime reference, bool html,
                                           const std::string& productTitle,
                                           const std::string& branding);

}  // namespace email
