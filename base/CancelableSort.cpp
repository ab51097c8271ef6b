// The comparison count of the cancellable sort and its pump-and-cancel tick.
#include "base/CancelableSort.h"

#include "base/MainThread.h"
#include "platform/forms/MainLoop.h"

namespace base {
namespace {

constexpr std::uint32_t kTicksPerCheck = 1000;

std::atomic<std::uint32_t> gSortComparisons{0};

}  // namespace

bool SortTick(bool pumpMessages, const std::atomic<bool>* cancel) {
  // Each thread counts its own, so that threads sorting at once do not share one counter.
  thread_local std::uint32_t comparisons = 0;
  if (++comparisons % kTicksPerCheck != 0) return false;
  gSortComparisons.fetch_add(kTicksPerCheck, std::memory_order_relaxed);
  if (pumpMessages && IsMainThread()) platform::forms::TheMainLoop().ProcessMessages();
  return cancel != nullptr && *cancel;
}

std::uint32_t SortComparisonCount() {
  return gSortComparisons;
}

}  // namespace base
