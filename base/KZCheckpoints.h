// Checkpoint traces: one file per thread in the private temporary folder, written only
// while TraceEnabled is on.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Writes "<long time> <text>" as one line of the calling thread's trace file
// "KZCP-<thread id>.log"; the thread's first line creates the file afresh with its four
// header lines. Opens and closes the file per line, so every line is on disk even when the
// process dies. Never fails: a line that cannot be written is lost.
void TraceCheckpoint(std::string_view text) noexcept;

// The host path of the calling thread's trace file; empty before its first line.
std::string TraceFileName();

}  // namespace base
