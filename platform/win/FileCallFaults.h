// Test seam: file calls that fail on cue with a chosen error, for one thread or for the
// whole process (a run's worker threads included), and a pause point before a kind of call.
#pragma once

#include <functional>

#include "platform/win/Types.h"

namespace platform::win {

// The kinds of file calls a test can make fail.
enum class FileCall {
  kRead,     // ReadFile, CopyFileRange
  kWrite,    // WriteFile, CopyFileRange
  kCreate,   // CreateFileW for writing or with a disposition that may create, CreateUnnamedFile,
             // CreateNewFileW, CloneFileW, ReflinkFileW
  kRename,   // MoveFileExW, MoveFileW, ReplaceWithOwnFile, PlaceOwnFile, NameUnnamedFile
  kDelete,   // DeleteFileW, and the deletion of the source that ends a move between file systems
  kSetTime,  // SetFileTime, SetFileTimesW
  kFlush,    // FlushFileBuffers, FlushFolderOf, and the flushes of a move between file systems
};
inline constexpr int kFileCallKinds = 7;
static_assert(static_cast<int>(FileCall::kFlush) + 1 == kFileCallKinds);

// Whose calls a fault reaches.
enum class FaultReach { kThisThread, kWholeProcess };

// After `successfulCalls` more calls of the kind succeed, every further one fails with
// `error` and changes nothing, until cleared. A fault for this thread and one for the whole
// process count their calls each on its own.
void FailCallsAfter(FileCall call, int successfulCalls, DWORD error,
                    FaultReach reach = FaultReach::kThisThread);
void ClearCallFailure(FileCall call, FaultReach reach = FaultReach::kThisThread);
// Clears every fault of this thread and of the whole process.
void ClearCallFailures();

// A fault for as long as it lives.
class ScopedCallFault {
 public:
  ScopedCallFault(FileCall call, int successfulCalls, DWORD error,
                  FaultReach reach = FaultReach::kThisThread);
  ~ScopedCallFault();
  ScopedCallFault(const ScopedCallFault&) = delete;
  ScopedCallFault& operator=(const ScopedCallFault&) = delete;

 private:
  FileCall call_;
  FaultReach reach_;
};

// `action` runs before every call of the kind in the process, on the thread that makes it,
// until replaced (an empty function ends it): a child process of a test waits there to be
// killed at that very point.
void BeforeEachCall(FileCall call, std::function<void()> action);

namespace detail {
// Whether a fault fails this call of the kind; if so, the last error is set to its error.
// Runs the kind's pause action first.
bool FailsOnCue(FileCall call);
}  // namespace detail

}  // namespace platform::win
