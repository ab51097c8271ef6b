// External commands: markers, the program's words, the start, the wait and the pause.
#include "ui/ExternalCommand.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "base/LocalisableTexts.h"
#include "base/MainThread.h"
#include "base/SystemUtils.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/ExpandEnvironment.h"
#include "platform/win/Process.h"
#include "platform/win/Text.h"
#include "ui/Progress.h"
#include "ui/SyncMainFormBase.h"
#include "ui/UserIO.h"

namespace ui {

namespace win = platform::win;

namespace {

using Clock = std::chrono::steady_clock;
// One round of both WaitForCommand and Pause. StartWaitBar counts ten bar positions per second to
// match, so a different step needs a different factor there.
constexpr auto kWaitStep = std::chrono::milliseconds(100);

// Kept per thread, so commands run on different threads do not overwrite each other's code. A
// command that does not start or is not waited for leaves the earlier value.
thread_local DWORD tLastExitCode = 0;

bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

// "*NNN*" at the start: its number, or -1 when the text does not begin with one.
int PauseMarkerSeconds(std::u16string_view text) {
  // The size test comes first because text[4] is read. Exactly three digits are needed: "*010*"
  // gives 10, while "*10*x" gives -1 because its fifth character is no star.
  if (text.size() < 5 || text[0] != u'*' || text[4] != u'*') return -1;
  int seconds = 0;
  for (size_t i = 1; i < 4; ++i) {
    if (!IsDigit(text[i])) return -1;
    seconds = seconds * 10 + (text[i] - u'0');
  }
  return seconds;
}

// Takes one marker off the front; false when the text begins with none.
bool TakeOneMarker(std::u16string_view& text, TCommandMarkers& markers) {
  if (text.empty()) return false;
  switch (text[0]) {
    case u'!':
      markers.NoTimeLimit = true;
      break;
    case u'#':
      markers.NoWait = true;
      break;
    case u'&':
      break;
    case u'[': {
      const size_t close = text.find(u']');
      // Without a closing bracket nothing is taken, and the bracket stays as the start of the
      // command.
      if (close == text.npos) return false;
      markers.WeekdaysListed = true;
      // A later list replaces an earlier one. In "[135]" the bracket closes at 4, so three
      // characters are copied from index 1; "[]" gives an empty list, which RunsOn matches with no
      // day.
      markers.Weekdays = WideString(text.substr(1, close - 1));
      text.remove_prefix(close + 1);
      return true;
    }
    case u'*': {
      // A pause of 0 is no marker: it stays part of the command.
      const int seconds = PauseMarkerSeconds(text);
      if (seconds <= 0) return false;
      markers.PauseSeconds = seconds;
      text.remove_prefix(5);
      return true;
    }
    default:
      return false;
  }
  // Shared by the one-character markers; the bracket and pause markers are longer and have already
  // returned.
  text.remove_prefix(1);
  return true;
}

bool HasExecutableExtension(std::u16string_view program) {
  if (program.size() < 4) return false;
  const AnsiString end = win::WideToUtf8(program.substr(program.size() - 4));
  for (const char* extension : {".EXE", ".COM", ".BAT", ".CMD", ".VBS"}) {
    // The size is tested again because four UTF-16 units can become more than four UTF-8 bytes,
    // and std::equal would then read past the extension. Only the program's side is upper-cased,
    // so the list must stay in capitals.
    if (end.size() == 4 && std::equal(end.begin(), end.end(), extension, [](char a, char b) {
          return std::toupper(static_cast<unsigned char>(a)) == b;
        }))
      return true;
  }
  return false;
}

// Lets an unquoted path contain blanks: the program grows by one word per round and the shortest
// text that qualifies wins. "C:\Program Files\Tool.exe -a" fails at "C:\Program", stops at
// "C:\Program Files\Tool.exe" and leaves "-a" for the arguments.
std::vector<WideString> WordByWord(std::u16string_view command) {
  WideString program;
  size_t pos = 0;
  while (pos < command.size()) {
    // With no further blank, find returns npos; the minimum turns that into the end of the text.
    const size_t blank = std::min(command.find(u' ', pos), command.size());
    if (!program.empty()) program += u' ';
    program += command.substr(pos, blank - pos);
    // Steps over the blank but not past the end, where the substr after the loop would throw.
    pos = std::min(blank + 1, command.size());
    if (win::ProgramExists(program) || HasExecutableExtension(program)) break;
  }
  std::vector<WideString> words = win::SplitParameters(command.substr(pos));
  words.insert(words.begin(), program);
  return words;
}

// The folder of a program named by its full path: the command starts there. A relative
// path would no longer name the program from inside its folder, so it starts where we are.
WideString ProgramFolder(const WideString& program) {
  const bool full = !program.empty() && (program[0] == u'/' || program[0] == u'\\' ||
                                         (program.size() > 2 && program[1] == u':'));
  // "/opt/tool" gives "/opt". A bare name gives an empty folder, and "/tool" gives "/" because
  // cutting before its only slash would leave nothing.
  const size_t slash = program.find_last_of(u"/\\");
  if (!full || slash == WideString::npos) return {};
  return slash == 0 ? WideString(u"/") : program.substr(0, slash);
}

// Carries the command text as it is shown and sends an outcome to whichever outlets the options
// provide. It keeps a reference to the options, so it must not outlive them.
class CommandReport {
 public:
  CommandReport(const TExternalCommandOptions& options, AnsiString command)
      : options_(options), command_(std::move(command)) {}

