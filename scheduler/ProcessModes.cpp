// The start-up mode test over the command line.
#include "scheduler/ProcessModes.h"

#include <algorithm>

namespace scheduler {

namespace {
// Turns the command line into the start-up flags by asking ParamGiven for one switch at a time, so
// the order of the arguments does not matter. Timer mode is settled first because it decides which
// of the other flags are looked at.
constexpr size_t kExaminedArguments = 255;
}

bool ParamGiven(const std::vector<WideString>& arguments, std::u16string_view switchText,
                bool prefix) {
  const size_t count = std::min(arguments.size(), kExaminedArguments);
  return std::any_of(arguments.begin(), arguments.begin() + static_cast<std::ptrdiff_t>(count),
                     [&](const WideString& argument) {
                       return prefix ? argument.starts_with(switchText) : argument == switchText;
                     });
}

TProcessMode DecideProcessMode(const std::vector<WideString>& arguments,
                               const WideString& alwaysShow) {
  TProcessMode mode;
  mode.TimerMode =
      ParamGiven(arguments, u"/TIMERASAPP", false) || ParamGiven(arguments, u"/P", false) ||
      ParamGiven(arguments, u"/STARTUP", false) || ParamGiven(arguments, u"/RUN", true);
  if (mode.TimerMode) {
    // Any text counts, so an alwaysShow of "0" shows the window too.
    mode.ShowWindow = ParamGiven(arguments, u"/SHOW", false) || !alwaysShow.empty();
  } else {
    // Reached only without a timer switch: "/INSTALL" together with "/P" installs nothing.
    mode.Install = ParamGiven(arguments, u"/INSTALL", false);
    mode.Uninstall = ParamGiven(arguments, u"/UNINSTALL", false);
  }
  return mode;
}

}  // namespace scheduler
