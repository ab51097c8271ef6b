// Program-wide switches that the scheduler sets at start-up and the base library reads.
#pragma once

#include <atomic>

namespace base {

// On when the environment variable "PENDRELSYNCDEBUG" is not empty at start-up; checkpoint
// traces are written only then, and callers may test it before building trace texts.
extern std::atomic<bool> TraceEnabled;

// On when the program runs as the service.
extern std::atomic<bool> RunningAsService;

}  // namespace base
