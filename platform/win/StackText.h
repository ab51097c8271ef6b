// The running program as exception reports describe it: its file and its call stack.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::win {

// The host path of the running program's file; empty when it cannot be found.
std::string ExecutablePath();

// Return addresses of the calling function's callers, innermost first; skipCallers drops
// that many more frames below the caller (for code that records on behalf of its caller).
std::vector<void*> CaptureStack(int skipCallers = 0);

// The address relative to the start of the module (program or library) that holds it;
// the address itself when no module is known.
std::uintptr_t CodeOffset(const void* address);

// The demangled name of the exported function that holds the address; empty when unknown.
std::string FunctionNameAt(const void* address);

// One line per frame: the offset in its module, the address, and the function's name
// where the program exports it, e.g. "(00012A4F) [00005581A2C12A4F] RunProfile+0x1f".
std::vector<std::string> StackTextLines(const std::vector<void*>& frames);

}  // namespace platform::win
