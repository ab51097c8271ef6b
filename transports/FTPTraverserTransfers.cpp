// The remote traverser's transfers. Every upload and download goes through KZGetOrPut: it
// writes under a partial name and gives the file its name only when the size that arrived is
// the size that was sent, resumes interrupted transfers where the server can, and renews its
// retries while a transfer makes progress. Also the size enquiry and the single-file
// operations that go with it.
#include <algorithm>

#include "base/BasicUtils.h"
#include "base/DateTexts.h"
#include "base/RemoteUrls.h"
#include "base/RetryPause.h"
#include "base/StoredNameMangling.h"
#include "base/StoredNames.h"
#include "base/SyncFileHelpers.h"
#include "base/SystemUtils.h"
#include "base/TextHelpers.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "platform/win/Errors.h"
#include "platform/win/Exception.h"
#include "platform/win/FileOperations.h"
#include "platform/win/Locale.h"
#include "platform/win/Text.h"
#include "transports/FTPFolderTraverse.h"
#include "transports/SyncFTP.h"
#include "transports/TransferRetryChoice.h"

namespace transports {

namespace pw = platform::win;

namespace {

// A destination that came out short is read again this often, this far apart, before the
// transfer counts as incomplete: some servers list a file before its last bytes are stored.
constexpr int kShortSizeRereads = 2;
constexpr int kShortSizeRereadSteps = 2;  // of 250 ms

// The code of a side that could not tell (Windows' "unexpected network error").
constexpr int kUnexpectedNetworkError = 59;

// Words of transfer errors that repeating cannot mend.
const std::vector<AnsiString> kPermanentTransferWords = {
    "NOT FOUND", "FORBIDDEN", "LOCKED", "CANNOT OPEN", "DENIED", "UNSUFFICIENT"};

bool ContainsWord(std::string_view text, std::string_view word) {
  return base::ContainsAnyTextA(text, {AnsiString(word)});
}

// The server refused to resume or append: the transfer has to start from its beginning.
bool RefusesResume(std::string_view message) {
  return base::ContainsAnyTextA(message, {"APPEND", "RESUME"}) &&
         base::ContainsAnyTextA(message, {"NOT", "PERMIT"});
}

std::string Utf8MessageOf(const std::exception& error) {
  return pw::WideToUtf8(pw::ExceptionMessage(error));
}

// The kind of a transfer's failure. Replies of the generic kind carry only the server's
// words, so those words decide for them.
TTransferFailure TransferFailureOf(const std::exception& error) {
  if (dynamic_cast<const EKZFTPAllocationExceeded*>(&error)) return TTransferFailure::kStorageFull;
  if (dynamic_cast<const EKZFTPSocketError*>(&error)) return TTransferFailure::kConnectionLost;
  const std::string message = Utf8MessageOf(error);
  if (base::ContainsAnyTextA(message, kPermanentTransferWords)) return TTransferFailure::kRefused;
  if (dynamic_cast<const EKZFTPContentMismatch*>(&error)) return TTransferFailure::kContentDamaged;
  if (dynamic_cast<const EKZFTPResumeRefused*>(&error) || RefusesResume(message)) {
    return TTransferFailure::kResumeRefused;
  }
  if (dynamic_cast<const EKZFTPReadTimeout*>(&error) || ContainsWord(message, "TIME")) {
    return TTransferFailure::kTimeOut;
  }
  return TTransferFailure::kOther;
}

std::string SizeNumber(Int64 size) {
  return size < 0 ? std::string("unknown") : std::to_string(size);
}

Int64 LocalFileSize(const WideString& path) {
  return std::max<Int64>(base::GetFileSizeAndTime(path).size, -1);
}

// The last part of a server path.
WideString NameInFolder(const WideString& serverPath) {
  return serverPath.substr(serverPath.rfind(u'/') + 1);
}

// Sets the flag for a scope.
class FlagScope {
 public:
  explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagScope() { flag_ = false; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& flag_;
};

// A name a server lists as itself when it is given to LIST: no pattern characters, no blank,
// no leading "-" (an option to many servers), no VMS version.
bool ListsAsItself(std::string_view name) {
  return !name.empty() && name.front() != '-' &&
         name.find_first_of("*?[]{}\\ ;") == std::string_view::npos;
}

bool HasBakExtension(const WideString& name) {
  return name.size() >= 4 && pw::CharUpperW(name.substr(name.size() - 4)) == u".BAK";
}

thread_local int transferRetriesOfThread = 0;

}  // namespace

int ThreadTransferRetries() {
  return transferRetriesOfThread;
}

// The state of one call of KZGetOrPut.
struct tKZFTPFolderTraverse::TTransfer {
  TTransfer(base::TTransferArguments& arguments, bool put) : Arguments(arguments), Put(put) {}

