// Whether a failed pass of a remote transfer is repeated, after how long, and why. Pure: the
// traverser names the failure's kind and carries the choice out (connects again, asks the
// destination's size, waits).
#pragma once

#include "platform/win/Types.h"

namespace transports {

using platform::win::Int64;

// What went wrong in the pass, by the kind of its error.
enum class TTransferFailure {
  kStorageFull,     // the server's storage is exhausted
  kConnectionLost,  // a socket failed; the traverser has connected again
  kRefused,         // not there, forbidden, locked, cannot be opened: a repeat reads the same
  kResumeRefused,   // the server would not continue where it was asked to
  kTimeOut,         // no data within the time-out
  kContentDamaged,  // the server holds other bytes than were sent
  kOther,
};

struct TTransferRetryInputs {
  TTransferFailure Failure = TTransferFailure::kOther;
  bool Upload = false;
  // The transport's answers.
  bool TransportRepeatsTransientFailures = false;
  bool LateTimeOutMayBeComplete = false;
  // The server resumes, and has not refused to for this transfer.
  bool ServerCanResume = false;
  // Passes repeated since the retries were last renewed, and the setting "FTPRetries".
  int RetriesSoFar = 0;
  int MaxRetries = 2;
  // Bytes this pass moved beyond where it started, and whether it got further than any pass
  // before it.
  Int64 BytesSinceLastAttempt = 0;
  bool FurthestYet = false;
  // The last buffer was under way when the pass failed.
  bool NearEnd = false;
  // After a late time-out: the destination was asked and is not whole.
  bool DestinationShort = false;
};

struct TTransferRetryChoice {
  enum class TAction {
    kGiveUp,            // the error stands
    kRetry,             // another pass
    kCheckDestination,  // ask the destination's size: whole means done, else choose again
  };
  enum class TReason {
    kStorageFull,
    kRepeatCannotMend,
    kTransportRepeatedItself,
    kStartAfresh,            // the server would not resume: from 0, no resume asked again
    kProgressRenewsRetries,  // the pass moved data: resume, and the count starts again
    kLateTimeOut,
    kDownloadTimedOut,
    kRetriesLeft,
    kRetriesUsedUp,
  };
  TAction Action = TAction::kGiveUp;
  TReason Reason = TReason::kRetriesUsedUp;
  int WaitMs = 0;
};

// Progress beyond this many bytes since the last attempt renews the retries.
inline constexpr Int64 kProgressThatRenewsRetries = 60000;

TTransferRetryChoice ChooseTransferRetry(const TTransferRetryInputs& inputs);

}  // namespace transports
