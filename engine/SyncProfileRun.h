// The run level of a profile: one scheduled run from its attempts and parts through the
// settings check, before-command, preview and actions to the finish step, the booking of
// every item's result, the questions a run asks, and what the host shows of it all.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "engine/CopierPool.h"
#include "engine/CopyProgress.h"
#include "engine/FileCopyClass.h"
#include "engine/FileRemoval.h"
#include "engine/ProfileRunClaim.h"
#include "engine/ProfileRunInfo.h"
#include "engine/SafetyChecks.h"
#include "engine/SyncResults.h"
#include "engine/ZipPackages.h"
#include "platform/forms/Clock.h"
#include "platform/win/Exception.h"
#include "platform/win/FileInfo.h"
#include "platform/win/SideFolders.h"
#include "scan/SyncProfilePrep.h"

namespace engine {

using platform::win::AnsiString;
using platform::win::BYTE;
using platform::win::DWORD;
using platform::win::TDateTime;
using scan::TFileListEntry;

struct TVerificationTotals;

// A run that must stop with a message.
class ERunException : public platform::win::Exception {
 public:
  using Exception::Exception;
};

// Question kinds of a run, in the order of their texts.
enum TQuestionKind {
  qkReadOnly = kReadOnlyQuestion,
  qkLarger = 1,
  qkNewer = 2,
  qkDelete = 3,
  qkReadOnlyFolder = 4
};
inline constexpr int kQuestionKinds = 5;

// Answers of AskUserDecision and codes of a carried-out action.
inline constexpr std::int32_t kActionAllowed = 0;
inline constexpr std::int32_t kActionRefused = 218;
inline constexpr std::int32_t kRunCancelled = 217;

// What the host window tells the run about the process it runs in; the scheduler fills it.
struct THostWindowState {
  bool SchedulerRunner = false;  // a runner the scheduler started ("/P")
  bool ServiceRunner = false;    // "/S"
  bool CommandLineRun = false;   // the run was asked for on the command line
  bool HasWindows = true;        // the process may show windows
  bool HasScheduler = false;
  bool SchedulerRunning = false;
  bool ChangeListDefault = false;
  bool RunInProgress = false;    // set by the run from a part's start to its end
  bool StrictDirection = false;  // a "no" to the direction question refuses the run
  bool LockingFilesCheck = false;
  // E-mail options, loaded by the e-mail notification.
  bool MailWhenNothingDone = false;
  bool MailAutomaticRuns = false;
  bool MailManualRuns = false;
  bool MailOnlyOnErrors = false;
  bool MailWhenReplaced = false;
  bool MailOnConflicts = false;
  bool NoMailForMissingVolume = false;
  bool SuppressMissingVolumeMail = false;
  bool MailNotificationOn = true;
  int InterimMailRule = 8;  // which retry waits mail the part before them
  bool MailSinceRestartOnly = false;
  // Set by a run that asks for the computer to be shut down once it is over (2).
  int ShutdownRequest = 0;
  WideString ShutdownProfileName;
};

// How a copier carried out one item, as the booking reads it.
struct TCopyOutcome {
  BYTE CopyAction = 0;
  bool LeftToRight = false;
  Int64 PackageSize = 0;
  bool DestFailed = false;
  int ErrorSide = 0;  // 1 the source side failed
  Int64 RemainingWebSpace = -1;
  Int64 LastResult = 0;
};

// The post-passes that turn the built lists into the final actions, in the order they run.
enum class TPostPass {
  ExactMirrorDeletions,
  DetectRenamedFiles,
  DropSingleSided,
  DropDoubleSided,
  MaskDirectionRules,
  LockingFiles,
  FlatRightSide,
  DropActionsAgainstDirection,
};

// The list building as the settings check asks for it.
struct TBuildListRequest {
  bool Recursive = true;
  bool MasksActive = true;
  bool ForRun = true;
  int Attempt = 0;
  bool Unattended = false;
  bool RetryAllowed = false;
};

// The wall time of the main loop's clock, which tests replace by a virtual one.
TDateTime RunClockNow();

class tSyncProfileRun;

// Folders that may have been emptied by the run, deepest last in the sorted order; each
// with whether a failure to remove it is reported.
using TFolderCandidates = std::map<WideString, bool>;
// Adds the trimmed path (false for an empty one or one already there, whose report flag is
// then set when given).
bool AddFolderForDeletion(TFolderCandidates& list, const WideString& path, bool report);

// Gives an entry another folder or move target (folders as entries keep them).
void SetEntryFolder(TFileListEntry& entry, std::u16string_view folder);
void SetMoveTarget(TFileListEntry& entry, std::u16string_view target);
// The folder that holds the path, without a trailing "\".
WideString FolderOf(std::u16string_view path);

// The run as its own copier sees it: the copier's questions, progress and deletions go
// through the run.
class TRunCopier : public TCopierRun {
 public:
  explicit TRunCopier(tSyncProfileRun& run);
  void ShowCopying(const WideString& name, const WideString& path) override;
  void ShowMoving(const WideString& name) override;
  void ShowFileBytes(Int64 done, Int64 total) override;
  void ShowByteTotals(Int64 runBytesDone) override;
  void UpdateEta(Int64 runBytesDone) override;
  void AdviseOnNetworkError(Int64 code) override;
  void RequestCancel() override;
  bool ObeySpeedLimit() override;
  double SpeedLimit() override;
  Int64 DeleteFile(const WideString& path, const WideString& base, bool permanent,
                   bool counted) override;
  bool MakeSurePathExists(const WideString& folder) override;
  TFileRemoval* Removal() override;
  std::int32_t AskOverwrite(int kind, const TOverwriteQuestion& question) override;

