// The folder traverser of a remote side: the side interface on top of exactly one
// transport, chosen by the side's method code. This file holds its connection with the
// log-on and the extra servers, the names and paths it sends, its folder and file
// operations, and the status and progress the transport reports through it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/RemoteUrls.h"
#include "profile/SyncProfileBase.h"
#include "scan/RemoteTraverser.h"
#include "transports/MethodCodes.h"
#include "transports/SyncFTPBase.h"
#include "transports/TransferResumeChoice.h"
#include "transports/TransferRetryChoice.h"

namespace transports {

using scan::KZFTPPasswordMissingException;
using scan::tRemoteSideOwner;

namespace option_bits = profile::option_bits;

// Makes the transport of a method code; a code without a transport built in raises.
using TTransportFactory = std::function<std::unique_ptr<TdmSyncFTP_Base>(int methodCode)>;
// The transports register themselves; tests put a scripted transport in their place.
void SetTransportFactory(TTransportFactory factory);
TTransportFactory TransportFactory();

// The transfer passes the calling thread has repeated after a failure since it started.
int ThreadTransferRetries();

// What a caller lets Connect do.
struct TConnectOptions {
  bool Unattended = false;
  bool ExclusiveLocalAccess = false;
  // A failed log-on may lead to a new password prompt (main thread only).
  bool MayRetryLogOn = false;
  bool IncludeSubfolders = true;
  bool ReturnPasswordAlways = false;
  bool FolderNeeded = true;
  bool MayShowDialog = false;
  bool TryExtraServers = false;
  // Receive what the user typed into the log-on dialog.
  WideString* EnteredPassword = nullptr;
  WideString* EnteredUser = nullptr;
};

class tKZFTPFolderTraverse : public scan::tRemoteFolderTraverse {
 public:
  // The owner may be absent: then no cancel check and no folder-change lock apply. Raises
  // EKZFTPNotConnected when no transport serves the method code.
  tKZFTPFolderTraverse(tRemoteSideOwner* owner, int methodCode);
  // The same, or nullptr when no transport serves the method code.
  static std::unique_ptr<tKZFTPFolderTraverse> Create(tRemoteSideOwner* owner, int methodCode);
  ~tKZFTPFolderTraverse() override;

  // --- Construction and connection ---
  // Replaces the transport by the one of the method code.
  void CreateTransport(int methodCode);
  // The side's own settings record, which connections through the side interface read
  // and update (the server rotation); a private one when none is set.
  void SetSideSettings(profile::TFTPSettings& settings) { sideSettings_ = &settings; }
  profile::TFTPSettings& SideSettings() { return sideSettings_ ? *sideSettings_ : ownSettings_; }
  // Logs on to the server of the URL; false with LastErrorText when it cannot. Raises
  // KZFTPPasswordMissingException, EKZFTPNotConnected or EKZFTPCanceled.
  bool Connect(const WideString& url, profile::TFTPSettings& settings,
               const TConnectOptions& options);
  void Disconnect();
  void Reconnect();
  void EnsureConnected();
  void EnsureConnectedRetrying();

  // --- Names and paths ---
  AnsiString EncodeServerName(const WideString& name) const;
  WideString DecodeServerName(const AnsiString& name) const;
  // The absolute server path ("/" separators) of a path below the root or a URL.
  WideString MakeServerPath(const WideString& path) const;
  bool PathIsBelowServerBase(const WideString& path) const;

  // --- Folder and file operations ---
  bool FTPDelete(const WideString& path);
  bool ForceDirectories(const WideString& path, int& count, bool raiseErrors, bool pathIsFile);
  bool FTPRename(const WideString& oldPath, const WideString& newPath, const FILETIME* fileTime);
  void RenameWithRetry(const WideString& oldPath, const WideString& newPath,
                       const FILETIME* fileTime);
  // Changes the server's current folder, retrying dropped connections when allowed.
  void DoFTPChangeDir(const WideString& folder, bool retryAllowed);
  // The error's words say that repeating the operation cannot help.
  static bool IsPermanentError(const WideString& message);
  // In VMS path mode a "/" path below a "DEV:[DIR]" becomes "DEV:[DIR.SUB]" (+ file).
  WideString ToVmsPath(const WideString& path, bool lastIsFile) const;

