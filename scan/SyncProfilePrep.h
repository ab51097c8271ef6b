// The middle level of a profile: the run-time state of one run (file list,
// traversers, database, counters), its reset, the stop test of every long
// loop, the list lookups and the run's log file and log-on.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/FileListEntry.h"
#include "base/FileSecurity.h"
#include "base/FolderTraverse.h"
#include "base/VolumeShadowService.h"
#include "platform/forms/Controls.h"
#include "platform/win/Exception.h"
#include "platform/win/Logon.h"
#include "platform/win/NetworkShares.h"
#include "profile/PumpingLock.h"
#include "profile/SyncProfileBase.h"
#include "scan/FoundItems.h"
#include "scan/RealTimeChanges.h"
#include "scan/RemoteTraverser.h"
#include "scan/SyncActions.h"
#include "scan/SyncDatabase.h"
#include "scan/SyncHost.h"

namespace base {
class tKZFileStat;
class tWinFile64;
}  // namespace base

namespace scan {

class tRemoteFolderTraverse;

using base::TFileListEntry;
using platform::win::TDateTime;

class TSideReadAhead;

// A preparation failure that ends the run with its message.
class EPrepException : public platform::win::Exception {
 public:
  using Exception::Exception;
};
// A broken internal assumption.
class EBugException : public platform::win::Exception {
 public:
  using Exception::Exception;
};

// The run's counters, which the engine defines; a profile owns one from its
// creation when the engine has registered how to make them.
class TRunResults {
 public:
  virtual ~TRunResults() = default;
};
using TRunResultsFactory = std::unique_ptr<TRunResults> (*)();
void SetRunResultsFactory(TRunResultsFactory factory);

using TFileList = std::vector<std::unique_ptr<TFileListEntry>>;
// List indices by packed name (views of the entries' names), in list order.
using TEntriesByName = std::unordered_map<std::string_view, std::vector<int>>;

class tSyncProfilePrep : public profile::tSyncProfileBase, public tRemoteSideOwner {
 public:
  explicit tSyncProfilePrep(TSyncHost& host);
  tSyncProfilePrep(TSyncHost& host, const WideString& name);  // CreateNamed
  ~tSyncProfilePrep() override;

  // --- Lifecycle ------------------------------------------------------------------------
  void FreeLists() override;
  // Leaves an empty file list, no traversers and no database, and clears the run state.
  virtual void Reset();
  virtual void ClearStatistics();
  // The run level's answers.
  virtual void MarkFolderChildren(int folderIndex, bool flag) = 0;
  virtual void OnCancel() = 0;
  virtual void FinishRun() = 0;

  // --- Stop test --------------------------------------------------------------------------
  // True when the run must stop. A stop once found stays found until ClearStatistics;
  // with respectSuspended, CancelCheckSuspended answers false and changes nothing.
  bool CheckCancel(bool respectSuspended);
  // The flag that copy and compare primitives watch.
  std::atomic<std::int32_t>* GetCancelFlag();
  // Asks every traverser of the run to stop, the real ones behind cached listings too; any
  // thread may call it.
  void AbortTraversers();
  bool IsUnattended() const;
  // The run keeps or consults its change-tracking database; list building frees it otherwise.
  bool NeedsDatabase() const;

  // --- Action texts -----------------------------------------------------------------------
  WideString GetActionText(BYTE action, DWORD itemFlags, bool numeric, BYTE state) const;

  // --- Lookups and run helpers ------------------------------------------------------------
  // Index of the entry with this folder and name, or -1.
  int FindEntry(std::u16string_view folder, std::u16string_view name, bool Backward) const;
  // The file list's entries in name order (names, then folders); not owned.
  std::vector<TFileListEntry*> SortedByName();
  void SetActivity(std::string_view text);
  void SetActivityW(std::u16string_view text);
  // Counts an item the filters left out and lists the first 100, then "etc.".
  void AddFilteredPath(const WideString& path, base::tKZFolderTraverse* traverser, bool Unique);
  void LogDeletionReason(std::string_view reason, const TFileListEntry& entry);

  // --- After the decisions: action passes, moves, preview, deletion statistics ------------
  // Each pass walks FileList from first to last and changes actions as its options say.
  void ApplyMaskDirectionRules();
  void DropSingleSidedActions();
  void DropDoubleSidedActions();
  // A deletion and a new file of the same size and time become one rename.
  void DetectRenamedFiles();
  // A file "R_" + name in the same folder guards name against copying.
  void HandleLockingFiles();
  void DropActionsAgainstDirection();
  void SetExactMirrorDeletions();
  void SetExactMirrorDeletion(TFileListEntry& entry, bool showCaption);
  // The copy buttons of the conflict prompt.
  enum class TConflictAnswer { CopyLeftToRight, CopyRightToLeft };
  void ApplyConflictPromptAnswer(TConflictAnswer answer);
  void ProcessFlatRightSide();
  void ClearDeletionWithheld(TFileListEntry& entry);
  // One-sided pairs of the same name, size and time become two moves.
  void FindMovedFiles();
  // A folder whose files moved together becomes one folder rename or move.
  void FindMovedFolders();
  // Flags the entry of each moved file that carries its move out.
  void ChooseMoveCarriers();
  // Decides what the preview shows, numbers it and computes the run's totals; the number
  // of preview entries.
  int PrepSyncPreview(bool CountOnly, bool KeepActions);
  // Links every entry to its folder and gives each folder the totals beneath it.
  void BuildFolderTree();
  // Keeps the folder totals right after the entry's action changed by delta (+1 or -1).
  void AddToFolderTotals(const TFileListEntry& entry, int delta);
  // Folders that would lose all of their shown files, or more than the folder limit, per
  // side; a line for each into the memos that are given.
  void CalcDeletionStatistics(platform::forms::TMemo* leftMemo, platform::forms::TMemo* rightMemo);
  bool IsOneWay() const { return CopyLeftToRight != CopyRightToLeft; }
  // Both ways with a database: the change tracking tells on which side a file moved.
  bool MovesTracked() const { return Database && !IsOneWay(); }