 private:
  tSyncProfileRun& run_;
};

// Whether the host's interim mail rule sends a mail before the retry wait after part p.
bool InterimMailDue(int rule, int p);

class tSyncProfileRun : public scan::tSyncProfilePrep, public TPendingPackages {
 public:
  explicit tSyncProfileRun(scan::TSyncHost& host);
  tSyncProfileRun(scan::TSyncHost& host, const WideString& name);  // CreateNamed
  ~tSyncProfileRun() override;

  // --- Lifecycle --------------------------------------------------------------------------
  void Reset() override;
  void ClearStatistics() override;
  void OnCancel() override;
  void FinishRun() override;
  void MarkFolderChildren(int index, bool makeMoves) override;

  // --- Run driver ----------------------------------------------------------------------------
  // One scheduled run; true when its last part was carried out.
  virtual bool Run(bool unattended, bool autoStart, bool previewAllowed, bool force);
  bool HadErrors();
  bool FailureNeedsNotice();
  bool WantsEmail();
  // The counters of the part in progress, else of the part just recorded.
  const tSyncResults* CurrentResults();
  // Writes the result as the profile's report line in the settings store.
  void WriteReportLine();

  // --- Settings check -------------------------------------------------------------------------
  bool CheckSettingsAndPrepare(bool preparation);

  // --- Booking ---------------------------------------------------------------------------------
  // False only for a cancelled item (the copy loop stops).
  bool ProcessActionResult(TFileListEntry& entry, TCopyOutcome* copier, Int64 code);
  void CountItemError(TFileListEntry& entry, const TCopyOutcome& copier);
  void LogResultCode(std::int32_t code);
  void AddFailedPath(const WideString& text);
  void LogMessage(const WideString& text, bool withSystemError, Int64 code, bool keep);
  void AddChangeListLine(const WideString& text);

  // --- Questions ------------------------------------------------------------------------------
  bool InitQuestionAnswers();
  std::int32_t AskUserDecision(int kind, const WideString& sourcePath, const WideString& destPath,
                               bool destination, Int64 sourceSize, Int64 destSize,
                               platform::win::FILETIME sourceTime,
                               platform::win::FILETIME destTime);
  bool ShadowCopyRetryApplies(Int64 code) const;

