// What is left of the console text window of the old run-time units. The window itself is
// never made in this system, so nothing is shown through it; dialogs still report their
// closing key in LastKey (13 for OK, 27 for Cancel), as console-era callers read it.
#pragma once

#include <atomic>

namespace base {

// The last key handed out: 0 at start.
inline std::atomic<char> LastKey{0};

}  // namespace base
