// The quicksort for long lists: it can pump the main loop and be cancelled as it goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

namespace base {

// Counts one comparison that moved a scan (program-wide, never reset). At every 1000th
// it pumps the main loop when asked (on the main thread) and answers whether the cancel
// flag is set.
bool SortTick(bool pumpMessages, const std::atomic<bool>* cancel);
std::uint32_t SortComparisonCount();

namespace detail {

template <class T, class Compare>
void QuickSortCancelable(std::vector<T>& items, long left, long right, Compare& compare,
                         bool pumpMessages, const std::atomic<bool>* cancel) {
  long i = left;
  do {
    i = left;
    long j = right;
    const T pivot = items[size_t((left + right) / 2)];
    do {
      while (compare(items[size_t(i)], pivot) < 0) {
        ++i;
        if (SortTick(pumpMessages, cancel)) return;
      }
      while (compare(items[size_t(j)], pivot) > 0) {
        --j;
        if (SortTick(pumpMessages, cancel)) return;
      }
      if (i <= j) {
        std::swap(items[size_t(i)], items[size_t(j)]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (left < j) QuickSortCancelable(items, left, j, compare, pumpMessages, cancel);
    left = i;
  } while (i < right);
}

}  // namespace detail

// Sorts the list with compare(a, b) < 0, == 0, > 0. A set cancel flag is seen only at the
// ticks of SortTick: each level of the sort then returns at its next such tick, so a
// cancelled sort leaves the list partly sorted. Nothing is done for a missing or empty list.
template <class T, class Compare>
void SortListCancelable(std::vector<T>* list, Compare compare, bool pumpMessages,
                        const std::atomic<bool>* cancel) {
  if (list == nullptr || list->empty()) return;
  detail::QuickSortCancelable(*list, 0, long(list->size()) - 1, compare, pumpMessages, cancel);
}

}  // namespace base