  std::int32_t MirrorDeleteCount = 0;
  Int64 LeftDeletionsWithheld = 0;
  Int64 RightDeletionsWithheld = 0;
  std::int32_t ReplaceOnRightCount = 0;
  std::int32_t ReplaceOnLeftCount = 0;
  std::int32_t LeftConflictCount = 0;
  std::int32_t RightConflictCount = 0;
  std::int32_t LeftMoveCount = 0;
  std::int32_t RightMoveCount = 0;
  std::int32_t LeftDeleteCount = 0;
  std::int32_t RightDeleteCount = 0;
  std::int32_t OldVersionCleanCount = 0;
  std::int32_t PreviewScannedCount = 0;
  std::int32_t PreviewChangeCount = 0;
  Int64 RightGrowthBytes = 0;
  Int64 LeftGrowthBytes = 0;
  Int64 LeftMoveBytes = 0;
  Int64 RightMoveBytes = 0;
  Int64 DeleteBytes[3] = {0, 0, 0};  // both sides, left, right
  Int64 LargestCopySize = 0;
  std::vector<std::int32_t> PreviewIndex;  // preview number -> list index
  std::int32_t PreviewCount = 0;
  // Per list index: a folder's subtree changes (1 on the left, 2 on the right).
  std::vector<BYTE> FolderSideBits;
  // Left and right folders all of whose shown files go, then those over the limit.
  std::int32_t SafetyCounts[4] = {0, 0, 0, 0};

  // --- Run log ------------------------------------------------------------------------------
  // Opens and heads the calling thread's run log, or turns the thread's logging off.
  void OpenLogFile();
  // The file name the log options' mode chooses (1 shared, 2 per profile, else per run).
  WideString RunLogFileName(const WideString& folder, int mode, TDateTime now) const;
  // A line for the run log; held until the log is open, then written after its header.
  void LogLine(std::string_view line);

  // --- Run-as log-on ------------------------------------------------------------------------
  // The calling thread's file accesses run as the profile's run-as account; a failure
  // fails the run (LogonMessage says why).
  void LogOnUser();
  // The thread is itself again; a second call does nothing.
  void LogOffUser();
  // Releases a side's network drive that this run connected (never one a real-time
  // monitor relies on) and records the outcome in the run log.
  void DisconnectNetworkDrive(profile::TNetworkConnection& connection);

  // --- The sides: listing, paths, shares, shadow copies, folders -----------------------------
  // (FolderListing.cpp) Lists one folder level of a side through its traverser into a list
  // sorted by name, keeping what passes the filters and folding stored versions of one file
  // into one item. The number of items; 0 after an error, a stop or an aborted listing, which
  // set listingFailed (errors go to RunMessages, never raised).
  int FindThem(TFoundList& list, const WideString& folder, bool isRight,
               const WideString& relativePath, bool folderUnmatched, bool& anyFiltered,
               bool& sideHasItems, bool& sideFlag, base::tKZFolderTraverse& traverser,
               bool useCache, bool& sideEmpty, std::int32_t& fileCount, std::int32_t& folderCount,
               bool isRemoteSide, bool& listingFailed, bool allowRecursive, int listingOption,
               int listingMode, const WideString& mask);
  // The program's own work files, which a listing passes over.
  bool IsOwnWorkFile(std::u16string_view name) const;
  // The item a temporary name of the copier stands for ("big" for "big.$$$", "big.$$$$",
  // ...); empty for any other name.
  static std::u16string_view CopierWorkNameOwner(std::u16string_view name);
  // LeftIsRemote or RightIsRemote.
  bool IsRemoteSideOf(bool isRight) const;

  // (SidePaths.cpp) The matching path on the other side; the path itself when none.
  void LeftToRightPath(const WideString& path, WideString& result) const;
  void RightToLeftPath(const WideString& path, WideString& result) const;
  // The path relative to the side's base, with ".." steps above it; with addParents the
  // parent-folder entries of those levels are made.
  void LeftRelativePath(const WideString& path, bool addParents, WideString& result);
  void RightRelativePath(const WideString& path, bool addParents, WideString& result);
  // Makes sure the ".." entries of the first levels above the base exist (side 0 left).
  void AddParentEntries(int levels, int side);

  // (SideShares.cpp) Questions about a pair of share records (numbered from 1).
  bool IsLeftShareIndex(int index) const;
  bool IsRightShareIndex(int index) const;
  bool CheckLeftShareIndex(int index) const;
  bool CheckRightShareIndex(int index) const;
  bool TranslateLeftSharePath(const WideString& path, WideString& result) const;
  bool TranslateRightSharePath(const WideString& path, WideString& result) const;
  bool IsBaseShare(int left, int right) const;
  bool SharePathsMatch(int left, int right) const;
  bool ShareSelected(int left, int right) const;
  bool SharePermissionsDiffer(int left, int right, const WideString& name) const;