  // --- Parallel copier pool -----------------------------------------------------------------
  // Copiers that run at once: the profile's count, 1 when none is set.
  int ParallelCopyCount() const { return CopierCount > 0 ? CopierCount : 1; }
  void CreateCopiers();
  // An idle copier of the pool, answering the questions and booking the copies of the
  // others meanwhile; nullptr after a stop. Raises "Copying has stopped" for an empty pool.
  TPoolCopier* GetFreeCopier();
  // Waits until every place of the pool is idle; with stop, idle copiers are told to end.
  void WaitForCopiers(bool stop);
  void FreeCopiers();
  // Copies handed to the pool and not booked yet.
  int CopiesInPool() const;
  // Whether the run has copied as many files as the profile allows. The pool's unbooked
  // copies count, so the run never hands out more; they are booked before the answer is
  // yes, so one that failed leaves room for another.
  bool CopyLimitReached();
  void AnswerOverwriteQuestion(TPoolCopier& copier);
  void AnswerDecision(TPoolCopier& copier);
  void AnswerChoice(TPoolCopier& copier);

  // --- Finishing ------------------------------------------------------------------------------
  void DoSomeFinishingThings(bool finishLineAllowed);
  // The line the host shows for the ended run: the last run's time, with the end time when
  // asked, then character 1 and the result (LastResult unless another is given).
  WideString RunEndLine(bool withEndTime, const WideString& result = {}) const;
  void WriteLogSummary(bool carriedOut);
  // Mails the run report when a part not yet decided wants it; with final false (before a
  // retry wait) only for the parts the host's interim rule picks.
  void SendReportMail(bool final);
  void CloseThreadLog();

  // --- Host operations --------------------------------------------------------------------------
  virtual void ShowCopying(const WideString& name, const WideString& source) = 0;
  virtual void ShowStatus(const WideString& text, bool hideCounter, bool hideBytes,
                          bool toForeground, bool toMultiCom) = 0;
  virtual void ShowMoving(const WideString& name) = 0;
  virtual void ShowDeleting(bool details, const WideString& folder, const WideString& name) = 0;
  virtual void SetAskingUser(bool asking) = 0;
  virtual void SetBusy(bool busy) = 0;
  virtual void ShowByteTotals(tSyncResults* results, Int64 bytesDone) = 0;
  virtual void ShowFileBytes(Int64 bytesDone, Int64 fileSize) = 0;
  virtual void ShowEta(const AnsiString& text) = 0;
  // Whether a window or console shows the remaining time: its text is built only then.
  virtual bool EtaShown() const { return true; }
  virtual void RequestCancel() = 0;
  virtual void StartFileProgress(bool visible, bool pump, Int64 fileSize, Int64 bytesDone) = 0;
  virtual void ShowCurrentEntry(int fileListIndex) = 0;
  virtual void ShowSourceAndDestination(const WideString& source, const WideString& dest) = 0;
  virtual std::vector<WideString>* StartMessageList() = 0;
  virtual void SetFileCounter(std::int32_t position) = 0;
  virtual void ShowFileNumber(std::int32_t number) = 0;
  virtual void ShowErrorCount(const AnsiString& text) = 0;
  virtual void ShowLastMessage(const WideString& text) = 0;
  virtual void AddMessageLine(const WideString& text, bool addSystemError, Int64 code) = 0;
  virtual void ShowMessageList() = 0;
  virtual void ShowLockedFilesOption(bool visible) = 0;
  virtual void TakeMessageList(std::vector<WideString>*& list) = 0;
  virtual bool WaitForAccess(TDateTime& start, tSyncResults* results) = 0;
  virtual void CloseStatusWindow() = 0;
  virtual void ShowResults(tSyncResults* results) = 0;
  virtual void OpenStatusWindow() = 0;
  virtual void ResetPreviewActions() = 0;
  virtual void OpenPreviewWindow() = 0;
  virtual std::int32_t ShowPreview(bool show, bool modal) = 0;
  virtual void ClosePreviewAndPruneLogs() = 0;
  virtual void FinishStatusWindow() {}
  virtual void WriteMailSettingsToLog() {}
  virtual void CreateCopierGrid(int rows, int columns) = 0;
  virtual void SetCopierGridCell(int row, int column, const WideString& text) = 0;
  virtual bool ObeySpeedLimitNow() = 0;
  virtual bool IsWatched() = 0;
  virtual bool ResolveUnattended(bool requested) { return requested; }
  virtual std::int32_t GetPreviewResult() = 0;
  virtual bool PreviewAllowed() { return true; }
  virtual bool KeepPreviewOpen() { return false; }
  virtual bool AlwaysSaveDatabaseStep() = 0;
  virtual bool MaySaveRunState() = 0;
  virtual std::int32_t GetCopyBufferSize() { return 1048576; }
  virtual void ShowPreviewTree(bool first, bool second) = 0;

