// The copy of a file one of whose sides holds no local files: the bytes go through that
// side's transfers, a download straight into the local destination, an upload from the
// local source, and between two such sides a local relay file.
#include "base/DateTexts.h"
#include "base/LocalisableTexts.h"
#include "base/RemoteUrls.h"
#include "base/StoredNames.h"
#include "base/Streams.h"
#include "base/SystemUtils.h"
#include "base/TextHelpers.h"
#include "base/ThreadRunLog.h"
#include "base/WideFiles.h"
#include "engine/FileCopyClass.h"
#include "engine/FileRemoval.h"
#include "platform/win/Errors.h"
#include "platform/win/Exception.h"
#include "platform/win/Text.h"
#include "scan/RemoteTraverser.h"

namespace engine {

namespace win = platform::win;

namespace {

// Times below this (high word) are no times: a side that did not tell one.
constexpr DWORD kFirstValidTimeHigh = 10000001;

// Files of known size below this pass from one server to another in memory, never through
// the local disk.
constexpr Int64 kMemoryRelayLimit = 1000000;

// A shorter incomplete download is fetched again rather than resumed.
constexpr Int64 kWorthResuming = 1048576;

constexpr std::u16string_view kRetainIncompleteQuestion =
    u"The file has not been transferred completely.\r\n\r\nThe transfer can be resumed later, "
    u"if you use the following\r\noptions on the tab sheet \"Advanced\":\r\n\r\n- Always Append "
    u"Smaller Destination Files\r\n- Always Consider Larger Files Newer\r\n\r\nHowever, make "
    u"sure that these settings are compatible with your other files.\r\n\r\nWould you like to "
    u"retain the incomplete file?";

}  // namespace

Int64 TFileCopyClass::CopyThroughSides() {
  Checkpoint("DCopy05m");
  if (!MakeDestinationFolder()) return GiveUpOnCreation(false);
  if (const Int64 prepared = PrepareDestinationOnSide(); prepared != 0) return prepared;
  // A source read in place with a destination written in place never comes here.
  const bool intoDestFile = DestSide().WritesInPlace();
  try {
    if (SourceReadLocally()) {
      Upload(MappedSourcePath());
    } else if (intoDestFile) {
      Download(Copy.DestPath, DestSide());
    } else {
      Relay();
    }
  } catch (const std::exception& error) {  // a side's client raises its own kinds too
    const Int64 result = TransferFailed(error);
    if (intoDestFile) DropIncompleteDownload(Copy.DestPath);
    return result;
  }
  Checkpoint("DCopy05v");
  Copy.WrittenDestPath = Copy.DestPath;
  BytesDone = Copy.SourceSize;
  return 0;
}

Int64 TFileCopyClass::PrepareDestinationOnSide() {
  // A local destination is prepared as for a local copy: the download replaces it in one step.
  if (DestSide().WritesInPlace()) return HandleDestinationFile(false);
  const TDestinationOptions options = DestinationOptions();
  // An appended or name-mangled destination keeps its versions in other ways.
  const bool keepsVersions = options.KeepMultipleVersions && !Copy.AppendToDest &&
                             !options.FilenameMangling &&
                             (Copy.LeftToRight || !options.VersionsOnRightOnly);
  TFileRemoval* removal = CopyRun->Removal();
  if (!keepsVersions || !Copy.DestExists || Copy.VersionsHandled || removal == nullptr) return 0;
  Copy.VersionsHandled = removal->KeepDestinationVersion(
      Copy.DestPath, Request.DestBase, Request.DestFoldersCreatedCounter,
      Request.DestRenamedCounter, Request.DestTime, true,
      Copy.LeftToRight ? kRightSide : kLeftSide);
  if (Copy.VersionsHandled) return 0;
  const DWORD code = win::GetLastError();
  if (!Request.DestTraverser->FileExists(Copy.DestPath, 0)) return 0;  // nothing there to keep
  // Overwriting it now would lose the version the profile keeps.
  Copy.ResultText = u"The destination's previous version could not be kept: " +
                    win::AnsiToWide(win::SystemErrorText(code));
  Copy.ErrorSide = 2;
  return code != 0 ? code : win::ERROR_NOT_SUPPORTED;
}

base::TTransferArguments TFileCopyClass::TransferArguments(const WideString& source,
                                                           const WideString& destination) {
  base::TTransferArguments arguments;
  arguments.Source = source;
  arguments.Destination = destination;
  arguments.SourceFileTime = &Copy.TransferTime;
  arguments.ResumePosition = Copy.ResumePosition;
  // The destination gets its name only when complete: a failed transfer leaves the old file.
  arguments.PartialName = true;
  arguments.Resume = CopyRun->Options.ResumeTransfers;
  arguments.Copier = this;
  arguments.Slices = &PartialUpdate;
  arguments.ExpectedSize = Copy.SourceSize;
  return arguments;
}

void TFileCopyClass::Upload(const WideString& localSource) {
  Copy.TransferTime = Copy.SourceTime;
  base::TTransferArguments arguments = TransferArguments(localSource, Copy.DestPath);
  arguments.TargetExists = Copy.DestExists;
  arguments.RecordSize = ReadsBackDestination();
  Request.DestTraverser->PutFile(arguments);
  CheckEffectiveDestTimestamp();
}

// A server's listing may give times only to the minute or the day: with the database, the
// time it lists is read back after every upload, or the next run would take such a file for
// changed on the server and bring it back where it was deleted here.
bool TFileCopyClass::ReadsBackDestination() {
  const TDestinationOptions options = DestinationOptions();
  return options.QuellinOn || options.ReadBackDestination;
}

// The time and size the server keeps for the file just uploaded: where the database
// remembers them, the next run knows the server's file as the one it wrote, even where the
// server lists times only to the minute or the day.
Int64 TFileCopyClass::CheckEffectiveDestTimestamp() {
  Copy.SourceReplacedByDest = false;
  if (!ReadsBackDestination()) return 0;
  FILETIME time{};
  Int64 size = 0;
  if (!Request.DestTraverser->LastWrittenFileTime(time, size)) return 0;
  (Copy.LeftToRight ? Copy.EffectiveTimeRight : Copy.EffectiveTimeLeft) = time;
  (Copy.LeftToRight ? Copy.EffectiveSizeRight : Copy.EffectiveSizeLeft) = size;
  Copy.EffectiveTimeFromServer = true;
  LogDetail("Destination file time is: " + win::WideToAnsi(base::FileTimeToText(time, true, true)));
  return size;
}

void TFileCopyClass::Download(const WideString& localDestination,
                              base::tKZFolderTraverse& localSide) {
  Copy.TransferTime = Copy.SourceTime;
  base::TTransferArguments arguments = TransferArguments(Copy.SourcePath, localDestination);
  Request.SourceTraverser->GetFile(arguments);
  // The download carries the source's time, as a local copy does.
  if (Copy.TransferTime.dwHighDateTime < kFirstValidTimeHigh ||
      DestinationOptions().UseCurrentTimeForDest)
    return;
  if (!localSide.SetFileTime(localDestination, &Copy.TransferTime, &Copy.TransferTime,
                             &Copy.TransferTime))
    throw win::Exception(localSide.ErrorText, DWORD(localSide.ErrorCode));
}

void TFileCopyClass::Relay() {
  if (Copy.SourceSize >= 0 && Copy.SourceSize < kMemoryRelayLimit) return RelayInMemory();
  const WideString relay = base::GetUniqueTempFileName();
  struct RelayRemoval {
    const WideString& path;
    ~RelayRemoval() { base::WideDeleteFile(path); }
  } removal{relay};
  Download(relay, base::SideOrLocal(nullptr));
  Upload(relay);
}

void TFileCopyClass::RelayInMemory() {
  base::TMemoryStream relay;
  Copy.TransferTime = Copy.SourceTime;
  base::TTransferArguments download = TransferArguments(Copy.SourcePath, WideString());
  download.Stream = &relay;
  Request.SourceTraverser->GetToStream(download);
  relay.SetPosition(0);
  base::TTransferArguments upload = TransferArguments(WideString(), Copy.DestPath);
  upload.Stream = &relay;
  upload.TargetExists = Copy.DestExists;
  upload.ExpectedSize = relay.Size();
  upload.RecordSize = ReadsBackDestination();
  Request.DestTraverser->PutFile(upload);
  CheckEffectiveDestTimestamp();
}

void TFileCopyClass::DropIncompleteDownload(const WideString& localDestination) {
  const WideString partial =
      base::PartialFileName(localDestination, Copy.SourceTime, Copy.SourceSize);
  const Int64 size = base::GetFileSizeAndTime(partial).size;
  if (size < 0) return;
  if (size >= kWorthResuming && Request.SourceTraverser->CanResume()) {
    if (CopyRun->Options.ResumeTransfers) return;
    if (!CopyRun->Options.NoQuestions &&
        AskUser(WideString(kRetainIncompleteQuestion), false, false, QuestionTimeout)) {
      return;
    }
  }
  if (!base::WideDeleteFile(partial)) return;
  LogDetail("Incomplete file deleted from destination: " + base::DisplayPathOfA(partial));
  Copy.DestTouched = true;
}

TTransferFailure ClassifyTransferError(std::string_view message) {
  const std::string upper = base::UpperCaseAscii(message);
  const auto says = [&upper](std::string_view words) {
    return upper.find(words) != std::string::npos;
  };
  TTransferFailure failure;
  bool serverFailed = false;
  if (says("UNABLE TO OPEN LOCAL") || says("CANNOT OPEN FILE") || says("CANNOT OPEN SOURCE")) {
    failure = {32, 1};
  } else if (says("INTERNAL SERVER ERROR") || says("SOCKET ERROR 43")) {
    failure = {5, 2};
    serverFailed = true;
  }
  failure.Code = base::ErrorCodeFromMessageA(message, failure.Code);
  const bool accessProblem = failure.Code == 5 || failure.Code == 32 || failure.Code == 33;
  if (accessProblem && !serverFailed) failure.Side = 1;
  return failure;
}

Int64 TFileCopyClass::TransferFailed(const std::exception& error) {
  const WideString message = win::ExceptionMessage(error);
  LogDetail("Transfer of " + base::DisplayPathOfA(Copy.DisplaySourcePath) + " to " +
            base::DisplayPathOfA(Copy.DestPath) + " failed: " + win::WideToAnsi(message));
  Int64 code = kCopyCancelled;
  if (CopyRun->Profile.CheckCancel(true)) {
    Copy.ResultText = base::txtOperationCanceled();
  } else {
    Copy.ResultText = message;
    Copy.ErrorSide = SourceSide().ReadsInPlace() ? 2 : 1;
    code = kCopyTransferFailed;
    if (!DestSide().WritesInPlace()) {
      const TTransferFailure failure = ClassifyTransferError(win::WideToUtf8(message));
      code = failure.Code;
      Copy.ErrorSide = BYTE(failure.Side);
    }
    CheckConnections();
  }
  return code;
}

void TFileCopyClass::CheckConnections() {
  for (base::tKZFolderTraverse* side : {Request.SourceTraverser, Request.DestTraverser}) {
    scan::tRemoteFolderTraverse* remote = scan::GetRemoteTraverser(side);
    if (remote != nullptr && !remote->StillConnected()) CopyRun->Profile.RunFailed = true;
  }
}

}  // namespace engine
