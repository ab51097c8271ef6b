// The seam through which the base library reaches a person: warnings and
// questions raised down here are shown by the user-interaction layer once it
// installs itself. Until then they behave as when nobody is watching.
#pragma once

#include <functional>

#include "platform/win/Types.h"

namespace base {

using platform::win::WideString;

struct UserHooks {
  // Shows a warning; returns at once when nobody is watching.
  std::function<void(const WideString& text)> Warning;
  // Asks a yes/no question; returns the default when nobody is watching.
  std::function<bool(const WideString& question, bool defaultAnswer)> Confirm;
  // The same with a count-down after which the default answer is taken.
  std::function<bool(const WideString& question, bool defaultAnswer, int timeoutSeconds)>
      ConfirmWithin;
  // The calling thread's progress window: whether it is up, its file line
  // (the line below the status), whether its Cancel was pressed, and
  // pumping the window messages while it is up.
  std::function<bool()> ProgressWindowUp;
  std::function<void(const WideString& text)> SetProgressFileLine;
  std::function<bool()> ProgressCancelPressed;
  std::function<void()> PumpProgressMessages;
};

// The installed hooks; empty members mean "unattended".
UserHooks& InstalledUserHooks();

void Warn(const WideString& text);
bool Confirm(const WideString& question, bool defaultAnswer);
bool ConfirmWithin(const WideString& question, bool defaultAnswer, int timeoutSeconds);
// Nobody watching: no window, nothing pressed.
bool ProgressWindowUp();
void SetProgressFileLine(const WideString& text);
bool ProgressCancelPressed();
void PumpProgressMessages();

}  // namespace base
