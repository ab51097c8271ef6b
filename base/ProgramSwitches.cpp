// Program-wide switches, off until start-up decides.
#include "base/ProgramSwitches.h"

namespace base {

std::atomic<bool> TraceEnabled{false};
std::atomic<bool> RunningAsService{false};
std::atomic<bool> LogSecurityDetails{false};
std::atomic<bool> LogShareDetails{false};
std::atomic<bool> ThreadRunnerMode{false};
std::atomic<bool> ListLogging{false};
std::atomic<bool> LogStatistics{false};

}  // namespace base