  base::TTransferArguments& Arguments;
  const bool Put;
  Int64 ExpectedSize = 0;
  // The remote end as a server path (or a whole URL for the HTTP transport).
  WideString RemoteName;
  // Where the data goes: the final name, and the partial name while one is used; server
  // paths for uploads, local paths for downloads into a file.
  WideString FinalName;
  WideString TransferName;
  bool UsesPartialName = false;
  // The upload appears whole under its name or not at all.
  bool Atomic = false;
  // The HTTP transport takes whole URLs: no folder change on the server.
  bool WholeUrl = false;

  bool ResumeSupported = false;  // cleared when the server refuses to resume
  bool ResumeFlag = false;
  bool Resuming = false;  // this pass continues from ResumeOffset
  Int64 ResumeOffset = 0;
  Int64 HighestPosition = -1;
  int RetryCount = 0;
  bool Resumed = false;
  bool PartialComplete = false;
  // Kept from attempt to attempt: what the data at the destination came from.
  TPassEnd PreviousPass = TPassEnd::kNone;

  bool IntoStream() const { return Arguments.Stream != nullptr; }
  WideString DisplaySource() const { return Put ? Arguments.Source : RemoteName; }
};

// --- Size enquiry ----------------------------------------------------------------------------

tKZFTPFolderTraverse::TSizeEnquiry tKZFTPFolderTraverse::TravGetFileSize(const WideString& path,
                                                                         bool pathIsServerPath,
                                                                         int waitUnits,
                                                                         int maxTries) {
  base::ProtocolLogLine("TravGetFileSize Max=" + std::to_string(maxTries));
  LastWrittenTime = {};
  LastWrittenSize = 0;
  const WideString serverPath = pathIsServerPath ? path : ServerPathOf(path);
  TSizeEnquiry found = AskFileSize(serverPath);
  if (found.State == TListedState::kPresent || maxTries <= 0) return found;
  // A dropped connection or a listing the server had not updated yet: once more afresh.
  try {
    Reconnect();
  } catch (const EKZFTPCanceled&) {
    throw;
  } catch (const std::exception&) {
    // The enquiry below tells whether the connection came back.
  }
  base::RetryPause(100 * waitUnits);
  found = AskFileSize(serverPath);
  if (found.State == TListedState::kAbsent && maxTries >= 2) {
    return TravGetFileSize(serverPath, true, waitUnits + 1, maxTries - 1);
  }
  return found;
}

tKZFTPFolderTraverse::TSizeEnquiry tKZFTPFolderTraverse::AskFileSize(const WideString& serverPath) {
  TSizeEnquiry found;
  const FlagScope enquiry(SizeEnquiryRunning);
  try {
    found.State = FindSizeEntry(serverPath, found.Size);
  } catch (const EKZFTPCanceled&) {
    throw;
  } catch (const EKZFTPAllocationExceeded&) {
    throw;
  } catch (const std::exception& error) {
    RememberFailure(error);
    base::ProtocolLogLine(" TravGetFileSize: " + LastErrorText);
  }
  return found;
}

tKZFTPFolderTraverse::TListedState tKZFTPFolderTraverse::FindSizeEntry(const WideString& serverPath,
                                                                       Int64& size) {
  // By its path where the server takes one, else in its folder.
  std::optional<AnsiString> path = PathAddressOf(serverPath);
  if (path && !ListsAsItself(*path)) path.reset();
  WideString name = path ? NameInFolder(serverPath) : ChangeIntoFolderOf(serverPath);
  if (VmsPathMode && !base::HasVersionSuffix(name)) name += u";0";
  // The listing replaces the one a recursive listing's folder index points into.
  FolderIndex.reset();
  const AnsiString exact = EncodeServerName(name);
  // Only the one file is listed where its name cannot be read as a pattern or an option;
  // listing the whole folder after every upload would cost as much as the folder is large.
  const AnsiString specifier = path ? *path : ListsAsItself(exact) ? exact : AnsiString();
  Transport->FTPListDirectory(specifier, true, false);
  const TIdFTPListItems* listing = Transport->FTPDirectoryListing();
  if (!listing) return TListedState::kUnknown;
  // The exact name first: a server that keeps case apart may list "A.txt" beside "a.txt".
  const WideString folded = pw::CharUpperW(base::RemoveVersionSuffix(name));
  const TIdFTPListItem* entry = nullptr;
  for (const TIdFTPListItem& item : *listing) {
    if (item.ItemType == TIdDirItemType::ditDirectory) continue;
    if (item.FileName == exact) {
      entry = &item;
      break;
    }
    if (!entry &&
        pw::CharUpperW(base::RemoveVersionSuffix(DecodeServerName(item.FileName))) == folded) {
      entry = &item;
    }
  }
  if (!entry) return TListedState::kAbsent;
  size = std::max<Int64>(entry->Size, 0);
  // The same reading of a listed time as the listing's, so a file found both ways agrees;
  // to the second where the listing gave minutes and the server tells more.
  const std::optional<TDateTime> exactTime =
      Transport->ListingTimesExact() ? std::nullopt : Transport->FTPExactFileTime(entry->FileName);
  LastWrittenTime = ListedTimeAsUtc(name, exactTime.value_or(entry->ModifiedDate));
  LastWrittenSize = size;
  return TListedState::kPresent;
}

bool tKZFTPFolderTraverse::FileExists(const WideString& path, int retryCount) {
  const TSizeEnquiry found = TravGetFileSize(path, false, 1, retryCount);
  if (found.State != TListedState::kPresent) return false;
  LastFoundSize = found.Size;
  LastFoundTime = LastWrittenTime;
  return true;
}

bool tKZFTPFolderTraverse::GetFileSizeAndTime(const WideString& path, Int64& size,
                                              FILETIME& lastWrite) {
  // One look: callers ask this of many files, and a missing file is common.
  const TSizeEnquiry found = TravGetFileSize(path, false, 1, 0);
  size = found.Size;
  switch (found.State) {
    case TListedState::kPresent:
      lastWrite = LastWrittenTime;
      ErrorCode = 0;
      return true;
    case TListedState::kAbsent:
      ErrorCode = pw::ERROR_FILE_NOT_FOUND;
      ErrorText = "The file is not on the server.";
      return false;
    case TListedState::kUnknown:
      break;
  }
  ErrorCode = kUnexpectedNetworkError;
  ErrorText = "The server's listing could not be read: " + LastErrorText;
  return false;
}

bool tKZFTPFolderTraverse::ExactFileTime(const WideString& url, FILETIME& time) {
  try {
    const WideString serverPath = ServerPathOf(url);
    const std::optional<TDateTime> exact = Transport->FTPExactFileTime(AddressOf(serverPath));
    if (!exact) return false;
    time = ListedTimeAsUtc(NameInFolder(serverPath), *exact);
    return true;
  } catch (const EKZFTPCanceled&) {
    throw;
  } catch (const std::exception& error) {
    RememberFailure(error);
    return false;
  }
}

bool tKZFTPFolderTraverse::LastWrittenFileTime(FILETIME& time, Int64& size) {
  time = LastWrittenTime;
  size = LastWrittenSize;
  return time.dwHighDateTime != 0;
}

bool tKZFTPFolderTraverse::ContentMd5(const WideString& path, std::string& md5Hex) {
  SetTransportTimeout();
  try {
    return Transport->FTPContentMd5(AddressOf(ServerPathOf(path)), md5Hex);
  } catch (const EKZFTPCanceled&) {
    throw;
  } catch (const std::exception& error) {
    RememberFailure(error);
    return false;
  }
}

// --- Single files and folders ----------------------------------------------------------------

bool tKZFTPFolderTraverse::SetFileTime(const WideString& path, const FILETIME*, const FILETIME*,
                                       const FILETIME* lastWrite) {
  if (lastWrite == nullptr) return true;
  SetTransportTimeout();
  try {
    if (Transport->FTPSetFileTime(AddressOf(ServerPathOf(path)), *lastWrite)) {
      ErrorCode = 0;
      return true;
    }
    return NotSupported(u"Setting file times");
  } catch (const EKZFTPCanceled&) {
    throw;
  } catch (const std::exception& error) {
    RememberFailure(error);
    ErrorCode = pw::ERROR_ACCESS_DENIED;
    return false;
  }
}

bool tKZFTPFolderTraverse::RemoveFolder(const WideString& path) {
  SetTransportTimeout();
  try {
    const WideString name = ChangeIntoFolderOf(ServerPathOf(path));
    Transport->FTPRemoveDir(EncodeServerName(name));
    ErrorCode = 0;
    return true;
  } catch (const EKZFTPCanceled&) {
    throw;
  } catch (const EKZFTPFolderNotEmpty& error) {
    RememberFailure(error);
    ErrorCode = pw::ERROR_DIR_NOT_EMPTY;
    return false;
  } catch (const std::exception& error) {
    RememberFailure(error);
    ErrorCode = pw::ERROR_ACCESS_DENIED;
    return false;
  }
}

// --- Transfers -------------------------------------------------------------------------------

void tKZFTPFolderTraverse::PutFile(base::TTransferArguments& arguments) {
  KZGetOrPut(arguments, true);
}

void tKZFTPFolderTraverse::GetFile(base::TTransferArguments& arguments) {
  arguments.Stream = nullptr;
  KZGetOrPut(arguments, false);
}

void tKZFTPFolderTraverse::GetToStream(base::TTransferArguments& arguments) {
  arguments.Destination.clear();
  KZGetOrPut(arguments, false);
}

void tKZFTPFolderTraverse::KZGetOrPut(base::TTransferArguments& arguments, bool put) {
  SkippedUpTo = 0;
  SetTransportTimeout();
  TTransfer transfer{arguments, put};
  PrepareNames(transfer);
  BytesDone = 0;
  BytesTotal = transfer.ExpectedSize;
  struct CopierScope {
    tKZFTPFolderTraverse& traverser;
    ~CopierScope() {
      traverser.Copier = nullptr;
      traverser.Slices = nullptr;
      traverser.TransferRunning = false;
    }
  } copierScope{*this};
  Copier = arguments.Copier;
  Slices = arguments.Slices;

  for (int attempt = 1;; ++attempt) {
    try {
      CoreAction(transfer);
      CheckCancel();
    } catch (const EKZFTPCanceled&) {
      LogLine("Transfer canceled around " +
              base::SizeToText(false, base::kSizeUnitAutomatic, BytesDone) + " (" +
              base::DisplayPathOfA(transfer.DisplaySource()) + ")");
      throw;
    }
    if (SizeCheckPassed(transfer, attempt)) break;
  }

  const bool placed = !(transfer.UsesPartialName || transfer.PartialComplete) ||
                      (put ? PlaceUpload(transfer) : PlaceDownload(transfer));
  if (!placed) throw EKZFTPError(u"Transfer error");
  if (put) FinishUpload(transfer);
}

void tKZFTPFolderTraverse::PrepareNames(TTransfer& transfer) {
  base::TTransferArguments& arguments = transfer.Arguments;
  const WideString& remote = transfer.Put ? arguments.Destination : arguments.Source;
  transfer.WholeUrl =
      pw::CharUpperW(remote).starts_with(u"HTTP://") && Transport->TransfersWholeHttpUrls();
  transfer.RemoteName = transfer.WholeUrl ? remote : ServerPathOf(remote);
  if (transfer.Put) {
    transfer.ExpectedSize = UploadSourceSize(arguments);
    transfer.FinalName = transfer.RemoteName;
  } else {
    if (!arguments.Stream && arguments.Destination.empty())
      throw EKZFTPError(u"FTP->KZPut: incorrect parameters");
    transfer.ExpectedSize = arguments.ExpectedSize;
    transfer.FinalName = arguments.Destination;
    if (arguments.PartialName && transfer.ExpectedSize < 1 && !transfer.IntoStream()) {
      transfer.ExpectedSize = TravGetFileSize(transfer.RemoteName, true, 1, 1).Size;
    }
  }
  // A download's partial name is local, whatever form the server's name has.
  transfer.Atomic = transfer.Put && Transport->UploadIsAtomic();
  transfer.UsesPartialName = arguments.PartialName && arguments.SourceFileTime &&
                             transfer.ExpectedSize >= 0 && !transfer.IntoStream() &&
                             !(transfer.WholeUrl && transfer.Put) && !transfer.Atomic;
  transfer.TransferName = transfer.UsesPartialName
                              ? base::PartialFileName(transfer.FinalName, *arguments.SourceFileTime,
                                                      transfer.ExpectedSize)
                              : transfer.FinalName;
}

Int64 tKZFTPFolderTraverse::UploadSourceSize(base::TTransferArguments& arguments) {
  if (arguments.Stream) {
    arguments.Stream->SetPosition(0);
    return arguments.Stream->Size();
  }
  const Int64 size = base::GetFileSizeAndTime(arguments.Source).size;
  if (size < 0) {
    throw EKZFTPAccessDenied(u"CANNOT OPEN SOURCE FILE: " + base::DisplayPathOfW(arguments.Source));
  }
  return size;
}

void tKZFTPFolderTraverse::CoreAction(TTransfer& transfer) {
  LastWrittenTime = {};
  LastWrittenSize = 0;
  Percent = 0;
  BytesBase = 0;
  transfer.ResumeOffset = 0;
  transfer.RetryCount = 0;
  transfer.HighestPosition = -1;
  transfer.Resumed = false;
  transfer.PartialComplete = false;
  transfer.ResumeFlag = transfer.Arguments.Resume && !transfer.Atomic;
  transfer.ResumeSupported = CanResume();
  for (bool retry = false;; retry = true) {
    TransferRunning = false;
    if (retry) ++transferRetriesOfThread;
    base::ProtocolLogLine(" KZGetOrPut/CoreAction: " + pw::WideToUtf8(transfer.DisplaySource()) +
                          "->" + pw::WideToUtf8(transfer.TransferName) +
                          " APut=" + (transfer.Put ? "1" : "0") +
                          " Resume=" + (transfer.ResumeFlag ? "1" : "0"));
    try {
      if (PreparePass(transfer)) {
        RunTransportCall(transfer);
        transfer.PreviousPass = TPassEnd::kConfirmed;
      }
      return;
    } catch (const EKZFTPCanceled&) {
      throw;
    } catch (const std::exception& error) {
      transfer.PreviousPass = TPassEnd::kInterrupted;
      if (!ShouldRepeatPass(transfer, error)) return;
    }
  }
}

bool tKZFTPFolderTraverse::PreparePass(TTransfer& transfer) {
  const TResumeChoice choice = ChooseTransferStart(ResumeInputsOf(transfer));
  using TStart = TResumeChoice::TStart;
  if (choice.Start == TStart::kNothingToSend) {
    transfer.PartialComplete = transfer.UsesPartialName;
    return false;
  }
  if (choice.Reason == TResumeReason::kNotShorter && !transfer.UsesPartialName) {
    transfer.ResumeFlag = false;
  }
  if (choice.Reason == TResumeReason::kServerCalledItComplete) {
    LogLine("Not resuming, starting again from 0: " + std::string(ResumeReasonText(choice.Reason)) +
            " (" + base::DisplayPathOfA(transfer.DisplaySource()) + ")");
  }
  const bool resume = choice.Start == TStart::kResume;
  transfer.Resuming = resume;
  if (resume) {
    const Int64 position = choice.Position;
    BytesDone = position;
    transfer.ResumeOffset = position;
    SkippedUpTo = position;
    transfer.Resumed = true;
    LogLine("Resuming from " + std::to_string(position) + " (" +
            base::DisplayPathOfA(transfer.DisplaySource()) + ")");
  } else {
    Percent = 0;
    BytesBase = 0;
    transfer.ResumeOffset = 0;
    SkippedUpTo = 0;
  }
  return true;
}

TResumeInputs tKZFTPFolderTraverse::ResumeInputsOf(TTransfer& transfer) {
  base::TTransferArguments& arguments = transfer.Arguments;
  const Int64 expected = transfer.ExpectedSize;
  const Int64 known = arguments.ResumePosition;
  arguments.ResumePosition = -1;  // the caller's position is used once
  TResumeInputs inputs;
  inputs.UsesPartialName = transfer.UsesPartialName;
  inputs.Upload = transfer.Put;
  inputs.ResumeAsked = transfer.ResumeFlag;
  inputs.ServerCanResume = transfer.ResumeSupported;
  inputs.PreviousPass = transfer.PreviousPass;
  inputs.ExpectedSize = expected;
  inputs.BytesDone = BytesDone;
  if (transfer.UsesPartialName) {
    const bool callerKnows = known >= 0 && known <= expected;
    Int64 position = callerKnows ? known : PartialSize(transfer);
    // A caller's word that the partial file is complete is checked before it is trusted.
    if (position == expected && callerKnows) position = PartialSize(transfer);
    inputs.PresentSize = position;
  } else if (transfer.Put && transfer.ResumeFlag) {
    inputs.PresentSize = TravGetFileSize(transfer.TransferName, true, 1, FTPRetries.load()).Size;
  }
  return inputs;
}

Int64 tKZFTPFolderTraverse::PartialSize(TTransfer& transfer) {
  if (transfer.Put) return TravGetFileSize(transfer.TransferName, true, 0, 0).Size;
  return LocalFileSize(transfer.TransferName);
}

void tKZFTPFolderTraverse::RunTransportCall(TTransfer& transfer) {
  base::TTransferArguments& arguments = transfer.Arguments;
  const WideString& remote = transfer.Put ? transfer.TransferName : transfer.RemoteName;
  AnsiString name = EncodeServerName(remote);
  if (!transfer.WholeUrl) {
    try {
      name = AddressOf(remote);
    } catch (const EKZFTPCanceled&) {
      throw;
    } catch (const std::exception& error) {
      throw EKZFTPError(pw::ExceptionMessage(error) + u" DIRECTORY NOT FOUND");
    }
  }
  const FILETIME* time = arguments.SourceFileTime;
  if (!transfer.IntoStream()) {
    LogLine("FTP Transfer from " + base::DisplayPathOfA(transfer.DisplaySource()) + " to " +
            base::DisplayPathOfA(transfer.TransferName));
  }
  const FlagScope running(TransferRunning);
  if (transfer.Put && transfer.IntoStream()) {
    Transport->FTPPut(*arguments.Stream, time, name, transfer.ExpectedSize, transfer.ResumeOffset);
  } else if (transfer.Put) {
    Transport->FTPPutFile(arguments.Source, time, name, transfer.ExpectedSize,
                          transfer.ResumeOffset);
  } else if (transfer.IntoStream()) {
    Transport->FTPGetToStream(name, *arguments.Stream, transfer.Resuming);
  } else {
    Transport->FTPGetToFile(name, transfer.TransferName, true, transfer.Resuming);
  }
}

// Called while the error is handled: gives up by raising it again.
bool tKZFTPFolderTraverse::ShouldRepeatPass(TTransfer& transfer, const std::exception& error) {
  TTransferRetryInputs inputs = RetryInputsOf(transfer, error);
  if (inputs.Failure == TTransferFailure::kStorageFull) {
    LogTransferException(3, error);
    throw;
  }
  const bool socketError = inputs.Failure == TTransferFailure::kConnectionLost;
  LogTransferException(socketError ? 4 : 5, error);
  CheckCancel();
  try {
    if (socketError)
      Reconnect();
    else
      EnsureConnected();
  } catch (const EKZFTPCanceled&) {
    throw;
  } catch (const std::exception&) {
    // The next pass finds out whether the connection came back.
  }
  TTransferRetryChoice choice = ChooseTransferRetry(inputs);
  if (choice.Action == TTransferRetryChoice::TAction::kCheckDestination) {
    if (TimeOutLeftWholeFile(transfer)) return false;
    inputs.DestinationShort = true;
    choice = ChooseTransferRetry(inputs);
  }
  if (choice.Action == TTransferRetryChoice::TAction::kGiveUp) throw;
  FollowRetryChoice(transfer, choice);
  return true;
}

TTransferRetryInputs tKZFTPFolderTraverse::RetryInputsOf(const TTransfer& transfer,
                                                         const std::exception& error) const {
  TTransferRetryInputs inputs;
  inputs.Failure = TransferFailureOf(error);
  inputs.Upload = transfer.Put;
  inputs.TransportRepeatsTransientFailures = Transport->RepeatsTransientFailures();
  inputs.LateTimeOutMayBeComplete = Transport->LateTimeOutMayBeComplete();
  inputs.ServerCanResume = transfer.ResumeSupported;
  inputs.RetriesSoFar = transfer.RetryCount;
  inputs.MaxRetries = FTPRetries.load();
  inputs.BytesSinceLastAttempt = BytesDone - transfer.ResumeOffset;
  inputs.FurthestYet = BytesDone > transfer.HighestPosition;
  inputs.NearEnd = BytesDone + Transport->GetBufferSize() >= transfer.ExpectedSize;
  return inputs;
}

void tKZFTPFolderTraverse::FollowRetryChoice(TTransfer& transfer,
                                             const TTransferRetryChoice& choice) {
  using TReason = TTransferRetryChoice::TReason;
  if (choice.Reason == TReason::kProgressRenewsRetries) {
    transfer.ResumeFlag = true;
    transfer.HighestPosition = BytesDone;
    transfer.RetryCount = 0;
    return;
  }
  if (choice.Reason == TReason::kStartAfresh) {
    transfer.ResumeSupported = false;
    transfer.ResumeFlag = false;
  }
  ++transfer.RetryCount;
  PauseSteps(choice.WaitMs / 250);
}

// A time-out while the last buffer was under way often means that the server closed the
// data connection late, not that data is missing; the destination's size decides.
bool tKZFTPFolderTraverse::TimeOutLeftWholeFile(TTransfer& transfer) {
  const Int64 size = DestinationSize(transfer);
  return transfer.Put ? size == transfer.ExpectedSize : size >= transfer.ExpectedSize;
}

void tKZFTPFolderTraverse::LogTransferException(int number, const std::exception& error) {
  if (!ProfileRun || ProfileRun->CheckTransferCancel()) return;
  if (ProfileRun->TransferWindowEnded()) {
    LogLine("End of Time Window reached.");
    return;
  }
  RememberFailure(error);
  LogException("FTP Exception (" + std::to_string(number) + "): " + pw::ExceptionClassName(error) +
               " " + LastErrorText);
}

// --- After the transfer ------------------------------------------------------------------------

bool tKZFTPFolderTraverse::SizeCheckApplies(const TTransfer& transfer) const {
  return (Transport->VerifySizeAfterTransfer() || transfer.Resumed) && !VmsPathMode &&
         !(Settings.OptionBits & option_bits::kNoSizeCheck) && !transfer.PartialComplete &&
         !Settings.AsciiTransfer;
}

bool tKZFTPFolderTraverse::SizeCheckPassed(TTransfer& transfer, int attempt) {
  if (!SizeCheckApplies(transfer)) return true;
  base::TTransferArguments& arguments = transfer.Arguments;
  const Int64 expected = transfer.ExpectedSize;
  Int64 size = DestinationSize(transfer);
  arguments.ResumePosition = -1;
  // A download's listed size 0 may stand for "not known": nothing to compare with.
  if (expected == 0 && !transfer.Put) {
    CheckCancel();
    return true;
  }
  const std::string path = base::DisplayPathOfA(transfer.TransferName);
  const std::string sizes = "dest size=" + SizeNumber(size) + ", src size=" + SizeNumber(expected);
  if (size > expected) {
    LogLine("Copied file too big on dest (" + std::to_string(size) + ">" +
            std::to_string(expected) + ") - deleting:" + path);
    DeleteDestinationQuietly(transfer);
    if (attempt >= FTPRetries.load()) {
      LogLine("Transfer error, " + sizes + " " + path);
      throw EKZFTPIncomplete(pw::Utf8ToWide("Transfer error, " + sizes));
    }
    LogLine("Retrying.");
    arguments.Resume = false;
    arguments.ResumePosition = 0;
    return false;
  }
  if (size == expected) return true;
  // Short, or not to be found or read: the transfer is not known to be whole.
  CheckCancel();
  for (int reread = 0; reread < kShortSizeRereads && size != expected; ++reread) {
    PauseSteps(kShortSizeRereadSteps);
    size = DestinationSize(transfer);
  }
  if (size == expected) return true;
  const std::string text =
      "Transfer incomplete, dest size=" + SizeNumber(size) + ", src size=" + SizeNumber(expected);
  LogLine(text + " " + path);
  if (attempt >= FTPRetries.load()) {
    // Data that the server called whole is no prefix a later run may continue.
    if (transfer.PreviousPass == TPassEnd::kConfirmed) DeleteDestinationQuietly(transfer);
    throw EKZFTPIncomplete(pw::Utf8ToWide(text));
  }
  arguments.Resume = true;
  LogLine("Retrying.");
  return false;
}

Int64 tKZFTPFolderTraverse::DestinationSize(TTransfer& transfer) {
  if (!transfer.Put) {
    return transfer.IntoStream() ? transfer.Arguments.Stream->Size()
                                 : LocalFileSize(transfer.TransferName);
  }
  const TSizeEnquiry found = TravGetFileSize(transfer.TransferName, true, 1, FTPRetries.load());
  if (found.State != TListedState::kPresent) {
    base::ProtocolLogLine(
        " KZGetOrPut/GetDestFileSize: " + pw::WideToUtf8(transfer.TransferName) +
        ", Result=" + (found.State == TListedState::kAbsent ? "absent" : "unknown"));
  }
  return found.State == TListedState::kPresent ? found.Size : -1;
}

void tKZFTPFolderTraverse::DeleteDestinationQuietly(TTransfer& transfer) {
  if (!transfer.Put) {
    // A stream cannot shrink: the next attempt writes it from the start.
    if (!transfer.IntoStream()) base::WideDeleteFile(transfer.TransferName);
    return;
  }
  try {
    Transport->FTPDeleteFile(AddressOf(transfer.TransferName));
  } catch (const EKZFTPCanceled&) {
    throw;
  } catch (const std::exception&) {
    // The next attempt writes from the start and the size check looks again.
  }
}

// The partial file takes the final name. An existing destination is first moved aside to
// its replaced-file name and comes back when the server refuses the rename, so the
// destination is the old file or the new one, never a torn one. A kill in between leaves the
// replaced file under a name of ours, which the next listing settles.
bool tKZFTPFolderTraverse::PlaceUpload(TTransfer& transfer) {
  const FILETIME* time = transfer.Arguments.SourceFileTime;
  try {
    const AnsiString final = AddressOf(transfer.FinalName);
    // The partial file and the backup are in the folder of the final one.
    const auto besideFinal = [this](const WideString& serverPath) {
      return PathAddressOf(serverPath).value_or(EncodeServerName(NameInFolder(serverPath)));
    };
    const AnsiString partial = besideFinal(transfer.TransferName);
    if (!transfer.Arguments.TargetExists && TryServerRename(partial, final, time)) return true;
    const AnsiString backup = besideFinal(base::ReplacedFileName(transfer.FinalName));
    if (BackupNameIsFree(transfer) && TryServerRename(final, backup, nullptr)) {
      ReplaceKeepingBackup(partial, final, backup, time);
    } else if (!TryServerRename(partial, final, time)) {
      // No backup: a server that replaces on rename has kept the old file up to here; one
      // that does not needs the old file out of the way.
      TryServerDelete(final);
      Transport->FTPRename(partial, final, time);
    }
    return true;
  } catch (const EKZFTPCanceled&) {
    throw;
  } catch (const std::exception& error) {
    RememberFailure(error);
    LogLine("Exception " + LastErrorText);
    LogLine("Renaming failed: " + base::DisplayPathOfA(transfer.TransferName) + " to " +
            base::DisplayPathOfA(transfer.FinalName));
    return false;
  }
}

// A file already under that name (one an earlier listing could not settle) would be replaced
// by the rename and lost with the backup's deletion.
bool tKZFTPFolderTraverse::BackupNameIsFree(TTransfer& transfer) {
  if (HasBakExtension(transfer.FinalName)) return false;
  return TravGetFileSize(base::ReplacedFileName(transfer.FinalName), true, 0, 0).State ==
         TListedState::kAbsent;
}

void tKZFTPFolderTraverse::ReplaceKeepingBackup(const AnsiString& partial, const AnsiString& final,
                                                const AnsiString& backup, const FILETIME* time) {
  try {
    Transport->FTPRename(partial, final, time);
  } catch (...) {  // the backup put back, the failure goes on
    TryServerRename(backup, final, nullptr);
    throw;
  }
  TryServerDelete(backup);
}

bool tKZFTPFolderTraverse::TryServerRename(const AnsiString& from, const AnsiString& to,
                                           const FILETIME* time) {
  try {
    Transport->FTPRename(from, to, time);
    return true;
  } catch (const EKZFTPCanceled&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

void tKZFTPFolderTraverse::TryServerDelete(const AnsiString& name) {
  try {
    Transport->FTPDeleteFile(name);
  } catch (const EKZFTPCanceled&) {
    throw;
  } catch (const std::exception&) {
    // What stays makes the rename that follows fail, which says so, or is a spare backup.
  }
}

// One rename replaces the old file: its name is never missing, whenever a kill comes.
bool tKZFTPFolderTraverse::PlaceDownload(TTransfer& transfer) {
  return pw::MoveFileExW(base::AddLongPathPrefix(transfer.TransferName),
                         base::AddLongPathPrefix(transfer.FinalName),
                         pw::MOVEFILE_REPLACE_EXISTING);
}

void tKZFTPFolderTraverse::FinishUpload(TTransfer& transfer) {
  const FILETIME* time = transfer.Arguments.SourceFileTime;
  if (time && SupportsFileTimes(false)) {
    // What the size check read back of the partial file: its size is the final file's.
    const bool sizeRead = LastWrittenTime.dwHighDateTime != 0 || LastWrittenTime.dwLowDateTime != 0;
    const Int64 size = LastWrittenSize;
    LastWrittenTime = {};
    LastWrittenSize = 0;
    try {
      if (Transport->FTPSetFileTime(AddressOf(transfer.FinalName), *time) && sizeRead) {
        // A server that says which time the file has now need not be asked again.
        if (const std::optional<TDateTime> stated = Transport->TimeStatedAtSetting()) {
          LastWrittenTime = ListedTimeAsUtc(NameInFolder(transfer.FinalName), *stated);
          LastWrittenSize = size;
        }
      }
    } catch (const EKZFTPCanceled&) {
      throw;
    } catch (const std::exception& error) {
      // The file is whole; a time the server would not take leaves the server's own.
      RememberFailure(error);
    }
  }
  if (transfer.Arguments.RecordSize && LastWrittenTime.dwHighDateTime == 0 &&
      LastWrittenTime.dwLowDateTime == 0) {
    const TSizeEnquiry found = TravGetFileSize(transfer.FinalName, true, 1, FTPRetries.load());
    LastWrittenSize = found.State == TListedState::kPresent ? found.Size : -1;
  }
}

}  // namespace transports
