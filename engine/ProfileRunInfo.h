// A finished part of a run (tProfileRunInfo) and the summary of all parts of one run
// (tProfileSummaryInfo), which the report e-mail and the host read.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/SyncResults.h"

namespace engine {

class tProfileSummaryInfo;

using platform::win::AnsiString;
using platform::win::TDateTime;

// What a part's text asks of its run.
class TPendingPackages {
 public:
  // Transferred packages still waiting on the destination; -1 when unknown.
  virtual int CountPendingPackages() const = 0;

 protected:
  ~TPendingPackages() = default;
};

class tProfileRunInfo {
 public:
  std::unique_ptr<tSyncResults> PartResults;
  WideString PartResultText;
  WideString ErrorDetail;
  WideString PartLogFile;
  WideString PartStopReason;
  bool ReportWorthy = false;
  bool PartHadErrors = false;
  bool PartDeletionsDisabled = false;
  bool NeedsNotice = false;
  std::unique_ptr<TWideList> InaccessiblePaths;
  std::unique_ptr<TWideList> PartErrorList;
  std::unique_ptr<TWideList> PartMessageList;
  std::unique_ptr<TWideList> PartChangeList;
  std::unique_ptr<TWideList> PartSkippedNames;
  bool ZipCopyFailedFlag = false;
  bool ZipCreateFailedFlag = false;
  bool WasRetryWait = false;
  bool WasResetForRetry = false;
  bool StoppedForDiskSpace = false;
  bool MailWanted = false;
  bool MailHandled = false;
  std::int32_t PackagesCopied = 0;
  std::int32_t AttemptNumber = 0;
  std::int32_t PartNumber = 0;
  TDateTime PartStart = 0;
  TDateTime PartEnd = 0;
  tProfileSummaryInfo* Owner = nullptr;

  // The part's text as a report shows it; with a run, also how many transferred packages
  // still wait to be unpacked on the destination.
  WideString GetResultText(const TPendingPackages* run) const;
};

class tProfileSummaryInfo {
 public:
  tProfileSummaryInfo();

  WideString ProfileName;
  WideString ProfileSummary;
  bool WasUnattended = false;
  bool WasAutoStart = false;
  bool IsScheduled = false;
  bool WasLogOnJob = false;
  bool WasLogOffJob = false;
  bool HasChangeListing = false;
  bool UsesZipPackages = false;
  bool UnzipOnDestination = false;
  bool NeverMail = false;
  bool AddGeneralRecipients = false;
  bool NoMailForMissingVolume = false;
  bool MailOnlyOnErrors = false;
  bool MailWhenNothingDone = false;
  bool NoLogAttachment = false;
  AnsiString MailRecipients;
  std::unique_ptr<tSyncResults> TotalResults;
  bool AnyErrors = false;
  bool AnyDeletionsDisabled = false;
  bool AnyZipCopyFailed = false;
  bool AnyZipCreateFailed = false;
  bool AnyInaccessiblePaths = false;
  bool AnyDiskSpaceStop = false;
  std::int32_t TotalPackagesCopied = 0;
  TDateTime RunStartTime = 0;
  TWideList VerificationLines;
  std::vector<std::unique_ptr<tProfileRunInfo>> Parts;

  // A new empty part, kept at the end of Parts.
  tProfileRunInfo& AddPart();
  // Rebuilds the totals from the parts; a retried attempt keeps the larger plan.
  void Recalculate();
};

// The line about ZIP package failures (empty without one) shared by the log summary and
// the report.
AnsiString ZipErrorLine(bool createFailed, bool copyFailed);

}  // namespace engine
