// The file copier: one copy (or move) request at a time, carried out on the
// caller's thread or on the copier's own worker thread, with the central copy
// routine that moves the bytes of a local file block by block.
//
// Threads: a copier belongs to its owner (the run's thread). In parallel mode
// the owner writes a request in FileCopy and then leaves the copier to its
// worker until CopierState is 3 ("Done") or a question state; the two take
// turns through CopierState and the events WakeEvent (owner to worker) and the
// run's CopierEvent (worker to owner). TotalBytes and BytesDone may be read at
// any time for display.
//
// Data safety: a destination is never written under its own name. A copy goes
// to a temporary name beside it (an ".incomplete" name when transfers may be
// resumed) and is renamed over the destination in one step once complete; a
// failure leaves the old destination, or the resumable ".incomplete" file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/FileCopy.h"
#include "base/FileListEntry.h"
#include "base/FolderTraverse.h"
#include "base/KZFile.h"
#include "base/KZThreads.h"
#include "base/LocalDestination.h"
#include "base/UndoJournal.h"
#include "engine/CopierPool.h"
#include "engine/CopierRun.h"
#include "engine/CopyModeChoice.h"
#include "engine/CopyResultCodes.h"
#include "engine/CopyThread.h"
#include "engine/DestinationFiles.h"
#include "engine/PartialUpdate.h"
#include "engine/RemoteChecksums.h"
#include "platform/win/Threads.h"

namespace engine {

// The size part of a stored name (".s" + the plain size), before ".zip" or the crypt part.
WideString StoredSizeSuffix(Int64 size);

using base::TFileListEntry;
using base::tKZFile;
using base::tKZFolderTraverse;
using base::tWinFile64;
using base::tWinFile64Stat;
using platform::win::BYTE;
using platform::win::DWORD;

class TCopierConnection;

// The result of a request that went to the worker thread.
inline constexpr Int64 PendingCopyResult = -10000123;

// Sources from this size on keep their destination name in the Windows-copy path.
inline constexpr Int64 kLargeFileInPlace = 20971520;
inline constexpr Int64 kDefaultBufferCapacity = 65536;

enum TCopyActivity : BYTE {
  caNone = 0,
  caCopying = 1,
  caMoving = 2,
  caFindingResumePoint = 3,
  caCopyingZIPFile = 4,
  caZipping = 5,
  caEncrypting = 6,
  caChecksumming = 7,
  caRetrying = 8,
  caCreatingTempFile = 9,
  caWaitingForMD5 = 10,
  caConnecting = 11,
  caUnzipping = 12,
  caVerifying = 13,
};

// One copy request, as the run's copy loop hands it over; the copier keeps it as it came.
struct TCopyRequest {
  AnsiString Direction;  // "L->R" or "L<-R"
  WideString FileName;
  WideString RelFolder;
  WideString SourcePath;
  WideString DestPath;
  WideString DestFolder;
  WideString SourceBase;
  WideString DestBase;
  // The run's counters the copy adds to; each may be null.
  std::int32_t* DestFoldersCreatedCounter = nullptr;
  std::int32_t* DestRenamedCounter = nullptr;
  std::int32_t* SourceDeletedCounter = nullptr;
  Int64 SourceSize = 0;
  Int64 DestSize = -1;
  FILETIME SourceTime{};
  FILETIME DestTime{};
  DWORD EntryFlags = 0;
  DWORD EntryFlags2 = 0;
  bool RenameConflicting = false;
  TFileListEntry* Entry = nullptr;
  tKZFolderTraverse* SourceTraverser = nullptr;
  tKZFolderTraverse* DestTraverser = nullptr;
  bool DestExists = false;
  bool NameIsWide = false;
  bool ClearReadOnly = false;
  bool AuxiliaryCopy = false;
  // The action the run books the outcome under; the run sets it also for an action that
  // copies nothing.
  BYTE Action = 0;
  bool Synchronous = false;
};

// What the copy of one request finds and decides on its way, made afresh for each request.
// The run reads its outcome (result text, failing side, effective times and sizes) once the
// copier is done, before it hands over the next request.
struct TCopyState {
  explicit TCopyState(const TCopyRequest& request = {});