  // --- Listing and search ---
  // What one FindFirst may do beyond listing the path's folder with its mask.
  struct TFindArguments {
    // An empty listing is asked for again while Attempt < MaxAttempts.
    int Attempt = 1;
    int MaxAttempts = 2;
    // The server may list the whole subtree at once.
    bool AllowRecursive = false;
    // The folder part is an absolute server path when it lies below ServerBasePath.
    bool PathIsServerPath = false;
    // A recursive listing taken before must not answer.
    bool FreshListing = false;
  };
  // Lists "folder/mask" or a URL's folder and fills the record with the first entry: 0,
  // 3 path not found, 5 access denied, 18 no more files, 55 not connected or 59 a network
  // error (the message in LastErrorText or ErrorText). Never raises, not even when the run
  // is cancelled: that ends as 3, and the caller checks the run itself. The side interface's
  // FindFirst lists with the default arguments and the options' AllowRecursive.
  int FindFirst(const WideString& pathWithMask, DWORD attributeMask, base::TSearchRecW& record,
                const TFindArguments& arguments);
  // A path with "/" changes to its folder part; with strip only the name is left of it.
  void ChangeDirIfPathContainsOne(WideString& path, bool strip);
  // The side interface's look-ahead.
  bool PrefetchFolders(const WideString& names, bool restart, bool dropListings) override;
  bool PrefetchFolderList(const std::vector<WideString>& names, bool restart,
                          bool dropListings) override;
  // The upper-case folders of a recursive listing, each with its first item.
  void BuildListingFolderIndex();
  // The first item of the transport's current folder in a recursive listing.
  std::size_t FindListingFolderStart();
  // Whether the item lies directly in the transport's current folder (its folder is given,
  // or taken from its name). If not, subfolder is the immediate sub-folder it lies in, or
  // beyond tells that it sorts after the current folder.
  bool ListingFolderMatch(const TIdFTPListItem& item, const WideString* folder, bool& beyond,
                          WideString& subfolder);

  std::size_t ListingIndex = 0;
  struct TListingFolder {
    WideString Folder;  // upper case, relative to ListedFolder, no leading "/"
    std::size_t FirstItem = 0;
  };
  // Built on demand for a recursive listing, dropped before every new listing.
  std::unique_ptr<std::vector<TListingFolder>> FolderIndex;
  std::size_t FolderIndexPos = 0;
  bool ExactFolderFound = false;
  // The entries of the current folder in a recursive listing are done; sub-folders follow.
  bool FilesDone = false;
  bool WantFolders = false;
  WideString LastSubfolder;
  // Entries must match this mask where the server was sent another one; empty: all do.
  WideString ListingMask;
  // The run log named the thread's protocol log once.
  bool ProtocolLogNamed = false;

  // --- Status and progress, reported by the transport ---
  void TransferStatus(const WideString& text, bool pump);
  void TransferProgress(bool pump, Int64 skippedUpTo, Int64 bytesDone);
  void ReportTransferStart(bool pump, Int64 startOffset);
  // Begins a transfer's progress: the bytes that count and the total.
  void BeginTransferProgress(Int64 bytesBase, Int64 bytesTotal, base::tTransferCopier* copier);
  void EndTransferProgress();

