// The list building of a run: prepares the run's state, lists both sides through their
// traversers, consults the change-tracking database, sorts the list, and waits and tries
// again when a side could not be reached.
#include <new>

#include "base/ByteEscapes.h"
#include "base/CancelableSort.h"
#include "base/LocalisableTexts.h"
#include "base/MainThread.h"
#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/RetryPause.h"
#include "base/SettingsStore.h"
#include "base/StoredNames.h"
#include "base/SystemUtils.h"
#include "base/WideFiles.h"
#include "platform/win/DateTime.h"
#include "platform/win/Registry.h"
#include "platform/win/Text.h"
#include "scan/CacheFolderTraverse.h"
#include "scan/ListBuilding.h"
#include "scan/ListBuildingText.h"
#include "scan/RemoteTraverser.h"
#include "scan/SyncProfilePrep.h"
#include "scan/SyncSimpleMemDatabase.h"
#include "ui/UserIO.h"

namespace scan {

namespace pw = platform::win;

namespace {

constexpr Int64 kLeastMemoryBudget = 52'428'800;
// Shorter waits from the settings are raised to this.
constexpr int kLeastRetryWaitSeconds = 10;
// Retries inside one build before the run level takes over with a new attempt.
constexpr int kLastAttemptInBuild = 2;
constexpr std::string_view kOutOfMemory =
    "This task required more memory than available. The file list of this run was dropped; "
    "split the profile into smaller ones or give the program more memory.";

// The naming settings of stored names for this thread's run.
void LoadNamingSettings(bool utcNames) {
  base::TNamingSettings& settings = base::NamingSettings;
  settings.UseUtc = utcNames;
  // The naming tag is read from the machine-wide root, and the previous root is put back so that
  // later settings are read from where they were before.
  const auto saved = base::SettingsRootKey.exchange(pw::HKEY_LOCAL_MACHINE);
  base::LoadCustomNamingTag(settings);
  base::SettingsRootKey = saved;
}

// "\" + the run's date (and time) as a folder name.
WideString DatedFolder(TDateTime now, bool withTime) {
  // The time contains colons, which Windows does not allow in folder names, so the text is made
  // safe before use.
  const WideString text = withTime ? pw::FormatDateTime(u"yyyy-mm-dd hh:nn:ss", now)
                                   : pw::FormatDateTime(u"yyyy-mm-dd", now);
  return u"\\" + base::MakeFileNameSafeFlat(text);
}

// The list's memory budget: the program's memory setting, at least 50 MiB, grown for the runs
// that share the process, and no more than the system has available when the list starts,
// so that a list never grows into swap before the run goes on in a further part.
Int64 MemoryBudget() {
  // With a setting of 100 MiB and three runs the scaled value is about 216 MiB; if the system has
  // 150 MiB available, the budget is 150 MiB.
  const Int64 setting =
      ScaleByRunningThreads(std::max(tSyncProfilePrep::MemorySetting.load(), kLeastMemoryBudget),
                            tSyncProfilePrep::RunThreadsListed.load());
  const Int64 available = base::GetAvailableMemorySize();
  // No usable figure from the system leaves the scaled setting in force.
  if (available <= 0) return setting;
  return std::max(kLeastMemoryBudget, std::min(setting, available));
}

}  // namespace

// Each further run adds a smaller share: 100 gives 166 for two runs and 216 for three, as 200/3
// and 200/4 are added in whole numbers. Zero or one run returns the value itself. The value is
// doubled before the division, so it must stay below half of the Int64 range.
Int64 ScaleByRunningThreads(Int64 value, int runs) {
  Int64 scaled = value;
  for (int k = 1; k < runs; ++k) scaled += 2 * value / (k + 2);
  return scaled;
}

// Starts one traversal at both bases and waits for it. The result is true in any case, so failures
// inside the traversal have to reach the caller through the profile's own flags.
bool tSyncProfilePrep::TraverseWholeSides(bool Recursive, bool ForRun, bool /*RetryAllowed*/) {
  TTraverseLevel level;
  level.LeftBase = LeftPathExpanded;
  level.RightBase = RightPathExpanded;
  level.LeftBaseText = LeftBaseText;
  level.RightBaseText = RightBaseText;
  level.LeftExists = ListLeftSide;
  level.RightExists = ListRightSide;
  level.Recurse = Recursive;
  level.NoDecisions = !ForRun;
  bool somethingSkipped = false, levelHasFiles = false;
  auto thread = TTraverseThread::Launch(*this, level, &somethingSkipped, &levelHasFiles);
  // The thread holds pointers to the two local flags, so the function must not return before it
  // has ended.
  WaitForTraverseThread(*this, thread);
  return true;
}

// Settles where each side's deleted files go. A side whose folder can't be used has its flag
// turned off, and the flag is never turned on here.
void tSyncProfilePrep::CheckDeletedFilesFolders() {
  LogLine(std::string("\r\nMove Deleted Files Into Folder Setting is ") +
          (MoveDeletedFiles ? "ON" : "OFF") + ".");
  if (!MoveDeletedFiles) return;
  ExpandPathMacros(MoveDeletedFilesInto, LeftDeletedFilesFolder, RunStartTime);
  // An empty right setting takes over the left one. If the right side is remote, a shared
  // "C:\Deleted" then fails the slash and colon test, and moving is off for that side only.
  ExpandPathMacros(MoveDeletedFilesIntoR.empty() ? MoveDeletedFilesInto : MoveDeletedFilesIntoR,
                   RightDeletedFilesFolder, RunStartTime);
  const auto check = [this](WideString& folder, bool remote, bool& on) {
    folder = pw::AnsiToWide(pw::WideToAnsi(folder));  // as the setting stores it
    while (!folder.empty() && folder.front() == u' ') folder.erase(0, 1);
    while (!folder.empty() && folder.back() == u' ') folder.pop_back();
    if (folder.empty()) {
      on = false;
    } else if (remote) {
      // The remote folder must be a plain path on the server: "/deleted" passes, "deleted" and
      // "/a:b" do not.
      if (!folder.starts_with(u'/') || folder.find(u':') != WideString::npos) {
        on = false;
        constexpr std::string_view text =
            "The folder for deleted files is not valid for the FTP side.\r\nYou must specify a "
            "path that starts with a slash and does not use a colon.";
        if (!Unattended) ui::ESCWarning(AnsiString(text), false);
        LogLine(AnsiString(text));
      }
    } else {
      try {
        base::ResolveVolumeLabelPath(folder, false, false);
      } catch (const std::exception&) {  // the volume dialog's hook may raise anything
        on = false;
        return;
      }
      // Both forms go through the same normalising, so a bare drive and its root are recognised as
      // the same place.
      const WideString normal = base::NormalizePath(folder + u"\\");
      const bool driveRoot = folder.size() >= 2 && folder[1] == u':' &&
                             normal == base::NormalizePath(folder.substr(0, 2) + u"\\");
      // A drive root is refused before the folder is looked for. Otherwise a missing folder is
      // created, and the side is turned off only if that fails.
      if (driveRoot || !(base::WideDirectoryExists(folder) || base::WideForceDirectories(folder))) {
        on = false;
      }
    }
  };
  check(LeftDeletedFilesFolder, LeftIsRemote, LeftMoveDeletedFiles);
  check(RightDeletedFilesFolder, RightIsRemote, RightMoveDeletedFiles);
  if (!LeftMoveDeletedFiles || !RightMoveDeletedFiles) {
    constexpr std::string_view text =
        "The option to move deleted files into a folder is turned OFF\r\nfor one or both sides "
        "because the folder setting is not\r\nappropriate (either a root directory, or not a "
        "folder).";
    LogLine(AnsiString(text));
    if (!Unattended) ui::ESCWarning(AnsiString(text), false);
  }
  LogLine("Left  folder to move deleted files into is: " +
          base::DisplayPathOfA(LeftDeletedFilesFolder) +
          " (OK: " + (LeftMoveDeletedFiles ? "1" : "0") + ")");
  LogLine("Right folder to move deleted files into is: " +
          base::DisplayPathOfA(RightDeletedFilesFolder) +
          " (OK: " + (RightMoveDeletedFiles ? "1" : "0") + ")");
}

// Puts a database-backed traverser in front of the real one, for sides chosen as cached and, with
// ForceRemote, for remote sides. UnwrapCachedListings has to follow once listing is done.
void tSyncProfilePrep::UseCachedListings(bool ForceRemote, bool DestinationCached,
                                         bool SourceCached) {
  const auto wrap = [&](std::unique_ptr<base::tKZFolderTraverse>& traverser,
                        std::unique_ptr<base::tKZFolderTraverse>& real, bool cached, bool left) {
    if (!traverser) return;
    // A side that is already cached must not be wrapped again, or the real traverser would be lost
    // behind two layers.
    const bool isCache = dynamic_cast<tKZCacheFolderTraverse*>(traverser.get()) != nullptr;
    const bool remote = GetRemoteTraverser(traverser.get()) == traverser.get();
    if ((cached && !isCache) || (ForceRemote && remote)) {
      // Ownership moves to the real slot first, because the cache keeps only a plain pointer to
      // the traverser and to the database. Both must live as long as the cache does.
      real = std::move(traverser);
      traverser = std::make_unique<tKZCacheFolderTraverse>(real.get(), left, Database.get());
      traverser->BasePath = real->BasePath;
    }
  };
  // The left side is the destination when files are copied right to left; in a two-way run both
  // sides take the destination's choice.
  wrap(LeftTraverser, LeftRealTraverser, CopyRightToLeft ? DestinationCached : SourceCached, true);
  wrap(RightTraverser, RightRealTraverser, CopyLeftToRight ? DestinationCached : SourceCached,
       false);
}

// Moving the real traverser back destroys the cache that stood in its place. A side that was not
// wrapped has an empty real slot and is left alone, so a second call changes nothing.
void tSyncProfilePrep::UnwrapCachedListings() {
  if (LeftRealTraverser) LeftTraverser = std::move(LeftRealTraverser);
  if (RightRealTraverser) RightTraverser = std::move(RightRealTraverser);
}

// Cached listings: a side listed from the database instead of from its folder.
void tSyncProfilePrep::ChooseCachedListings() {
  const bool destination = CacheDestinationListing;
  const bool source = CacheSourceListing;
  const bool oneWay = CopyLeftToRight != CopyRightToLeft;
  if (!(source || (destination && oneWay))) return;
  // An outdated database can't stand in for the folder, so this run lists in full and the count
  // starts again.
  if (destination && DatabaseOutdated != 0) {
    RunsSinceFullListing = 0;
    return;
  }
  if (destination) ++RunsSinceFullListing;
  // With an interval of 3 the first two runs use the cache; the third brings the count to 3, lists
  // in full and resets it. A cached source is used whatever the count says.
  if (source || FullListingInterval == 0 || RunsSinceFullListing < FullListingInterval) {
    UseCachedListings(false, destination, source);
    CachedListingsUsed = true;
  }
  if (FullListingInterval > 0 && RunsSinceFullListing >= FullListingInterval) {
    RunsSinceFullListing = 0;
  }
}

// Lists both sides; every failure inside fails the run with a message, never the process.
void tSyncProfilePrep::ListSides(bool Recursive, bool MasksActive, bool ForRun, bool retryAllowed) {
  try {
    SetCheckpoint("BuildFL1");
    // The traversal stores them into every entry it makes.
    LeftBaseText = pw::WideToUtf8(LeftPathExpanded);
    RightBaseText = pw::WideToUtf8(RightPathExpanded);
    if (LeftTraverser) LeftTraverser->BasePath = LeftPathExpanded;
    if (RightTraverser) RightTraverser->BasePath = RightPathExpanded;
    UseRemoteListings();
    SetCheckpoint("BuildFL1a");
    // The volumes are bound before anything is listed. Changes recorded in real time are tried
    // first, and both sides are walked only when these did not supply the list.
    if (BindDatabaseVolumes(MasksActive, LeftPathExpanded, retryAllowed, RightPathExpanded)) {
      if (!ListFromRealTimeChanges() && !TraverseWholeSides(Recursive, ForRun, retryAllowed))
        RunFailed = true;
    }
    SetCheckpoint("BuildFL2");
  } catch (const std::bad_alloc&) {
    // One profile's list is too large: this run fails, the process and its other
    // profiles go on.
    FileList.clear();
    // Clearing alone would keep the vector's storage; it is given back before the log and the
    // dialog need memory.
    FileList.shrink_to_fit();
    LogLine(AnsiString(kOutOfMemory));
    if (!Unattended) ui::ESCWarning(AnsiString(kOutOfMemory), false);
    RunFailed = true;
    // The same list would need the same memory again, so a retry is ruled out. Other failures
    // below leave it possible.
    NoRetry = true;
    StopReason = AnsiString(kOutOfMemory);
    LastErrorDetail = AnsiString(kOutOfMemory);
  } catch (const std::exception& error) {  // any failure of the run becomes its result
    const AnsiString message = pw::WideToAnsi(pw::ExceptionMessage(error));
    const AnsiString text =
        "Error building file list: " + message + "\r\nError type: " + pw::ExceptionClassName(error);
    if (!Unattended) ui::ESCWarning(text, false);
    BaseFolderMissing = true;
    LogLine(text);
    RunFailed = true;
    StopReason = "Error building file list:  Exception " + message;
    LastResult = Cancelled != 0 ? base::txtOperationCanceled() : u"access problem";
    // Keeps FinishBuild from replacing the result set just above.
    AccessErrorShown = true;
  }
}

// Returns false when the sort was stopped; the list is then in no dependable order and must not be
// used.
bool tSyncProfilePrep::SortFileList() {
  SetCheckpoint("Main Sorting");
  std::atomic<bool> stop{false};
  std::atomic<std::int32_t>* cancelFlag = GetCancelFlag();
  unsigned comparisons = 0;
  base::SortOwnedListCancelable(
      FileList,
      [&](const TFileListEntry* a, const TFileListEntry* b) {
        // Cancelling is looked at once in 1024 comparisons, which keeps the cost of the atomic
        // reads small while a long sort still stops soon.
        if (++comparisons % 1024 == 0 && (cancelFlag->load() != 0 || CancelRequest.load() != 0)) {
          stop = true;
        }
        return TFileListEntry::CompareEntries(*a, *b);
      },
      base::IsMainThread(), &stop);
  return !stop.load();
}

// Builds the list in a fixed order: paths, settings, database, drive facts, traversers, listing,
// sorting. Later steps use what earlier ones set up, and every exit passes through FinishBuild so
// that a failed run has a result text.
bool tSyncProfilePrep::BuildFileList(bool Recursive, bool MasksActive, bool ForRun,
                                     bool UnattendedRun, int Attempt, bool RetryAllowed) {
  SetCheckpoint("P.BFS");
  RetryRequested = false;
  LeftMovedFolderCount = RightMovedFolderCount = 0;
  // Paths that are already expanded are kept, so a retry works with the same ones, a dated folder
  // included.
  if (LeftPathExpanded.empty()) {
    try {
      ResolveBasePaths(true);
    } catch (const pw::Exception& error) {
      LastErrorDetail = pw::WideToAnsi(error.Message());
      RunFailed = true;
      return FinishBuild(
          RetryBuildFileList(Recursive, MasksActive, ForRun, UnattendedRun, Attempt, RetryAllowed));
    }
  }
  const AnsiString iniName = base::EncodeIniValueName(ProfileName);
  ReplaceLeft = pw::AnsiToWide(base::ReadSetting("replaceleft_" + iniName, "CustomSettings", true));
  ReplaceRight =
      pw::AnsiToWide(base::ReadSetting("replaceright_" + iniName, "CustomSettings", true));
  LoadNamingSettings(base::NamingSettings.UseUtc);
  if (!NeedsDatabase()) {
    Database.reset();
  } else if (!Database) {
    // A profile that keeps the change-tracking database gets one to open below.
    Database = std::make_unique<tSyncSimpleMemDatabase>();
  }
  ClearStatistics();
  // A retry builds the whole list again.
  FileList.clear();
  // A run in both directions, or in neither, lists both sides. A one-way run always lists its
  // source and leaves out the destination when DontListDestination is set: copying left to right
  // then lists the left alone.
  ListLeftSide = CopyLeftToRight == CopyRightToLeft || CopyLeftToRight || !DontListDestination;
  ListRightSide = CopyLeftToRight == CopyRightToLeft || CopyRightToLeft || !DontListDestination;
  // A versions folder inside the side is not listed as the side's own content.
  const WideString& versions = VersionsFolder;
  const bool absolute = versions.starts_with(u'\\') || versions.starts_with(u'/') ||
                        (versions.size() >= 2 && versions[1] == u':');
  // Only a relative folder can lie inside the side, and one that starts with "..\" leads out of it
  // again.
  SkipVersionsFolder = KeepBackupVersions && !versions.empty() && !absolute &&
                       !versions.starts_with(u"..\\") && !versions.starts_with(u"../");
  LoadBaseFolderItems(true);
  SetCheckpoint("PrepLeft");
  EffectiveMemoryBudget = PartSplitting.Budget > 0 ? PartSplitting.Budget : MemoryBudget();

  SetCheckpoint("FindDBS");
  if (Database) {
    // These runs do without the database, so it is dropped before it would be opened.
    if (!ForRun || (MoveFilesMode != 0 && !DatabaseKeyByPart) || VerifyOnly) {
      Database.reset();
    } else {
      try {
        // Opened before the cached listings are chosen, since these depend on its state and hold a
        // pointer to it.
        OpenDatabase(NeedsDatabase() && !CacheSourceListing, /*FreeIfMissing=*/true,
                     /*AskOutdated=*/true, /*PreferExisting=*/true, /*RaiseOnFailure=*/true,
                     KeepDatabaseUnchanged);
      } catch (const EPrepException& error) {
        LastErrorDetail = pw::WideToAnsi(error.Message());
        RunFailed = true;
        // A database that could not be opened ends the build for good instead of waiting for a
        // retry.
        NoRetry = true;
        return FinishBuild(false);
      }
    }
  }
  SetCheckpoint("Determin");
  CheckDriveCharacteristics();

  SetCheckpoint("MakeTrav");
  if (!MakeTraversers()) {
    LastErrorDetail = StopReason;
    return FinishBuild(
        RetryBuildFileList(Recursive, MasksActive, ForRun, UnattendedRun, Attempt, RetryAllowed));
  }
  SetCheckpoint("MakeTr01");
  LeftExistsByOpen = LeftIsRemote;
  RightExistsByOpen = RightIsRemote;
  SetCheckpoint("MakeTr02");
  if (!ConnectNetworkVolumes()) {
    SetCheckpoint("MakeTr03");
    return FinishBuild(false);
  }
  SetCheckpoint("MakeTr04");
  CheckDeletedFilesFolders();
  SetCheckpoint("MakeTr05");
  StartMemory = base::GetAllocatedMemorySize();
  SetCheckpoint("BuildF03");
  CachedListingsUsed = false;
  ChooseCachedListings();
  // The attempt limit counts only from here on; the earlier failures pass the caller's value and
  // rely on the limits in RetryBuildFileList.
  const bool retryAllowed = RetryAllowed && (RetryWithoutLimit || Attempt < MaxRetries);
  SetCheckpoint("BuildF04");

  WideString left, right;
  ExpandPathMacros(LeftPathExpanded, left, RunStartTime);
  ExpandPathMacros(RightPathExpanded, right, RunStartTime);
  // The flag keeps a retry from adding a second dated folder below the first, as the expanded path
  // already contains it.
  if (CreateNewFolderEachTime && !RightNewFolderAdded) {
    right += DatedFolder(RunStartTime != 0 ? RunStartTime : ClockNow(), NewFolderWithTime);
    RightNewFolderAdded = true;
  }
  LeftPathExpanded = left;
  RightPathExpanded = right;

  ListSides(Recursive, MasksActive, ForRun, retryAllowed);
  // The layers come off in the reverse order of their making: the cached listings were chosen
  // before ListSides put the remote listings in place.
  UnwrapRemoteListings();
  UnwrapCachedListings();
  if ((LeftIsHttpListing || RightIsHttpListing) && !RunFailed) ProcessLateAddedFiles();
  SetCheckpoint("BuildFL3");

  LeftBaseItems.clear();
  RightBaseItems.clear();
  SetCheckpoint("BuildFL4");
  bool result = !(RunFailed || CheckCancel(true));
  if (!result) {
    return FinishBuild(
        RetryBuildFileList(Recursive, MasksActive, ForRun, UnattendedRun, Attempt, retryAllowed));
  }
  Host.ShowProgress(0, 0, u"Sorting", Int64(FileList.size()));
  if (ForRun && !VerifyOnly) {
    if (RunMessages && !RunMessages->empty() && !Host.AcceptRunMessages()) {
      RunFailed = true;
      result = false;
    } else if (!ChangeListRun && !SortFileList()) {
      // The later passes rely on the sorted order: a stopped sort fails the build.
      Host.BeforeQuestion();
      RunFailed = true;
      result = false;
    }
  }
  Host.ShowProgress(
      0, 0, VerifyOnly ? u"Building File List For Statistics Verification" : u"Building File List",
      Int64(FileList.size()));
  return FinishBuild(result);
}

// The common end of a build. After a retry it runs once for the inner and once for the outer
// build; AccessErrorShown makes the first text set for a failure stay.
bool tSyncProfilePrep::FinishBuild(bool result) {
  Checkpoint("End of Build File List.");
  if (!result) {
    if (!ChangeListRun) LastAttempt = RunStartTime;
    if (!AccessErrorShown) {
      // The most exact text wins: a recorded error detail, then the cancel text, then the general
      // one.
      LastResult = !LastErrorDetail.empty() ? pw::AnsiToWide(LastErrorDetail)
                   : Cancelled != 0         ? base::txtOperationCanceled()
                                            : WideString(u"access problem");
      AccessErrorShown = true;
    }
    SetCheckpoint("BuildFLE");
  }
  return result;
}

// Decides whether a failed build may be tried again, waits, and calls BuildFileList with the next
// attempt number. It returns false when no retry follows, and otherwise the result of the new
// build.
bool tSyncProfilePrep::RetryBuildFileList(bool Recursive, bool MasksActive, bool ForRun,
                                          bool UnattendedRun, int Attempt, bool RetryAllowed) {
  if (IsOutsideTimeWindow(true) || !RetryAllowed ||
      (!RetryWithoutLimit && RunAttemptCount + RetryCount > MaxRetries) || !RetryOnFailure ||
      NoRetry || SettingsRejected || UserSkipped) {
    return false;
  }
  RetryWaitSeconds = std::max(RetryWaitSeconds, kLeastRetryWaitSeconds);
  // A scheduled run without a retry limit does not block here; it only leaves the request for a
  // later run.
  if (RetryWithoutLimit && ScheduledRun) {
    RetryLaterRequested = true;
    return false;
  }
  // Attempts 1 and 2 wait and build again from here; attempt 3 sets RetryRequested instead, which
  // also keeps the recursion shallow.
  if (Attempt > kLastAttemptInBuild) {
    RetryRequested = true;
    return false;
  }
  Host.ShowProgress(-2, 0, u"Failed - waiting for retry", 0);
  // The plain pointers are cleared before the traversers are destroyed, so none is left pointing
  // at a deleted object.
  LeftBaseTraverser = RightBaseTraverser = nullptr;
  LeftTraverser.reset();
  RightTraverser.reset();
  if (Database && Database->DatabaseIsOpen) Database->Close(true, RunStartTime);
  // Set just around FinishRun, so that code called from there can tell a pause from the real end.
  RetryWaiting = true;
  if (!RunStopped) LastResult = u"Failed, try a manual run.";
  FinishRun();
  RetryWaiting = false;
  // Ten steps of 100 ms make a second, so the least wait of 10 seconds takes 100 steps. Progress
  // and activity are refreshed once a second, while cancelling is checked in each step.
  for (int n = 1; n <= RetryWaitSeconds * 10; ++n) {
    if (n % 10 == 1) Host.ShowProgress(-2, 0, u"Failed - waiting for retry", 0);
    base::RetryPause(100);
    if (n % 10 == 0) SetActivity("Waiting For Access");
    if (CheckCancel(true)) break;
  }
  if (CheckCancel(true)) return false;
  ++RetryCount;
  ClearStatistics();
  // The failure flags must be cleared before the new build, which would otherwise count as failed
  // even after a good listing.
  RunFailed = false;
  AccessErrorShown = false;
  LogLine("RETRYING");
  ++RunPartNumber;
  return BuildFileList(Recursive, MasksActive, ForRun, UnattendedRun, Attempt + 1, true);
}

}  // namespace scan
