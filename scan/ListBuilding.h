// What the list building shares between its steps: the program-wide switches it
// obeys, its trace lines (buffered on a worker thread) and the worker thread that
// lists a side while its creator waits.
#pragma once

#include <atomic>
#include <string_view>
#include <vector>

#include "base/KZThreads.h"
#include "scan/SyncProfilePrep.h"

namespace scan {

// "/LOGST": the change-tracking decisions are traced in detail.
inline std::atomic<bool> LogDatabaseDecisions{false};
// The Main setting "AllowDeleteNonMatching" is "1": a profile may delete what its
// filters leave out.
inline std::atomic<bool> AllowDeleteNonMatching{false};
// The Main setting "NeverSplitJobs" is "1": a run never goes on in further parts, however
// large its list grows.
inline std::atomic<bool> NeverSplitJobs{false};
// The program-wide switch that lets profiles compare folder times.
inline std::atomic<bool> FolderTimesCompared{true};
// "/NONOTES": conflicts are not collected as decision notes.
inline std::atomic<bool> SuppressDecisionNotes{false};

// One trace line: into the calling thread's trace buffer when a worker installed
// one, else into its run log while that is open; nowhere otherwise.
void TraceLine(std::string_view line);
// Lines would be kept somewhere.
bool TraceOn();

// Collects the calling thread's trace lines while it lives.
class ScopedTraceBuffer {
 public:
  explicit ScopedTraceBuffer(std::vector<AnsiString>& lines);
  ~ScopedTraceBuffer();
  ScopedTraceBuffer(const ScopedTraceBuffer&) = delete;
  ScopedTraceBuffer& operator=(const ScopedTraceBuffer&) = delete;

 private:
  std::vector<AnsiString>* previous_;
};

// Lists the base level of a profile (or one folder below it) on a thread of its
// own, then adds the profile's include items. A failure is recorded, never raised
// out of the thread: WaitForTraverseThread reports it. A profile with a side read
// from HTTP pages runs the work in the waiting thread instead.
class TTraverseThread : public base::TKZThread {
 public:
  TTraverseThread(bool createSuspended, tSyncProfilePrep& profile,
                  tSyncProfilePrep::TTraverseLevel level, bool* somethingSkipped,
                  bool* levelHasFiles);
  static base::TKZThreadPtr<TTraverseThread> Launch(tSyncProfilePrep& profile,
                                                    const tSyncProfilePrep::TTraverseLevel& level,
                                                    bool* somethingSkipped, bool* levelHasFiles);
  void Execute() override;
  // Whether the waiting thread runs Execute itself.
  bool RunsInPlace() const { return CreateSuspended(); }

  const bool LogOpen;
  std::atomic<bool> Finished{false};
  std::atomic<bool> Failed{false};
  AnsiString FailureText;
  AnsiString FailureClass;
  std::uintptr_t FailureAddress = 0;
  std::vector<AnsiString> LogBuffer;

 private:
  void Work();
  void AddIncludeItems();
  void AddIncludeItem(const WideString& path, bool traverseFolders);

  tSyncProfilePrep& Profile;
  const tSyncProfilePrep::TTraverseLevel Level;
  bool* const SomethingSkipped;
  bool* const LevelHasFiles;
};

// Waits for the worker (running it here when it runs in place), takes over its
// trace lines and raises EPrepException when it failed; the thread is freed.
void WaitForTraverseThread(tSyncProfilePrep& profile, base::TKZThreadPtr<TTraverseThread>& thread);

}  // namespace scan
