// The file copier's request: hand-over to the worker, moves by renaming, the
// copy with its source deletion, the log line, statistics, byte progress and
// the questions a copier asks.
#include "engine/FileCopyClass.h"

#include <algorithm>
#include <cmath>

#include "base/FileEncryption.h"
#include "base/LocalisableTexts.h"
#include "base/MainThread.h"
#include "base/RemoteUrls.h"
#include "base/RetryPause.h"
#include "base/SecretParameters.h"
#include "base/StoredNames.h"
#include "base/SyncFileHelpers.h"
#include "base/SystemUtils.h"
#include "base/ThreadRunLog.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "engine/CopierConnection.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/DateTime.h"
#include "platform/win/Errors.h"
#include "platform/win/FileOperations.h"
#include "platform/win/Text.h"
#include "profile/ProfileUnit.h"
#include "ui/SyncMainFormBase.h"

namespace engine {

namespace win = platform::win;

namespace {

// Carries out one copy request at a time, on the calling thread or on a worker that is kept
// between requests. FileCopy fills Request and Copy; DoFileCopy then tries a rename, otherwise
// copies, and after success deletes a moved source, before the log line and the statistics are
// written. Worker and run talk through CopierState and two events: CopierEvent tells the run that
// the state changed, WakeEvent lets the worker go on. Whatever belongs to a state must be written
// before the state is set and the event raised. Progress reaches the display directly on the main
// thread and through CopyActivity and the byte counters otherwise.
constexpr double kSecondsPerDay = 86400.0;
constexpr Int64 kMebibyte = 1048576;
// The Windows error of a rename between two volumes. TryMoveByRename takes it as a sign to copy
// instead, not as a failure.
constexpr DWORD kNotSameDevice = 17;
// Said in place of the result code of a copy whose source changed: its code 5 is no
// "access denied".
constexpr char kSourceChangedLine[] =
    "  ERROR: The source file changed while it was copied; it was not copied.";

}  // namespace

TFileCopyClass::TFileCopyClass(TCopierRun& run) : CopyRun(&run) {
  Reset(run);
}

// Terminate precedes the event so that a worker sleeping on WakeEvent finds the request to end
// when it wakes. The worker is released here, while the fields it works on still exist.
TFileCopyClass::~TFileCopyClass() {
  Checkpoint("FCCD 1");
  if (Worker) {
    Worker->Terminate();
    if (WakeEvent) WakeEvent->SetEvent();
    Worker.reset();
  }
  Checkpoint("FCCD G");
}

// Each side's connection is made at its first use and kept for later requests, so "Connecting" is
// announced only when one is really created.
base::tKZFolderTraverse* TFileCopyClass::OwnConnection(bool left) {
  std::unique_ptr<TCopierConnection>& connection = left ? LeftConnection : RightConnection;
  if (!connection) {
    connection = std::make_unique<TCopierConnection>(*CopyRun, left);
    CopyActivity = caConnecting;
  }
  return connection->Get();
}

// Readies the copier for a run without touching its worker, connections or buffer, which stay
// usable.
void TFileCopyClass::Reset(TCopierRun& run) {
  CopyRun = &run;
  PartialUpdate = {};
  CopierState = csNone;
}

// --- Small helpers -------------------------------------------------------------------

TDateTime TFileCopyClass::Now() const {
  return platform::forms::TheMainLoop().GetClock().Now();
}

bool TFileCopyClass::OnMainThread() const {
  return base::IsMainThread();
}

bool TFileCopyClass::DetailedLog() const {
  return base::RunLogOpen() && !CopyRun->Options.BriefLog;
}

// Empty unless times are logged; otherwise, for example, "14:05:09: ", ready to stand in front of
// a log line.
AnsiString TFileCopyClass::TimePrefix() const {
  if (!CopyRun->Options.LogWithTimes) return {};
  return win::WideToAnsi(win::FormatDateTime(u"hh:nn:ss", Now())) + ": ";
}

void TFileCopyClass::LogDetail(const AnsiString& line) const {
  if (DetailedLog()) base::RunLogLine(line);
}

void TFileCopyClass::Checkpoint(std::string_view label) const {
  profile::SetEngineCheckpoint(label);
}

// A worker must not touch the display, so it only records the activity, from which GetActivityText
// makes the text.
void TFileCopyClass::AnnounceCopying() {
  if (OnMainThread()) {
    CopyRun->ShowCopying(Request.FileName, Copy.DisplaySourcePath);
  } else {
    CopyActivity = caCopying;
  }
}

void TFileCopyClass::AnnounceRetry(Int64 code) {
  // Stored before the activity changes, because GetActivityText builds the retry text from this
  // code as soon as it sees caRetrying.
  Copy.RetryErrorCode = code;
  if (OnMainThread()) {
    CopyRun->ShowStatus(win::AnsiToWide("RETRYING (" + std::to_string(code) + ": " +
                                        win::SystemErrorText(DWORD(code)) + ")"));
  } else {
    CopyActivity = caRetrying;
  }
}

// Waits about five seconds, 50 pauses of 100 ms, so that a cancel is noticed within a tenth of a
// second and the window stays responsive. False means cancelled: the caller should not retry.
bool TFileCopyClass::WaitBeforeRetry() {
  for (int wait = 0; wait < 50; ++wait) {
    base::RetryPause(100);
    if (OnMainThread()) ui::ProcessMessagesIfMainThread();
    if (CopyRun->Profile.CheckCancel(true)) return false;
  }
  return true;
}

// --- The request -------------------------------------------------------------------------

TCopyState::TCopyState(const TCopyRequest& request)
    : SourcePath(request.SourcePath),
      DestPath(request.DestPath),
      SourceSize(request.SourceSize),
      DestSize(request.DestSize),
      SourceTime(request.SourceTime),
      DestExists(request.DestExists),
      LeftToRight(request.Direction == "L->R") {}

// In parallel mode this returns PendingCopyResult at once and the real result arrives later in
// LastResult. Request and Copy are overwritten without a lock, so a new request may be given only
// when the worker has finished the previous one.
Int64 TFileCopyClass::FileCopy(const TCopyRequest& request) {
  Checkpoint("FileCopy");
  CopierState = csBusy;
  Request = request;
  Copy = TCopyState(request);

  if (Parallel && !request.Synchronous) {
    if (Worker && Worker->Finished()) Worker.reset();
    // A living worker is waiting in FinishRequest. It checks CopierState after waking, which is
    // why csBusy and the request were set before this event.
    if (Worker) {
      WakeEvent->SetEvent();
      return PendingCopyResult;
    }
    // Must exist before the worker runs, since FinishRequest and WaitForAnswer use it without a
    // check.
    if (!WakeEvent) WakeEvent = std::make_unique<win::TEvent>(true);
    Worker = base::TKZThread::Create<TCopyThread>(static_cast<TCopyWorkerOwner&>(*this));
    Worker->Resume();
    return PendingCopyResult;
  }

  // A destructor does this so that the state becomes csDone even when RunRequest throws.
  // DestFailed is set first, so whoever sees csDone finds it settled.
  struct DoneOnExit {
    TFileCopyClass& copier;
    ~DoneOnExit() {
      if (copier.Copy.ErrorSide == 2) copier.Copy.DestFailed = true;
      copier.CopierState = csDone;
    }
  } done{*this};
  return RunRequest();
}

Int64 TFileCopyClass::RunRequest() {
  const Int64 result = DoFileCopy();
  // Changes the monitor records after the copy are someone else's.
  auto* monitor = CopyRun->Profile.MonitorThread;
  if (monitor && Copy.DestIgnoreId > 0)
    monitor->SetIgnoreItemTime(Copy.DestIgnoreId, Now() + scan::kMonitorGrace);
  LastResult = result;
  if (Request.Entry) {
    // After a rename or an early cancel the size may still be negative, meaning unknown; the entry
    // then keeps the size it had. The time is stored in either case.
    if (Copy.ActualSourceSize >= 0)
      (Copy.LeftToRight ? Request.Entry->LeftSize : Request.Entry->RightSize) =
          Copy.ActualSourceSize;
    (Copy.LeftToRight ? Request.Entry->LeftTime : Request.Entry->RightTime) = Copy.SourceTime;
  }
  return result;
}

Int64 TFileCopyClass::DoFileCopy() {
  const TCopierOptions& options = CopyRun->Options;
  scan::tSyncProfilePrep& profile = CopyRun->Profile;
  Checkpoint("Copy 1");
  Copy.FileStartTime = Now();
  StepNumber = 1;
  StepCount = 1;

  profile.MapPathForWriting(Copy.DestPath, Copy.DestPath, false, Copy.LeftToRight);
  // Taken before the source name is decorated below, so that log and display show the plain name.
  Copy.DisplaySourcePath = Copy.SourcePath;
  if (Copy.LeftToRight && profile.FilenameMangling) {
    base::AddTimeStampToName(Copy.DestPath, Copy.SourceTime, u'\\');
  }
  Copy.SourceIsZipped = !Copy.LeftToRight && (Request.EntryFlags & 0x10) != 0;

  Checkpoint("Copy 2");
  // Bits 8 to 10 of the flags hold the mode: 0x300 gives 3, and lower bits such as 0x10 fall away
  // in the shift.
  Copy.EntryEncryptionMode = std::int32_t((Request.EntryFlags >> 8) & 7);
  if (!Copy.LeftToRight) {
    if (Request.EntryFlags & base::kDecorateEncryptedSize) Copy.RecordedPlainSize = Copy.SourceSize;
    Copy.SourcePath =
        base::DecorateFileName(Copy.SourcePath, Request.EntryFlags, Request.EntryFlags2,
                               Copy.SourceSize, Copy.SourceTime, u'\\', Copy.SourceSize);
  }
  // Set only now, because reading and deleting need the decorated name the file has on its side.
  Copy.ReadPath = Copy.SourcePath;
  // The monitor of a real-time profile must not take this copy for a change of the user's.
  if (profile.MonitorThread && DestSide().FoldersAreLocalPaths())
    Copy.DestIgnoreId =
        profile.MonitorThread->AddIgnoreItem(1, Copy.DestPath, Copy.LeftToRight ? 1 : 0);
  // An empty file is not encrypted. Encrypting counts as a second step, so StepCount becomes 2.
  Copy.EncryptOnUpload = Copy.LeftToRight && base::IsFileEncryptionMethod(options.EncryptionMode) &&
                         Copy.SourceSize > 0;
  if (Copy.EncryptOnUpload) ++StepCount;

  Int64 result = 0;
  // True means the request is settled, by success, failure or cancel, and result is valid. False
  // means nothing was moved and the copy below has to do the work.
  if (TryMoveByRename(result)) return result;

  Checkpoint("Copy 3");
  if (OnMainThread()) ui::ProcessMessagesIfMainThread();
  if (profile.CheckCancel(true)) {
    LogDetail("User abort during file " + base::DisplayPathOfA(Copy.DestPath));
    return kCopyCancelled;
  }

  Checkpoint("Copy 4");
  result = CopyOneFile();
  // Tells RecordCopyStatistics that bytes were transferred. A move by renaming never gets here and
  // therefore adds time but no bytes.
  Copy.CopyAttempted = true;
  if (result == 0 && UnpacksArrivedZipFile()) result = UnpackArrivedZipFile();
  Checkpoint("Copy 5");

  if (result == 0) {
    Checkpoint("Copy 6m");
    // A cancel or a failed run at this point leaves the source in place although the copy
    // succeeded; result stays 0.
    if (!profile.CheckCancel(true) && !profile.RunFailed) {
      if (options.MoveFilesMode != 0) {
        Copy.ResultText.clear();
        // Kept apart from result: a source that cannot be deleted does not turn a good copy into a
        // failed one.
        Copy.SourceDeleteResult = DeleteMovedSource(false);
      } else if (options.ClearArchiveBit && SourceSide().WritesInPlace()) {
        // 0x20 is the archive attribute; the others are kept, so 0x21 becomes 0x01. This is done
        // only when the source stays, as a moved one is deleted instead.
        base::WideSetFileAttributes(Copy.ReadPath,
                                    base::WideGetFileAttributes(Copy.ReadPath) & ~DWORD(0x20));
      }
    }
  }

  Checkpoint("Copy 6r");
  // The log line and the entry need a size; if the copy found none, the requested one is used.
  if (Copy.ActualSourceSize < 0) Copy.ActualSourceSize = Copy.SourceSize;
  Copy.SizeText =
      Copy.ActualSourceSize < 0 ? AnsiString() : base::SizeToShortText(" ", Copy.ActualSourceSize);
  WriteRequestLogLine(result);
  if (options.AlternateDataStreams && !Request.AuxiliaryCopy) CopyMacStreams();
  RecordCopyStatistics();
  // The run stores the digests of the new content as the file's slice checksums.
  if (result == 0 && Request.Entry && PartialUpdate.Enabled)
    PartialUpdate.ChecksumEntry = Request.Entry;
  return result;
}

bool TFileCopyClass::TryMoveByRename(Int64& result) {
  const TCopierOptions& options = CopyRun->Options;
  scan::tSyncProfilePrep& profile = CopyRun->Profile;
  // A rename cannot change content, so whatever would be zipped, unzipped, encrypted or decrypted
  // on the way must be copied. Both sides must also be reachable through the file system.
  const bool eligible =
      options.MoveFilesMode != 0 && !options.MoveDeletedFilesIntoFolder &&
      (!options.ZipEachFile || !Copy.LeftToRight) && options.EncryptionMode == 0 &&
      (Copy.EntryEncryptionMode < 1 || Copy.LeftToRight) && !Copy.SourceIsZipped &&
      SourceSide().MovesThroughFileSystem() && DestSide().MovesThroughFileSystem();
  if (!eligible) return false;
  if (OnMainThread()) {
    CopyRun->ShowMoving(Request.FileName);
  } else {
    CopyActivity = caMoving;
  }
  // The existing destination is dealt with first, as its version may have to be kept. A nonzero
  // code ends the request here, without falling back to a copy.
  const Int64 prepared = HandleDestinationFile(true);
  if (prepared != 0) {
    result = prepared;
    return true;
  }
  // Replacing in one step: the destination is never missing in between.
  bool renamed = win::MoveFileExW(Copy.SourcePath, Copy.DestPath, win::MOVEFILE_REPLACE_EXISTING);
  // The error is read directly after the failed call, before another system call can replace it.
  // Different volumes make a second try pointless, so the block below is skipped.
  Copy.MoveNotSameDevice = !renamed && win::GetLastError() == kNotSameDevice;
  if (!renamed && !Copy.MoveNotSameDevice) {
    if (profile.CheckCancel(true)) {
      LogDetail("User abort during file " + base::DisplayPathOfA(Copy.DestPath));
      result = kCopyCancelled;
      return true;
    }
    // The target folder may be missing; once it is there, the rename is tried a second time. If
    // that fails too, the caller falls back to copying.
    if (CopyRun->MakeSurePathExists(Request.DestFolder)) {
      renamed = win::MoveFileExW(Copy.SourcePath, Copy.DestPath, win::MOVEFILE_REPLACE_EXISTING);
      Copy.MoveNotSameDevice = !renamed && win::GetLastError() == kNotSameDevice;
    }
  }
  if (!renamed) return false;
  Copy.DestTouched = true;
  if (base::RunLogOpen() && !Request.AuxiliaryCopy) {
    base::RunLogLine(TimePrefix() + "MOVE " + Request.Direction + " " +
                     base::DisplayPathOfA(Copy.DisplaySourcePath));
  }
  // The rename removed the file from the source side, so it counts as deleted there just as after
  // a copy with deletion.
  if (Request.SourceDeletedCounter) ++*Request.SourceDeletedCounter;
  result = 0;
  RecordCopyStatistics();
  return true;
}

// A crash between naming a moved file's copy and deleting its source must leave the file under
// one name at least: the source goes only once the copy's name is on the disk. 0, or the error
// that keeps the source.
Int64 TFileCopyClass::MakeCopyNameDurable() {
  // A side that is not written in place has no local folder to flush and passes at once.
  if (!DestSide().WritesInPlace() || win::FlushFolderOf(Copy.DestPath)) return 0;
  Copy.ResultText = u"the copy's name could not be written to the disk; the source is kept";
  const DWORD error = win::GetLastError();
  // A failed flush may leave no error code, but returning 0 would let DeleteMovedSource delete the
  // source.
  return error != 0 ? error : win::ERROR_IO_DEVICE;
}

// Returns 0 or the error that kept the source, whether from the flush or from the deletion.
// Without a durable name the deletion is not even tried.
Int64 TFileCopyClass::DeleteMovedSource(bool permanent) {
  Int64 deleted = MakeCopyNameDurable();
  if (deleted == 0)
    deleted = CopyRun->DeleteFile(Copy.ReadPath, Request.SourceBase, permanent, true);
  if (deleted == 0) {
    if (Request.SourceDeletedCounter) ++*Request.SourceDeletedCounter;
    return 0;
  }
  if (base::RunLogOpen()) {
    AnsiString line = TimePrefix() + "DELETE ERROR " +
                      base::DisplayPathOfA(Copy.DisplaySourcePath) + ": " +
                      win::SystemErrorText(DWORD(deleted));
    // Adds the reason left by MakeCopyNameDurable. DoFileCopy emptied the text beforehand, so
    // nothing from the copy itself slips in.
    if (!Copy.ResultText.empty()) line += " / " + win::WideToAnsi(Copy.ResultText);
    base::RunLogLine(line);
  }
  return deleted;
}

Int64 TFileCopyClass::CopyOneFile() {
  Copy.EffectiveSizeRight = 0;
  Copy.EffectiveSizeLeft = 0;
  Copy.EffectiveTimeFromServer = false;
  Int64 result = 0;
  {
    // The inner block makes CleanUp run on a throw as well, and before the destination is read
    // back below.
    struct CleanUpOnExit {
      TFileCopyClass& copier;
      ~CleanUpOnExit() { copier.CleanUp(); }
    } cleanUp{*this};
    result = CentralCopyingRoutine();
  }
  if (result == 0 && CopyRun->Options.ReadBackDestination && DestSide().WritesInPlace()) {
    ReadBackDestination();
    AdoptAlteredDestination();
  }
  return result;
}

void TFileCopyClass::WriteRequestLogLine(Int64 result) {
  if (!base::RunLogOpen() || Request.AuxiliaryCopy) return;
  // A brief log names only the files that failed.
  if (result == 0 && CopyRun->Options.BriefLog) return;
  const AnsiString size = "  (" + Copy.SizeText + ")";
  AnsiString line =
      CopyRun->Options.MoveFilesMode != 0
          ? "MOVE " + base::DisplayPathOfA(Copy.DisplaySourcePath) + size
          : "COPY " + Request.Direction + " " + base::DisplayPathOfA(Copy.DisplaySourcePath) + size;
  base::RunLogLine(TimePrefix() + line);
  // A changed source gets its own sentence in place of the code. After a success ResultCodeLine
  // returns an empty text and no second line is written.
  const AnsiString resultLine = SourceChanged_ ? AnsiString(kSourceChangedLine)
                                               : CopyRun->ResultCodeLine(result, Copy.ResultText);
  if (!resultLine.empty()) base::RunLogLine(resultLine);
}

void TFileCopyClass::RecordCopyStatistics() {
  // Date values count days, so the difference is turned into seconds: 0.0001 day is 8.64 s.
  const double elapsed = (Now() - Copy.FileStartTime) * kSecondsPerDay;
  tSyncResults* results = CopyRun->Results();
  if (!results) return;
  // A packed file only raises the number of copies; it gets no time or rate of its own.
  if (Copy.Packed) {
    tSyncResults::EnterChanging(results);
    results->TimedCopies += 1;
    tSyncResults::LeaveChanging(results);
    return;
  }
  // Too short a copy, or a clock set back, gives no usable time; dividing by it would spoil the
  // rates. Such a copy is not counted at all.
  if (elapsed <= 0) return;
  tSyncResults::EnterChanging(results);
  // Files under 1024 bytes are left out of the rates, though their time still counts. 1,048,576
  // bytes in 2 s give 524,288 bytes per second.
  if (Copy.CopyAttempted && Copy.SourceSize >= 1024) {
    const double rate = double(Copy.SourceSize) / elapsed;
    results->SlowestRate = std::min(results->SlowestRate, rate);
    results->FastestRate = std::max(results->FastestRate, rate);
  }
  results->FastestCopyTime = std::min(results->FastestCopyTime, elapsed);
  results->SlowestCopyTime = std::max(results->SlowestCopyTime, elapsed);
  if (Copy.CopyAttempted) results->TimedBytes += Copy.SourceSize;
  results->TotalCopyTime += elapsed;
  results->TimedCopies += 1;
  tSyncResults::LeaveChanging(results);
}

// --- Activity and progress -----------------------------------------------------------------

WideString TFileCopyClass::GetActivityText(bool shortText) const {
  const WideString name = Request.FileName;
  const auto percentSuffix = [&](const char16_t* verb) {
    // Read once into locals, so the test for zero and the division see the same total even if the
    // counters change meanwhile. The percentage is cut off, not rounded: 2 of 3 bytes show 66%.
    const Int64 total = TotalBytes;
    const Int64 done = BytesDone;
    WideString text = verb + name;
    if (total > 0 && done > 0) {
      text += u" (" + win::AnsiToWide(std::to_string(Int64(double(done) / double(total) * 100))) +
              u"%)";
    }
    return text;
  };
  switch (CopyActivity.load()) {
    case caCopying:
      return shortText ? base::DisplayPathOfW(name) : u"Copying " + base::DisplayPathOfW(name);
    case caMoving:
      return shortText ? name : u"Moving " + name;
    case caFindingResumePoint:
      return u"Finding Resume Point";
    case caCopyingZIPFile:
      return u"Copying ZIP";
    case caZipping:
      return percentSuffix(u"Zipping ");
    case caEncrypting:
      return percentSuffix(u"Encrypting ");
    case caRetrying:
      return win::AnsiToWide("RETRYING (" + std::to_string(Copy.RetryErrorCode) + ": " +
                             win::SystemErrorText(DWORD(Copy.RetryErrorCode)) + ")");
    case caCreatingTempFile:
      return u"Creating temp copy for " + name;
    case caWaitingForMD5:
      return u"Waiting for remotely generated checksum file";
    case caConnecting:
      return u"Connecting";
    default:
      return {};
  }
}

void TFileCopyClass::ResetProgressCounters() {
  StepNumber = 0;
  StepCount = 1;
  BytesDone = 0;
  TotalBytes = 0;
}

void TFileCopyClass::UpdateProgressTotals(Int64 done, Int64 total, Int64 extra) {
  Checkpoint("FCC.UpdT 1");
  tSyncResults* results = CopyRun->Results();
  if (!results) return;
  // A package has its own status text and leaves the run's byte totals, the time estimate and the
  // speed limit alone.
  if (CopyRun->CopyingPackage) {
    CopyActivity = caCopyingZIPFile;
    if (OnMainThread() && total > 0) {
      char percent[32];
      std::snprintf(percent, sizeof percent, "%6.2f", double(done) / double(total) * 100.0);
      CopyRun->ShowStatus(win::AnsiToWide("Copying ZIP: " + base::SizeToText(false, 0, done) +
                                          " of " + base::SizeToText(false, 0, total) + " (" +
                                          percent + "%)"));
    }
    return;
  }
  Checkpoint("FCC.UpdT 2");
  Int64 runBytes = results->BytesCopied();
  // The run's total was planned with the size at the start, so progress is scaled to it. With 1000
  // bytes planned, 2000 to transfer and 500 done, 250 are added. Without two usable, different
  // sizes the bytes count as they are.
  if (SizeAtStart <= 0 || total <= 0 || SizeAtStart == total) {
    runBytes += done;
  } else {
    runBytes += Int64(double(SizeAtStart) / double(total) * double(done));
  }
  // Keeps the display from passing the planned total; with no plan (0) there is no cap.
  if (results->BytesToCopy > 0 && runBytes > results->BytesToCopy) runBytes = results->BytesToCopy;
  if (!Parallel) CopyRun->ShowByteTotals(runBytes);
  if (OnMainThread()) CopyRun->UpdateEta(runBytes);
  if (CopyRun->ObeySpeedLimit() && done > 0 && RunBytesAtStart < runBytes) {
    ObeySpeedLimit(extra, runBytes);
  }
  // The next interval is measured from here. This must follow the speed-limit wait, or the pause
  // would count as time for the next bytes.
  CopyRun->CopyStartTime = Now();
  RunBytesAtStart = runBytes;
  Checkpoint("FCC.UpdT X");
}

// Compares the time the new bytes should have taken with the time they took, and sleeps for the
// difference. The limit is in MiB per second; its lower bound of 0.001 keeps the division away
// from zero.
void TFileCopyClass::ObeySpeedLimit(Int64 extra, Int64 runBytesDone) {
  const double limit = std::clamp(CopyRun->SpeedLimit(), 0.001, 10000.0);
  tSyncResults* results = CopyRun->Results();
  const Int64 start = extra + (results ? results->BytesCopied() : 0);
  // Bytes from before this file, or from before its starting offset, must not be charged to the
  // current interval.
  if (RunBytesAtStart < start) RunBytesAtStart = start;
  // 4 MiB at a limit of 2 allow 2 s. If 0.5 s have passed, 1.5 s remain, which become 15 slices of
  // 100 ms.
  const double allowed = double(runBytesDone - RunBytesAtStart) / kMebibyte / limit;
  const double elapsed = (Now() - CopyRun->CopyStartTime) * kSecondsPerDay;
  if (elapsed >= allowed) return;
  const double wait = allowed - elapsed;
  const int count = 10 * wait <= 1 ? 1 : int(10 * wait);
  const int sliceMs = int(1000 * wait / count);
  // One call waits at most 50 slices, about five seconds. The wait also ends when the user cancels
  // or the limit is switched off.
  for (int slice = 0; slice < std::min(count, 50); ++slice) {
    base::RetryPause(sliceMs);
    if (OnMainThread()) ui::ProcessMessagesIfMainThread();
    if (CopyRun->Profile.CheckCancel(true) || !CopyRun->ObeySpeedLimit()) return;
  }
}

void TFileCopyClass::UpdateTransferProgress(Int64 done, Int64 total, Int64 base) {
  // An unknown total (0 or less) keeps the one set earlier.
  if (total > 0) TotalBytes = total;
  BytesDone = done;
  if (OnMainThread()) CopyRun->ShowFileBytes(done, total);
  UpdateProgressTotals(done, total, base);
}

// The return value steers the transfer: false stops it. The counters are refreshed at each call,
// the costlier totals only now and then.
bool TFileCopyClass::CopyFileProgressRoutine(Int64 transferred, Int64 total) {
  const bool cancel = CopyRun->Profile.CheckCancel(true);
  transferred = std::min(transferred, total);
  TotalBytes = total;
  BytesDone = transferred;
  // Without a speed limit the totals wait for another full MiB: after 3 MiB the next update comes
  // at 4 MiB. With a limit each call must go through, because the throttling happens in
  // UpdateProgressTotals.
  if (transferred >= LastProgressPosition + kMebibyte || CopyRun->ObeySpeedLimit()) {
    if (OnMainThread()) {
      CopyRun->ShowFileBytes(transferred, total);
      ui::ProcessMessagesIfMainThread();
    }
    UpdateProgressTotals(transferred, total, 0);
    LastProgressPosition = transferred;
  }
  return !cancel;
}

void TFileCopyClass::AllocateBuffer() {
  // An additional copier takes over the capacity of the run's main copier, if that one has been
  // set.
  if (BufferCapacity == 0 && CopyRun->Copier && CopyRun->Copier != this) {
    BufferCapacity = CopyRun->Copier->BufferCapacity;
  }
  if (BufferCapacity == 0) BufferCapacity = kDefaultBufferCapacity;
  // With partial updating a size already chosen is kept, since it is the slice size.
  if (!PartialUpdate.Enabled || BufferSize == 0) BufferSize = BufferCapacity;
  // A block of partial updating is one slice, whatever the speed limit.
  if (CopyRun->ObeySpeedLimit() && !PartialUpdate.Enabled) {
    const double limit = CopyRun->SpeedLimit() * kMebibyte;
    // One buffer holds at most a second's worth of data, so the throttle can act often enough: 0.5
    // MiB per second gives 524,288 bytes. The floor of 1024 prevents tiny or empty buffers.
    if (double(BufferSize) > limit) BufferSize = std::max<Int64>(Int64(limit), 1024);
  }
  // The buffer only grows; a smaller BufferSize uses the front part of the existing one.
  if (Int64(CopyBuffer.size()) < BufferSize) {
    BufferCapacity = std::max(BufferCapacity, BufferSize);
    CopyBuffer.assign(size_t(BufferCapacity), 0);
  }
}

// --- Questions ------------------------------------------------------------------------------

bool TFileCopyClass::AskUser(const WideString& text, bool defaultAnswer, bool allowCancel,
                             int timeoutSeconds) {
  // Without a worker, or on the main thread, nobody else could answer a posted question, so the
  // run is asked directly. Otherwise the fields below are filled first and the worker sleeps until
  // DecisionAnswer is there.
  if (OnMainThread() || !Worker) return CopyRun->AskUser(text, defaultAnswer, timeoutSeconds);
  QuestionText = text;
  QuestionDefault = defaultAnswer;
  QuestionFlags = allowCancel;
  QuestionTimeout = timeoutSeconds;
  WaitForAnswer(csDecision);
  return DecisionAnswer;
}

Int64 TFileCopyClass::ResultOfFailure(const std::string& message) {
  const std::string cancelText = win::WideToAnsi(base::txtOperationCanceled());
  // A cancel may show only in the text of the exception. The check for an empty text is needed
  // because an empty string is found in any message.
  if (CopyRun->Profile.CheckCancel(true) ||
      (!cancelText.empty() && message.find(cancelText) != std::string::npos)) {
    return kCopyCancelled;
  }
  Int64 code = win::GetLastError();
  if (!CopyRun->Profile.Unattended) {
    WideString warning = u"Could not process \"" + Request.FileName + u"\"\r\nin folder \"" +
                         Request.RelFolder + u"\".\r\nError message: \"" +
                         win::AnsiToWide(message) + u"\"\r\nLast error message: " +
                         win::AnsiToWide(win::SystemErrorText(DWORD(code)));
    ShowWarning(warning);
  }
  // A failure must not return 0, which means success; 5, "access denied", is used when the system
  // has no code.
  return code == 0 ? 5 : code;
}

// Called by the worker after a request; it sleeps here until woken. True means go on with the next
// request, false that the thread should end. LastResult is written before csDone, so the run finds
// it ready.
bool TFileCopyClass::FinishRequest(Int64 result) {
  LastResult = result;
  CopierState = csDone;
  CopyRun->CopierEvent.SetEvent();
  WakeEvent->WaitFor();
  WakeEvent->ResetEvent();
  if (CopierState != csStopping) return true;
  // The pool counts this place as idle only once the worker has really ended.
  CopierState = csCompleted;
  CopyRun->CopierEvent.SetEvent();
  return false;
}

// Nothing is answered to a warning, yet a worker waits until the run has taken it, so the next
// text cannot overwrite this one.
void TFileCopyClass::ShowWarning(const WideString& text) {
  if (OnMainThread() || !Worker) {
    CopyRun->ShowWarning(text);
    return;
  }
  QuestionText = text;
  WaitForAnswer(csWarning);
}

std::int32_t TFileCopyClass::AskChoice(const WideString& text, std::int32_t defaultChoice) {
  if (OnMainThread() || !Worker) return CopyRun->AskChoice(text, defaultChoice);
  QuestionText = text;
  ChoiceDefault = defaultChoice;
  WaitForAnswer(csChoice);
  return Answer;
}

std::int32_t TFileCopyClass::AskOverwrite(int kind) {
  if (OnMainThread() || !Worker) {
    return CopyRun->AskOverwrite(kind, {Copy.SourcePath, Copy.DestPath, Copy.SourceSize,
                                        Copy.DestSize, Copy.SourceTime, Request.DestTime});
  }
  // Only the kind is posted; the answer comes back in the Answer field that AskChoice uses too, so
  // one question must be finished before the next.
  QuestionKind = BYTE(kind);
  WaitForAnswer(csProblem);
  return Answer;
}

// The state is set before CopierEvent, so the run finds the question when it looks. It must store
// the answer before setting WakeEvent, as the callers read it right after this returns.
void TFileCopyClass::WaitForAnswer(BYTE state) {
  CopierState = state;
  CopyRun->CopierEvent.SetEvent();
  WakeEvent->WaitFor();
  CopierState = csBusy;
  WakeEvent->ResetEvent();
}

// --- The run's default operations ------------------------------------------------------------

bool TCopierRun::AskUser(const WideString& /*text*/, bool defaultAnswer, int /*timeoutSeconds*/) {
  return defaultAnswer;
}

void TCopierRun::ShowWarning(const WideString& /*text*/) {}

std::int32_t TCopierRun::AskOverwrite(int /*kind*/, const TOverwriteQuestion& /*question*/) {
  // 0 lets the copy go on, so without a handler a destination is overwritten unasked.
  return 0;
}

std::int32_t TCopierRun::AskChoice(const WideString& /*text*/, std::int32_t defaultChoice) {
  return defaultChoice;
}

// This default deletes directly and ignores the permanent flag, so nothing goes to the recycle
// bin.
Int64 TCopierRun::DeleteFile(const WideString& path, const WideString& /*base*/, bool /*permanent*/,
                             bool /*counted*/) {
  return win::DeleteFileW(path) ? 0 : Int64(win::GetLastError());
}

bool TCopierRun::MakeSurePathExists(const WideString& folder) {
  DWORD error = 0;
  if (Profile.SyncMakeSurePathExists(folder, error)) return true;
  // Passes the cause on as the thread's last error, where a caller would look after any failed
  // system call.
  win::SetLastError(error);
  return false;
}

AnsiString TCopierRun::ResultCodeLine(Int64 result, const WideString& resultText) {
  if (result == 0) return {};
  // The copier's own codes have no system text: the copier's text says what happened.
  AnsiString text = win::SystemErrorText(DWORD(result));
  // The text can come from a remote side and ends up in the log, so secrets in it are masked
  // first.
  if (text.empty()) text = base::MaskSecretsInText(win::WideToAnsi(resultText));
  return "  ERROR " + std::to_string(result) + ": " + text;
}

}  // namespace engine
