// The program's start-up, its process modes and its orderly end.
#pragma once

#include <vector>

#include "platform/win/Types.h"
#include "scheduler/ExitCodes.h"

namespace scheduler {

// Runs the program with its arguments (without its own path) until it ends; the exit code.
int RunProgram(const std::vector<platform::win::WideString>& arguments);

}  // namespace scheduler