  // The paths, sizes and times the copy works with: the request's until a time-stamped or
  // numbered name, a conflict rename or a staged work file changes them.
  WideString SourcePath;
  WideString DestPath;
  Int64 SourceSize = 0;
  Int64 DestSize = 0;
  FILETIME SourceTime{};
  bool DestExists = false;
  bool LeftToRight = false;

  // --- How the source is read ----------------------------------------------------------
  // The source path as the log and the windows show it.
  WideString DisplaySourcePath;
  // Where the source is read from: a shadow copy's or a staged work file's path.
  WideString ReadPath;
  // The stored file is a ZIP file of its own (".s<size>.zip"): it is unpacked on its way back.
  bool SourceIsZipped = false;
  bool ZipFileMode = false;
  std::int32_t EntryEncryptionMode = 0;
  bool EncryptOnUpload = false;
  bool ShareSource = false;
  // The size the source had when it was read; -1 until known.
  Int64 ActualSourceSize = -1;
  // The plain size a stored encrypted file's name records; -1 where it records none.
  Int64 RecordedPlainSize = -1;
  AnsiString SizeText;
  std::unique_ptr<tWinFile64> SourceFile;
  std::unique_ptr<tWinFile64Stat> SourceStat;
  // The work file a staging step wrote (ciphered, zipped or unzipped), and a server's file
  // fetched to a local one for it.
  WideString StagedFilePath;
  WideString DownloadedSourcePath;

  // --- How the destination is written --------------------------------------------------
  // The local file the copy is written to and named by, from the destination's side; only
  // while a local copy runs.
  std::unique_ptr<base::tLocalDestination> Destination;
  // The temporary name the copy is written to; empty while writing in place.
  WideString TempDestPath;
  // The copy of the destination that partial updating writes the changed slices to.
  WideString DestTempCopyPath;
  WideString WrittenDestPath;
  WideString RenamedSourcePath;
  bool DestExistsChecked = false;
  bool AppendToDest = false;
  bool SeekBeforeWrite = false;
  bool VersionsHandled = false;
  Int64 ResumePosition = -1;
  Int64 ResumeStart = 0;
  Int64 ReadCount = 0;
  Int64 WrittenCount = 0;
  Int64 PendingInitialRead = 0;
  WideString DatabaseKey;
  AnsiString PartialUpdateReason;
  // The time a transfer carries; a download fills it.
  FILETIME TransferTime{};

  // --- Retries ---------------------------------------------------------------------------
  TDateTime RetryStartTime = 0;
  Int64 LastOperationError = 0;
  Int64 RetryErrorCode = 0;

  // --- The outcome ----------------------------------------------------------------------
  TDateTime FileStartTime = 0;
  bool CopyAttempted = false;
  // Added to a ZIP package: its bytes are read when the package is written, whose time
  // the package books.
  bool Packed = false;
  bool MoveNotSameDevice = false;
  Int64 SourceDeleteResult = 0;
  // 1 the source side failed, 2 the destination side.
  BYTE ErrorSide = 0;
  bool DestFailed = false;
  bool DestTouched = false;
  WideString ResultText;
  WideString PackageTransferError;
  Int64 PackageSize = 0;
  // The times and sizes the written destination really got, as its side reports them.
  FILETIME EffectiveTimeRight{};
  FILETIME EffectiveTimeLeft{};
  Int64 EffectiveSizeRight = 0;
  Int64 EffectiveSizeLeft = 0;
  // The effective time was read back from a server after an upload: the database keeps what
  // the server lists, which may be exact only to the minute or the day.
  bool EffectiveTimeFromServer = false;
  bool SourceReplacedByDest = false;
  // The real-time monitor's entry that tells it this copy's destination change is ours.
  std::int32_t DestIgnoreId = 0;
};

class TFileCopyClass : public base::tTransferCopier, private TCopyWorkerOwner {
 public:
  explicit TFileCopyClass(TCopierRun& run);
  ~TFileCopyClass();
  TFileCopyClass(const TFileCopyClass&) = delete;
  TFileCopyClass& operator=(const TFileCopyClass&) = delete;

