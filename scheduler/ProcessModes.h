// How the program decides at start-up what it is: the scheduler in timer mode, the service,
// or a service installation, and whether a timer-mode window is shown.
#pragma once

#include <vector>

#include "platform/win/Types.h"

namespace scheduler {

using platform::win::WideString;

// True when one of the first 255 arguments equals the switch (case-sensitively) or, with
// prefix, begins with it.
bool ParamGiven(const std::vector<WideString>& arguments, std::u16string_view switchText,
                bool prefix);

struct TProcessMode {
  // "/TIMERASAPP", "/P", "/STARTUP" or any argument beginning "/RUN": the scheduler (or a
  // runner) in the foreground; otherwise the service.
  bool TimerMode = false;
  // Timer mode with "/SHOW" or a non-empty "ALWAYSSHOW".
  bool ShowWindow = false;
  // Service mode only: install or remove the service instead of running it.
  bool Install = false;
  bool Uninstall = false;
};

TProcessMode DecideProcessMode(const std::vector<WideString>& arguments,
                               const WideString& alwaysShow);

}  // namespace scheduler
