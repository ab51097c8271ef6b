// RunExternalCommand: a command line the user configured (a profile's before and after
// commands), started without a shell, waited for within a time limit, and its outcome written
// to the run log and the result lines. Leading markers change how it runs.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "platform/win/Types.h"

namespace ui {

using platform::win::AnsiString;
using platform::win::DWORD;
using platform::win::TDateTime;
using platform::win::WideString;

// The markers at the start of a command text, in any order and combination:
// "!" wait without a time limit, "#" do not wait, "&" no effect, "[135]" only on the listed
// weekdays (1 Monday to 7 Sunday), "*010*" pause that many seconds afterwards.
struct TCommandMarkers {
  WideString Command;  // the text after the markers
  bool NoTimeLimit = false;
  bool NoWait = false;
  bool WeekdaysListed = false;
  WideString Weekdays;
  int PauseSeconds = 0;
};
TCommandMarkers TakeCommandMarkers(std::u16string_view text);
// 1 for Monday to 7 for Sunday.
int WeekdayNumber(TDateTime time);
bool RunsOn(const TCommandMarkers& markers, TDateTime time);

// The program and its arguments. With split, blank-separated words are joined to the program
// until it names a file that exists (a bare name: on PATH), ends in an executable extension,
// or the text is used up; a program in double quotes ends at the closing quote. The rest is
// split into arguments as a Windows program splits its parameters. Without split, the whole
// text is the program.
std::vector<WideString> CommandWords(std::u16string_view command, bool split);

struct TExternalCommandOptions {
  bool Silent = false;  // no warnings
  int TimeLimitSeconds = 120;
  bool ShowProgress = false;
  bool SplitProgram = true;
  bool Cancellable = true;
  // The run log; none when empty. Each call is one line.
  std::function<void(std::string_view line)> RunLog;
  std::vector<AnsiString>* ResultLines = nullptr;
  // Fills the caller's macros into one word of the command, after the split, so that a value
  // with blanks or quotes stays one argument; also applied to the command text that is logged.
  std::function<WideString(const WideString&)> FillMacros;
};

// True when the command started and, when waited for, ended with exit code 0; also True when
// it started and was not waited for. False when today is not one of its weekdays (nothing
// starts), it could not start, it failed, was cancelled, or is still running at the limit
// (it is left running; its exit is collected in the background, as that of a "#" command).
bool RunExternalCommand(std::u16string_view command, const TExternalCommandOptions& options);

// The exit code of the last command this thread waited for.
DWORD LastExternalExitCode();

}  // namespace ui
