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
};

// The installed hooks; empty members mean "unattended".
UserHooks& InstalledUserHooks();

void Warn(const WideString& text);
bool Confirm(const WideString& question, bool defaultAnswer);

}  // namespace base
