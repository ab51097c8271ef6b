// The pause between two attempts of an operation that is retried (a file in
// use, a settings value being written), replaceable so that tests of the
// retries need not wait.
#pragma once

#include <functional>

namespace base {

// Sleeps for the given time, or calls the installed replacement.
void RetryPause(int milliseconds);

// Replaces the pause for a scope (tests) and restores the previous one.
class ScopedRetryPause {
 public:
  explicit ScopedRetryPause(std::function<void(int milliseconds)> pause);
  ~ScopedRetryPause();
  ScopedRetryPause(const ScopedRetryPause&) = delete;
  ScopedRetryPause& operator=(const ScopedRetryPause&) = delete;

 private:
  std::function<void(int)> saved_;
};

}  // namespace base