  // (ShadowPaths.cpp) Shadow copies of the volumes files are read from, and the mapping of a
  // path to where it is read or written.
  void CreateVolumeShadows(int progressStep, bool left, const WideString& label,
                           std::atomic<std::int32_t>* cancelFlag, bool right);
  void CreateShadowForBase(const WideString& basePath, WideString& shadowVolume,
                           std::unique_ptr<base::tKZVolumeShadowService>& shadow,
                           std::atomic<std::int32_t>* cancelFlag, WideString& shadowPath,
                           int progressStep, const WideString& label);
  // The shadow service's progress callback: true gives up.
  bool ShadowProgress();
  void FreeVolumeShadows();
  void MapPathForReading(const WideString& path, bool useShadow, WideString& result,
                         bool noReplacement, bool isRight) const;
  void MapPathForWriting(const WideString& path, WideString& result, bool noReplacement,
                         bool isRight) const;
  void SplitRelativePath(WideString& name, WideString& folder, bool baseRelative, bool isRight,
                         const WideString& path);

  // (FolderCreation.cpp) Makes a destination match its source's times, attributes and
  // security as the action asks; failures are logged, never raised.
  void MatchTimeOrSecurity(const WideString& source, const WideString& destination, bool isFolder,
                           bool toRight, bool useShadow, BYTE action);
  // Makes the folder and its missing parents (a remote one through the side's traverser);
  // a folder that another thread or process made meanwhile counts as made. With `ownerOnly`
  // the local folders it makes are open to this user only (0700).
  bool SyncMakeSurePathExists(const WideString& path, DWORD& error, bool ownerOnly = false);
  // A local folder it makes gets the source's permissions, and is open to this user only
  // until then.
  bool CreateFolderMatching(const WideString& source, const WideString& destination, BYTE action,
                            DWORD& error);

  // State of the above.
  Int64 SizeGranularity = 0;  // 0: sizes compared exactly
  bool NamesDemangled = false;
  std::int32_t ScannedItemCount = 0;
  bool AccessErrorShown = false;
  bool LeftIsHttpListing = false;
  bool RightIsHttpListing = false;
  std::int32_t ParentLevelCount = 0;
  std::int32_t MaxFolderDepth = 0;
  std::vector<platform::win::SHARE_INFO_502> LeftShares;
  std::vector<platform::win::SHARE_INFO_502> RightShares;
  bool LeftSharesRead = false;
  bool RightSharesRead = false;
  WideString LeftShareBaseFolder;
  WideString RightShareBaseFolder;
  WideString LeftShareMinimumLocalFolder;
  WideString RightShareMinimumLocalFolder;
  WideString LeftUncBaseFolder;
  WideString RightUncBaseFolder;
  std::int32_t LeftDriveType = 0;  // 4: a remote drive
  std::int32_t RightDriveType = 0;
  WideString LeftShadowVolume;
  WideString RightShadowVolume;
  WideString LeftShadowPath;
  WideString RightShadowPath;
  std::unique_ptr<base::tKZVolumeShadowService> LeftShadow;
  std::unique_ptr<base::tKZVolumeShadowService> RightShadow;
  base::tKZVolumeShadowService* ShadowService = nullptr;
  WideString ShadowLabel;
  std::int32_t ShadowProgressStep = 0;
  WideString ShadowVolumeText;
  // The flag the shadow service watches while it waits: non-zero gives up.
  std::int32_t ShadowAbort = 0;
  std::int32_t ProgressStepCount = 0;
  bool LeftSupportsSecurity = false;
  bool RightSupportsSecurity = false;