  // A blank line, then the lines of the outcome.
  void Log(std::initializer_list<AnsiString> lines) const {
    if (!options_.RunLog) return;
    options_.RunLog("");
    for (const auto& line : lines) options_.RunLog(line);
  }
  void Result(const AnsiString& line) const {
    if (options_.ResultLines) options_.ResultLines->push_back(line);
  }
  void Warn(const AnsiString& text) const {
    if (!options_.Silent) ESCWarning(text, false);
  }
  const AnsiString& Command() const { return command_; }

 private:
  const TExternalCommandOptions& options_;
  const AnsiString command_;
};

AnsiString Text(const WideString& text) {
  return win::WideToUtf8(text);
}

// ProgramClosing counts even without a window, so a wait that shows no progress also ends when the
// program closes.
bool StopAsked(const TFProgress* window) {
  return ProgramClosing || (window && (window->Cancelled || window->Skipped));
}

// Null means that no bar is shown, and the callers then skip their position updates. The main
// thread uses its own progress window, other threads the one in ThreadProgress.
TFProgress* StartWaitBar(const TExternalCommandOptions& options, int seconds,
                         const WideString& title) {
  if (!options.ShowProgress) return nullptr;
  TFProgress* window = base::IsMainThread() ? FProgress() : ThreadProgress;
  if (!window) return nullptr;
  // A skip left over from an earlier step would end this wait in its first round. Cancelled is
  // left alone, so an earlier cancel still counts.
  window->Skipped = false;
  StartText(window, title, options.Cancellable, u"", false);
  // Ten positions per second: a limit of 120 seconds gives a bar of 1200, and each 100 ms round
  // moves it by one.
  StartBar(window, seconds * 10, options.Cancellable, true, false);
  return window;
}

enum class TWaitEnd { Ended, Stopped, TimeUp };

TWaitEnd WaitForCommand(win::ProcessHandle& process, const TCommandMarkers& markers,
                        const TExternalCommandOptions& options) {
  TFProgress* window =
      StartWaitBar(options, options.TimeLimitSeconds, base::txtWaitingForExternal());
  // The steady clock keeps the limit independent of changes to the system time.
  const auto limit = Clock::now() + std::chrono::seconds(options.TimeLimitSeconds);
  TWaitEnd end = TWaitEnd::Ended;
  for (int round = 1;; ++round) {
    // Waiting on the process is also the delay of the loop. It is tested before stop and limit, so
    // a command that ends in the same round is reported by its exit code.
    if (win::WaitForSingleObject(process, DWORD(kWaitStep.count())) == win::WAIT_OBJECT_0) break;
    if (window) window->SetPosition(round);
    // Keeps the window responsive during the wait, and lets a click on cancel or skip arrive
    // before StopAsked looks for it.
    ProcessMessagesIfMainThread();
    if (StopAsked(window)) {
      end = TWaitEnd::Stopped;
      break;
    }
    if (!markers.NoTimeLimit && Clock::now() > limit) {
      end = TWaitEnd::TimeUp;
      break;
    }
  }
  Finish(window, false);
  return end;
}

// Turns the end of the wait into log lines, a result line and the return value; only exit code 0
// gives true. Being stopped raises no warning, unlike a time-out or a failing exit code.
bool ReportOutcome(win::ProcessHandle& process, TWaitEnd end, const CommandReport& report) {
  const AnsiString& command = report.Command();
  if (end == TWaitEnd::Stopped) {
    report.Log({Text(base::txtExecuted()) + ": " + command});
    report.Result(Text(base::txtExecuted()) + ": " + command);
    return false;
  }
  if (end == TWaitEnd::TimeUp) {
    tLastExitCode = win::STILL_ACTIVE;
    report.Log({Text(base::txtExecuted()) + " " + command, Text(base::txtStillRunning())});
    report.Result(Text(base::txtExecuted()) + " " + command + ", " + Text(base::txtStillRunning()));
    report.Warn("The external command is taking longer than expected: \r\n\r\n" + command);
    return false;
  }
  // Starts as a failure, so a code that cannot be read is not reported as success.
  DWORD code = 1;
  win::GetExitCodeProcess(process, code);
  tLastExitCode = code;
  if (code == 0) {
    report.Log({Text(base::txtExecutedSuccessfully()) + ": " + command});
    report.Result(Text(base::txtExecutedSuccessfully()) + ": " + command);
    return true;
  }
  const AnsiString exitCode = ", Exit Code=" + std::to_string(code);
  report.Log({Text(base::txtExecuted()) + " " + command + exitCode});
  report.Result(Text(base::txtExecuted()) + " " + command + exitCode);
  report.Warn("Exit code of external command: " + std::to_string(code));
  return false;
}

// Sleeps in short rounds instead of once, so that messages are handled and a cancel, a skip or the
// closing program can end the pause early.
void Pause(int seconds, const TExternalCommandOptions& options) {
  TFProgress* window = StartWaitBar(options, seconds, u"Delay as specified");
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  for (int round = 1; Clock::now() <= end && !StopAsked(window); ++round) {
    std::this_thread::sleep_for(kWaitStep);
    if (window) window->SetPosition(round);
    ProcessMessagesIfMainThread();
  }
  Finish(window, false);
}

// The split comes first, so a value containing blanks cannot create further arguments. Environment
// variables are expanded before the macros, so text that a macro brings in is not expanded again.
std::vector<WideString> FilledWords(std::u16string_view command,
                                    const TExternalCommandOptions& options) {
  std::vector<WideString> words = CommandWords(command, options.SplitProgram);
  for (WideString& word : words) {
    word = win::ExpandEnvironmentStringsW(word);
    if (options.FillMacros) word = options.FillMacros(word);
  }
  return words;
}

}  // namespace

TCommandMarkers TakeCommandMarkers(std::u16string_view text) {
  TCommandMarkers markers;
  // Each marker taken shortens the text, so the loop ends. "[135]*010*#echo" takes three rounds
  // and leaves "echo".
  while (TakeOneMarker(text, markers)) {
  }
  markers.Command = WideString(text);
  return markers;
}

int WeekdayNumber(TDateTime time) {
  // Day 0 of a TDateTime is a Saturday, hence the 5. For 45292.5 the floor drops the time of day,
  // (45292 + 5) % 7 is 0, and the result is 1, a Monday.
  return static_cast<int>((static_cast<long long>(std::floor(time)) + 5) % 7) + 1;
}

bool RunsOn(const TCommandMarkers& markers, TDateTime time) {
  if (!markers.WeekdaysListed) return true;
  return markers.Weekdays.find(char16_t(u'0' + WeekdayNumber(time))) != WideString::npos;
}

std::vector<WideString> CommandWords(std::u16string_view command, bool split) {
  if (!split) return {WideString(command)};
  if (!command.empty() && command[0] == u'"') return win::CommandLineToArgvW(command);
  return WordByWord(command);
}

// Runs the steps in a fixed order: markers, weekday, split and fill, start, wait, pause.
bool RunExternalCommand(std::u16string_view text, const TExternalCommandOptions& options) {
  const TCommandMarkers markers = TakeCommandMarkers(text);
  // Comes before the report is made, so a command skipped for its weekday leaves no log line and
  // no pause.
  if (!RunsOn(markers, platform::forms::TheMainLoop().GetClock().Now())) return false;
  const CommandReport report(
      options, Text(options.FillMacros ? options.FillMacros(markers.Command) : markers.Command));
  std::vector<WideString> words = FilledWords(markers.Command, options);
  const WideString program = words.front();
  words.erase(words.begin());
  win::StartOptions start;
  start.workingFolder = ProgramFolder(program);
  win::ProcessHandle process = win::StartProcess(program, words, start);
  if (!process.IsValid()) {
    // Read straight after the failed start, before another call can replace the last error.
    const AnsiString error = base::LastErrorText(true, 0);
    report.Log({Text(base::txtErrorExecuting()) + " " + report.Command(), error});
    report.Result(Text(base::txtErrorExecuting()) + " " + report.Command() + ", " + error);
    return false;
  }
  bool result = true;
  if (!markers.NoWait)
    result = ReportOutcome(process, WaitForCommand(process, markers, options), report);
  // Closed before the pause, so the handle is not held through it.
  process.Close();
  // The pause follows any command that started, whether it succeeded, failed, timed out or was not
  // waited for.
  if (markers.PauseSeconds > 0) Pause(markers.PauseSeconds, options);
  return result;
}

DWORD LastExternalExitCode() {
  return tLastExitCode;
}

}  // namespace ui
