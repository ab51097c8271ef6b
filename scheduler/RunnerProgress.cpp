// The progress lines of a runner process's runs.
#include "scheduler/RunnerProgress.h"

#include <charconv>

#include "base/TextHelpers.h"

namespace scheduler {

void TRunnerProgress::Set(const AnsiString& profile, const AnsiString& line) {
  const std::lock_guard hold(lock_);
  lines_[profile] = line;
}

// Returns a copy, so the caller holds nothing of the map once the lock is released. A profile with
// no line set, or one already forgotten, reads as "Running".
AnsiString TRunnerProgress::Line(const AnsiString& profile) const {
  const std::lock_guard hold(lock_);
  const auto found = lines_.find(profile);
  return found == lines_.end() ? AnsiString("Running") : found->second;
}

void TRunnerProgress::Forget(const AnsiString& profile) {
  const std::lock_guard hold(lock_);
  lines_.erase(profile);
}

std::chrono::seconds ProgressTextInterval() {
  constexpr std::chrono::seconds kDefault{30};
  const AnsiString text = base::GetParamOrEnv("PENDRELSYNC_PROGRESS_SECONDS");
  int seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The whole text must be a number: "1" gives 1 s and "0" is accepted, while "5s", "-1" or a
  // number too large for int gives 30 s.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || seconds < 0)
    return kDefault;
  return std::chrono::seconds(seconds);
}

}  // namespace scheduler