  // --- Steps that the list building, the action execution and the e-mail fill in ----------
  // Expands the base paths for the run; the list building's own resolution replaces it.
  virtual void ResolveRunBasePaths();
  // Builds the file lists; false when they could not be built.
  virtual bool BuildLists(const TBuildListRequest& request);
  // Moved files, and moved folders where both sides can rename folders.
  void FindMovedFilesAndFolders();
  virtual void RunPostPass(TPostPass pass);
  // Carries out the part's actions; may ask for the preview to be shown again.
  virtual void ExecuteActions(bool fromPreview, bool& showPreviewAgain);
  // A copier for the pool, with its own worker thread.
  virtual std::unique_ptr<TPoolCopier> NewPoolCopier();
  // Books a copier's finished copy and makes it ready for the next one.
  virtual void AfterPoolCopy(TPoolCopier& copier);
  // Shows a copier's warning; the copier goes on.
  virtual void RelayCopierWarning(TPoolCopier& copier);
  // (CopyPhaseDisplay.cpp) What the host shows of the copy phase: the number of the file at
  // ProcessedCount + offset; the pool's grid (with totals also the run's bytes and the
  // remaining time); the elapsed and remaining time; the advice after a network error,
  // once per run object.
  void ShowFileNumbers(std::int32_t offset);
  void UpdateCopierGrid(bool withTotals);
  void UpdateEta(Int64 runBytes);
  void AdviseOnNetworkError(Int64 code);
  // (CopyLoop.cpp) The file items the copy loop will count, for "File # n of m".
  std::int32_t FilesToProcess() const;
  // Waits for a copier to signal, at most the time; true when one did.
  virtual bool WaitForCopierEvent(int milliseconds);
  // (VerificationReport.cpp) Lists both sides without carrying anything out and reports what
  // differs to the run log, the caller's lines (the head only) and, on the main thread when
  // someone watches or `show` asks, the "Verification Results" viewer.
  void VerificationReport(bool unattended, bool show, TWideList* summaryLines);
  TVerificationTotals VerificationTotals() const;
  void ShowVerificationResults(const std::vector<WideString>& lines);
  int CountPendingPackages() const override;
  virtual void LoadEmailSettings() {}
  // Sends or queues the report mail of one part; nothing is sent until mail exists.
  virtual void SendRunReport(tProfileRunInfo& part, tProfileSummaryInfo& summary);

  // --- Carrying out the actions -------------------------------------------------------------
  // (ActionExecution.cpp) ExecuteActions; the outcome is RunOutcome (1 carried out).
  bool PrecheckFreeSpace();
  // The special safety checks before any action; raises ESpecialSafety when the run must
  // stop, and switches the part's deletions off where they ask for it.
  void RunSafetyChecks(bool fromPreview, bool& showPreviewAgain);
  void CopyPhase();
  // Asks the instance beside the right-side files for the slice checksums of the files that
  // partial updating copies to the right.
  void SendChecksumRequest();
  WideString ChecksumRequestPath;
  void RemoveEmptyFolders();
  void RemoveRegisteredFolders(TFolderCandidates& list, bool left, std::int32_t& counter,
                               const WideString& baseFolder);
  void SaveDatabase();
  void ForgetCreatedFolders();
  void RecordTimesOfChangedFolders();
  // Makes the copier and the removal from the profile's settings for this copy phase.
  void PrepareCopier();
  TFileRemoval& Removal();