  // --- List building: base paths, database, traversers, the driver ---------------------
  // The base paths of the run from the path settings; WithChecks also finds volumes by
  // their labels and enforces the required right volume.
  void ResolveBasePaths(bool WithChecks);
  // Free space, drive types and whether the drives need careful copying.
  void CheckDriveCharacteristics();
  // Reports a base folder that cannot be reached and fails the run.
  void CannotAccessLeftPath(bool Show, bool RetryAllowed, const WideString& path);
  void CannotAccessRightPath(bool Show, bool RetryAllowed, const WideString& path);
  // A missing base folder that the open database knows files in: it is not made again (a
  // disk that is not mounted must not be refilled on the file system below it).
  bool DatabaseKnowsFilesIn(const WideString& basePath, bool left);
  // The open database holds records, but the profile keeps no folders it was bound to.
  bool DatabaseBindingUnknown();
  void BaseFolderNotFound(bool left, const WideString& path);
  // The run will work from the changes its real-time monitor saw: both base folders were
  // there while it watched, so one that is gone now vanished and is not made again.
  bool RealTimeChangesPending();
  // The database file name: folder + safe name + ".syncdb".
  WideString DatabaseFileName();
  // Finds, copies into place and opens the database; false when none is open.
  bool OpenDatabase(bool CreateIfMissing, bool FreeIfMissing, bool AskOutdated, bool PreferExisting,
                    bool RaiseOnFailure, bool ReadOnly);
  // Prepares the listing state, checks both bases and binds the database to them.
  bool BindDatabaseVolumes(bool MasksActive, WideString& leftBase, bool RetryAllowed,
                           WideString& rightBase);
  bool CheckBaseFoldersAccess(WideString& leftBase, WideString& rightBase, bool RetryAllowed);
  // False when the user cancels.
  bool CheckDatabasePaths(bool Ask, bool CancelAllowed, bool RetryWithDefaultName);
  // The user's choice among the three ways on with an existing database (1 to 3; 0 when
  // cancelled); without a window the preselected second.
  virtual int ChooseDatabaseAction(const WideString& text, const std::array<WideString, 3>& options,
                                   bool CancelAllowed);
  // Chooses a database name that no database has yet.
  void FindNewDatabaseName();
  // Whether a file exists on a side (by opening it where attributes cannot be trusted).
  bool SideFileExists(const WideString& path, bool left);
  bool JoinedPathLeavesBase(bool left, const WideString& name, const WideString& folder);
  // The local file of a page URL ("$index.html" for a folder's).
  bool MapPageToLocalFile(const WideString& url, base::tKZFolderTraverse* asking, WideString& path,
                          bool& isRightAsking);
  bool PathLeavesBase(bool left, const WideString& path);
  Int64 EstimatedListMemory() const;
  // 0 fine, 1 near the memory budget, 2 over it.
  int MemoryLevel() const;
  // Gives a new item the permissions inherited from its parent, read once per folder.
  void ApplyParentSecurity(base::KZFileSecurityObject& security, const WideString& path, bool flag);
  // The base folder is reachable, possibly after creating it; the path may become UNC.
  bool CheckLeftBasePath(WideString& leftBase, const WideString& rightBase, bool report);
  bool CheckRightBasePath(const WideString& leftBase, WideString& rightBase, bool report);
  // Renames a right item whose stored name repeats its extensions before ".zip".
  void RenameRedundantEncodings(const WideString& rightFolder, base::TSearchRecW& item);
  // The traverser of one base path, owned by the caller; raises when it cannot connect.
  std::unique_ptr<base::tKZFolderTraverse> CreateTraverser(
      const WideString& path, profile::TFTPSettings& settings, WideString& serverFolder,
      WideString& serverName, bool isDestination, bool IsLeft, bool ShowErrors);
  // A further connection to a remote side, for a copier of the pool, which answers its
  // questions as `owner`; the options the side switched off stay as the run's own
  // connection settled them. Nothing when it cannot connect (the run log says why).
  std::unique_ptr<tRemoteFolderTraverse> ConnectCopierSide(bool left,
                                                           profile::TFTPSettings& settings,
                                                           tRemoteSideOwner& owner);
  // Connects a remote traverser to the URL; raises with the reason when it cannot.
  std::unique_ptr<tRemoteFolderTraverse> ConnectRemoteSide(const WideString& path,
                                                           profile::TFTPSettings& settings,
                                                           WideString& serverFolder,
                                                           WideString& serverName,
                                                           tRemoteSideOwner& owner);
  // Both traversers of the run; false with StopReason when one cannot be made.
  bool MakeTraversers();
  // What the run shows a remote side's traverser.
  void TransferStatus(std::u16string_view text) override;
  bool CheckTransferCancel() override;
  bool TransferWindowEnded() override;
  bool ResumeTransfers() override;
  void TransferLogLine(std::string_view line) override;
  // (HttpPages.cpp) A read-only HTTP side's items found late and its pages' local copies;
  // times are UTC.
  void LateAddFile(const WideString& url, bool isPage, bool outside,
                   base::tKZFolderTraverse* asking, bool isFolder, Int64 size,
                   TDateTime time) override;
  bool HarvestedItemIncluded(const WideString& url, base::tKZFolderTraverse* asking,
                             bool isFolder) override;
  // Named among the run's failures once, so that the run does not end as a success.
  void ListingIncomplete() override;
  // Reads the pages and folders that joined the list late, so that what their links lead to
  // joins it too; those links may add further ones, which are read in turn.
  void ProcessLateAddedFiles();
  bool GetLocalPageInfo(const WideString& url, TDateTime& time, base::tKZFolderTraverse* asking,
                        std::string& contentType, Int64& size) override;
  bool LoadLocalPage(const WideString& url, base::TStream& page,
                     base::tKZFolderTraverse* asking) override;
  bool SaveLocalPage(const WideString& url, base::TStream& page, TDateTime time,
                     base::tKZFolderTraverse* asking) override;
  // Deletes the page kept for a folder of the local side (left or right) when it is all the
  // folder holds, so that the folder can go with its place on the site; false when nothing
  // was deleted.
  bool DropKeptPageOfFolder(const WideString& folder, bool left);
  // The URL's path on the other side; false when that side is no local folder or the path
  // would lie outside its base folder.
  bool MapUrlToOtherSide(const WideString& url, WideString& path, base::tKZFolderTraverse*& other,
                         base::tKZFolderTraverse* asking, bool& isRightAsking);
  bool IsRightTraverser(base::tKZFolderTraverse* traverser) const;
  profile::TCriticalSection& FolderChangeSection() override { return RemoteFolderLock; }
  int ExtraListingConnections() override;
  profile::tSyncProfileBase* Profile() override { return this; }
  // The file list of the run, complete and sorted; false when it failed or was stopped.
  bool BuildFileList(bool Recursive, bool MasksActive, bool ForRun, bool Unattended, int Attempt,
                     bool RetryAllowed);
  void CheckDeletedFilesFolders();
  void UseCachedListings(bool ForceRemote, bool DestinationCached, bool SourceCached);
  // Lists both whole sides into the file list, deciding every pair; the list-building worker
  // thread does it. False when the listing failed.
  virtual bool TraverseWholeSides(bool Recursive, bool ForRun, bool RetryAllowed);

