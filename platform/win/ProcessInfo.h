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

// Bytes the memory allocator holds from the system (its heap and its mapped blocks).
Int64 AllocatorHeldBytes();

}  // namespace platform::win