  void Reset(TCopierRun& run);
  // The request: 0 done, PendingCopyResult when it went to the worker, else a code.
  Int64 FileCopy(const TCopyRequest& request);
  WideString GetActivityText(bool shortText) const;

  // Stores the slice checksums of the entry's file in its database record at
  // `recordPosition`: the digests of the content this copier just wrote when
  // it copied the entry with partial updating, else read from the file.
  void StoreChecksumsOf(const TFileListEntry& entry, int recordPosition);

  // --- The source side after a copy ---------------------------------------------------
  // Takes over a destination that its side altered while it was written (the
  // read-back size differs a little from the source's) as the source's new
  // content, in one rename over the source; only with ReadBackDestination.
  // True when the source was replaced.
  bool AdoptAlteredDestination();

  // --- Byte progress ----------------------------------------------------------------
  void UpdateProgressTotals(Int64 done, Int64 total, Int64 extra);
  void ResetProgressCounters();
  void UpdateTransferProgress(Int64 done, Int64 total, Int64 base) override;
  // Progress of a range copy; false asks the copy to stop.
  bool CopyFileProgressRoutine(Int64 transferred, Int64 total);
  void AllocateBuffer();
  void ObeySpeedLimit(Int64 extra, Int64 runBytesDone);

  // --- Questions and warnings, from any thread ---------------------------------------
  bool AskUser(const WideString& text, bool defaultAnswer, bool allowCancel, int timeoutSeconds);
  void ShowWarning(const WideString& text);
  std::int32_t AskChoice(const WideString& text, std::int32_t defaultChoice);
  std::int32_t AskOverwrite(int kind);

  // --- Error recovery ---------------------------------------------------------------
  // Codes that retrying cannot cure.
  static bool IsPermanentError(tKZFile* file, Int64 code);
  // True: stop (succeeded or gave up, the code left as the last error); false: try again.
  bool RetryFailedOperation(tKZFile* file, bool succeeded, Int64 code, bool exclusiveRead,
                            const AnsiString& message);
  // Bytes read (0 at the end or after giving up; the file's LastError tells which).
  int ReadBlockWithRetry(tKZFile& file, void* buffer, Int64 position, int count, bool forceSeek,
                         bool reopenReadWrite, bool exclusiveRead);
  // The last position from which source and destination agree; both files are
  // positioned there on success.
  bool FindResumePoint(tKZFile& source, tKZFile& destination, Int64& position, void* buffer,
                       Int64 blockSize);

  // --- Destination steps (wired to the destination preparation) ----------------------
  // Keeps the existing destination's version, or picks a free numbered name, before
  // the copy replaces it; 0 goes on.
  Int64 HandleDestinationFile(bool deleteFirst);
  TDestinationOptions DestinationOptions() const;
  bool CreateOrAppendDest();
  // Commits the finished copy: flushed when asked, named, and renamed over the destination in
  // one step (base::tLocalDestination); false with the destination file's LastError.
  bool FinishTempFile();
  // The complete copy, open to its owner only while written, gets its source's permissions.
  void GiveDestSourcePermissions();
  bool SetDestTimes(bool all);
  void HandleIncompleteFile();
  void CleanUp();
  void GetSourceTimes(tKZFile& file);
  void ReportReadError(Int64& result);
  void ReportSourceError(Int64& result);
  void RefreshDestExists();

  // --- The request and its copy ---------------------------------------------------------
  TCopyRequest Request;
  TCopyState Copy;