  // --- The side interface ---
  bool Connect(const WideString& url, bool unattended, bool includeSubfolders,
               WideString& serverFolder, WideString& serverName) override;
  int SetCurrentFolder(const WideString& path) override;
  bool FolderExists(const WideString& path, bool refresh) override;
  int FindFirst(const WideString& pathWithMask, DWORD attributeMask, base::TSearchRecW& record,
                const base::TListingOptions& options) override;
  int FindNext(base::TSearchRecW& record) override;
  void FindClose(base::TSearchRecW& record) override;
  platform::win::FindHandle RawFindFirst(const WideString& path,
                                         platform::win::WIN32_FIND_DATAW& entry) override;
  void RawFindClose(platform::win::FindHandle& handle) override;
  bool SupportsFileTimes(bool strict) override;
  bool CanResume() override;
  bool CanRename() override;
  bool CanRenameFolders() override;
  bool ResumeSupported() override;
  bool StillConnected() override;
  bool CanMoveFiles() override;
  bool IsHttp() override;
  void HarvestLinksOf(const WideString& folderUrl, const WideString& page) override;
  char16_t PathDelimiter() override { return u'/'; }
  bool IsReadOnlySide() override;
  bool SupportsFolders() override;
  bool CreateFolder(const WideString& path, int& count, bool pathNamesFile, bool flag) override;
  bool ForceDirectories(const WideString& folderPath) override;
  int RenameFile(const WideString& oldPath, const WideString& newPathOrName) override;
  int RenameFolder(const WideString& oldPath, const WideString& newPathOrName) override;
  bool TogglePassiveMode() override;
  bool DeleteFile(const WideString& path) override;
  Int64 GetFreeSpace(const WideString& path) override;
  void AdjustFreeSpace(Int64 change) override;

  // --- State ---
  tRemoteSideOwner* ProfileRun = nullptr;
  base::tTransferCopier* Copier = nullptr;
  // The slice digests of the running upload's partial updating; none without it.
  base::tSliceDigests* Slices = nullptr;
  int MethodCode = 0;
  std::unique_ptr<TdmSyncFTP_Base> Transport;
  WideString RootUrl;
  WideString ConnectedFolder;
  WideString ServerBasePath;
  // The private copy of the side's protocol settings, taken by Connect.
  profile::TFTPSettings Settings;
  bool ChangesFolders = true;
  bool IncludeSubfolders = true;
  bool ExclusiveLocalAccess = false;
  bool PumpMessages = true;
  // The last failure: its message, " at " and the code address.
  AnsiString LastErrorText;
  int TimeOffsetHours = 0;
  // Custom name replacements: entry 2i a local form, 2i+1 its server form.
  std::unique_ptr<std::vector<WideString>> ReplacementPairs;
  bool VmsPathMode = false;
  // The server folder the connection last changed into (none after a connect).
  WideString EnteredFolder;
  bool ListingInProgress = false;
  bool SizeEnquiryRunning = false;

  // Status and progress.
  WideString StatusText;
  bool StatusPending = false;
  std::uint64_t LastProgressTick = 0;
  Int64 SkippedUpTo = 0;
  Int64 BytesBase = 0;
  Int64 BytesDone = 0;
  Int64 BytesTotal = 0;
  int Percent = 0;
  int AbortCountdown = 0;
  bool HalveProgress = false;
  bool HalveSum = false;
  bool TransferRunning = false;

 private:
  struct TServerChoice;
  tKZFTPFolderTraverse(tRemoteSideOwner* owner, int methodCode,
                       std::unique_ptr<TdmSyncFTP_Base> transport);
  void UseTransport(int methodCode, std::unique_ptr<TdmSyncFTP_Base> transport);
  // The credentials of one Connect and what became of them.
  struct TLogOn {
    WideString User;
    WideString Password;
    bool MayPromptAgain = false;  // a refused log-on may ask for a new password
    bool ReturnPassword = false;
    bool RetryAfterFailure = false;
    bool Entered = false;  // typed into the log-on dialog
  };

  // Raises EKZFTPCanceled when the run must stop or the traverser was aborted.
  void CheckCancel();
  void SetTransportTimeout();
  void LogLine(std::string_view line) const;
  // A transport's failure for the run log, unless such lines are paused.
  void LogException(std::string_view line) const;
  void RememberFailure(const std::exception& error);

