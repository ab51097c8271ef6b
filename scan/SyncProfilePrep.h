// The middle level of a profile: the run-time state of one run (file list,
// traversers, database, counters), its reset, the stop test of every long
// loop, the list lookups and the run's log file and log-on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/FileListEntry.h"
#include "base/FolderTraverse.h"
#include "platform/win/Exception.h"
#include "platform/win/Logon.h"
#include "profile/PumpingLock.h"
#include "profile/SyncProfileBase.h"
#include "scan/SyncActions.h"
#include "scan/SyncDatabase.h"
#include "scan/SyncHost.h"

namespace scheduler {
class TCheckNetworkThread;
}

namespace scan {

using base::TFileListEntry;
using platform::win::TDateTime;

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

class tSyncProfilePrep : public profile::tSyncProfileBase {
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

  TSyncHost& Host;

  AnsiString LastErrorDetail;
  std::unique_ptr<base::tKZFolderTraverse> LeftTraverser;
  std::unique_ptr<base::tKZFolderTraverse> RightTraverser;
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
  bool RunFailed = false;
  bool RunStopped = false;
  bool LeftDatabaseFresh = false;
  bool RightDatabaseFresh = false;
  std::unique_ptr<std::vector<WideString>> RunMessages;
  std::unique_ptr<std::vector<WideString>> RunNotes;
  std::unique_ptr<std::vector<WideString>> CreatedFolders;  // sorted
  std::unique_ptr<std::vector<WideString>> DecisionNotes;
  // Items the filters left out, for the list-building window.
  std::vector<WideString> FilteredItems;

  std::atomic<std::int32_t> CancelRequest{0};
  std::int32_t Cancelled = 0;
  bool CancelCheckSuspended = false;
  bool NoRetry = false;
  bool NetworkChecked = false;
  bool VerifyOnly = false;

  TDateTime RunStartTime = 0;
  TDateTime RunEndTime = 0;
  AnsiString LogonMessage;
  // The real-time monitor that feeds this run; nullptr otherwise.
  scheduler::TCheckNetworkThread* MonitorThread = nullptr;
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
  profile::TCriticalSection Lock;

 private:
  void ClearRunState();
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

// The order of SortedByName: names, then folders, as packed texts in the locale's order.
int CompareEntriesByName(const TFileListEntry& a, const TFileListEntry& b);

}  // namespace scan