  // --- The copier's own state, across requests ------------------------------------------
  std::atomic<BYTE> CopierState{csNone};
  TCopierRun* CopyRun;
  std::vector<std::uint8_t> CopyBuffer;
  Int64 BufferCapacity = 0;
  // The block size of the copy; partial updating sets its slice size.
  Int64 BufferSize = 0;
  // Where the speed limit counts from.
  Int64 RunBytesAtStart = 0;
  Int64 LastProgressPosition = 0;
  TPartialUpdateLogic PartialUpdate;
  // Once the web space was found full: the largest file that may still go; 0 while no limit
  // is known.
  Int64 RemainingWebSpace = 0;
  bool Parallel = false;
  // Read by the run's copier grid while the worker copies.
  std::atomic<Int64> SizeAtStart{0};
  std::atomic<Int64> TotalBytes{0};
  std::atomic<Int64> BytesDone{0};
  std::atomic<Int64> LastResult{0};
  std::atomic<BYTE> CopyActivity{caNone};
  std::atomic<std::int32_t> StepNumber{1};
  std::atomic<std::int32_t> StepCount{1};
  // Freed after the worker has ended, in this order: the worker may still use them.
  std::unique_ptr<TCopierConnection> LeftConnection;
  std::unique_ptr<TCopierConnection> RightConnection;
  base::TKZThreadPtr<TCopyThread> Worker;
  std::unique_ptr<platform::win::TEvent> WakeEvent;
  // A question the worker waits on, and its answer.
  BYTE QuestionKind = 0;
  std::int32_t QuestionTimeout = 0;
  std::int32_t ChoiceDefault = 0;
  std::int32_t Answer = 0;
  BYTE QuestionDefault = 0;
  BYTE QuestionFlags = 0;
  bool DecisionAnswer = false;
  WideString QuestionText;

  // A pool copier's own connection to the remote side, made on the run's thread at the
  // first use; nullptr when the side cannot be reached.
  base::tKZFolderTraverse* OwnConnection(bool left);

 private:
  // The worker's side of a request.
  Int64 RunRequest() override;
  Int64 ResultOfFailure(const std::string& message) override;
  bool FinishRequest(Int64 result) override;
  Int64 DoFileCopy();
  // The move by renaming; true when it settled the request (result set).
  bool TryMoveByRename(Int64& result);
  Int64 MakeCopyNameDurable();
  Int64 DeleteMovedSource(bool permanent);
  Int64 CopyOneFile();
  void WriteRequestLogLine(Int64 result);
  void RecordCopyStatistics();

