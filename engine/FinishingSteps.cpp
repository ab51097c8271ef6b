// The steps that end a run once: the log flushed, the after-command with its alternatives
// and conditions, the network drives, the closing log block and the finish line.
#include <cmath>
#include <string>
#include <vector>

#include "base/BasicUtils.h"
#include "base/KZCheckpoints.h"
#include "base/RemoteUrls.h"
#include "base/TextHelpers.h"
#include "base/ThreadRunLog.h"
#include "base/WidePathParts.h"
#include "engine/ProfileRunInfo.h"
#include "engine/SyncProfileRun.h"
#include "platform/win/DateTime.h"
#include "platform/win/FormatSettings.h"
#include "platform/win/Process.h"
#include "platform/win/Text.h"

namespace engine {

namespace pw = platform::win;

namespace {

constexpr std::u16string_view kAlternativeSeparator = u" :: ";

// Removes the first occurrence of the marker when it starts within the first three characters.
bool TakeMarker(WideString& command, std::u16string_view marker) {
  const std::size_t at = command.find(marker);
  if (at == WideString::npos || at >= 3) return false;
  command.erase(at, marker.size());
  return true;
}

bool IsPowerOfTwo(double value) {
  const double exponent = std::log2(value);
  return exponent == std::floor(exponent);
}

}  // namespace

// Whether an interim mail goes out before the retry wait after the p-th part.
bool InterimMailDue(int rule, int p) {
  switch (rule) {
    case 2:
      return false;
    case 3:
      return p % 2 == 1;
    case 4:
      return p % 2 == 0;
    case 5:
      return p == 1;
    case 6:
      return p == 2;
    case 7:
      return p == 3;
    case 8:
      return p == 5;
    case 9:
      return p == 10;
    case 10:
      return p == 1 || (p >= 4 && IsPowerOfTwo(p));
    case 11:
      return p == 2 || (p >= 5 && IsPowerOfTwo(p / 5.0));
    case 12:
      return p == 3 || (p >= 8 && IsPowerOfTwo(p));
    case 13:
      return p >= 5 && IsPowerOfTwo(p / 5.0);
    case 14:
      return p == 10 || (p >= 25 && IsPowerOfTwo(p / 25.0));
    default:
      return true;
  }
}

// --- Finishing steps -------------------------------------------------------------------------

WideString tSyncProfileRun::RunEndLine(bool withEndTime, const WideString& result) const {
  WideString line = pw::DateTimeToStr(LastRun);
  if (withEndTime)
    line += u"-" + pw::FormatDateTime(pw::FormatSettings().LongTimeFormat, RunClockNow());
  return line + u'\x01' + (result.empty() ? LastResult : result);
}

void tSyncProfileRun::DoSomeFinishingThings(bool finishLineAllowed) {
  if (VerifyAfterRun && !VerificationDone && !VerifyOnly && !SettingsRejected && !RealTimeRun())
    finishLineAllowed = false;
  if (PartText.empty()) {
    if (!FinishingDone) {
      SetCheckpoint("DoSomeFinishingThings");
      if (ReportFlag) {
        SetCheckpoint("DSFT1");
        if (LastRun == 0 && !RealTimeRun()) LastRun = RunStartTime;
        FlushThreadLog();
        SetCheckpoint("DSFT2");
        RunAfterCommands();
        SetCheckpoint("DSFT3");
        DisconnectNetworkDrive(LeftNet);
        DisconnectNetworkDrive(RightNet);
        SetCheckpoint("DSFT4");
        WriteLogSummary(ActionsStarted);
        SetCheckpoint("DSFT5");
        LogOffUser();
        if (!RunStopped && StopReason.empty() && IsOutsideTimeWindow(false))
          StopReason = "Time Window Ended";
        if (!RunStopped && !StopReason.empty()) {
          LastResult = u"Not started: " + pw::AnsiToWide(StopReason);
          RunStopped = true;
        }
      }
    }
    if (ReportFlag && finishLineAllowed && !FinishLineSent) {
      SetCheckpoint(RunStopped ? "DSFT7" : "DSFT8");
      Host.ShowProgress(-1, -1, RunStopped ? RunEndLine(true) : RunEndLine(false, u"Not started"),
                        -1);
      FinishLineSent = true;
    }
    if (ReportFlag && !FinishingDone) {
      RequestShutdownIfAsked();
      FinishingDone = true;
    }
  }
  SetCheckpoint("DSFTX");
}

void tSyncProfileRun::SendReportMail(bool final) {
  if (!RunStarted || (!ReportFlag && StopReason.empty() && ExceptionReport.empty())) return;
  if (!final) {
    const int parts =
        (SummaryInfo ? static_cast<int>(SummaryInfo->Parts.size()) : 0) + (CurrentRunInfo ? 0 : 1);
    if (!InterimMailDue(HostWindow.InterimMailRule, parts)) return;
  }
  if (!CurrentRunInfo) {
    if (!VerifyOnly)
      FinishRun();
    else if (SummaryInfo && !SummaryInfo->Parts.empty())
      CurrentRunInfo = SummaryInfo->Parts.back().get();
  }
  if (!CurrentRunInfo || !SummaryInfo || CurrentRunInfo->MailHandled ||
      !HostWindow.MailNotificationOn)
    return;
  if (ReportMailWanted()) {
    try {
      SendRunReport(*CurrentRunInfo, *SummaryInfo);
    } catch (const std::exception& error) {  // a report never fails the run it reports
      base::TraceCheckpoint(std::string("SendRunReport: ") + error.what());
    }
  }
  for (const auto& part : SummaryInfo->Parts)
    if (part->MailWanted) part->MailHandled = true;
}

// A part wants a mail unless, with mails since the last restart only, a later restart or
// first part makes the parts before it no longer count.
bool tSyncProfileRun::ReportMailWanted() const {
  bool send = false;
  bool chain = true;
  for (const auto& part : SummaryInfo->Parts) {
    if (part->PartNumber == 1)
      chain = true;
    else if (!part->WasResetForRetry)
      chain = false;
    if (HostWindow.MailSinceRestartOnly &&
        (part->PartNumber == 1 || (part->WasResetForRetry && chain)))
      send = false;
    if (part->MailWanted && !part->MailHandled) send = true;
  }
  return send;
}

// Up to three alternatives; the third takes the rest of the text, separators and all.
void tSyncProfileRun::RunAfterCommands() {
  WideString rest = base::TrimBlanksWide(ExecuteAfter);
  for (int alternative = 1; !rest.empty(); ++alternative) {
    const std::size_t separator = rest.find(kAlternativeSeparator);
    if (alternative == 3 || separator == WideString::npos) {
      RunAfterCommand(rest);
      return;
    }
    if (RunAfterCommand(rest.substr(0, separator))) return;
    rest.erase(0, separator + kAlternativeSeparator.size());
  }
}

// The command is split into its words before the macros go in, and no shell ever sees it: a
// path or result text with blanks, quotes or ";" stays one argument and starts nothing else.
// "$MSG" therefore gets the result text without the quotes a command line would have needed.
bool tSyncProfileRun::RunAfterCommand(const WideString& alternative) {
  WideString command = alternative;
  bool run = true;
  if (TimeWindow.WindowOn && command.find(u'&') < 3) {
    run = !IsOutsideTimeWindow(false);
    TakeMarker(command, u"&");
  }
  if (TakeMarker(command, u"-")) run = HadErrors();
  if (TakeMarker(command, u"++")) {
    run = ActionsStarted && !HadErrors() && LastResult != u"Nothing to be done";
  } else if (TakeMarker(command, u"+")) {
    run = ActionsStarted && !HadErrors();
  }
  if (!run) return false;
  TakeMarker(command, u"&");
  const WideString left = base::DisplayPathOf(LeftPath, false);
  const WideString right = base::DisplayPathOf(RightPath, false);
  const WideString result = HadErrors() ? u"BAD" : u"GOOD";
  RunCommand(command, [&](WideString word) {
    base::ReplaceText(word, u"$LEFT", left, true, false);
    base::ReplaceText(word, u"$RIGHT", right, true, false);
    base::ReplaceText(word, u"$RESULT", result, true, false);
    base::ReplaceText(word, u"$MSG", LastResult, true, false);
    return word;
  });
  return true;
}

// The log is flushed so that the after-command finds it complete; a log that cannot be
// written is switched off for the lines that follow.
void tSyncProfileRun::FlushThreadLog() {
  base::TThreadRunLog& log = base::ThreadRunLog();
  if (!log.Open) return;
  try {
    if (log.File.IsOpen()) log.File.Flush();
  } catch (const std::exception&) {
    log.Open = false;
  }
}

void tSyncProfileRun::RequestShutdownIfAsked() {
  const bool asked = AutoStart
                         ? ShutdownAfterScheduledRun
                         : (Unattended ? ShutdownAfterUnattendedRun : ShutdownAfterAttendedRun);
  if (!asked) return;
  HostWindow.ShutdownProfileName = ProfileName;
  HostWindow.ShutdownRequest = 2;
}

}  // namespace engine