  void ChooseServer(TServerChoice& choice, profile::TFTPSettings& settings);
  void UseProgramWideAccount(TLogOn& logOn) const;
  bool NextExtraServer(TServerChoice& choice);
  AnsiString ReadExtraServerValue(const AnsiString& key) const;
  void SwitchTransportForProtocol(const WideString& protocol);
  bool CertificateStandsForCredentials() const;
  bool NeedsPrompt(const TLogOn& logOn, const TServerChoice& choice,
                   const TConnectOptions& options) const;
  bool AskForCredentials(TLogOn& logOn, const WideString& url, const TConnectOptions& options);
  bool ConnectLoop(const base::TUrlParts& url, TServerChoice& choice, TLogOn& logOn,
                   const TConnectOptions& options, profile::TFTPSettings& callerSettings);
  void OpenConnection(const TServerChoice& choice, bool unattended);
  bool ShouldTryAgain(const std::exception& error, TLogOn& logOn, TServerChoice& choice,
                      const TConnectOptions& options);
  void TakeServerBasePath();
  void LoadReplacementPairs();
  void WaitBeforeRetry(int attempt);

  bool ForceDirectoriesLocked(const WideString& path, int& count, bool raiseErrors,
                              bool pathIsFile);
  bool ForceDirectoriesCore(const WideString& path, int& count, bool raiseErrors, bool pathIsFile);
  bool WasLastEntered(const WideString& folder) const;
  bool DeleteOnce(const WideString& path);
  // The folder part of a path below the root or a URL, as a server path.
  WideString ServerPathOf(const WideString& pathOrUrl) const;

  // --- Listing and search ---
  struct TListingRequest;
  TListingRequest ListingRequestOf(const WideString& pathWithMask,
                                   const TFindArguments& arguments) const;
  int FindFirstCode(TListingRequest& request);
  int LastListingTry(TListingRequest& request, int code);
  void ListWithRetries(TListingRequest& request);
  void ListOrRetryAtOnce(TListingRequest& request);
  void WaitBeforeListingAgain(int calls);
  bool CancelRequested();
  void GetTheListing(TListingRequest& request, bool checkConnection);
  WideString ListingServerFolder(const TListingRequest& request) const;
  bool CanReuseRecursiveListing(const WideString& serverFolder, const TFindArguments& arguments);
  int FirstEntry(const TListingRequest& request, base::TSearchRecW& record);
  int ListAgainWhenNothingFound(const WideString& pathWithMask, DWORD attributeMask,
                                base::TSearchRecW& record, const TListingRequest& request,
                                int result);
  int SkipUnmatchedEntries(int result, const WideString& mask, base::TSearchRecW& record);
  bool MatchesListingMask(const WideString& name) const;
  void LogListingEnd(const WideString& pathWithMask, int result, const base::TSearchRecW& record);
  int NextEntry(base::TSearchRecW& record);
  void SkipToCurrentFolder(const TIdFTPListItems& listing);
  WideString ListedName(const TIdFTPListItem& item, bool recursive) const;
  bool IsUsableName(const WideString& name);
  void FillEntry(const TIdFTPListItem& item, const WideString& name, base::TSearchRecW& record);
  FILETIME ListedTimeAsUtc(const WideString& name, TDateTime listed) const;
  WideString ItemFullName(const TIdFTPListItem& item) const;
  WideString ItemFolder(const TIdFTPListItem& item) const;
  int NextSubfolder(base::TSearchRecW& record);

  void ReportProgress(bool pump, Int64 skippedUpTo, Int64 bytesDone);
  void ShowListingProgress(Int64 bytes);
  void ShowTransferProgress();

  profile::TFTPSettings* sideSettings_ = nullptr;
  profile::TFTPSettings ownSettings_;

  // --- Transfers ---
 public:
  // Whether the server lists a file: yes, no, or not known (the enquiry failed).
  enum class TListedState { kPresent, kAbsent, kUnknown };
  struct TSizeEnquiry {
    TListedState State = TListedState::kUnknown;
    Int64 Size = -1;  // when present
  };
  // The size of a file as the server lists it. With tries, an enquiry that fails or does
  // not find the file is repeated after a reconnect; waitUnits lengthens the pause.
  TSizeEnquiry TravGetFileSize(const WideString& path, bool pathIsServerPath, int waitUnits,
                               int maxTries);