  // --- Runs fed by a real-time monitor (ChangeListActions.cpp) ------------------------------
  // Takes the monitor's changes when it holds some: true when the action list was built from
  // them, false when the sides must be listed in full.
  bool ListFromRealTimeChanges();
  // Turns the monitor's change items into entries and actions; raises on failure (the items
  // then stay queued and the sides are listed in full).
  bool ProcessRealTimeChanges(const WideString& leftBase, const WideString& rightBase);
  // Keeps one of two actions on the same path (a deletion or rename and a copy).
  void DropDuplicateActions();
  void AppendChangedEntry(const WideString& folder, const WideString& name);
  void WithholdStaleDeletion(TFileListEntry& entry, bool rightItem, TDateTime eventTime);
  std::vector<int> IgnoreFoldersToBeMade(const WideString& path);
  // What a real-time run does with changes; the stored profile has no columns for them.
  bool RealTimeDeletions = true;
  bool RealTimeRenames = true;
  int RealTimeDeletionDelay = 0;  // minutes
  // Connects the network volumes of both bases; false when one cannot be connected.
  // Makes the sides' network folders available (NetworkDrives.cpp).
  virtual bool ConnectNetworkVolumes();

  // The folder for deleted files is in use on the side; the run turns an unusable one off.
  bool LeftMoveDeletedFiles = true;
  bool RightMoveDeletedFiles = true;
  bool KeepDatabaseUnchanged = false;
  bool FreeSpaceCheck = true;
  bool DriveCheckExempt = false;
  bool StoredCarefulDrive = false;
  AnsiString ExaminedDrives;  // the first two characters of both bases when last examined
  bool RetryOnFailure = false;
  bool RetryWithoutLimit = false;
  int MaxRetries = 3;
  int RetryWaitSeconds = 10;
  bool DontListDestination = false;
  int FullListingInterval = 0;
  int RunsSinceFullListing = 0;
  bool SettingsRejected = false;
  bool RetryLaterRequested = false;
  // The process's "/LEFT=" and "/RIGHT=" overrides of the base paths.
  static inline WideString LeftPathOverride;
  static inline WideString RightPathOverride;

  // What the list building found out.
  Int64 LeftFreeBytes = 0;
  Int64 RightFreeBytes = 0;
  Int64 LeftTotalBytes = 0;
  Int64 RightTotalBytes = 0;
  bool LeftFreeKnown = false;
  bool RightFreeKnown = false;
  bool RightIsRemovable = false;
  AnsiString LeftDiskInterface;
  AnsiString RightDiskInterface;
  bool CarefulDrive = false;
  TDateTime DatabaseTime = 0;
  int DatabaseOutdated = 0;
  bool RightAuthFailed = false;
  bool EncodingQuestionAsked = false;
  bool EncodingRenameAnswer = false;
  bool DatabaseKeyByPart = false;
  WideString DatabaseKeyPath;
  bool FiltersActive = false;
  Int64 StartMemory = 0;
  base::KZFileSecurityObject ParentSecurity;
  WideString ParentSecurityPath;
  bool ListLeftSide = true;
  bool ListRightSide = true;
  bool RetryRequested = false;
  bool RetryWaiting = false;
  bool UserSkipped = false;
  bool CachedListingsUsed = false;
  WideString LeftDeletedFilesFolder;
  WideString RightDeletedFilesFolder;
  TDateTime LastAttempt = 0;
  bool NewFolderWithTime = false;  // the dated folder of each run carries the time too
  // The program's memory setting, and the budget MemoryLevel measures against, which the
  // list building derives from it.
  static inline std::atomic<Int64> MemorySetting{150'000'000};
  static inline std::atomic<Int64> EffectiveMemoryBudget{150'000'000};
  // The runs this process's run-thread list holds (the scheduler keeps the count); the
  // list building's limits grow with it.
  static inline std::atomic<int> RunThreadsListed{0};

 private:
  bool MakeSideTraverser(bool left);
  bool RetryBuildFileList(bool Recursive, bool MasksActive, bool ForRun, bool UnattendedRun,
                          int Attempt, bool RetryAllowed);
  bool FinishBuild(bool result);
  void ListSides(bool Recursive, bool MasksActive, bool ForRun, bool retryAllowed);
  bool SortFileList();
  void ChooseCachedListings();
  void UnwrapCachedListings();
  // The real traversers while cached listings stand in front of them.
  std::unique_ptr<base::tKZFolderTraverse> LeftRealTraverser;
  std::unique_ptr<base::tKZFolderTraverse> RightRealTraverser;
  bool RightNewFolderAdded = false;

 public:
  // --- Remote listing exchange (RemoteListingRequests.cpp) ---
  // Each side whose remote-listing option is on is listed from the listing that an instance
  // beside its files answers to the run's request; a side without an answer is listed
  // directly. Raises when a listing that came is damaged: the side fails, nothing is taken.
  void UseRemoteListings();
  // Puts the sides' own traversers back in front.
  void UnwrapRemoteListings();
  // Where a side's request and listing files are placed.
  WideString GetListingFolder(bool left) const;
  std::unique_ptr<base::tKZFolderTraverse> LeftUnlistedTraverser;
  std::unique_ptr<base::tKZFolderTraverse> RightUnlistedTraverser;
  // Two requests of this profile never share an identifier.
  std::string LastListingRequestId;

