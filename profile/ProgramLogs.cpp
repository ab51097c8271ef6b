// The timer log and the deletions log.
#include "profile/ProgramLogs.h"

#include <atomic>
#include <mutex>

#include "base/BasicUtils.h"
#include "base/KZCheckpoints.h"
#include "base/ProgramSwitches.h"
#include "base/RetryPause.h"
#include "base/SecretParameters.h"
#include "base/SettingsStore.h"
#include "base/SyncFileHelpers.h"
#include "base/SystemUtils.h"
#include "base/TextHelpers.h"
#include "base/ThreadRunLog.h"
#include "base/Version.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/CommandLine.h"
#include "platform/win/DateTime.h"
#include "platform/win/Errors.h"
#include "platform/win/ProcessInfo.h"
#include "platform/win/Text.h"
#include "platform/win/TextFile.h"
#include "profile/GlobalOptions.h"
#include "profile/ProfileUnit.h"
#include "profile/PumpingLock.h"
#include "profile/SyncProfileBase.h"
#include "ui/SyncMainFormBase.h"

namespace profile {
namespace {

namespace win = platform::win;

constexpr std::string_view kLineEnd = "\r\n";
constexpr int kTimerLogAttempts = 2;
constexpr int kDeletionsLogAttempts = 40;
constexpr int kAttemptPauseMs = 100;

struct LogState {
  std::mutex lock;  // guards the texts below, never held while writing
  WideString timerLogName;
  WideString deletionsLogName;
  AnsiString deletionsIdentity;
  AnsiString roleLabel;
};
LogState& State() {
  static LogState state;
  return state;
}

std::atomic<bool> gTimerLogging{false};
std::atomic<bool> gDeletionsLogging{false};
std::atomic<bool> gHeaderWritten{false};
TCriticalSection gTimerLogLock;
TCriticalSection gDeletionsLogLock;

// Lines that could not be written, for this thread's next successful write.
thread_local AnsiString tPendingTimerLines;

WideString TimerLogName() {
  std::lock_guard guard(State().lock);
  return State().timerLogName;
}

TDateTime Now() {
  return platform::forms::TheMainLoop().GetClock().Now();
}

AnsiString DateTimeText(TDateTime value) {
  return win::WideToAnsi(win::DateTimeToStr(value));
}

struct OpenResult {
  int error = 0;                // 0 when the file is open
  bool creationFailed = false;  // the file was missing and could not be made
};

// Opens the log for one exclusive append, making a missing file and its folders.
OpenResult OpenForAppend(win::TextFile& file, const WideString& name) {
  win::IOResult();
  file.AppendExclusive(false);
  const int error = win::IOResult();
  if (error != int(win::ERROR_FILE_NOT_FOUND) && error != int(win::ERROR_PATH_NOT_FOUND)) {
    return {error, false};
  }
  base::WideForceDirectories(base::WideExtractFileDir(name));
  file.AppendExclusive(true);
  const int creationError = win::IOResult();
  return {creationError, creationError != 0};
}

// Writes the text in one piece and closes; 0 or the error.
int WriteAndClose(win::TextFile& file, std::string_view text) {
  file.Write(text);
  file.Close();
  return win::IOResult();
}

// "<id>/<main id>/<now> " as every timer-log line carries it; the header tells the start.
AnsiString ThreadStamp() {
  return base::IntToStrWidthA(int(win::GetCurrentThreadId()), 6) + "/" +
         base::IntToStrWidthA(int(UnitMainThreadId()), 6) + "/" + DateTimeText(Now()) + " ";
}

AnsiString CommandLineText() {
  AnsiString text = DateTimeText(Now());
  for (int i = 0; i <= win::ParamCount(); ++i) {
    text += " " + win::WideToDisplayText(base::MaskSecretParameter(win::ParamStr(i)));
  }
  return text;
}

}  // namespace

void OpenProgramLogs() {
  const WideString timerName = win::AnsiToWide(base::ReadSetting("TimerLogFile", "Main", false));
  const WideString deletionsName =
      win::AnsiToWide(base::ReadSetting("DeletionsLogFile", "Main", false));
  const AnsiString identity =
      win::WideToUtf8(base::ComputerName()) + "," + base::GetParamOrEnv("USERDOMAIN") + "\\" +
      base::StartUserNames().StartUserName + ",v" + base::kProgramVersion + ",";
  {
    std::lock_guard guard(State().lock);
    State().timerLogName = timerName;
    State().deletionsLogName = deletionsName;
    State().deletionsIdentity = identity;
  }
  gTimerLogging = !timerName.empty();
  gDeletionsLogging = !deletionsName.empty();
}

void CloseProgramLogs() {
  gTimerLogging = false;
  gDeletionsLogging = false;
  gHeaderWritten = false;
  {
    std::lock_guard guard(State().lock);
    State().timerLogName.clear();
    State().deletionsLogName.clear();
  }
  FreeMainSectionSettings();
}

bool TimerLogging() {
  return gTimerLogging;
}

bool DeletionsLogging() {
  return gDeletionsLogging;
}

AnsiString ProcessRoleLabel() {
  std::lock_guard guard(State().lock);
  return State().roleLabel;
}

void SetProcessRoleLabel(const AnsiString& label) {
  std::lock_guard guard(State().lock);
  State().roleLabel = label;
}

void TimerLogHeader(std::string_view label) {
  if (!gTimerLogging) return;
  gHeaderWritten = true;
  TimerLog(AnsiString(kLineEnd) + DateTimeText(Now()) + " Command line logged from " +
           AnsiString(label) + ", running since " + DateTimeText(UnitStartTime()));
  const AnsiString commandLine = CommandLineText();
  TimerLog(commandLine);
  base::TraceCheckpoint(commandLine);
}

void TimerLog(std::string_view message) {
  if (!gTimerLogging) return;
  if (!gHeaderWritten.exchange(true)) TimerLogHeader("TimerLog");
  try {
    const bool emptyLineFirst = message.starts_with(kLineEnd);
    if (emptyLineFirst) message.remove_prefix(kLineEnd.size());
    const AnsiString role = ProcessRoleLabel();
    const AnsiString body = ThreadStamp() + AnsiString(message) + AnsiString(kLineEnd);
    const AnsiString gap = emptyLineFirst ? AnsiString(kLineEnd) : AnsiString();

    PumpingLockGuard guard(gTimerLogLock);
    const WideString name = TimerLogName();
    win::TextFile file;
    file.Assign(name);
    int error = 0;
    for (int attempt = 1; attempt <= kTimerLogAttempts; ++attempt) {
      error = OpenForAppend(file, name).error;
      if (error == 0 || attempt == kTimerLogAttempts) break;
      base::RetryPause(kAttemptPauseMs);
    }
    const AnsiString line = gap + (base::RunningAsService ? "S " : "B ") + role + body;
    if (error == 0 && WriteAndClose(file, tPendingTimerLines + line) == 0) {
      tPendingTimerLines.clear();
    } else {
      tPendingTimerLines += gap + "S*" + role + body;
    }
  } catch (...) {  // The timer log is a diagnostic trail: it never fails what it describes.
  }
}

void TimerLogW(std::u16string_view message) {
  TimerLog(win::WideToDisplayText(message));
}

void tSyncProfileBase::LogDeletion(std::string_view record) {
  if (!gDeletionsLogging) return;
  WideString name;
  AnsiString identity;
  {
    std::lock_guard guard(State().lock);
    name = State().deletionsLogName;
    identity = State().deletionsIdentity;
  }
  // The lock is taken in every mode: without it several threads of one process would
  // only meet at the file's claim and wait for each other in 100 ms pauses.
  PumpingLockGuard guard(gDeletionsLogLock);
  win::TextFile file;
  file.Assign(name);
  int error = 0;
  for (int attempt = 1; attempt <= kDeletionsLogAttempts; ++attempt) {
    const OpenResult opened = OpenForAppend(file, name);
    error = opened.error;
    if (error == 0 || opened.creationFailed || attempt == kDeletionsLogAttempts) break;
    ui::ProcessMessagesIfMainThread();
    base::RetryPause(kAttemptPauseMs);
    ui::ProcessMessagesIfMainThread();
  }
  const AnsiString line = DateTimeText(Now()) + "," + identity + AnsiString(record);
  if (error == 0) error = WriteAndClose(file, line + AnsiString(kLineEnd));
  if (error != 0 && base::RunLogOpen()) {
    base::RunLogLine("Error " + std::to_string(error) + " logging the following deletion:");
    base::RunLogLine(line);
  }
}

}  // namespace profile
