// The pause between retries.
#include "base/RetryPause.h"

#include <chrono>
#include <thread>
#include <utility>

namespace base {
namespace {

std::function<void(int)>& Replacement() {
  static std::function<void(int)> replacement;
  return replacement;
}

}  // namespace

void RetryPause(int milliseconds) {
  if (const auto& replacement = Replacement()) {
    replacement(milliseconds);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

ScopedRetryPause::ScopedRetryPause(std::function<void(int)> pause)
    : saved_(std::exchange(Replacement(), std::move(pause))) {}

ScopedRetryPause::~ScopedRetryPause() {
  Replacement() = std::move(saved_);
}

}  // namespace base