  // (CopyabilityCheck.cpp) "Copy Only If All Files Copyable" and the first stage of a run
  // through an intermediate path: raises ERunException naming the first planned copy whose
  // source cannot be read (with the option) or whose destination cannot be written. In that
  // stage a copy whose destination already matches is taken out of the plan.
  void CheckAllFilesCopyable();
  void TestReadAccess(const WideString& path, bool right);
  void TestWriteAccess(TFileListEntry& entry, bool toRight);
  bool AlreadyStaged(const TFileListEntry& entry,
                     const platform::win::WIN32_FILE_ATTRIBUTE_DATA& existing, bool toRight) const;
  void DropStagedCopy(TFileListEntry& entry, bool toRight);
  bool ExistingFileWritable(const WideString& path,
                            const platform::win::WIN32_FILE_ATTRIBUTE_DATA& existing);
  // (FolderTimes.cpp) Gives every destination folder in which the run changed something
  // its source folder's times and attributes again.
  void AdjustFolderTimes();
  // One folder level from entry `index` on; true when something changed in it or below.
  bool AdjustFolderLevel(std::size_t& index, bool& stopped);
  // The folder entry's destination takes its source's times and attributes.
  void MatchChangedFolder(const TFileListEntry& folder);

  // (CopyLoop.cpp) The passes over the file list.
  void CopyLoop();
  bool IsCopyLoopFinished(bool advance);
  void ProcessItemGuarded(TFileListEntry& entry);
  void ProcessItem(TFileListEntry& entry);
  void UpdateDatabaseEntry(TFileListEntry& entry);
  // The loop's paths of an entry: DestinationFolder, both sides' paths and move targets.
  void SetEntryPaths(const TFileListEntry& entry);
  // Books the outcome of an item that the run's copier did not finish elsewhere.
  bool BookItem(TFileListEntry& entry);
  static TCopyOutcome OutcomeOf(const TFileCopyClass& copier);

  // (ItemActions.cpp) The copy of the current item: handed to an idle pool copier (the
  // pending code) when the pool may take it, else carried out by the run's copier.
  Int64 HandOverCopy(TFileListEntry& entry, bool toRight);
  // Whether a pool copier may carry out the current item: a plain copy whose copier
  // touches nothing that other copiers share (versions, moved sources, stored names).
  bool PoolMayTake() const;
  // Points the request's remote sides at the copier's own connections; false when one
  // cannot be had.
  bool UseOwnConnections(TFileCopyClass& copier, TCopyRequest& request, bool toRight);
  void DropCopier(TPoolCopier* place);

  // (ItemActions.cpp) One file entry's steps; each acts only while CurrentResult is 0.
  void CopyItemToRight(TFileListEntry& entry);
  void CopyItemToLeft(TFileListEntry& entry);
  // The copier's request for the entry's copy in one direction.
  TCopyRequest CopyRequest(TFileListEntry& entry, bool toRight);
  void ProcessOtherAction(TFileListEntry& entry, bool decorated);
  void AdjustCase(TFileListEntry& entry, const WideString& leftPath, const WideString& rightPath);
  // The side's free space at the path takes the copy, or the user copies anyway.
  bool CheckFreeSpace(bool right, const WideString& path, Int64 needed, Int64 correction);
  // The side object every file operation on a side goes through.
  base::tKZFolderTraverse& Side(bool right);
  void ProcessSymbolicLink(TFileListEntry& entry);
  std::int32_t CopySymbolicLink();
  struct TMoveRequest {
    bool Right = false;
    WideString DisplayedName;
    WideString Source;
    WideString Destination;
    WideString DestinationFolder;
    WideString OldName;
    WideString NewName;
    std::int32_t* FoldersCreated = nullptr;
    bool Companion = false;
  };
  std::int32_t RenameOrMoveFile(const TMoveRequest& request);
  // The move itself, through the side: 0 or a result; never over an existing file.
  std::int32_t MoveOnSide(base::tKZFolderTraverse& side, const TMoveRequest& request,
                          const WideString& source, const WideString& destination);

  // (FolderActions.cpp) Folder and share entries.
  void ProcessFolderEntry(TFileListEntry& entry, int index);
  void ProcessShareEntry(int index);
  void DeleteShareEntry(int index);
  void RebaseFolderChildren(int index);