  void PutFile(base::TTransferArguments& arguments) override;
  void GetFile(base::TTransferArguments& arguments) override;
  void GetToStream(base::TTransferArguments& arguments) override;
  // Through a work file in the temporary folder: a read downloads the whole file first, and
  // a commit uploads the written file under a partial name that it renames when complete.
  std::unique_ptr<base::TStream> OpenRead(const WideString& path) override;
  std::unique_ptr<base::tSideOutput> OpenWrite(const base::TWriteRequest& request) override;
  bool FileExists(const WideString& path, int retryCount) override;
  bool GetFileSizeAndTime(const WideString& path, Int64& size, FILETIME& lastWrite) override;
  bool SetFileTime(const WideString& path, const FILETIME* creation, const FILETIME* lastAccess,
                   const FILETIME* lastWrite) override;
  bool RemoveFolder(const WideString& path) override;
  bool LastWrittenFileTime(FILETIME& time, Int64& size) override;
  bool ContentMd5(const WideString& path, std::string& md5Hex) override;
  bool ExactFileTime(const WideString& url, FILETIME& time) override;

  // The server's time (UTC) and size of the file the last upload or size enquiry found; both
  // zero when not known (the size -1 after an upload that recorded a size it could not read).
  FILETIME LastWrittenTime{};
  Int64 LastWrittenSize = 0;

 private:
  struct TTransfer;
  void KZGetOrPut(base::TTransferArguments& arguments, bool put);
  void PrepareNames(TTransfer& transfer);
  static Int64 UploadSourceSize(base::TTransferArguments& arguments);
  // One attempt: passes until the transport call succeeds or the errors end the retries.
  void CoreAction(TTransfer& transfer);
  // Where the pass starts; false when nothing is left to send.
  bool PreparePass(TTransfer& transfer);
  // What the pass's start is chosen from; asks the sizes it needs.
  TResumeInputs ResumeInputsOf(TTransfer& transfer);
  Int64 PartialSize(TTransfer& transfer);
  void RunTransportCall(TTransfer& transfer);
  bool ShouldRepeatPass(TTransfer& transfer, const std::exception& error);
  TTransferRetryInputs RetryInputsOf(const TTransfer& transfer, const std::exception& error) const;
  // Renews or counts the retries and waits, as the choice says.
  void FollowRetryChoice(TTransfer& transfer, const TTransferRetryChoice& choice);
  bool TimeOutLeftWholeFile(TTransfer& transfer);
  void LogTransferException(int number, const std::exception& error);
  bool SizeCheckApplies(const TTransfer& transfer) const;
  bool SizeCheckPassed(TTransfer& transfer, int attempt);
  // -1 when the destination is not there or its size cannot be read.
  Int64 DestinationSize(TTransfer& transfer);
  void DeleteDestinationQuietly(TTransfer& transfer);
  bool PlaceUpload(TTransfer& transfer);
  bool BackupNameIsFree(TTransfer& transfer);
  void ReplaceKeepingBackup(const AnsiString& partial, const AnsiString& final,
                            const AnsiString& backup, const FILETIME* time);
  bool TryServerRename(const AnsiString& from, const AnsiString& to, const FILETIME* time);
  void TryServerDelete(const AnsiString& name);
  bool PlaceDownload(TTransfer& transfer);
  void FinishUpload(TTransfer& transfer);
  TSizeEnquiry AskFileSize(const WideString& serverPath);
  TListedState FindSizeEntry(const WideString& serverPath, Int64& size);
  // Changes into the folder of a server path; the bare name below it.
  WideString ChangeIntoFolderOf(const WideString& serverPath);
  // Files are named by their whole server paths: no change of folder per file.
  bool AddressesFilesByPath() const;
  // The whole server path to name a file by, where files are named by their paths; nothing
  // where they are named within their folders.
  std::optional<AnsiString> PathAddressOf(const WideString& serverPath) const;
  // The name a file is given to the transport by: its whole path, else its bare name after a
  // change into its folder.
  AnsiString AddressOf(const WideString& serverPath);
  // Steps of 250 ms, pumping messages and checking for a cancel after each.
  void PauseSteps(int steps);
};

}  // namespace transports