  // The central copy routine and its steps.
  Int64 CentralCopyingRoutine();
  void ChooseCopyMode();
  // Partial updating for this file from the choice: the reference digests from
  // the database and the copy of the destination that the changed slices go to.
  void StartPartialUpdating(const TCopyModeChoice& choice, std::string checksums);
  TDatabaseChecksums LookUpDestinationChecksums(std::string& checksums);
  // The destination's slice checksums from the reply of the instance beside it, else read
  // from the file itself; empty when neither could be had (RemoteChecksums.cpp).
  std::string RemoteOrOwnChecksums();
  TChecksumReply WaitForChecksumReply(const WideString& replyPath, std::string& checksums,
                                      std::string& problem);
  // What this copier has waited for replies, in tenths of a second: the wait is bounded per
  // run, not per file.
  int ChecksumWaitTenths = 0;
  // Where the changed slices go: a clone of the destination, else the destination itself
  // behind an undo journal; false (with the reason) to copy the whole file.
  bool PrepareDestinationForSlices();
  bool CloneDestination();
  bool StartInPlaceUpdate();
  // The old destination need not survive elsewhere (as a version or under its name).
  bool MayUpdateInPlace() const;
  // The journal keeps the destination's old bytes of the range before they are written.
  bool SaveOldBytes(Int64 position, Int64 count);
  // The updated destination is made durable and its journal removed; on failure it is
  // rolled back.
  bool FinishInPlaceUpdate();
  void RollBackInPlaceUpdate();
  // A conflicting destination stays; the source's version goes to a free "-N" name.
  bool RenameConflictingSource(Int64& result);
  // The size and time of the written destination as its side reports them.
  void ReadBackDestination();
  void CopyMacStreams();
  bool ReadSourceStat(Int64& result);
  void TakeSourceStatFromList();
  // The side objects of the copy's two sides; the thread's local side where the request
  // names none.
  base::tKZFolderTraverse& SourceSide() const;
  base::tKZFolderTraverse& DestSide() const;
  // The source as it is read: through a shadow copy and the side's replacement rule.
  WideString MappedSourcePath() const;
  Int64 CopyLocalFile();
  bool OpenSource(Int64& result);
  bool PickUpPartialFile(Int64& result);
  bool CheckSourceSize(Int64& result, Int64& currentSize);
  void ChooseTempName();
  bool CreateDestination(Int64& result);
  bool MakeDestinationFolder();
  bool MakeFolderOnDestinationSide();
  Int64 GiveUpOnCreation(bool folderMade);
  Int64 CopyBlocks(Int64 currentSize);
  // Writes `count` bytes of the buffer from `offset` at `position`; false on a write error.
  bool WriteBlock(Int64 position, Int64 count, size_t offset = 0);
  // Writes the pages of the block that differ from the destination's old slice.
  bool WriteChangedPages(Int64 position);
  // Writes the block unless partial updating finds its slice unchanged.
  bool WriteChangedBlock(Int64 position);
  bool CopyRange(Int64 position, Int64 count);
  // The next range of the kernel copy: a chunk, or what is left of the source.
  bool CopyLastRangeOrChunk(Int64 position, Int64 currentSize);
  // After a write error: true to go on from `position`, false with the result set.
  bool RecoverFromWriteError(Int64& position, Int64& result);
  Int64 CompleteCopy(Int64 currentSize, Int64 position);
  Int64 FinishWithCancel();
  // A copy through the transfers of a side that holds no local files.
  Int64 CopyThroughSides();
  // The file encryption method this copy applies (encrypting to the right, decrypting a stored
  // encrypted file on its way back), 0 for none.
  int CipherMethodOfCopy() const;
  // The source becomes a work file with the source's content encrypted or decrypted; false
  // with the result set when that fails.
  bool StageCipheredSource(int method, Int64& result);
  void CipherIntoWorkFile(int method, const WideString& source, const WideString& work);
  WideString DownloadSourceForCipher();
  // The file that a staging step reads: the previous step's work file, a server's file fetched
  // to a local one, or the mapped source.
  WideString LocalSourceForStaging();
  // The work file takes the source's times: the copy reads them from the file it copies.
  void GiveWorkFileSourceTimes(const WideString& work);
  // The source becomes a work file holding it zipped into a ZIP file of its own (on the way
  // to the right) or unzipped from one (on the way back); false with the result set.
  bool StageZippedSource(Int64& result);
  // The file goes into the package profile's open ZIP package.
  Int64 AddToPackage();
  // A copied ZIP file is unpacked where it arrived (the profile's UnpackZipFiles).
  bool UnpacksArrivedZipFile() const;
  Int64 UnpackArrivedZipFile();
  // Entries of an arrived package that were not unpacked fail as actions of the run.
  void CountRefusedEntries(std::int32_t refused);
  bool StageUnzippedSource(Int64& result);
  Int64 ZipStagingFailed(const std::exception& error);
  // A server's file that staging fetched is read as a local one.
  bool SourceReadLocally() const;
  // An empty pass phrase is never a key: false with the result set when there is no other.
  bool PassPhraseAtHand(Int64& result);
  // A decrypted file that must be a ZIP file and does not open as one is dropped.
  bool DecryptedZipReadable(int method, Int64& result);
  Int64 CipherFailed(const std::exception& error, int method);
  // A decryption that gave what the stored file cannot hold: `finding` says what.
  Int64 DecryptionFailed(const WideString& finding, int method);
  // Keeps the destination's version where the profile keeps versions; 0 or a result.
  Int64 PrepareDestinationOnSide();
  base::TTransferArguments TransferArguments(const WideString& source,
                                             const WideString& destination);
  void Upload(const WideString& localSource);
  // Into a file of this machine, which the side given times.
  void Download(const WideString& localDestination, base::tKZFolderTraverse& localSide);
  // Between two such sides: small files in memory, others down into a local relay file and
  // up from it.
  void Relay();
  void RelayInMemory();
  // Whether the destination's time and size after an upload are read back for the database.
  bool ReadsBackDestination();
  Int64 CheckEffectiveDestTimestamp();
  // A failed download's partial file stays for a later resume only where that can work and
  // is wanted; otherwise it goes.
  void DropIncompleteDownload(const WideString& localDestination);
  // The result of a transfer that raised: cancelled, or failed with the side's message.
  Int64 TransferFailed(const std::exception& error);
  // Marks the run failed when a remote side of the copy lost its connection for good.
  void CheckConnections();

