// The run's log file: its name from the host's log options, its opening as the
// calling thread's run log, and the header that says what runs, where and how.
#include "base/KZCheckpoints.h"
#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/ThreadRunLog.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/DateTime.h"
#include "platform/win/Errors.h"
#include "platform/win/Text.h"
#include "platform/win/TextFile.h"
#include "scan/SyncProfilePrep.h"

namespace scan {

namespace win = platform::win;

namespace {

constexpr int kSharedLogFile = 1;
constexpr int kLogFilePerProfile = 2;
constexpr int kPartsInOneFileOff = 3;
constexpr int kAbbreviatedLog = 16;
constexpr int kDetailedLog = 32;
constexpr size_t kRunLogHoldBack = 64 * 1024;
// A run log on disk is at most this far behind the run, even when a run or a kill ends it.
constexpr auto kRunLogMaxAge = std::chrono::seconds(1);
constexpr char kPartRule[] = "-----------------------";

AnsiString Utf8(std::u16string_view text) {
  return win::WideToUtf8(text);
}

AnsiString TimeText(TDateTime value) {
  return Utf8(win::FormatDateTime(u"tt", value));
}

AnsiString DateText(TDateTime value) {
  return Utf8(win::FormatDateTime(u"ddddd", value));
}

WideString AttemptText(int attempt) {
  if (attempt == 2) return u" (Second Run)";
  if (attempt > 2) return u" (Run Number " + win::Utf8ToWide(std::to_string(attempt)) + u")";
  return {};
}

AnsiString PartBlock(int part, const WideString& partFolder) {
  return "PART " + std::to_string(part) + "\r\nStarts After: " + Utf8(partFolder) + "\r\n" +
         kPartRule + "\r\n";
}

}  // namespace

WideString tSyncProfilePrep::RunLogFileName(const WideString& folder, int mode,
                                            TDateTime now) const {
  WideString name;
  if (mode == kSharedLogFile) {
    name = u"vrld.log";
  } else if (mode == kLogFilePerProfile) {
    name = base::MakeFileNameSafeFlat(ProfileName) + u".log";
  } else {
    const WideString stamp =
        win::FormatDateTime(u"yyyy\"-\"mm\"-\"dd", now) + u" " + win::FormatDateTime(u"tt", now);
    WideString part;
    if (RunPartNumber != 1) part = u" PART " + win::Utf8ToWide(std::to_string(RunPartNumber));
    name = base::MakeFileNameSafeFlat(ProfileName) + u" - " + base::MakeFileNameSafeFlat(stamp) +
           AttemptText(RunAttemptCount) + part + u".log";
  }
  return base::NormalizePath(folder + u"\\" + name, u'\\');
}

void tSyncProfilePrep::LogLine(std::string_view line) {
  if (base::RunLogOpen()) {
    base::RunLogLine(line);
    return;
  }
  if (!LogBuffer) LogBuffer = std::make_unique<std::vector<AnsiString>>();
  LogBuffer->emplace_back(line);
}

bool tSyncProfilePrep::OpenRunLogFile(int& mode) {
  base::TThreadRunLog& log = base::ThreadRunLog();
  if (log.File.IsOpen()) {
    mode = 0;  // the open file stays in use
    return true;
  }
  WideString folder;
  ExpandPathMacros(win::Utf8ToWide(Host.GetLogFolder()), folder, RunStartTime);
  const int options = Host.LogOptions();
  mode = options % 16;
  AbbreviatedLog = options & kAbbreviatedLog;
  DetailedLog = options & kDetailedLog;
  const TDateTime now = platform::forms::TheMainLoop().GetClock().Now();
  WideString name;
  ExpandPathMacros(RunLogFileName(folder, mode, now), name, RunStartTime);
  base::TraceCheckpoint("Opening log file:" + Utf8(name));

  const WideString logFolder = base::WideExtractFileDir(name);
  // Run logs name the user's files: a folder made for them is the user's alone.
  if (!base::WideForcePrivateDirectories(logFolder)) return false;
  LogFileName[0] = name;
  LogFileName[1] = logFolder;
  LogFileName[2] = base::WideExtractFileName(name);
  log.File.Assign(name);
  log.File.Append();
  // Only a missing file is created; any other failure leaves what is there alone.
  if (win::IOResult() == win::ERROR_FILE_NOT_FOUND) log.File.Rewrite();
  win::IOResult();
  // A line per copied file: written in pieces, flushed before commands, before each item the
  // run changes a side for, once its lines are a second old, and on closing.
  log.File.HoldBack(kRunLogHoldBack, kRunLogMaxAge);
  return log.File.IsOpen();
}

void tSyncProfilePrep::WriteLogHeader() {
  Host.WriteLogHeader(*this);
  base::RunLogLine((AbbreviatedLog ? "Abbreviated log for profile " : "Log for profile ") +
                   Utf8(ProfileName) + ", started at " + TimeText(RunStartTime) + " on " +
                   DateText(RunStartTime));
  if (RunAttemptCount > 1)
    base::RunLogLine("Run Number " + std::to_string(RunAttemptCount) + " started at " +
                     TimeText(PartStartTime) + " on " + DateText(PartStartTime));
  base::RunLogLine("");
  if (LeftPath == u"*") {
    LoadBaseFolderItems(false);
    if (LeftBaseItems.size() == 1) {
      base::RunLogLine("LEFT: " + base::DisplayPathOfA(LeftBaseItems[0]));
    } else {
      base::RunLogLine("LEFT FOLDERS:");
      for (const WideString& item : LeftBaseItems) base::RunLogLine(base::DisplayPathOfA(item));
      base::RunLogLine("");
    }
  } else {
    base::RunLogLine("LEFT: " + base::DisplayPathOfA(LeftPath) + LeftVolumeNote);
  }
  base::RunLogLine("RIGHT: " + base::DisplayPathOfA(RightPath) + RightVolumeNote);
  base::RunLogLine("");
  if (!PartText.empty()) base::RunLogLine(PartBlock(RunPartNumber, PartFolderText));
  if (!CopyLeftToRight)
    base::RunLogLine("Copying Direction : Right To Left");
  else if (CopyRightToLeft)
    base::RunLogLine("Copying Direction : Bidirectional (Left To Right And Right To Left)");
  else
    base::RunLogLine("Copying Direction : Left To Right");
  if (ExactMirror) base::RunLogLine("Exact Mirror Mode is being used.");
  WriteStartLines();
  base::RunLogLine("");
}

void tSyncProfilePrep::WriteStartLines() {
  const TRunOrigin origin = Host.RunOrigin();
  const int job = Host.SessionJob();
  const char* jobLine = job == 1   ? "The profile is running as a log-on job."
                        : job == 2 ? "The profile is running as a log-off job."
                                   : nullptr;
  if (origin == TRunOrigin::Service || origin == TRunOrigin::BackgroundScheduler) {
    base::RunLogLine(origin == TRunOrigin::Service
                         ? "The profile is executed by the PendrelSync Service."
                         : "The profile is executed by the background scheduler.");
    if (jobLine) base::RunLogLine(jobLine);
    const AnsiString extra = Host.ExtraLogHeader();
    if (!extra.empty()) base::RunLogLine(extra);
    return;
  }
  if (jobLine)
    base::RunLogLine(jobLine);
  else if (origin == TRunOrigin::CommandLine)
    base::RunLogLine("The profile has been started from the command line.");
  else if (origin == TRunOrigin::RunnerManual)
    base::RunLogLine("The profile has been started manually in a separate process.");
  else
    base::RunLogLine("The profile is executed by the scheduler in a separate process.");
}

void tSyncProfilePrep::OpenLogFile() {
  base::TThreadRunLog& log = base::ThreadRunLog();
  bool hostAsked = false;
  for (;;) {
    AbbreviatedLog = DetailedLog = false;
    const bool enabled = Host.LogEnabled();
    OwnsThreadLog = enabled;
    log.Open = false;
    if (!enabled) break;
    int mode = 0;
    if (!OpenRunLogFile(mode)) {
      // The host gets one chance to provide a usable folder.
      if (!hostAsked) {
        hostAsked = true;
        if (Host.EnsureLogFolder()) continue;
      }
      OwnsThreadLog = false;
      break;
    }
    log.Open = true;
    if (!PartText.empty() && mode != kPartsInOneFileOff)
      base::RunLogLine("\r\n\r\n" + PartBlock(RunPartNumber, PartFolderText));
    else
      WriteLogHeader();
    break;
  }
  win::IOResult();
  if (!LogonMessage.empty()) base::RunLogLine(LogonMessage);
  if (LogBuffer) {
    if (!LogBuffer->empty()) {
      for (const AnsiString& line : *LogBuffer) base::RunLogLine(line);
      base::RunLogLine("");
    }
    LogBuffer.reset();
  }
  win::IOResult();
}

}  // namespace scan
