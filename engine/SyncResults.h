// The counters of one run or run part: copies, moves, renames and deletions per
// side, byte amounts, copy times and rates, and the two result texts.
#pragma once

#include <atomic>

#include <cstdint>
#include <vector>

#include "platform/win/Types.h"
#include "profile/PumpingLock.h"
#include "scan/SyncProfilePrep.h"

namespace engine {

using platform::win::Int64;
using platform::win::WideString;

// A run's list of texts: its errors, messages, paths it could not reach.
using TWideList = std::vector<WideString>;

// Initial fastest copy time and slowest rate: no copy was timed yet.
inline constexpr double kNoTimingYet = 2147483647.0;

// FTP retries of the calling thread's run.
extern thread_local std::int32_t FtpRetryCount;

// The counters themselves, which Reset starts afresh in one step.
struct TSyncResultCounters {
  std::int32_t ExpectedToLeft = 0;
  std::int32_t ExpectedToRight = 0;
  std::int32_t CopiedToRight = 0;
  std::int32_t CopiedToLeft = 0;
  std::int32_t ReplacedOnLeft = 0;
  std::int32_t ReplacedOnRight = 0;
  std::int32_t MovedOnLeft = 0;
  std::int32_t MovedOnRight = 0;
  std::int32_t DeletedOnLeft = 0;
  std::int32_t DeletedOnRight = 0;
  std::int32_t OldVersionsRemoved = 0;
  std::int32_t SecurityCopied = 0;
  std::int32_t FoldersCreatedLeft = 0;
  std::int32_t FoldersCreatedRight = 0;
  std::int32_t FoldersRemovedLeft = 0;
  std::int32_t FoldersRemovedRight = 0;
  std::int32_t RenamedOnLeft = 0;
  std::int32_t RenamedOnRight = 0;
  Int64 BytesToCopy = 0;
  Int64 BytesCopiedToRight = 0;
  Int64 BytesCopiedToLeft = 0;
  Int64 PackageBytesToRight = 0;
  Int64 PackageBytesToLeft = 0;
  Int64 BytesDeletedLeft = 0;
  Int64 BytesDeletedRight = 0;
  Int64 BytesMovedLeft = 0;
  Int64 BytesMovedRight = 0;
  std::int32_t FoldersMovedLeft = 0;
  std::int32_t FoldersMovedRight = 0;
  std::int32_t FilesWithErrors = 0;
  std::int32_t PassErrors = 0;
  std::int32_t SourceReadFailures = 0;
  double FastestCopyTime = kNoTimingYet;
  double SlowestCopyTime = 0;
  double TotalCopyTime = 0;
  double FastestRate = 0;
  double SlowestRate = kNoTimingYet;
  Int64 TimedBytes = 0;
  Int64 TimedCopies = 0;
  Int64 PartialSent[3] = {};
  Int64 PartialSaved[3] = {};
  Int64 BytesDone = 0;
  std::int32_t ConfirmationsMissing = 0;
  // Items whose action failed for good (copies, deletions, moves, renames, attributes).
  std::int32_t FailedActions = 0;
  std::int32_t Conflicts = 0;
  bool PathsFailed = false;
  bool ZipCreateFailed = false;
  bool ZipCopyFailed = false;
  bool TimeWindowEnded = false;
  std::int32_t CopyLimit = 0;
};

class tSyncResults : public scan::TRunResults, public TSyncResultCounters {
 public:
  tSyncResults() { Reset(0, 0, 0); }

  // Guard the counters that other threads change while the run reads them; the main
  // thread keeps pumping while it waits. Both do nothing on a missing object.
  static void EnterChanging(tSyncResults* results);
  static void LeaveChanging(tSyncResults* results);

  // Adds bytes to the byte progress; copiers on several threads add at the same time.
  void AddBytesDone(Int64 bytes);
  // Books the bytes of a copy (under the lock, as every booking).
  void AddBytesCopied(bool toRight, Int64 bytes);
  // The bytes of the copies booked so far, both ways: pool copiers read them for every block
  // while the run books further copies, so they are read without the lock.
  Int64 BytesCopied() const;
  // Clears every counter (and the thread's FTP retries) and sets the plan.
  void Reset(std::int32_t expectedToRight, std::int32_t expectedToLeft, std::int32_t copyLimit);
  // Adds another part's counters; keepMaximum (a retried attempt) keeps the larger
  // expected counts instead of adding them. Copy times and rates are not merged.
  void Merge(const tSyncResults& other, bool keepMaximum);
  // The one-line result ("INCOMPLETE: 12 copied of 20, 1 conflict").
  WideString SummaryText() const;
  // The statistics lines; the summary when there are none; empty for a missing object.
  static WideString ReportText(const tSyncResults* results);

  profile::TCriticalSection ResultsLock;

 private:
  void PublishBytesCopied();
  std::atomic<Int64> bytesCopied_{0};
};

// The profile's results, as the engine made them for it.
tSyncResults* ResultsOf(scan::tSyncProfilePrep& profile);

}  // namespace engine