  // Waits the retry pause; false when the run was cancelled meanwhile.
  bool WaitBeforeRetry();
  void AnnounceRetry(Int64 code);
  void AnnounceCopying();
  TDateTime Now() const;
  bool OnMainThread() const;
  bool DetailedLog() const;
  void LogDetail(const AnsiString& line) const;
  AnsiString TimePrefix() const;
  void Checkpoint(std::string_view label) const;
  // A question from the worker: store it, set the state and wait for the answer.
  void WaitForAnswer(BYTE state);

  // Whether the listing's word that no destination exists may stand in for a look.
  bool MayTrustListedAbsence() const;
  // Whether the copy may be written without a name and named when complete: neither a
  // failure nor a crash then leaves anything under any name, and naming is cheaper than
  // renaming.
  bool MayWriteUnnamed() const;
  // The attributes SetDestTimes sets by name once the times are set; 0 when none.
  DWORD AttributesSetByName() const;
  // The open copy has no name yet (MayWriteUnnamed).
  bool DestUnnamed() const;
  // The unnamed copy takes the first free temporary name, which TempDestPath becomes.
  bool NameUnnamedUnderTempName();
  // The file the copy is written to: the destination's while a local copy runs.
  tWinFile64& DestFile();
  // Whether the copy's content may go to the kernel in whole ranges (no block is looked at).
  bool KernelCopiesRanges() const;
  // Whether the kernel refused a range from the source's folder to the destination's.
  bool RangesRefusedBetween() const;
  // Whether the source's attributes may come from its list entry instead of a look by name.
  bool MayTakeSourceStatFromList() const;

  // The changed slices are written into the destination itself, each kept in this
  // journal first.
  std::unique_ptr<base::TUndoJournal> UndoJournal_;
  // The destination's old bytes of the block being written.
  std::vector<std::uint8_t> OldBytes_;
  // The kernel copies whole ranges for this file (no transformation on the way).
  bool RangeCopy_ = false;
  // The last range read ended where the source was to end: it did not grow.
  bool SourceEndSeen_ = false;
  // The copy failed because the source's size changed meanwhile.
  bool SourceChanged_ = false;
  // The destination was listed as absent and not looked at again: the finished copy takes
  // its place only if nothing has come there since, else it is prepared then.
  bool DestLookDeferred_ = false;
  // A destination's file system made no unnamed file: this copier names its copies from
  // the start.
  bool UnnamedUnsupported_ = false;
  // The folders of the last source and destination between which the kernel copied no
  // range (other file systems): their further files are read and written from the start.
  WideString RangesRefusedSource_;
  WideString RangesRefusedDest_;
};

}  // namespace engine
