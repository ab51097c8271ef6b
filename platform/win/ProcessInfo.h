// Facts about the running process and thread that the Windows API offers.
#pragma once

#include "platform/win/Types.h"

namespace platform::win {

// True when a debugger (any tracer) is attached to this process.
bool IsDebuggerPresent();

// The operating system's id of the calling thread.
DWORD GetCurrentThreadId();

// The operating system's id of this process; what another program watches to
// learn that this one has ended.
DWORD GetCurrentProcessId();

// Bytes of this process's memory that are in RAM now (its resident set); 0 when the
// kernel does not tell. Counts every thread's heap, which is where a list grows.
Int64 ResidentBytes();

// Bytes the system can still give to programs without swapping (MemAvailable); -1 when
// the kernel does not tell.
Int64 AvailableMemoryBytes();
// Bytes of RAM the system has (MemTotal); -1 when the kernel does not tell.
Int64 TotalMemoryBytes();

}  // namespace platform::win
