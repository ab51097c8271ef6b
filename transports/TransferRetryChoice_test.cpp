// Whether a failed transfer pass is repeated, one case per rule.
#include "transports/TransferRetryChoice.h"

#include <gtest/gtest.h>

namespace transports {
namespace {

using F = TTransferFailure;
using A = TTransferRetryChoice::TAction;
using R = TTransferRetryChoice::TReason;

// One failed pass in short form. The defaults describe an upload that failed for an unclassified
// reason with no retries used, so a row names only what differs. Designated initializers must
// follow the order of the fields, so moving a field breaks rows that name it.
struct Pass {
  F failure = F::kOther;
  bool upload = true;
  // Ends the retries for most kinds of failure, but not for a lost connection or damaged content.
  bool repeatsItself = false;
  // Matters only for a time-out, and only together with nearEnd.
  bool lateTimeOut = false;
  bool resumes = false;
  int retriesSoFar = 0;
  Int64 moved = 0;
  bool nearEnd = false;
  bool destinationShort = false;
};

TTransferRetryInputs InputsOf(const Pass& s) {
  TTransferRetryInputs in;
  in.Failure = s.failure;
  in.Upload = s.upload;
  in.TransportRepeatsTransientFailures = s.repeatsItself;
  in.LateTimeOutMayBeComplete = s.lateTimeOut;
  in.ServerCanResume = s.resumes;
  in.RetriesSoFar = s.retriesSoFar;
  // One more than the default of 2, so retriesSoFar = 2 still repeats and 3 is the first value
  // that gives up.
  in.MaxRetries = 3;
  in.BytesSinceLastAttempt = s.moved;
  // Derived, not set by the rows: a pass that moved anything also counts as the furthest so far.
  in.FurthestYet = s.moved > 0;
  in.NearEnd = s.nearEnd;
  in.DestinationShort = s.destinationShort;
  return in;
}

// Checks action, reason and wait together, because several rules share an action and only the
// reason tells which of them decided.
TEST(TransferRetryChoice, RepeatsWhatARepeatCanMendWhileTheRetriesLast) {
  struct Case {
    const char* name;
    Pass pass;
    A action;
    R reason;
    int waitMs;
  };
  // Neighbouring rows bracket the limits. 60001 bytes on a resuming server repeat at once although
  // all 3 retries are used, while exactly 60000 renew nothing and wait 2000 ms after one retry.
  // The late time-out rows follow one case through both calls: first the destination is asked,
  // then, once it is known to be short, an upload repeats and a download gives up. The last two
  // rows each lack one of the two conditions for a late time-out and so get the ordinary repeat.
  const Case cases[] = {
      {"full storage", {.failure = F::kStorageFull}, A::kGiveUp, R::kStorageFull, 0},
      {"refused", {.failure = F::kRefused}, A::kGiveUp, R::kRepeatCannotMend, 0},
      {"first repeat waits a second", {}, A::kRetry, R::kRetriesLeft, 1000},
      {"third repeat waits three", {.retriesSoFar = 2}, A::kRetry, R::kRetriesLeft, 3000},
      {"retries used up", {.retriesSoFar = 3}, A::kGiveUp, R::kRetriesUsedUp, 0},
      {"a lost connection after progress resumes at once",
       {.failure = F::kConnectionLost, .resumes = true, .retriesSoFar = 3, .moved = 60001},
       A::kRetry,
       R::kProgressRenewsRetries,
       0},
      {"progress on a server that cannot resume renews nothing",
       {.failure = F::kConnectionLost, .retriesSoFar = 3, .moved = 60001},
       A::kGiveUp,
       R::kRetriesUsedUp,
       0},
      {"little progress renews nothing",
       {.resumes = true, .retriesSoFar = 1, .moved = 60000},
       A::kRetry,
       R::kRetriesLeft,
       2000},
      {"a transport with its own repeats",
       {.repeatsItself = true},
       A::kGiveUp,
       R::kTransportRepeatedItself,
       0},
      {"a lost connection under a transport with its own repeats",
       {.failure = F::kConnectionLost, .repeatsItself = true},
       A::kRetry,
       R::kRetriesLeft,
       1000},
      {"damaged content under a transport with its own repeats",
       {.failure = F::kContentDamaged, .repeatsItself = true},
       A::kRetry,
       R::kRetriesLeft,
       1000},
      {"resume refused starts afresh at once",
       {.failure = F::kResumeRefused},
       A::kRetry,
       R::kStartAfresh,
       0},
      {"resume refused with the retries used up",
       {.failure = F::kResumeRefused, .retriesSoFar = 3},
       A::kGiveUp,
       R::kRetriesUsedUp,
       0},
      {"a late time-out asks the destination",
       {.failure = F::kTimeOut, .lateTimeOut = true, .nearEnd = true},
       A::kCheckDestination,
       R::kLateTimeOut,
       0},
      {"a late time-out of a short upload repeats",
       {.failure = F::kTimeOut, .lateTimeOut = true, .nearEnd = true, .destinationShort = true},
       A::kRetry,
       R::kRetriesLeft,
       1000},
      {"a late time-out of a short download fails",
       {.failure = F::kTimeOut,
        .upload = false,
        .lateTimeOut = true,
        .nearEnd = true,
        .destinationShort = true},
       A::kGiveUp,
       R::kDownloadTimedOut,
       0},
      {"a time-out before the end repeats",
       {.failure = F::kTimeOut, .lateTimeOut = true},
       A::kRetry,
       R::kRetriesLeft,
       1000},
      {"a time-out where the protocol has no late close",
       {.failure = F::kTimeOut, .nearEnd = true},
       A::kRetry,
       R::kRetriesLeft,
       1000},
  };
  for (const Case& c : cases) {
    // Every row runs the same checks, so the name is what identifies the failing one.
    SCOPED_TRACE(c.name);
    const TTransferRetryChoice choice = ChooseTransferRetry(InputsOf(c.pass));
    EXPECT_EQ(choice.Action, c.action);
    EXPECT_EQ(choice.Reason, c.reason);
    // A wait of 0 occurs with repeats as well as with giving up, so it is checked apart from the
    // action.
    EXPECT_EQ(choice.WaitMs, c.waitMs);
  }
}

}  // namespace
}  // namespace transports
