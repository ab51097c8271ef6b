// The preparation level's construction, reset, statistics and stop test.
#include "scan/SyncProfilePrep.h"

#include "base/KZCheckpoints.h"
#include "base/MainThread.h"
#include "base/ThreadRunLog.h"
#include "scan/SideReadAhead.h"
#include "scan/SyncActions.h"
#include "ui/Progress.h"

namespace scan {

namespace {

// Null until a factory is registered; profiles made before that have no Results.
std::atomic<TRunResultsFactory> runResultsFactory{nullptr};

std::unique_ptr<TRunResults> MakeRunResults() {
  // Loaded once, so the pointer tested is the pointer called even if another thread registers a
  // factory in between.
  const TRunResultsFactory factory = runResultsFactory.load();
  return factory ? factory() : nullptr;
}

// Waiting loops of a worker's run pump nothing.
void PumpNothing() {}

}  // namespace

// Reaches only profiles constructed afterwards, because Reset never remakes Results.
void SetRunResultsFactory(TRunResultsFactory factory) {
  runResultsFactory = factory;
}

// Reset is virtual, but during construction this class's own version runs, so a derived class must
// set up its own state itself.
tSyncProfilePrep::tSyncProfilePrep(TSyncHost& host) : Host(host) {
  base::TraceCheckpoint("SyPPCrea");
  Results = MakeRunResults();
  Reset();
  base::TraceCheckpoint("SyPPDon1");
}

tSyncProfilePrep::tSyncProfilePrep(TSyncHost& host, const WideString& name)
    : tSyncProfileBase(name), Host(host) {
  base::TraceCheckpoint("SyPPCrea");
  Results = MakeRunResults();
  Reset();
  base::TraceCheckpoint("SyPPDon2");
}

// The order matters: FreeLists closes the log file only while the log is still marked open, so the
// mark is cleared after it.
tSyncProfilePrep::~tSyncProfilePrep() {
  LogOffUser();
  tSyncProfilePrep::FreeLists();
  if (OwnsThreadLog) base::ThreadRunLog().Open = false;
}

// Serves both Reset and the destructor and can run repeatedly. CreatedFolders is not released
// here; Reset replaces it.
void tSyncProfilePrep::FreeLists() {
  tSyncProfileBase::FreeLists();
  base::TThreadRunLog& log = base::ThreadRunLog();
  if (OwnsThreadLog && log.Open && log.File.IsOpen()) {
    log.File.Close();
    platform::win::IOResult();
  }
  // Entries own their attachments (folder counters, alternative-name lists).
  FileList.clear();
  // These plain pointers own nothing; they are cleared before the traversers are destroyed so that
  // they never dangle.
  LeftBaseTraverser = nullptr;
  RightBaseTraverser = nullptr;
  LeftTraverser.reset();
  RightTraverser.reset();
  Database.reset();
  // The note lists stay null until Reset makes them anew; ClearStatistics can restore RunMessages
  // and RunNotes, but not DecisionNotes.
  RunMessages.reset();
  RunNotes.reset();
  DecisionNotes.reset();
  LogBuffer.reset();
  FilteredItems.clear();
  LeftShares.clear();
  RightShares.clear();
  // Cleared along with the lists, or an emptied list would pass for one that had been read.
  LeftSharesRead = RightSharesRead = false;
  FreeVolumeShadows();
}

// Frees first and then allocates, since FreeLists would destroy the new message lists. Results is
// kept.
void tSyncProfilePrep::Reset() {
  base::TraceCheckpoint("PrpRsetA");
  FreeLists();
  base::TraceCheckpoint("PrpRsetB");
  FileList.clear();
  CreatedFolders = std::make_unique<std::vector<WideString>>();
  RunMessages = std::make_unique<std::vector<WideString>>();
  RunNotes = std::make_unique<std::vector<WideString>>();
  DecisionNotes = std::make_unique<std::vector<WideString>>();
  base::TraceCheckpoint("PrpRsetC");
  ClearRunState();
  base::TraceCheckpoint("PrpRsetD");
  ClearStatistics();
  base::TraceCheckpoint("PrpRsetE");
  // Depends on the calling thread: a reset on the main thread leaves the pump routine as it is.
  if (!base::IsMainThread()) ui::PumpRoutine = &PumpNothing;
  base::TraceCheckpoint("PrpRsetF");
}

// Holds what ClearStatistics alone leaves untouched, such as RunStopped, NoRetry and the
// moved-folder counts.
void tSyncProfilePrep::ClearRunState() {
  CancelCheckSuspended = false;
  LeftDatabaseFresh = RightDatabaseFresh = false;
  NetworkChecked = false;
  PartText.clear();
  PartRangeText.clear();
  LeftMovedFolderCount = RightMovedFolderCount = 0;
  VerifyOnly = false;
  BaseFolderMissing = false;
  RunStopped = false;
  NoRetry = false;
  LeftBaseCreated = RightBaseCreated = false;
  LeftVolumeNote.clear();
  RightVolumeNote.clear();
  LogonMessage.clear();
}

// Zeroes Cancelled but not CancelRequest. With CancelRequest at 1, the next unsuspended
// CheckCancel therefore finds the stop again and sets Cancelled back to -1.
void tSyncProfilePrep::ClearStatistics() {
  // A stop asked for stays: it may come before the run has started, and a profile object
  // carries one run.
  Cancelled = 0;
  PartRangeText.clear();
  PartText.clear();
  PartRequest = 0;
  PartStartFolder.clear();
  ItemsFound = EntryCount = LateEntryCount = ItemsNotAdded = 0;
  LeftEntryCount = RightEntryCount = 0;
  RightOnlyFileCount = LeftOnlyFileCount = 0;
  CopyToRightBytes = CopyToLeftBytes = 0;
  LeftSkippedFiles = RightSkippedFiles = LeftSkippedFolders = RightSkippedFolders = 0;
  PreviewLeftFiles = PreviewRightFiles = LeftFileCount = RightFileCount = 0;
  LeftFolderCount = RightFolderCount = 0;
  LeftEmptyFolderCount = RightEmptyFolderCount = CopyToRightCount = CopyToLeftCount = 0;
  LeftOnlyFolderCount = RightOnlyFolderCount = 0;
  SideHasItems[0] = SideHasItems[1] = false;
  SideEmpty[0] = SideEmpty[1] = false;
  LeftExistsByOpen = RightExistsByOpen = false;
  DatabaseDecisionCount = 0;
  BinaryCompareErrors = BinaryCompareCount = 0;
  LeftConflictCount = RightConflictCount = 0;
  LeftDeletionsWithheld = RightDeletionsWithheld = 0;
  ScannedItemCount = 0;
  DeepestLevel = 0;
  SkippedNames.clear();
  SizeQuestionAsked = SizeAnswerToRight = SizeAnswerToLeft = false;
  // The member's initialiser says false, but the constructors reach this line through Reset, so a
  // new profile starts with true.
  FirstPartFlag = true;
  IncompleteListing = false;
  // FreeLists may have run without a following Reset, which leaves these null; lists that exist
  // are emptied and kept.
  if (!RunMessages) RunMessages = std::make_unique<std::vector<WideString>>();
  if (!RunNotes) RunNotes = std::make_unique<std::vector<WideString>>();
  RunMessages->clear();
  RunNotes->clear();
}

// Asks the sources of a stop in turn and ends at the first that says yes. OnCancel runs on every
// check that finds a stop, not just the first, so an implementation must bear repeated calls.
bool tSyncProfilePrep::CheckCancel(bool respectSuspended) {
  if (respectSuspended && CancelCheckSuspended) return false;
  const bool stop = [&] {
    // Once Cancelled is stored, this line answers for later checks, so a stop holds even if the
    // progress window or the time window would no longer ask for one.
    if (CancelRequest.load() != 0 || Cancelled != 0) return true;
    if (Host.HostStopRequested()) return true;
    const ui::TFProgress* progress = ui::ThreadProgress;
    if (progress && !ui::ProgressWindowsOff && progress->Cancelled) return true;
    if (ui::ProgramClosing) return true;
    return TimeWindow.StopOutsideWindow && IsOutsideTimeWindow(true);
  }();
  // Only a stop is stored: a check that found none must not undo one that another thread
  // stored meanwhile.
  if (stop) {
    Cancelled = -1;
    OnCancel();
  }
  return stop;
}

// Goes through pointers to the owners because a unique_ptr cannot be copied into the list. Empty
// slots are skipped, nothing is released, and neither cancel flag is set here.
void tSyncProfilePrep::AbortTraversers() {
  for (const auto* traverser :
       {&LeftTraverser, &RightTraverser, &LeftRealTraverser, &RightRealTraverser}) {
    if (*traverser) (*traverser)->Abort();
  }
}

// When the host supplies a flag, the primitives watch that one, and a value put into CancelRequest
// is seen by CheckCancel but not by them. The fallback points into this profile and is valid only
// as long as it lives.
std::atomic<std::int32_t>* tSyncProfilePrep::GetCancelFlag() {
  std::atomic<std::int32_t>* hostFlag = Host.CancelFlagAddress();
  return hostFlag ? hostFlag : &CancelRequest;
}

// An interactive host overrides the Unattended setting unless it is also in service mode:
// interactive alone gives false, interactive and service together give true.
bool tSyncProfilePrep::IsUnattended() const {
  return Unattended && !(Host.InteractiveMode() && !Host.ServiceMode());
}

// Two options count only in combination: an exact mirror needs MirrorUsesDatabase as well, and
// partial updating needs the database only while RemoteChecksums is off.
bool tSyncProfilePrep::NeedsDatabase() const {
  return UseQuellin || CacheDestinationListing || CacheSourceListing ||
         (ExactMirror && MirrorUsesDatabase) || (PartialFileUpdating && !RemoteChecksums);
}

WideString tSyncProfilePrep::GetActionText(BYTE action, DWORD itemFlags, bool numeric,
                                           BYTE state) const {
  // The scan:: prefix is required: without it the name would find this member, which hides the
  // free function and takes no direction argument.
  return scan::GetActionText(action, itemFlags, numeric, state, CopyLeftToRight);
}

}  // namespace scan
