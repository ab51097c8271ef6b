// Which thread is the main thread: the one that ran the program's start-up code.
#pragma once

namespace base {

bool IsMainThread();

// Marks the calling thread as the main thread. Start-up does this for the
// thread that initialises the program; nothing else should need to.
void MarkMainThread();

}  // namespace base