  // --- Deciding pairs (PairDecision.cpp, ChangeTracking.cpp) -------------------------------
  // Decides an entry whose action is cmUndetermined; leaves any other as it is.
  void DecideAction(TFileListEntry& entry);
  // The two times count as the same under the profile's time rules.
  bool SameFileTime(const FILETIME& left, const FILETIME& right, DWORD itemFlags) const;
  // Equal sizes in blocks of SizeGranularity; an unknown (negative) size matches any.
  bool SameSizeInBlocks(Int64 a, Int64 b) const;
  // True when the deletion stands: the file is really gone from the side that lacks it.
  bool DoubleCheckDeletion(TFileListEntry& entry);
  // What a caller knows of one side of a pair (a change notification).
  struct TGivenSide {
    bool Right = false;
    bool Exists = false;
    bool Folder = false;
    Int64 Size = 0;
    std::optional<FILETIME> Time;
    DWORD Attributes = 0;
  };
  // Fills the sides the entry does not know yet from the disk (or the side's
  // traverser) and, with decide, decides the pair again unless it is a rename or
  // a deletion. isFolder is set when either side turns out to be a folder.
  void CompletePair(TFileListEntry& entry, const TGivenSide* given, bool& isFolder, bool decide);
  // Refines the entry's action with the change-tracking database.
  void QuellinDecision(TFileListEntry& entry);
  // The same-time-different-size question; 1 nothing, 2 to the right, 3 to the left.
  // Without a person to ask the answer is 1.
  virtual int AskSameTimeDifferentSize(const WideString& question);

  // --- Listing both sides (SideTraversal.cpp) ------------------------------------------------
  struct TTraverseLevel {
    WideString LeftBase;
    WideString RightBase;
    AnsiString LeftBaseText;
    AnsiString RightBaseText;
    bool LeftExists = true;
    bool RightExists = true;
    WideString Where;  // the relative folder
    int Level = 0;
    bool Recurse = true;
    bool OnlySelected = false;
    bool FolderUnmatched = false;
    bool NoDecisions = false;
    bool ReportBaseAccess = true;
    bool PassedOn = false;
    bool SkipCompletely = false;
  };
  // Lists one folder level of both sides, decides and appends its pairs, and with
  // Recurse enters the folders it kept.
  void Traverse(const TTraverseLevel& level, bool& SomethingSkipped, bool& LevelHasFiles);
  bool AttributeFilterPasses(DWORD attributes) const;
  bool HiddenOK(const platform::win::WIN32_FIND_DATAW& item) const;
  // Running in parts: the budget the list may grow to before the run goes on in a further
  // part (0: the one the memory setting gives), and how many entries beyond the current
  // folder's own listing the list must hold before a part may end there. Tests make both
  // small to see a run in several parts.
  struct TPartSplitting {
    Int64 Budget = 0;
    std::int32_t EntryMargin = 10000;
  };
  TPartSplitting PartSplitting;
  // The previous part's last folder ("\"-ended) while this part's traversal has not
  // passed it yet; empty in a first part and once passed.
  WideString PartResumeAfter;
  bool FiltersOK(const platform::win::WIN32_FIND_DATAW& item) const;

  // --- List-building support (ListBuildingSteps.cpp) -------------------------------------------
  void PrepareBaseItemRoots(bool merge);
  static std::vector<WideString> BaseItemRoots(const WideString& items, bool merge);

  TSyncHost& Host;

  AnsiString LastErrorDetail;
  std::unique_ptr<base::tKZFolderTraverse> LeftTraverser;
  std::unique_ptr<base::tKZFolderTraverse> RightTraverser;
  // Reads folders of both sides ahead while the base level is traversed (SideTraversal.cpp).
  std::unique_ptr<TSideReadAhead> SideReadAhead;
  base::tKZFolderTraverse* LeftBaseTraverser = nullptr;
  base::tKZFolderTraverse* RightBaseTraverser = nullptr;
  bool LeftIsRemote = false;
  bool RightIsRemote = false;
  AnsiString LeftVolumeNote;
  AnsiString RightVolumeNote;
  bool LeftBaseCreated = false;
  bool RightBaseCreated = false;

  // Counters of the list building and the preview (ClearStatistics).
  std::int32_t ItemsFound = 0;
  std::int32_t EntryCount = 0;
  std::int32_t LeftEntryCount = 0;
  std::int32_t RightEntryCount = 0;
  std::int32_t ItemsNotAdded = 0;
  std::int32_t RightOnlyFileCount = 0;
  std::int32_t LeftOnlyFileCount = 0;
  std::int32_t LateEntryCount = 0;
  std::int32_t PreviewEntryCount = 0;
  std::int32_t PreviewActionCount = 0;
  std::int32_t PreviewLeftFiles = 0;
  std::int32_t PreviewRightFiles = 0;
  std::int32_t LeftFileCount = 0;
  std::int32_t RightFileCount = 0;
  std::int32_t LeftFolderCount = 0;
  std::int32_t RightFolderCount = 0;
  std::int32_t LeftEmptyFolderCount = 0;
  std::int32_t RightEmptyFolderCount = 0;
  std::int32_t CopyToRightCount = 0;
  std::int32_t CopyToLeftCount = 0;
  std::int32_t LeftOnlyFolderCount = 0;
  std::int32_t RightOnlyFolderCount = 0;
  Int64 LeftSkippedFiles = 0;
  Int64 RightSkippedFiles = 0;
  Int64 LeftSkippedFolders = 0;
  Int64 RightSkippedFolders = 0;
  Int64 CopyToRightBytes = 0;
  Int64 CopyToLeftBytes = 0;
  Int64 TotalActionBytes = 0;
  std::int32_t LeftMovedFolderCount = 0;
  std::int32_t RightMovedFolderCount = 0;
  bool SideHasItems[2] = {false, false};
  bool LeftExistsByOpen = false;
  bool RightExistsByOpen = false;
  bool SideEmpty[2] = {false, false};
  Int64 DatabaseDecisionCount = 0;
  std::int32_t BinaryCompareCount = 0;
  std::int32_t BinaryCompareErrors = 0;

