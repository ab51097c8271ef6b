// The program's start-up, its process modes and its orderly end.
#pragma once

#include <vector>

#include "platform/win/Types.h"

namespace scheduler {

// Exit codes of the program.
enum TExitCode : int {
  kExitSuccess = 0,      // ended as asked; every profile of "/RUN=" succeeded
  kExitRunFailed = 1,    // a profile of "/RUN=" ran and failed
  kExitCannotStart = 2,  // a profile or the settings could not be used; nothing ran
  kExitRestart = 75,     // the service ended for an automatic restart; its manager starts it again
  // Plus the signal's number: an end signal stopped the "/RUN=" profiles, as shells count it.
  kExitEndedBySignal = 128,
};

// Runs the program with its arguments (without its own path) until it ends; the exit code.
int RunProgram(const std::vector<platform::win::WideString>& arguments);

}  // namespace scheduler