  // (AfterCopyBookkeeping.cpp) What a finished copy changes besides the files.
  void PerformStuffAfterCopying(TFileCopyClass& copier);
  void AfterCopyToRight(TFileListEntry& entry, TFileCopyClass& copier);
  void AfterCopyToLeft(TFileListEntry& entry, TFileCopyClass& copier);
  void UpdateEntryAfterCopy(TFileListEntry& entry, TFileCopyClass& copier);
  void RecordFailedEntry(TFileListEntry& entry);
  // Removes the older versions of the entry's decorated names on the right beyond the
  // kept number; after a copy, a versions folder takes them instead.
  void CleanUpOlderVersions(TFileListEntry& entry, const WideString& path, bool afterCopy);
  // A moved or renamed file's records: the old one not present at once, the new one
  // written with the pending ones.
  void UpdateMovedRecord(TFileListEntry& entry, bool move);
  // The list entry that stands at the moved file's new place (the entry itself, moved
  // there, or one listed there already); none when that one is being deleted.
  const TFileListEntry* MoveEntryInList(TFileListEntry& entry, bool move);
  // A moved file's record at its new place. The new places are written together, in key
  // order, before the database is saved: written one by one, moves between places that
  // lie in different parts of the database would save and reload both parts every time.
  struct TMovedRecord {
    WideString Key;
    WideString SortKey;
    std::optional<scan::TDatabaseEntry> NewEntry;  // written where no record has the key
    FILETIME Time{};
    Int64 Size = 0;
    TDateTime ActionTime = 0;
  };
  std::vector<TMovedRecord> PendingMovedRecords;
  void WritePendingMovedRecords();
  void WriteMovedRecord(const TMovedRecord& moved);

  // Settings of carrying out the actions that the stored profile keeps no column for yet;
  // the host sets them for the run.
  TRemovalOptions RemovalSettings;
  bool RemoveFoldersEmptiedByMoves = false;
  bool RemoveEmptiedSourceFolders = false;
  bool KeepDatabaseUnchanged = false;
  bool ReadBackEffectiveTimes = false;
  bool FreeSpaceCheck = true;
  bool RetryAccessProblems = false;
  bool ExactTimes = false;
  int ShadowCopyMode = 0;
  std::int32_t CopyFileLimit = 0;
  int SavedMoveMode = 0;
  bool IntermediateFirstStage = false;
  // The intermediate right path while the first stage of a run through it is active, and
  // the side that writes there when the right side is a server's.
  WideString IntermediateActivePath;
  std::unique_ptr<base::tKZFolderTraverse> IntermediateTraverser;
  // The program's "/LOGTIMING" switch.
  bool LogTiming = false;

  // The copy phase's state.
  std::unique_ptr<TRunCopier> CopierHost;
  std::unique_ptr<TFileCopyClass> Copier;
  std::unique_ptr<TFileRemoval> RemovalHelper;
  // The ZIP packages of a package profile's copy phase.
  std::unique_ptr<TdmZIPPackages> ZipPackages;
  TFolderCandidates EmptyFolderCandidatesLeft;
  TFolderCandidates EmptyFolderCandidatesRight;
  std::int32_t SharingViolations = 0;
  bool MediaChanged = false;
  bool IgnoreFreeSpace = false;
  // The last free space asked of a destination folder, less what was let through since.
  struct TFreeSpaceMemo {
    WideString Folder;
    Int64 Free = 0;
    platform::forms::Milliseconds AskedAt{0};
  } FreeSpaceMemo;
  bool LeftSpaceShort = false;
  bool RightSpaceShort = false;
  // The copy loop's state.
  Int64 CurrentResult = 0;
  BYTE CurrentAction = 0;
  WideString DestinationFolder;
  WideString CurrentLeftPath;
  WideString CurrentRightPath;
  WideString CurrentLeftTarget;
  WideString CurrentRightTarget;
  WideString CurrentPath;
  Int64 CurrentLeftSize = -1;
  Int64 CurrentRightSize = -1;
  platform::win::FILETIME CurrentLeftTime{};
  platform::win::FILETIME CurrentRightTime{};
  TDateTime WaitStart = 0;
  int PassKind = 5;
  int PassSet = 0;  // bit per pass kind
  bool ExtraPasses = false;
  int PassNumber = 0;
  int CopyPassCount = 0;
  bool RepeatPass = false;
  bool ShadowRetryStarted = false;
  bool MoveSucceededInPass = false;
  bool MoveFailedInPass = false;
  bool RightDeleteFailed = false;
  std::int32_t CheckedCount = 0;
  std::int32_t AddedCount = 0;
  std::int32_t ProcessedCount = 0;
  BYTE FolderRenameResult = 0;
  AnsiString FolderRenameError;

