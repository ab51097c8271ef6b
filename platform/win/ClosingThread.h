// Descriptors closed on a thread of their own. Closing a file costs its owner a system
// call; a copier of thousands of small files hands its descriptors here and goes on with
// the next file.
#pragma once

namespace platform::win::detail {

// Takes the descriptor and closes it soon, on the closing thread. Only for descriptors
// whose closing has nothing to report: a failing close goes unseen.
// When many are waiting already, closes it at once instead.
void CloseOnClosingThread(int fd);

// Whether some descriptor handed over is not closed yet.
bool ClosesPending();

// Waits until every descriptor handed over so far is closed.
void FinishPendingCloses();

}  // namespace platform::win::detail
