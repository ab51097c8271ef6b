// Shadow copies through the helper program: the method order, the exchange
// files and the wait for the helper's answer.
#include "base/VolumeShadowService.h"

#include <array>
#include <string>

#include "base/CommaText.h"
#include "base/MainThread.h"
#include "base/Paths.h"
#include "base/RetryPause.h"
#include "base/SettingsStore.h"
#include "base/SystemUtils.h"
#include "base/ThreadRunLog.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/CommandLine.h"
#include "platform/win/FileDescriptor.h"
#include "platform/win/HostPath.h"
#include "platform/win/Process.h"
#include "platform/win/ProcessInfo.h"
#include "platform/win/Text.h"
#include "platform/win/TextFile.h"
#include "platform/win/Volumes.h"

namespace base {

namespace win = platform::win;

// A snapshot is obtained by starting a helper process and exchanging two files with it: a live
// file written here before the start, and a result file whose appearance is the helper's answer. A
// request goes through the methods in an order taken from remembered successes and failures, runs
// one attempt after another until one works, and stores what it learned. After a success the live
// file stays on disk, and its deletion by the release or the destructor lets the snapshot go. The
// cancel hook and the window switch are shared by all instances.
std::atomic<bool> ShowHelperWindows{false};

std::function<bool()>& OnCheckCancel() {
  static std::function<bool()> hook;
  return hook;
}

namespace {

// Indexed by the method number, for the log only; a writer listing runs as method 0.
constexpr const char* kMethodNames[] = {"Unknown", "External with selected writers",
                                        "External with default writers", "Internal",
                                        "External with standard writers"};
// "VSSFlags" keeps the failures of the methods in this order after the last good one.
constexpr std::array<int, 4> kFlagOrder = {1, 3, 4, 2};
constexpr int kMinutesToWait = 10;
// TDateTime counts in days, so differences are multiplied by this to get seconds.
constexpr double kSecondsPerDay = 86400.0;
constexpr double kShortAttemptSeconds = 30.0;
const AnsiString kListWriters = "LISTWRITERS";

TDateTime Now() {
  return platform::forms::TheMainLoop().GetClock().Now();
}

// The flag is read again at each call, so the caller can set it during a wait. Null means the
// request cannot be canceled this way.
bool Canceled(const std::int32_t* cancelFlag) {
  return cancelFlag != nullptr && *cancelFlag != 0;
}

void PumpIfMainThread() {
  if (IsMainThread()) platform::forms::TheMainLoop().ProcessMessages();
}

// Without a label, or on any other thread than the main one, the text is dropped.
void ShowProgress(const TShadowProgressLabel* label, const WideString& text) {
  if (label != nullptr && *label && IsMainThread()) (*label)(text);
}

// Characters up to the blank are trimmed from both ends, as the helper's lines are.
template <typename Text>
Text Trim(const Text& text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && unsigned(text[first]) <= 32) ++first;
  while (last > first && unsigned(text[last - 1]) <= 32) --last;
  return text.substr(first, last - first);
}

// Quotes matter here: in the comma text an unquoted blank separates too, so Registry Writer
// without quotes becomes the two entries "Registry" and "Writer".
std::vector<AnsiString> WriterEntries(const AnsiString& writers) {
  std::vector<AnsiString> entries;
  for (const WideString& entry : CommaTextToList(win::AnsiToWide(Trim(writers))))
    entries.push_back(win::WideToAnsi(entry));
  return entries;
}

std::vector<AnsiString> Lines(const std::string& content) {
  std::vector<AnsiString> lines;
  std::size_t start = 0;
  // A line end at the very end adds no empty line, while one in the middle does: "a\r\n\r\nb"
  // gives "a", "" and "b".
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    AnsiString line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

WideString HelperPath() {
  return WideExtractFilePath(win::ParamStr(0)) + kVssHelperName;
}

WideString LiveFileOf(const WideString& tempFile) {
  return tempFile + u"live";
}

}  // namespace

// The setting holds the last good method as a digit and then one failure mark each for methods 1,
// 3, 4 and 2. "10011" means that method 1 worked last and that 4 and 2 have failed. A text of any
// other length is ignored, which leaves the object with nothing remembered.
tKZVolumeShadowService::tKZVolumeShadowService() {
  const AnsiString flags = ReadSetting("VSSFlags", "Main", false);
  if (flags.size() != 5) return;
  if (flags[0] >= '0' && flags[0] <= '4') LastGoodMethod = BYTE(flags[0] - '0');
  for (std::size_t i = 0; i < kFlagOrder.size(); ++i)
    if (flags[i + 1] == '1') failedMethods_ |= std::uint8_t(1u << kFlagOrder[i]);
}

tKZVolumeShadowService::~tKZVolumeShadowService() {
  Release(nullptr);
}

bool tKZVolumeShadowService::MethodFailed(int method) const {
  return (failedMethods_ & (1u << method)) != 0;
}

// Must stay the exact reverse of what the constructor reads, five characters in the same order.
AnsiString tKZVolumeShadowService::FlagsText() const {
  AnsiString text(1, char('0' + LastGoodMethod));
  for (const int method : kFlagOrder) text += MethodFailed(method) ? '1' : '0';
  return text;
}

void tKZVolumeShadowService::SaveFlags() const {
  WriteSetting("VSSFlags", FlagsText(), "Main");
}

// This system answers as 64-bit Windows 7, where the in-process method is not used.
bool tKZVolumeShadowService::Allowed(int method, const AnsiString& writers) const {
  // Method 1 passes on the selected writers, so it needs a selection that is not blank.
  if (method == 2 || method == 4) return true;
  if (method == 1) return !Trim(writers).empty();
  return false;
}

// Untried methods first, in the order the remembered state suggests; failed ones last.
std::vector<int> tKZVolumeShadowService::MethodsToTry(bool elevate,
                                                      const AnsiString& writers) const {
  std::vector<int> order;
  const auto add = [&](int method, bool skipFailed) {
    // A method may be offered several times; the first place it gets is kept. With last good
    // method 4, a writer selection and no failures the order is 4, 1, 2.
    if (!Allowed(method, writers) || (skipFailed && MethodFailed(method))) return;
    for (const int present : order)
      if (present == method) return;
    order.push_back(method);
  };
  if (LastGoodMethod != 0) add(LastGoodMethod, true);
  // An elevated request puts the standard writers ahead of methods 1 and 2, but still behind the
  // last good method.
  if (elevate) add(4, true);
  for (int method = 1; method <= 4; ++method) add(method, true);
  // The second pass takes the marked methods too, so a failure in the past only moves a method to
  // the end.
  for (int method = 1; method <= 4; ++method) add(method, false);
  return order;
}

bool tKZVolumeShadowService::CreateShadow(const WideString& Volume, WideString& ShadowPath,
                                          const TShadowProgressLabel* ProgressLabel,
                                          const std::int32_t* CancelFlag, bool Elevate,
                                          const AnsiString& Writers) {
  TimedOut = false;
  // A listing leaves before the drive check and before any method is remembered, so it changes
  // neither the marks nor the setting.
  if (Volume == win::AnsiToWide(kListWriters))
    return ExternalAttempt(0, Volume, ShadowPath, ProgressLabel, CancelFlag, Elevate, {});

  // Only the drive letter is used for the question. A network path fails on its second character
  // and a lone "C" on its length.
  const bool localFixedDisk =
      Volume.size() >= 2 && Volume[1] == u':' &&
      win::GetDriveTypeW(win::AnsiToWide(
          NormalizePathA(win::WideToAnsi(Volume.substr(0, 1)) + ":\\"))) == win::DRIVE_FIXED;
  if (!localFixedDisk) {
    ErrorText = "Volume Shadowing is only supported for local hard drives";
    return false;
  }

  bool anyAllowedUntried = false;
  for (int method = 1; method <= 4; ++method)
    if (Allowed(method, Writers) && !MethodFailed(method)) anyAllowedUntried = true;
  // When every allowed method is marked, the marks no longer tell them apart. They are dropped
  // together with the last good method: "21011" with writers selected starts over as 1, 2, 4.
  if (!anyAllowedUntried) {
    failedMethods_ = 0;
    LastGoodMethod = 0;
  }

  for (const int method : MethodsToTry(Elevate, Writers)) {
    const TDateTime attemptStart = Now();
    if (ExternalAttempt(method, Volume, ShadowPath, ProgressLabel, CancelFlag, Elevate, Writers)) {
      LastGoodMethod = BYTE(method);
      // Success of a method marked as failed shows the marks to be out of date, so all are
      // cleared. Otherwise the marks of the other methods stay: "00011" becomes "10011" after
      // method 1 worked.
      if (MethodFailed(method)) failedMethods_ = 0;
      SaveFlags();
      return true;
    }
    const bool canceled = Canceled(CancelFlag);
    const bool endedSoon = (Now() - attemptStart) * kSecondsPerDay <= kShortAttemptSeconds;
    // A cancel within 30 seconds says nothing about the method and leaves no mark. A later cancel
    // counts as a failure, like any other attempt without a result.
    if (!(canceled && endedSoon)) failedMethods_ |= std::uint8_t(1u << method);
    if (canceled) break;
  }
  // The last good method is kept even when everything failed: "40000" is stored as "41011" if 4, 1
  // and 2 were tried.
  SaveFlags();
  return false;
}

// The file holds the process id, an empty line and then pairs of lines: one pair per selected
// entry for method 1, one fixed pair for method 2, none for method 4 or a listing.
bool tKZVolumeShadowService::WriteLiveFile(int method, const AnsiString& writers) {
  win::TextFile live;
  live.Assign(LiveFileOf(TempFile));
  live.Rewrite();
  live.WriteLn(std::to_string(win::GetCurrentProcessId()));
  live.WriteLn("");
  if (method == 1) {
    for (const AnsiString& entry : WriterEntries(writers)) {
      // The first colon divides writer and second line: "System Writer:System Files" gives those
      // two lines, while an entry without a colon gets "System Files" as its second.
      const std::size_t colon = entry.find(':');
      if (colon == AnsiString::npos) {
        live.WriteLn(entry);
        live.WriteLn("System Files");
        RunLogLine("Selected writer: " + entry + ":System Files");
      } else {
        live.WriteLn(Trim(entry.substr(0, colon)));
        live.WriteLn(Trim(entry.substr(colon + 1)));
        RunLogLine("Selected writer: " + entry);
      }
    }
  } else if (method == 2) {
    live.WriteLn("XX");
    live.WriteLn("System Files");
  }
  live.Close();
  // The writes are not checked one by one; this single result after closing decides.
  if (win::IOResult() == 0) return true;
  ErrorText = "Error writing to temp file " + win::WideToAnsi(LiveFileOf(TempFile));
  return false;
}

// The first line of the helper's answer (for a listing, every non-blank line
// as a quoted comma list). False when the helper reported an error or nothing.
bool tKZVolumeShadowService::ReadResultFile(bool listing, WideString& shadowPath) {
  // Starts out as an error text, so a file that cannot be read takes the same way out as an error
  // reported by the helper.
  AnsiString line = "ERROR: cannot read from " + win::WideToAnsi(TempFile);
  const std::optional<win::HostPath> host = win::ToHostPath(TempFile);
  std::optional<std::string> content;
  if (host) content = win::ReadWholeFile(host->path);
  if (content) {
    const std::vector<AnsiString> lines = Lines(*content);
    line = lines.empty() ? AnsiString() : Trim(lines[0]);
    if (listing) {
      // The separator closes one quoted name and opens the next; the outer quotes are added at the
      // end. The lines "System Writer", a blank one and "Registry Writer " become "System
      // Writer","Registry Writer".
      for (std::size_t i = 1; i < lines.size(); ++i)
        if (!Trim(lines[i]).empty()) line += "\",\"" + Trim(lines[i]);
    } else {
      line = lines.empty() ? AnsiString() : lines[0];
    }
  }
  if (line.starts_with("ERROR:")) {
    ErrorText = Trim(line.substr(6));
    return false;
  }
  if (line.empty()) {
    ErrorText = "No answer from the helper in " + win::WideToAnsi(TempFile);
    return false;
  }
  shadowPath = win::AnsiToWide(listing ? "\"" + line + "\"" : line);
  return true;
}

bool tKZVolumeShadowService::ExternalAttempt(int method, WideString volume, WideString& shadowPath,
                                             const TShadowProgressLabel* progressLabel,
                                             const std::int32_t* cancelFlag, bool elevate,
                                             const AnsiString& writers) {
  // The helper gets a root with its backslash, so "C:" becomes "C:\". The parameter is a copy and
  // the caller's text stays as it was.
  if (volume.size() == 2) volume += u'\\';
  const bool listing = method == 0;
  // From here on a release has a live file to look for. The start time set next is also the base
  // of the deadline.
  External = true;
  StartTime = Now();
  if (RunLogOpen()) {
    RunLogLine("");
    RunLogLineW(u"Starting volume snapshot for " + volume + u" (method: " +
                win::AnsiToWide(kMethodNames[method]) + u")");
  }

  // The low 27 bits of the tick follow the thread id in the file name, to keep successive attempts
  // and parallel threads apart.
  const auto tick = std::uint64_t(platform::forms::TheMainLoop().GetClock().SteadyNow().count());
  TempFile = NormalizePath(GetTempFolder() + u"\\PendrelVSSTempFile" +
                           win::AnsiToWide(std::to_string(win::GetCurrentThreadId()) +
                                           std::to_string(tick & 0x7FFFFFF)) +
                           u".$$$");
  const WideString liveFile = LiveFileOf(TempFile);
  // ErrorText has to be set before this is called, because it goes into the log. Only the result
  // file is removed here; the failures after the start delete the live file themselves.
  const auto fail = [&] {
    WideDeleteFile(TempFile);
    RunLogLine("Error: " + ErrorText + " (method: " + kMethodNames[method] + ")");
    return false;
  };
  if (!WriteLiveFile(method, writers)) return fail();

  const WideString helper = HelperPath();
  // The live file is not passed, since its name follows from the result file's. The volume stays
  // unquoted: the backslash of "C:\" would escape a closing quote.
  const WideString parameters = volume + u" \"" + TempFile + u"\"";
  win::StartOptions options;
  options.hidden = !ShowHelperWindows;
  options.runAsAdministrator = elevate;
  win::ProcessHandle process = win::StartProcess(helper, parameters, options);
  if (!process.IsValid()) {
    ErrorText = "Error starting " + win::WideToAnsi(helper) + ": " + LastErrorText(true, 0);
    WideDeleteFile(liveFile);
    return fail();
  }
  ShowProgress(progressLabel,
               listing ? u"Listing Writers" : u"Creating Volume Shadow For " + volume);

  const TDateTime deadline = StartTime + kMinutesToWait / (24.0 * 60.0);
  bool running = true;
  while (true) {
    // One round lasts about a second in four short waits, so that on the main thread messages are
    // handled between them. The process and the files are looked at once per round.
    for (int i = 0; i < 4; ++i) {
      RetryPause(250);
      PumpIfMainThread();
    }
    if (OnCheckCancel()) OnCheckCancel()();
    win::DWORD exitCode = 0;
    // A failed query counts as a helper that has stopped. The time limit is tested only for a
    // running one, so an early end is not reported as a timeout.
    running = win::GetExitCodeProcess(process, exitCode) && exitCode == win::STILL_ACTIVE;
    if (running) TimedOut = Now() > deadline;
    // The answer ends the wait even while the helper runs on, as it must to hold the snapshot.
    if (!running || WideFileExists(TempFile) || TimedOut || Canceled(cancelFlag)) break;
  }
  process.Close();

  // The file is looked for once more, because the helper may have written it just before it ended
  // or the time ran out. An answer that is there wins over a timeout or a cancel.
  if (!WideFileExists(TempFile)) {
    WideDeleteFile(liveFile);
    ErrorText = TimedOut   ? AnsiString("Timeout")
                : !running ? "Helper stopped (" + win::WideToAnsi(helper) + ")"
                           : AnsiString("Canceled");
    return fail();
  }
  // The file can exist before its content is complete, so the helper gets a second to finish
  // writing.
  RetryPause(1000);
  if (!ReadResultFile(listing, shadowPath)) {
    // No snapshot to hold: the live file would only keep the helper waiting.
    WideDeleteFile(liveFile);
    return fail();
  }
  // The live file stays: deleting it now would end the snapshot just made.
  WideDeleteFile(TempFile);
  return true;
}

// Does nothing to the disk before the first attempt. It deletes only the live file of the latest
// attempt, whose name is still in TempFile.
bool tKZVolumeShadowService::Release(const std::int32_t* /*CancelFlag*/) {
  TimedOut = false;
  StartTime = Now();
  if (External && !TempFile.empty()) WideDeleteFile(LiveFileOf(TempFile));
  return true;
}

}  // namespace base