  // --- Run state ----------------------------------------------------------------------------
  BYTE RunOutcome = 0;
  bool ZipCreateError = false;
  bool ZipCopyError = false;
  std::int32_t ZipPackagesCopied = 0;
  bool FinishingDone = false;
  bool FinishLineSent = false;
  bool PartsFinished = false;
  bool ActionsStarted = false;
  bool DiskSpaceCanceled = false;
  bool TooManyErrors = false;
  bool PreviewCanceled = false;
  // The results of the part before, which its run information owns.
  tSyncResults* PreviousResults = nullptr;
  bool IntermediateStage = false;
  WideString ResultNote;
  bool VerificationDone = false;
  std::unique_ptr<TWideList> ErrorList;
  std::unique_ptr<TWideList> MessageList;
  std::array<bool, kQuestionKinds> QuestionSettled{};
  std::array<bool, kQuestionKinds> QuestionAnswer{};
  bool SilentShadowPass = false;
  bool DeletionsDisabled = false;
  double ProcessedWeight = 0;
  std::vector<WideString>* FailedPaths = nullptr;
  // The moves, renames and deletions of the current pass that met an access problem; those
  // of the last pass failed (a copy that failed shows in the count of copies instead).
  std::int32_t PassAccessFailedActions = 0;
  bool LockedFilesSeen = false;
  std::int32_t ErrorCountShown = 0;
  std::unique_ptr<tProfileSummaryInfo> SummaryInfo;
  // The remaining-time texts of the copy phase, and whether this run gave the network advice.
  TEtaTexts EtaTexts;
  bool NetworkAdviceShown = false;
  tProfileRunInfo* CurrentRunInfo = nullptr;
  bool QuietResult = false;
  bool RunStarted = false;
  // Held from the start of Run to its end; none while another run has the profile.
  std::optional<TProfileRunClaim> RunClaim;
  AnsiString ExceptionReport;
  bool WebSpaceFull = false;
  bool ParallelCopying = false;
  std::vector<std::unique_ptr<TPoolCopier>> Copiers;
  // Set by a pool copier that needs the run; manual reset. The copier host's event, which
  // the file copiers' workers signal.
  platform::win::TEvent* CopierEvent = nullptr;
  // The destination folder last made sure of before a hand-over to the pool.
  WideString PoolFolderReady;

  // Driver state (the retry marks and the settings the list building reads are the
  // preparation level's).
  bool AutoStart = false;
  bool ReportFlag = false;
  bool ResetForRetry = false;
  bool EndRecordSent = false;
  AnsiString LeftVolumeName;
  AnsiString RightVolumeNameFound;
  bool ChangeListing = false;
  std::unique_ptr<TWideList> ChangeList;
  std::unique_ptr<TWideList> SkippedNames;
  int ProgressStepCount = 2;
  TDateTime LastGoodRun = 0;
  THostWindowState HostWindow;

  // Profile settings that the stored profile keeps no column for yet; the host sets them
  // for the run.
  bool ProfileDisabled = false;
  bool NoRetryAfterFileErrors = false;
  bool AskOverwriteReadOnly = true;
  bool AskOverwriteLarger = true;
  bool AskOverwriteNewer = true;
  bool AskDeletions = true;
  bool ConfirmMoveMode = false;
  bool NeverMail = false;
  bool MailAlways = false;
  bool MailOnlyOnErrors = false;
  bool MailWhenNothingDone = false;
  bool NoMailForMissingVolume = false;
  bool NoLogAttachment = false;
  bool AddGeneralRecipients = false;
  AnsiString ProfileMailRecipients;
  BYTE ChangeListingMode = 0;
  // The second stage of a run through an intermediate right path follows an incomplete first.
  bool SecondStageAfterIncomplete = false;
  bool FileDateLimitOn = false;
  TDateTime FileDateLimit = 0;
  bool AppendSmallerDestFiles = false;
  bool MaskDropsToRight = false;
  bool MaskDropsToLeft = false;
  WideString DirectionMasks;
  bool ShutdownAfterScheduledRun = false;
  bool ShutdownAfterUnattendedRun = false;
  bool ShutdownAfterAttendedRun = false;

