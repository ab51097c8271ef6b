// Which thread is the main thread: the one that ran the program's start-up code; and calls
// that other threads hand to it.
#pragma once

#include <functional>

namespace base {

bool IsMainThread();

// Marks the calling thread as the main thread. Start-up does this for the
// thread that initialises the program; nothing else should need to.
void MarkMainThread();

// Runs the call on the main thread and waits until it has run: at once on the main thread;
// from any other thread (a run thread, a transport's worker) it is posted to the process's
// main loop and runs in its next pass. An exception the call raises is raised again here.
// When the main loop has ended before the call could start, the call never runs and
// platform::win::Exception says so, so that no thread waits for a loop that is gone.
void CallInMainThread(const std::function<void()>& call);

}  // namespace base