  AnsiString LeftBaseText;
  AnsiString RightBaseText;
  std::int32_t RunPartNumber = 1;
  WideString PartFolderText;
  WideString PartRangeText;
  WideString PartText;
  bool FirstPartFlag = false;
  std::int32_t RunAttemptCount = 1;
  std::int32_t RetryCount = 0;
  TDateTime PartStartTime = 0;

  std::unique_ptr<tSyncDatabase> Database;
  TFileList FileList;
  bool BaseFolderMissing = false;
  bool OwnsThreadLog = false;
  // Set by pool copiers on their threads as well as by the run's thread.
  std::atomic<bool> RunFailed{false};
  // The user skipped part of a web side's listing.
  bool IncompleteListing = false;
  bool RunStopped = false;
  bool LeftDatabaseFresh = false;
  bool RightDatabaseFresh = false;
  std::unique_ptr<std::vector<WideString>> RunMessages;
  std::unique_ptr<std::vector<WideString>> RunNotes;
  // Sorted; pool copiers add to it as well as the run's thread, under CreatedFoldersLock.
  std::unique_ptr<std::vector<WideString>> CreatedFolders;
  std::mutex CreatedFoldersLock;
  std::unique_ptr<std::vector<WideString>> DecisionNotes;
  // Items the filters left out, for the list-building window.
  std::vector<WideString> FilteredItems;

  std::atomic<std::int32_t> CancelRequest{0};
  // Set by pool copiers on their threads as well as by the run's thread.
  std::atomic<std::int32_t> Cancelled{0};
  bool CancelCheckSuspended = false;
  bool NoRetry = false;
  bool NetworkChecked = false;
  bool VerifyOnly = false;

  TDateTime RunStartTime = 0;
  TDateTime RunEndTime = 0;
  AnsiString LogonMessage;
  // The real-time monitor that feeds this run; nullptr otherwise.
  TRealTimeChangeList* MonitorThread = nullptr;
  std::optional<platform::win::LogonIdentity> LogonToken;
  AnsiString StopReason;
  AnsiString ActivityText;
  // The profile's abbreviated and detailed log flags for this run.
  bool AbbreviatedLog = false;
  bool DetailedLog = false;

  std::unique_ptr<TRunResults> Results;
  // The run log file, its folder and its bare name.
  WideString LogFileName[3];
  // Lines written before the log was open.
  std::unique_ptr<std::vector<AnsiString>> LogBuffer;
  // Serialises the server-folder changes of the run's remote traversers.
  profile::TCriticalSection RemoteFolderLock;

  // --- Decisions and list building ----------------------------------------------------------
  bool SizeQuestionAsked = false;
  bool SizeAnswerToRight = false;
  bool SizeAnswerToLeft = false;
  std::atomic<std::int32_t> ComparedPairs{0};  // percent of the binary comparison
  WideString DecisionNote;
  std::int32_t DeepestLevel = 0;
  std::vector<WideString> SkippedNames;  // at most 100, then "etc."
  WideString ListProgressPath;
  std::int32_t PartRequest = 0;
  WideString PartStartFolder;
  std::vector<WideString> BaseItemRootList;
  AnsiString BaseItemRoot;

 private:
  void ClearRunState();
  // A listing error into RunMessages and RunNotes, or a lost network device into the run's
  // result.
  void RecordListingError(const WideString& folder, const WideString& relativePath, int code,
                          bool atFirst, base::tKZFolderTraverse& traverser);
  void RelativePathOf(const WideString& path, const WideString& basePath, WideString& result,
                      int side, int level, bool addParents, char16_t delimiter);
  // A parent level not made yet stays on the side's drive and first-level folder.
  bool ParentLevelAllowed(int level, int side) const;
  // Writes the parts of the source's security that the action asks for.
  void MatchSecurity(base::tKZFileStat& stat, base::tWinFile64& destination, bool toRight,
                     BYTE action);
  // The traverser that makes folders for a remote path.
  base::tKZFolderTraverse* RemoteSideFor(const WideString& path) const;
  // Offers to rename "name-1.ext" and "name-2.ext" to "name.ext" where that is free.
  void RemoveVersioningTagsOf(TFoundList& list, const WideString& folder, bool isRemoteSide);
  // The moved-folder pass's steps: the folder at oldIndex moves to newFolder; the entries
  // inside it up to end that did not move along (collected) are paired again.
  void MoveFolder(int oldIndex, int newIndex, size_t end, const std::vector<int>& collected,
                  const WideString& oldFolder, const WideString& newFolder, TEntriesByName& byName);
  void RepairCollected(const std::vector<int>& collected, const WideString& oldFolder,
                       const WideString& newFolder, TEntriesByName& byName);
  // The preview's steps.
  void PruneEmptyPreviewFolders(int depth, const TFileListEntry* newEntry);
  bool ShowsFile(const TFileListEntry& e, bool destinationOnly);
  // Whether the preview checks a move or rename: by its move mark, else by the host's rule.
  bool MoveCheckedByDefault(const TFileListEntry& e);
  void CountPreviewTotals(const TFileListEntry& e);
  BYTE BuildFolderTreeLevel(int parentRef, int level, size_t& position,
                            base::TFolderCounters& counters, bool& content);
  BYTE ClassifyForTree(const TFileListEntry& e, base::TFolderCounters& counters);
  // The walk's folder levels: list index per level, and the deepest level shown last.
  std::vector<int> previewLevels_;
  int lastPreviewLevel_ = -1;