  // A run made from the real-time monitor's change list.
  bool RealTimeRun() const { return ChangeListRun; }

 protected:
  bool RunOnePart(bool unattended, bool autoStart, bool previewAllowed);
  // A run through the intermediate right path: the left side's changes go there first, and a
  // second stage moves them on to the right side.
  void RunThroughIntermediatePath(bool unattended, bool autoStart, bool previewAllowed,
                                  bool& result);
  bool SecondStageDue() const;
  void RunSecondStage(bool unattended, bool autoStart, bool previewAllowed, bool& result);
  // The copies of the first stage go to the intermediate path; moves, renames and deletions
  // stay on the right side.
  void RetargetCopiesToIntermediatePath();
  void DoRun(bool unattended, bool autoStart, bool previewAllowed, bool& result);
  bool PartsComplete();
  // False when the user cancelled the attempt.
  bool ConfirmUnattendedRisk(bool unattended, bool autoStart);
  bool WaitForRetry();

 private:
  void ConstructRun();
  // One row of the copier grid; the bytes of the row's file done and not yet booked.
  Int64 ShowCopierRow(int row, TPoolCopier& place);
  // A pool of one copier shows its file's bytes and status instead; the same result.
  Int64 ShowSingleCopier(TPoolCopier& place);
  // Serves a copier that waits for the run; true when it can take a new copy now.
  bool ServeCopier(TPoolCopier& copier, bool stop);
  bool CheckSettings();
  bool TakePackageSettings();
  std::unique_ptr<TdmZIPPackages> MakeZipPackages();
  // Delivers the package whose transfer the previous run's result names as failed; false
  // when it still cannot be delivered.
  bool CompletePreviousTransfer();
  void SwitchOffClashingOptions();
  // The folders for deleted files that the list building checked reach the run's removal.
  void TakeDeletedFilesFolders();
  void Prepare(bool preparation, bool& ok);
  void ReportVolume(bool left);
  void RunPostPasses();
  bool RunBeforeCommand();
  // Removes the copier's temporary files that killed runs of this profile left beside the
  // listed items, on the sides this run writes to; only while the run holds the profile.
  void RemoveLeftoverWorkFiles();
  void RemoveLeftoverWorkFile(const WideString& path);
  // The base folders below which the run changes nothing through a symbolic link.
  std::shared_ptr<const platform::win::SideFolders> RunSideFolders() const;
  // Starts a command split into its words, waiting up to two minutes; true when it ended
  // with exit code 0. The label starts its log line.
  // Runs a configured command (markers, time limit, run-log lines as RunExternalCommand);
  // the macros are filled into each word after the split.
  bool RunCommand(const WideString& command,
                  const std::function<WideString(const WideString&)>& fillMacros);
  // The after-command's alternatives, each tried until one's condition holds.
  void RunAfterCommands();
  // True when the alternative's condition held and it was started.
  bool RunAfterCommand(const WideString& alternative);
  void FlushThreadLog();
  // Hands the host the shutdown the profile asks for after this kind of run.
  void RequestShutdownIfAsked();
  bool ReportMailWanted() const;
  void RefuseSettings();
  void PreviewLoop();
  void StoreRunState();
  void RecordPart(tProfileRunInfo& part);
  void ReportVerification();
  void MergeParts();
  void Warn(const AnsiString& text);
  void MarkUnsuccessful(TFileListEntry& entry, Int64 code);
  void BookFailedPaths(TFileListEntry& entry, const TCopyOutcome& copier, Int64 code);
  void BookSuccess(TFileListEntry& entry, const TCopyOutcome* copier);
  void GeneralFailure(TFileListEntry& entry, const TCopyOutcome* copier, Int64 code);
  // Why a deletion was not carried out when the run's answer to deleting is no.
  WideString DeletionRefusedReason() const;
  WideString EntryPath(const TFileListEntry& entry) const;
  WideString SidePath(const TFileListEntry& entry, bool left) const;
};

}  // namespace engine
