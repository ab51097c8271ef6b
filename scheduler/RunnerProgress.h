// What the runs of a runner process last told of their progress, for the reports that carry it
// to the scheduler: the runs write it from any thread, the report timer reads it on the main
// loop, and repeats it until the run tells something new.
#pragma once

#include <chrono>
#include <map>
#include <mutex>

#include "platform/win/Types.h"

namespace scheduler {

using platform::win::AnsiString;

class TRunnerProgress {
 public:
  void Set(const AnsiString& profile, const AnsiString& line);
  // The profile's last line; "Running" before its run has told one.
  AnsiString Line(const AnsiString& profile) const;
  void Forget(const AnsiString& profile);

 private:
  mutable std::mutex lock_;
  std::map<AnsiString, AnsiString> lines_;
};

// The least time between two texts of a run's copy steps sent away: 30 s, or the seconds
// PENDRELSYNC_PROGRESS_SECONDS names (a test aid, so that a test need not wait).
std::chrono::seconds ProgressTextInterval();

}  // namespace scheduler
