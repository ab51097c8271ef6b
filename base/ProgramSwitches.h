// Program-wide switches that the scheduler sets at start-up and the base library and the
// profile model read. Set them before worker threads start.
#pragma once

#include <atomic>

#include "platform/win/Types.h"

namespace base {

// On when the scheduler's own protocol log could be opened; worker threads
// then open protocol logs of their own.
inline std::atomic<bool> ProtocolLogging{false};
// The scheduler's protocol log file; worker threads append to its name.
inline platform::win::AnsiString ProtocolLogBaseName;

// On when the environment variable "PENDRELSYNCDEBUG" is not empty at start-up; checkpoint
// traces are written only then, and callers may test it before building trace texts.
extern std::atomic<bool> TraceEnabled;

// On when the program runs as the service.
extern std::atomic<bool> RunningAsService;

// On with "/LOGSEC" or bit 0x200 of the global setting "Logging": file security is
// listed and compared in detail in the run log.
extern std::atomic<bool> LogSecurityDetails;

// On with "/LOGSHARES" or bit 0x800 of the global setting "Logging": the share
// listings of the base folders are written to the run log in detail.
extern std::atomic<bool> LogShareDetails;

// On with "/S": the program was started silent and asks for no log-on.
inline std::atomic<bool> SilentStart{false};

// On with "/T": the process runs several profiles in threads.
extern std::atomic<bool> ThreadRunnerMode;

// On with "/LOGLIST" or the matching bit of the global settings: the mask, subfolder
// selection and base-folder code write trace lines into the thread's run log.
extern std::atomic<bool> ListLogging;

// On with "/NODEMANGLE": listed names are never taken apart into stored-name parts.
inline std::atomic<bool> NoDemangling{false};

// On with "/LOGTIMING": folder creation and other slow steps log their times.
inline std::atomic<bool> TimingLogging{false};

// On with "/LOGST": the run writes its statistics lines in detail.
extern std::atomic<bool> LogStatistics;

}  // namespace base
