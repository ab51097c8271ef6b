/*
 * Decides from the failure's kind and the pass's counters whether to repeat, give up or ask for
 * the destination's size first. Failures with a fixed answer are settled first, then special
 * cases; what remains falls to the ordinary repeat rule. Nothing is stored between calls, so the
 * caller must keep the counters.
 */
#include "transports/TransferRetryChoice.h"

#include <algorithm>

namespace transports {

namespace {

using TAction = TTransferRetryChoice::TAction;
using TReason = TTransferRetryChoice::TReason;

// The ordinary repeat: at once while the pass moved data and the server resumes, else after
// 1, 2, ... (at most 10) seconds while the retries last.
TTransferRetryChoice RetryWhileAllowed(const TTransferRetryInputs& in) {
  if (in.ServerCanResume && in.BytesSinceLastAttempt > kProgressThatRenewsRetries &&
      in.FurthestYet) {
    return {TAction::kRetry, TReason::kProgressRenewsRetries, 0};
  }
  if (in.RetriesSoFar >= in.MaxRetries) return {TAction::kGiveUp, TReason::kRetriesUsedUp, 0};
  // With no retries used the wait is 1000 ms, with two 3000, and from nine on 10000.
  return {TAction::kRetry, TReason::kRetriesLeft, 1000 * std::min(in.RetriesSoFar + 1, 10)};
}

}  // namespace

TTransferRetryChoice ChooseTransferRetry(const TTransferRetryInputs& in) {
  switch (in.Failure) {
    case TTransferFailure::kStorageFull:
      return {TAction::kGiveUp, TReason::kStorageFull, 0};
    case TTransferFailure::kConnectionLost:
      return RetryWhileAllowed(in);
    case TTransferFailure::kRefused:
      return {TAction::kGiveUp, TReason::kRepeatCannotMend, 0};
    default:
      break;
  }
  // Lost connections were settled above, so they are repeated even under such a transport.
  if (in.TransportRepeatsTransientFailures && in.Failure != TTransferFailure::kContentDamaged) {
    return {TAction::kGiveUp, TReason::kTransportRepeatedItself, 0};
  }
  if (in.Failure == TTransferFailure::kResumeRefused) {
    if (in.RetriesSoFar >= in.MaxRetries) return {TAction::kGiveUp, TReason::kRetriesUsedUp, 0};
    return {TAction::kRetry, TReason::kStartAfresh, 0};
  }
  if (in.Failure == TTransferFailure::kTimeOut && in.LateTimeOutMayBeComplete && in.NearEnd) {
    // After the size check the caller asks again with DestinationShort set; a short upload then
    // goes on to the ordinary repeat.
    if (!in.DestinationShort) return {TAction::kCheckDestination, TReason::kLateTimeOut, 0};
    if (!in.Upload) return {TAction::kGiveUp, TReason::kDownloadTimedOut, 0};
  }
  return RetryWhileAllowed(in);
}

}  // namespace transports
