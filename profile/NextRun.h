// The process switches the next-run calculation and the time-window test obey; the
// scheduler sets them from its command line before any run thread starts.
#pragma once

#include <atomic>

namespace profile {

// A runner process ("/RUNX=") runs one profile and ends: it never recomputes a next run.
inline std::atomic<bool> RunnerProcessFlag{false};
// "/P": the time window applies to every profile of the process, scheduled or not.
inline std::atomic<bool> PSwitchGiven{false};
// "/I", copied by the scheduler into each run and list-building thread: windows are ignored.
inline thread_local bool IgnoreWindowSwitch = false;

}  // namespace profile