  // The pair decision's steps (PairDecision.cpp).
  BYTE DecideFile(TFileListEntry& entry);
  BYTE DecideEqualFiles(TFileListEntry& entry, bool leftUnfinished, bool rightUnfinished);
  BYTE DecideSizesDiffer(TFileListEntry& entry, bool leftUnfinished, bool rightUnfinished);
  BYTE CompareContents(TFileListEntry& entry);
  bool QuerySide(TFileListEntry& entry, bool right, bool& isFolder, bool decide);
  bool QueryRemoteSide(tRemoteFolderTraverse& server, TFileListEntry& entry, bool right,
                       bool& isFolder);
  // A local file and a server's file of equal size hold the same bytes, by the MD5 that the
  // server states or, where it states none, by the MD5 of the server's file read through its
  // traverser; false where either side cannot be read.
  bool SameContentByDigest(const TFileListEntry& entry);
  void CountCompletedSides(const TFileListEntry& entry);
  // The side traversal's steps (SideTraversal.cpp).
  void MergeLevel(const TTraverseLevel& level, const WideString& where, const TFoundList& left,
                  const TFoundList& right, bool& SomethingSkipped, bool& LevelHasFiles);
  void DecidePairOfLevel(TFileListEntry& entry, const TTraverseLevel& level);
  BYTE OneSidedPreset(const TFileListEntry& entry, bool right) const;
  bool DropsEntry(const TFileListEntry& entry) const;
  // Two listings of a level differ in a file that passes the filters: one side only, or
  // other sizes or times.
  bool CachedListingDiffers(const TFoundList& left, const TFoundList& right) const;
  // The real traverser of a side whose last listing came from the database, else none.
  base::tKZFolderTraverse* DatabaseListedSide(bool right) const;
  void CountVerifiedPair(const TFileListEntry& entry);
  void CountOneSided(const TFileListEntry& entry, bool right);
  void KeepEntry(std::unique_ptr<TFileListEntry> entry, bool& LevelHasFiles);
  void CountSkipped(const WideString& where, const platform::win::WIN32_FIND_DATAW& item, bool left,
                    bool& SomethingSkipped);
  void CountSkipped(const WideString& where, const TFileListEntry& entry, bool& SomethingSkipped);
  void NoteSkipped(const WideString& path);
  void RecurseLevel(const TTraverseLevel& level, const WideString& where, std::size_t firstOfLevel,
                    bool& SomethingSkipped, bool& LevelHasFiles);
  void ListSideShares(const TTraverseLevel& level, TFoundList& left, TFoundList& right);
  BYTE OneSidedSharePreset(const TFileListEntry& entry, bool right) const;
  void StartPartTraversal(const TTraverseLevel& level, const WideString& where);
  void CheckPartMemory(const WideString& where, std::size_t longestListing);
  void EndPartAfter(const WideString& folder, std::size_t laterFrom, std::size_t levelEnd);
  // The change-tracking decision's steps (ChangeTracking.cpp).
  void MarkConflict(TFileListEntry& entry, const AnsiString& text);
  BYTE KeepBothAction(const TFileListEntry& entry) const;
  // Opens the log file (an open one is kept, mode 0); false when it cannot be opened.
  bool OpenRunLogFile(int& mode);
  void WriteLogHeader();
  void WriteStartLines();
};

// The deletions-log record of an entry: reason, path, the side it is deleted on
// and the side it is missing from.
AnsiString DeletionReasonRecord(std::string_view reason, const TFileListEntry& entry);

// The run-as account of the calling thread, for its later network connections; never
// its password.
extern thread_local WideString ThreadRunAsUser;
extern thread_local WideString ThreadRunAsDomain;
// Why a run-as log-on failed, for a Windows error number.
AnsiString LogonFailureText(DWORD error);

// The reason text of an entry (why it is a conflict).
void SetReasonText(TFileListEntry& entry, std::u16string_view text);

// The order of SortedByName: names, then folders, as packed texts in the locale's order.
int CompareEntriesByName(const TFileListEntry& a, const TFileListEntry& b);

// A limit for one run, grown for `runs` runs sharing the process: each further run k
// (from 1) adds the whole part of 2 / (k + 2) of the value (60 for three runs: 60 + 40 + 30).
Int64 ScaleByRunningThreads(Int64 value, int runs);

}  // namespace scan
