// Reset, merging and the result texts of a run's counters.
#include "engine/SyncResults.h"

#include <algorithm>
#include <string>

#include "base/SyncFileHelpers.h"
#include "base/TextHelpers.h"
#include "platform/win/Text.h"

namespace engine {

// Each thread has its own count, kept apart from the counters, so Merge does not add it.
// Constructing a tSyncResults calls Reset and so zeroes the count of the constructing thread.
thread_local std::int32_t FtpRetryCount = 0;

namespace {

std::unique_ptr<scan::TRunResults> MakeResults() {
  return std::make_unique<tSyncResults>();
}

// Every profile gets its counters from the start of the program.
const bool kRegistered = (scan::SetRunResultsFactory(&MakeResults), true);

std::string Count(Int64 value) {
  return std::to_string(value);
}

// ", 3 moved": only for a number that is not 0.
void AppendCount(std::string& text, Int64 value, const char* word) {
  // The text starts with a comma, so the caller must already have put something in front of it. A
  // negative value is written too.
  if (value != 0) text += ", " + Count(value) + " " + word;
}

std::string Size(Int64 bytes) {
  return base::SizeToShortText(" ", bytes);
}

std::string Seconds(double value) {
  return base::FloatToStrFixedA(value, 0, 1) + " s";
}

// A kilobyte is 1024 bytes here: 2048 bytes per second gives "2.0 kB/sec".
std::string KilobytesPerSecond(double bytesPerSecond) {
  return base::FloatToStrFixedA(bytesPerSecond / 1024, 0, 1) + " kB/sec";
}

}  // namespace

tSyncResults* ResultsOf(scan::tSyncProfilePrep& profile) {
  (void)kRegistered;
  // The cast is unchecked and relies on MakeResults being the registered factory; another result
  // type in the profile would make it undefined. A null pointer stays null.
  return static_cast<tSyncResults*>(profile.Results.get());
}

void tSyncResults::EnterChanging(tSyncResults* results) {
  // Every call needs a LeaveChanging with the same pointer, since the lock is not tied to a scope.
  if (results) profile::EnterCriticalSectionPumping(results->ResultsLock);
}

void tSyncResults::LeaveChanging(tSyncResults* results) {
  if (results) results->ResultsLock.unlock();
}

void tSyncResults::AddBytesDone(Int64 bytes) {
  // This method takes the lock itself, whereas AddBytesCopied expects its caller to hold it.
  EnterChanging(this);
  BytesDone += bytes;
  LeaveChanging(this);
}

void tSyncResults::AddBytesCopied(bool toRight, Int64 bytes) {
  (toRight ? BytesCopiedToRight : BytesCopiedToLeft) += bytes;
  PublishBytesCopied();
}

Int64 tSyncResults::BytesCopied() const {
  // Relaxed order is enough for a lone progress number, but the value says nothing about how
  // current the other counters are.
  return bytesCopied_.load(std::memory_order_relaxed);
}

// Must follow every change of the two byte fields. A direct write to either stays invisible to
// BytesCopied() until the next call.
void tSyncResults::PublishBytesCopied() {
  bytesCopied_.store(BytesCopiedToRight + BytesCopiedToLeft, std::memory_order_relaxed);
}

void tSyncResults::Reset(std::int32_t expectedToRight, std::int32_t expectedToLeft,
                         std::int32_t copyLimit) {
  // Assigning through the base part replaces the counters only, so the lock and the atomic stay in
  // place. The defaults return as well, including kNoTimingYet for the fastest time and slowest
  // rate.
  static_cast<TSyncResultCounters&>(*this) = TSyncResultCounters();
  ExpectedToRight = expectedToRight;
  ExpectedToLeft = expectedToLeft;
  CopyLimit = copyLimit;
  FtpRetryCount = 0;
  PublishBytesCopied();
}

void tSyncResults::Merge(const tSyncResults& o, bool keepMaximum) {
  // The copied counts are added first because the maximum below uses the new sums.
  CopiedToRight += o.CopiedToRight;
  CopiedToLeft += o.CopiedToLeft;
  if (keepMaximum) {
    // Including the copied sum keeps the plan from falling below the work done. With 5 of 10
    // copied and then 8 of 8 in the retry, copied is 13 and expected is max(10, 8, 13) = 13.
    ExpectedToLeft = std::max({ExpectedToLeft, o.ExpectedToLeft, CopiedToLeft});
    ExpectedToRight = std::max({ExpectedToRight, o.ExpectedToRight, CopiedToRight});
  } else {
    ExpectedToLeft += o.ExpectedToLeft;
    ExpectedToRight += o.ExpectedToRight;
  }
  // Pointers to members let one loop add all 32-bit counters. A new counter has to be entered in
  // the list of its type, or merging drops it. CopyLimit is summed too, so limits of 12 and 8
  // become 20.
  for (auto field :
       {&TSyncResultCounters::ReplacedOnLeft,     &TSyncResultCounters::ReplacedOnRight,
        &TSyncResultCounters::MovedOnLeft,        &TSyncResultCounters::MovedOnRight,
        &TSyncResultCounters::DeletedOnLeft,      &TSyncResultCounters::DeletedOnRight,
        &TSyncResultCounters::OldVersionsRemoved, &TSyncResultCounters::SecurityCopied,
        &TSyncResultCounters::FoldersCreatedLeft, &TSyncResultCounters::FoldersCreatedRight,
        &TSyncResultCounters::FoldersRemovedLeft, &TSyncResultCounters::FoldersRemovedRight,
        &TSyncResultCounters::RenamedOnLeft,      &TSyncResultCounters::RenamedOnRight,
        &TSyncResultCounters::FoldersMovedLeft,   &TSyncResultCounters::FoldersMovedRight,
        &TSyncResultCounters::FilesWithErrors,    &TSyncResultCounters::PassErrors,
        &TSyncResultCounters::SourceReadFailures, &TSyncResultCounters::ConfirmationsMissing,
        &TSyncResultCounters::Conflicts,          &TSyncResultCounters::CopyLimit,
        &TSyncResultCounters::FailedActions})
    this->*field += o.*field;
  // The Int64 fields need a loop of their own, as a braced list holds pointers of a single type.
  for (auto field :
       {&TSyncResultCounters::BytesToCopy, &TSyncResultCounters::BytesCopiedToRight,
        &TSyncResultCounters::BytesCopiedToLeft, &TSyncResultCounters::PackageBytesToRight,
        &TSyncResultCounters::PackageBytesToLeft, &TSyncResultCounters::BytesDeletedLeft,
        &TSyncResultCounters::BytesDeletedRight, &TSyncResultCounters::BytesMovedLeft,
        &TSyncResultCounters::BytesMovedRight, &TSyncResultCounters::TimedBytes,
        &TSyncResultCounters::TimedCopies, &TSyncResultCounters::BytesDone})
    this->*field += o.*field;
  for (int i = 0; i < 3; ++i) {
    PartialSent[i] += o.PartialSent[i];
    PartialSaved[i] += o.PartialSaved[i];
  }
  // A flag set in either part stays set in the total.
  PathsFailed = PathsFailed || o.PathsFailed;
  ZipCreateFailed = ZipCreateFailed || o.ZipCreateFailed;
  ZipCopyFailed = ZipCopyFailed || o.ZipCopyFailed;
  TimeWindowEnded = TimeWindowEnded || o.TimeWindowEnded;
  // The loop above changed the byte fields directly, so the atomic copy must be renewed.
  PublishBytesCopied();
}

WideString tSyncResults::SummaryText() const {
  // Widening before the addition keeps the sum of two large 32-bit counts from overflowing.
  const Int64 copied = Int64(CopiedToRight) + CopiedToLeft;
  const Int64 expected = Int64(ExpectedToRight) + ExpectedToLeft;
  std::string text = (PathsFailed ? "FAILED PATHS, " : "") + Count(copied) + " copied";
  // An ended time window takes precedence. Otherwise a positive limit that was reached explains
  // the gap: 12 of 20 with limit 12 reads "Only", with limit 15 "INCOMPLETE: ". When copied
  // reaches expected, no prefix appears, even if the window ended.
  if (copied < expected) {
    const char* prefix = TimeWindowEnded                        ? "Time Window Ended: "
                         : CopyLimit <= 0 || copied < CopyLimit ? "INCOMPLETE: "
                                                                : "Only ";
    text = prefix + text + " of " + Count(expected);
  }
  // A ZIP error replaces the whole text so far, including prefix and failed paths, while the
  // counts below are still appended. Both flags together must be tested before either alone.
  if (ZipCreateFailed && ZipCopyFailed)
    text = "Error creating ZIP package(s) and copying to destination. Operation may be incomplete!";
  else if (ZipCreateFailed)
    text = "Error creating ZIP package(s). Operation may be incomplete!";
  else if (ZipCopyFailed)
    text = "Error copying ZIP package(s) to destination. Operation incomplete!";
  AppendCount(text, Conflicts, Conflicts == 1 ? "conflict" : "conflicts");
  AppendCount(text, Int64(MovedOnLeft) + MovedOnRight, "moved");
  AppendCount(text, Int64(RenamedOnLeft) + RenamedOnRight, "renamed");
  AppendCount(text, Int64(FoldersMovedLeft) + FoldersMovedRight, "folders moved");
  AppendCount(text, Int64(DeletedOnLeft) + DeletedOnRight, "deleted");
  AppendCount(text, SecurityCopied, "security copied");
  // The exact text serves as the test that nothing was copied, missing or appended so far.
  // Changing the wording " copied" means changing this comparison and the later one too. It runs
  // before the failures are appended, so they can follow the replacement, as in "2 folders
  // created, 1 failed".
  if (text == "0 copied") {
    std::string instead;
    const auto add = [&](Int64 value, const char* words) {
      if (value <= 0) return;
      if (!instead.empty()) instead += ", ";
      instead += Count(value) + " " + words;
    };
    add(Int64(FoldersCreatedLeft) + FoldersCreatedRight, "folders created");
    add(Int64(FoldersRemovedLeft) + FoldersRemovedRight, "folders deleted");
    add(OldVersionsRemoved, "older versions removed");
    if (!instead.empty()) text = instead;
  }
  // A failed deletion, move or rename must not read as success.
  AppendCount(text, FailedActions, "failed");
  if (ConfirmationsMissing > 0) text += ", confirmations missing";
  // Compared again at the end, because a failure or missing confirmation appended above must keep
  // "Nothing to be done" from appearing.
  if (text == "0 copied") text = "Nothing to be done";
  return platform::win::Utf8ToWide(text);
}

WideString tSyncResults::ReportText(const tSyncResults* r) {
  if (!r) return {};
  std::string text;
  const auto line = [&](const std::string& content) { text += content + "\r\n"; };
  const auto counted = [&](Int64 count, const char* label) {
    if (count > 0) line(label + Count(count));
  };
  const auto withBytes = [&](Int64 count, const char* label, Int64 bytes) {
    if (count > 0) line(label + Count(count) + " (" + Size(bytes) + ")");
  };
  const auto copies = [&](Int64 count, const char* label, Int64 bytes, Int64 packageBytes) {
    if (count <= 0) return;
    // The package amount appears only when it is not 0: 3072 and 1536 bytes for two copies give "2
    // (3.0 kB / 1.5 kB)".
    const std::string package = packageBytes != 0 ? " / " + Size(packageBytes) : "";
    line(label + Count(count) + " (" + Size(bytes) + package + ")");
  };
  copies(r->CopiedToLeft, "Copied To Left Side: ", r->BytesCopiedToLeft, r->PackageBytesToLeft);
  copies(r->CopiedToRight, "Copied To Right Side: ", r->BytesCopiedToRight, r->PackageBytesToRight);
  withBytes(r->MovedOnLeft, "Moved On Left Side: ", r->BytesMovedLeft);
  withBytes(r->MovedOnRight, "Moved On Right Side: ", r->BytesMovedRight);
  counted(r->FoldersMovedLeft, "Folders Renamed or Moved On Left Side: ");
  counted(r->FoldersMovedRight, "Folders Renamed or Moved On Right Side: ");
  withBytes(r->DeletedOnLeft, "Deleted On Left Side: ", r->BytesDeletedLeft);
  withBytes(r->DeletedOnRight, "Deleted On Right Side: ", r->BytesDeletedRight);
  counted(r->RenamedOnLeft, "Renamed On Left Side: ");
  counted(r->RenamedOnRight, "Renamed On Right Side: ");
  counted(r->FoldersCreatedLeft, "Folders Created On Left Side: ");
  counted(r->FoldersCreatedRight, "Folders Created On Right Side: ");
  counted(r->FoldersRemovedLeft, "Folders Removed On Left Side: ");
  counted(r->FoldersRemovedRight, "Folders Removed On Right Side: ");
  if (r->FilesWithErrors > 0) line("Errors with " + Count(r->FilesWithErrors) + " File(s).");
  counted(r->ReplacedOnRight, "Files replaced on right side: ");
  counted(r->ReplacedOnLeft, "Files replaced on left side : ");
  counted(r->OldVersionsRemoved, "Older versions removed      : ");
  counted(r->Conflicts, "Conflicting files           : ");
  // The blank line sets the counts off from the sections below and is left out when no count was
  // written.
  if (!text.empty()) line("");
  // Only the first of the three slots is reported, and one positive amount is enough to print both
  // lines.
  if (r->PartialSaved[0] > 0 || r->PartialSent[0] > 0) {
    line("Transfer amount saved due to partial file updating: " + Size(r->PartialSaved[0]));
    line("Remaining actual transfer amount for large files  : " + Size(r->PartialSent[0]));
    line("");
  }
  // Both values must be positive, which also rules out a division by zero.
  if (r->TotalCopyTime > 0 && r->TimedCopies > 0)
    line("Average copying time per file  : " + Seconds(r->TotalCopyTime / r->TimedCopies));
  // The field still holds its initial value until a copy is timed, so that value suppresses the
  // line.
  if (r->FastestCopyTime < kNoTimingYet)
    line("Copying time for fastest file  : " + Seconds(r->FastestCopyTime));
  if (r->SlowestCopyTime > 0)
    line("Copying time for slowest file  : " + Seconds(r->SlowestCopyTime));
  if (r->TimedBytes > 0 && r->TotalCopyTime > 0) {
    line("");
    line("Average transfer rate          : " +
         KilobytesPerSecond(double(r->TimedBytes) / r->TotalCopyTime));
  }
  // This declares two flags: slowest is true once SlowestRate has dropped below kNoTimingYet,
  // fastest once FastestRate is above 0.
  const bool slowest = r->SlowestRate<kNoTimingYet, fastest = r->FastestRate> 0;
  if (slowest) line("Transfer rate for slowest file : " + KilobytesPerSecond(r->SlowestRate));
  if (fastest) line("Transfer rate for fastest file : " + KilobytesPerSecond(r->FastestRate));
  if (slowest || fastest)
    line("For the fastest/slowest rates, only files at least 1 kilobyte in size were counted.");
  // Reads the calling thread's count, so the report has to be built on the thread that ran the
  // job. A positive count alone already makes the text non-empty and keeps the summary from being
  // used.
  if (FtpRetryCount > 0) text += "\r\nFTP retries                    : " + Count(FtpRetryCount);
  if (text.empty()) return r->SummaryText();
  return platform::win::Utf8ToWide(text);
}

}  // namespace engine
