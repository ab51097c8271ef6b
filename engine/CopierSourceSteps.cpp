// The copier's steps on the source side of a copy: a conflicting destination
// keeps its name while the source's version travels under a new one, a
// destination that its side altered is taken over as the source's content,
// and Mac streams travel as AppleDouble files.
#include "base/DateTexts.h"
#include "base/MacStreams.h"
#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/SyncFileHelpers.h"
#include "base/SystemUtils.h"
#include "base/WideFiles.h"
#include "engine/FileCopyClass.h"
#include "platform/win/Errors.h"
#include "platform/win/Exception.h"
#include "platform/win/FileInfo.h"
#include "platform/win/FileOperations.h"
#include "platform/win/Text.h"

namespace engine {

namespace win = platform::win;

namespace {

constexpr Int64 kNoCodeOnRename = 108;
// A read-back size this much below the source's is a failed copy, not an altered file.
constexpr Int64 kAlteredSizeMargin = 1000;

}  // namespace

bool TFileCopyClass::RenameConflictingSource(Int64& result) {
  Checkpoint("MakDstCN");
  TDestinationState state;
  state.SourcePath = Copy.SourcePath;
  state.DestPath = Copy.DestPath;
  state.LeftToRight = Copy.LeftToRight;
  state.SourceMovesThroughFileSystem = SourceSide().MovesThroughFileSystem();
  TDestinationFiles files(DestinationOptions(), {}, nullptr);
  win::SetLastError(0);
  if (!files.RenameConflictingFile(state)) {
    // Nothing was renamed: both versions stay where they were.
    result = win::GetLastError() != 0 ? Int64(win::GetLastError()) : kNoCodeOnRename;
    LogDetail("Error renaming source : " + std::to_string(result) + " = " +
              win::SystemErrorText(DWORD(result)) +
              "\r\nFile path    : " + base::DisplayPathOfA(Copy.SourcePath));
    Copy.ErrorSide = 1;
    return false;
  }
  Copy.SourcePath = Copy.ReadPath = state.SourcePath;
  Copy.DestPath = state.DestPath;
  Copy.RenamedSourcePath = state.RenamedSourcePath;
  Copy.WrittenDestPath = state.WrittenDestPath;
  // The copy goes to a free name: nothing there to append to or to keep.
  Copy.DestExists = false;
  Copy.DestSize = -1;
  Copy.AppendToDest = false;
  return true;
}

void TFileCopyClass::ReadBackDestination() {
  base::TSearchRecW found;
  if (base::WideFindFirst(Copy.WrittenDestPath, base::faAnyFile, found) == 0) {
    const FILETIME time = found.FindData.ftLastWriteTime;
    (Copy.LeftToRight ? Copy.EffectiveTimeRight : Copy.EffectiveTimeLeft) = time;
    (Copy.LeftToRight ? Copy.EffectiveSizeRight : Copy.EffectiveSizeLeft) = found.Size;
    LogDetail("Destination file time is: " +
              win::WideToAnsi(base::FileTimeToText(time, true, true)));
  }
  base::WideFindClose(found);
}

bool TFileCopyClass::AdoptAlteredDestination() {
  const TCopierOptions& options = CopyRun->Options;
  // A moved source goes away anyway; partial updating keeps its own account.
  if (!options.ReadBackDestination || options.PartialFileUpdating || options.MoveFilesMode != 0 ||
      options.EncryptionMode != 0 || !DestSide().ReadsInPlace() || !SourceSide().WritesInPlace() ||
      Request.AuxiliaryCopy || Copy.ZipFileMode) {
    return false;
  }
  const Int64 readBack = Copy.LeftToRight ? Copy.EffectiveSizeRight : Copy.EffectiveSizeLeft;
  if (readBack == 0 || readBack == Copy.SourceSize ||
      readBack <= Copy.SourceSize - kAlteredSizeMargin) {
    return false;
  }
  const FILETIME readBackTime = Copy.LeftToRight ? Copy.EffectiveTimeRight : Copy.EffectiveTimeLeft;
  // Fetched beside the source, so that one rename puts it in the source's place:
  // the source is never missing, and a failure leaves it as it was.
  const WideString fetched = Copy.SourcePath + u".$$vrld_get";
  bool adopted = win::CloneFileW(Copy.WrittenDestPath, fetched);
  if (adopted) {
    base::tWinFile64 file;
    file.FileName = fetched;
    adopted = file.Size() == readBack &&
              win::SetFileTimesW(fetched, nullptr, nullptr, &readBackTime) &&
              win::MoveFileExW(fetched, Copy.SourcePath, win::MOVEFILE_REPLACE_EXISTING);
  }
  const DWORD error = win::GetLastError();
  if (!adopted) {
    base::WideDeleteFile(fetched);
    LogDetail("Could not take over the altered destination " +
              base::DisplayPathOfA(Copy.WrittenDestPath) + ": " + win::SystemErrorText(error));
    return false;
  }
  Copy.SourceReplacedByDest = true;
  LogDetail(TimePrefix() + "Source replaced by the altered destination (" +
            base::SizeToShortText(" ", readBack) + "): " + base::DisplayPathOfA(Copy.SourcePath));
  return true;
}

void TFileCopyClass::CopyMacStreams() {
  const WideString& prefix = CopyRun->Options.AppleDoublePrefix;
  WideString temp;
  try {
    temp = base::NormalizePath(base::GetTempFolder() + u"\\$$$$$$._" + Request.FileName, u'\\');
  } catch (const win::Exception& error) {
    // The streams are extra: without a temporary folder the copy stands as it is.
    LogDetail("Mac streams not copied: " + win::WideToAnsi(error.Message()));
    return;
  }
  if (Copy.LeftToRight) {
    // Files here carry no named streams: nothing to send, unless the platform finds some.
    if (!base::AfpStreamsToAppleDouble(Copy.ReadPath, temp)) return;
    TFileCopyClass auxiliary(*CopyRun);
    TCopyRequest request;
    request.Direction = Request.Direction;
    request.FileName = prefix + Request.FileName;
    request.SourcePath = temp;
    request.DestPath = Request.DestFolder + u"\\" + prefix + Request.FileName;
    request.DestFolder = Request.DestFolder;
    request.SourceBase = Request.SourceBase;
    request.DestBase = Request.DestBase;
    request.SourceTraverser = Request.SourceTraverser;
    request.DestTraverser = Request.DestTraverser;
    request.EntryFlags = Request.EntryFlags;
    request.EntryFlags2 = Request.EntryFlags2;
    request.DestFoldersCreatedCounter = Request.DestFoldersCreatedCounter;
    request.DestRenamedCounter = Request.DestRenamedCounter;
    request.SourceSize = 0;
    request.DestSize = -1;
    request.AuxiliaryCopy = true;
    request.Synchronous = true;
    auxiliary.FileCopy(request);
    base::WideDeleteFile(temp);
    return;
  }
  // The companion is read, never moved: it stays on its side whatever the
  // destination can take of it.
  const WideString companion = base::NormalizePath(
      Request.SourceBase + u"\\" + Request.RelFolder + u"\\" + prefix + Request.FileName, u'\\');
  if (!base::WideFileExists(companion) || !win::CloneFileW(companion, temp)) return;
  base::AppleDoubleToAfpStreams(temp, Copy.DestPath);
  base::WideDeleteFile(temp);
}

}  // namespace engine
