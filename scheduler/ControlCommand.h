// "pendrelsync --control <action>": the scheduler window's tray actions for a scheduler that
// has no screen, sent over its main pipe (or the secondary one, where a timer-mode scheduler
// waits after a stop).
#pragma once

#include <ostream>
#include <vector>

#include "platform/win/Types.h"

namespace scheduler {

// The first argument is "--control".
bool AsksForControl(const std::vector<platform::win::WideString>& arguments);

// Sends the action named by the second argument: start, stop, cancel, stop-now,
// stop-until-tomorrow, quit or status (which prints the profile grid and the last status
// text). The program's exit code: 0 sent (and answered), 2 an unknown action or no scheduler.
int RunControlCommand(const std::vector<platform::win::WideString>& arguments, std::ostream& out,
                      std::ostream& err);

}  // namespace scheduler
