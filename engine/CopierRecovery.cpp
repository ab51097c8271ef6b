// The copier's recovery from failures: which errors are permanent, waiting
// and retrying failed opens and reads, and finding the point from which a
// copy goes on after a write error.
#include <algorithm>
#include <cstring>

#include "base/LocalisableTexts.h"
#include "base/SystemUtils.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "engine/FileCopyClass.h"
#include "platform/win/Errors.h"
#include "platform/win/Text.h"
#include "ui/SyncMainFormBase.h"

namespace engine {

namespace win = platform::win;

namespace {

constexpr double kMinutesPerDay = 1440.0;
// Read-error questions of one read that default to "yes".
constexpr int kQuestionsDefaultingToRetry = 10;
constexpr int kQuestionTimeoutSeconds = 120;
// How far back a found resume point is verified.
constexpr Int64 kResumeVerification = 5242880;

}  // namespace

// Decides whether waiting could help. A negative code, or one with bits above the low 32, never
// counts as permanent, and neither does a code missing from the switch, so those go on to the
// retry logic.
bool TFileCopyClass::IsPermanentError(tKZFile* file, Int64 code) {
  if (code < 0 || (code >> 32) != 0) return false;
  switch (code) {
    case 2:
      // A missing file is final only while its folder still exists; if the folder is gone too, the
      // whole location may be away for the moment and come back.
      return !file || base::WideDirectoryExists(base::WideExtractFileDir(file->FileName));
    case 3:
      return file && base::WideFolderOrAncestorExists(base::WideExtractFileDir(file->FileName));
    case 5:
    case 14:
    case 23:
    case 32:
    case 33:
    case 39:
    case 87:
    case 108:
    case 112:
    case 123:
    case 681:  // a link in the way stays there: waiting does not help
      return true;
    default:
      return false;
  }
}

// True means the caller is finished, either by success or by giving up, and LastOperationError
// tells which (0 is success). False means the operation has to be tried again. RetryStartTime
// outlives the call, so repeated failures share one retry window until a success clears it.
bool TFileCopyClass::RetryFailedOperation(tKZFile* file, bool succeeded, Int64 code,
                                          bool exclusiveRead, const AnsiString& message) {
  const TCopierOptions& options = CopyRun->Options;
  const AnsiString path = file ? win::WideToAnsi(file->FileName) : AnsiString();
  if (succeeded) {
    if (Copy.RetryStartTime != 0) {
      AnnounceCopying();
      Copy.RetryStartTime = 0;
      if (options.LogWithTimes) LogDetail(TimePrefix() + "Continuing successfully: " + path);
    }
    Copy.LastOperationError = 0;
    return true;
  }
  if (code == 0) code = win::GetLastError();
  Copy.LastOperationError = code;
  if (IsPermanentError(file, code)) {
    if (options.LogWithTimes) {
      LogDetail(TimePrefix() + message + ", " + win::SystemErrorText(code) + "\r\n(" + path + ")");
    }
    win::SetLastError(DWORD(code));
    return true;
  }
  const bool firstFailure = Copy.RetryStartTime == 0;
  if (firstFailure) Copy.RetryStartTime = Now();
  for (;;) {
    // RetryOnOpenErrors counts only while no file is open; a failure on an open file needs
    // RetryOnErrors to be retried unasked.
    const bool automatic =
        options.RetryOnErrors || ((!file || !file->IsOpen()) && options.RetryOnOpenErrors);
    // Times are in days: a difference of 0.0125 times 1440 is 18 minutes.
    const bool inWindow = (Now() - Copy.RetryStartTime) * kMinutesPerDay <= options.RetryMinutes;
    if (!automatic || !inWindow) {
      if (options.NoQuestions) return true;
      const WideString question =
          win::AnsiToWide(message + ": " + win::SystemErrorText(code) + "\r\n") + base::qRetry();
      if (!AskUser(question, false, false, kQuestionTimeoutSeconds)) return true;
    }
    AnnounceRetry(code);
    if (firstFailure && options.LogWithTimes) {
      LogDetail(TimePrefix() + message + ", Waiting and retrying(" + win::SystemErrorText(code) +
                ")");
      LogDetail("(" + path + ")");
    }
    if (!WaitBeforeRetry()) {
      win::SetLastError(DWORD(code));
      return true;
    }
    // Without an open file the failed step is the caller's to repeat. An open one is first closed
    // and reopened for reading, and a failed reopen goes round again with its new code.
    if (!file || !file->IsOpen()) return false;
    file->Close();
    if (file->OpenRead(exclusiveRead)) return false;
    code = file->LastError;
    if (code == 2 && base::WideDirectoryExists(base::WideExtractFileDir(file->FileName))) {
      win::SetLastError(2);
      return true;
    }
  }
}

// Returns the bytes read, or 0 both at the end of the file and after giving up; file.LastError is
// 0 only in the first case. The retry window starts at this call's first failure and is not
// restarted by a successful reopen.
int TFileCopyClass::ReadBlockWithRetry(tKZFile& file, void* buffer, Int64 position, int count,
                                       bool forceSeek, bool reopenReadWrite, bool exclusiveRead) {
  const TCopierOptions& options = CopyRun->Options;
  TDateTime firstFailure = 0;
  int questions = 0;
  for (;;) {
    bool positioned = true;
    if (file.FilePos != position || forceSeek) {
      positioned = file.Seek(position);
      if (tSyncResults* results = CopyRun->Results()) {
        RunBytesAtStart = position + results->BytesCopied();
      }
    }
    const int got = positioned ? file.Read(buffer, count) : 0;
    if (got > 0) {
      if (firstFailure != 0 && options.LogWithTimes) {
        LogDetail(TimePrefix() + "Continuing successfully");
      }
      return got;
    }
    Int64 code = file.LastError;
    // A failed seek that left no code must not pass for the end of the file below.
    if (code == 0 && !positioned) code = win::GetLastError();
    file.LastError = code;
    if (code == 0) return 0;  // the end of the file
    const auto giveUp = [&] {
      win::SetLastError(DWORD(code));
      file.LastError = code;
      if (options.LogWithTimes) {
        LogDetail(TimePrefix() + "Read error, " + win::SystemErrorText(code) + "(" +
                  win::WideToAnsi(file.FileName) + ")");
      }
      return 0;
    };
    if (IsPermanentError(&file, code)) return giveUp();
    if (firstFailure == 0) {
      firstFailure = Now();
      if (options.LogWithTimes) {
        LogDetail(TimePrefix() + "Read error, Waiting and retrying (" + std::to_string(code) +
                  ": " + win::SystemErrorText(code) + ")");
      }
    }
    file.Close();
    for (;;) {
      const bool automatic =
          options.RetryOnErrors && (Now() - firstFailure) * kMinutesPerDay <= options.RetryMinutes;
      if (!automatic) {
        if (options.NoQuestions) return giveUp();
        // The counter lasts for the whole call: questions 1 to 10 default to yes, the 11th and
        // later ones to no.
        const bool defaultYes = questions++ < kQuestionsDefaultingToRetry;
        const WideString question =
            win::AnsiToWide("Read error: " + win::SystemErrorText(code) + "\r\n") + base::qRetry();
        if (!AskUser(question, defaultYes, false, kQuestionTimeoutSeconds)) return giveUp();
      }
      AnnounceRetry(code);
      if (!WaitBeforeRetry()) return giveUp();
      const bool reopened = reopenReadWrite ? file.OpenReadWrite() : file.OpenRead(exclusiveRead);
      if (reopened) break;
      code = file.LastError;
      if (IsPermanentError(&file, code)) return giveUp();
    }
    AnnounceCopying();
    // The reopened file no longer stands at the block, so the next round seeks whatever FilePos
    // says.
    forceSeek = true;
  }
}

// Moves position back to a block boundary before which source and destination agree, and leaves
// both files there. False means a seek or read failed or the run was cancelled. The buffer must
// hold blockSize bytes.
bool TFileCopyClass::FindResumePoint(tKZFile& source, tKZFile& destination, Int64& position,
                                     void* buffer, Int64 blockSize) {
  const Int64 destSize = destination.Size();
  if (destSize < 0) return false;
  const auto positionBoth = [&](Int64 at) {
    position = at;
    const bool sourceOk = source.Seek(at);
    const bool destOk = destination.Seek(at);
    return sourceOk && destOk;
  };
  // Rounded down to whole blocks: position 10000000, a destination of 9000000 bytes and blocks of
  // 1048576 give 8 blocks, 8388608.
  Int64 candidate = std::min(position, destSize) / blockSize * blockSize;
  if (candidate <= blockSize) return positionBoth(candidate);

  std::vector<std::uint8_t> second(static_cast<size_t>(blockSize));
  bool failed = false;
  const auto compareBlockAt = [&](Int64 at) {
    // Set first so that each early return counts as a failure; only a completed comparison clears
    // it, which lets callers tell a mismatch from an error.
    failed = true;
    if (OnMainThread()) ui::ProcessMessagesIfMainThread();
    if (!source.Seek(at) || !destination.Seek(at)) return false;
    if (CopyRun->Profile.CheckCancel(true)) return false;
    if (source.Read(buffer, int(blockSize)) != int(blockSize)) return false;
    if (destination.Read(second.data(), int(blockSize)) != int(blockSize)) return false;
    failed = false;
    return std::memcmp(buffer, second.data(), size_t(blockSize)) == 0;
  };
  for (;;) {
    if (compareBlockAt(candidate - blockSize)) {
      // One matching block proves little when blocks are small: look further back.
      bool verified = true;
      if (blockSize < kResumeVerification) {
        // With blocks of 1048576 this is 5, so steps 2 to 6 check five more blocks before the one
        // that matched, or fewer if the start of the file comes first.
        const Int64 steps = kResumeVerification / blockSize;
        for (Int64 step = 2; step <= steps + 1 && candidate - step * blockSize >= 0; ++step) {
          if (!compareBlockAt(candidate - step * blockSize)) {
            if (failed) return false;
            // The end of the differing block. With the candidate at 8 blocks and a mismatch at
            // step 3, it becomes 6; the next round compares that block again, drops to 5 and
            // searches on from there.
            candidate = candidate - (step - 1) * blockSize;
            verified = false;
            break;
          }
        }
      }
      if (verified) break;
    } else if (failed) {
      return false;
    } else {
      candidate -= blockSize;
    }
    if (candidate <= 0) return positionBoth(0);
  }
  // The comparisons left both files further back, so they are moved to the point found.
  return positionBoth(candidate);
}

}  // namespace engine
