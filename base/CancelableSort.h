// The sort of long lists, made for lists that arrive nearly in order: it can pump the main
// loop and be cancelled as it goes.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace base {

// Counts one comparison that moved a scan. At every 1000th of its thread it pumps the main
// loop when asked (on the main thread), adds the thousand to the program-wide count (never
// reset), and answers whether the cancel flag is set.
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

// How splitting off the strays ended.
enum class StraysSplit { Done, Scattered, Cancelled };

// Splits the list into one run in order and the strays that break it: an item below the
// run's end takes the run's larger items off to the strays before it joins. Lists that
// arrive nearly in order (a tree listed level by level) keep almost all items in the run,
// and no item is taken off twice. A list with more strays than an eighth of its items is
// no such list: the split stops early (Scattered), as when it is cancelled, and the list
// then holds the run, the strays and the items not yet seen.
template <class T, class Compare>
StraysSplit SplitOffStrays(std::vector<T>& items, std::vector<T>& strays, Compare& compare,
                           bool pumpMessages, const std::atomic<bool>* cancel) {
  const size_t mostStrays = items.size() / 8 + 8;
  std::vector<T> run;
  run.reserve(items.size());
  const auto giveUp = [&](size_t next, StraysSplit why) {
    run.insert(run.end(), strays.begin(), strays.end());
    run.insert(run.end(), items.begin() + long(next), items.end());
    strays.clear();
    items.swap(run);
    return why;
  };
  for (size_t next = 0; next < items.size(); ++next) {
    while (!run.empty()) {
      if (SortTick(pumpMessages, cancel)) return giveUp(next, StraysSplit::Cancelled);
      if (compare(run.back(), items[next]) <= 0) break;
      strays.push_back(run.back());
      run.pop_back();
    }
    if (strays.size() > mostStrays) return giveUp(next, StraysSplit::Scattered);
    run.push_back(items[next]);
  }
  items.swap(run);
  return StraysSplit::Done;
}

// Merges the sorted strays into the sorted run by binary search, so each stray costs a
// few comparisons. A cancel appends the rest unmerged.
template <class T, class Compare>
void MergeStrays(std::vector<T>& run, const std::vector<T>& strays, Compare& compare,
                 bool pumpMessages, const std::atomic<bool>* cancel) {
  std::vector<T> merged;
  merged.reserve(run.size() + strays.size());
  bool cancelled = false;
  const auto below = [&](const T& a, const T& b) {
    cancelled = cancelled || SortTick(pumpMessages, cancel);
    return compare(a, b) < 0;
  };
  auto from = run.begin();
  for (const T& stray : strays) {
    if (!cancelled) {
      const auto to = std::upper_bound(from, run.end(), stray, below);
      merged.insert(merged.end(), from, to);
      from = to;
    }
    merged.push_back(stray);
  }
  merged.insert(merged.end(), from, run.end());
  run.swap(merged);
}

}  // namespace detail

// Sorts the list with compare(a, b) < 0, == 0, > 0. A set cancel flag is seen only at the
// ticks of SortTick: each level of the sort then returns at its next such tick, so a
// cancelled sort leaves the list partly sorted, never shorter. Nothing is done for a
// missing or empty list. Lists nearly in order cost about one comparison per item.
template <class T, class Compare>
void SortListCancelable(std::vector<T>* list, Compare compare, bool pumpMessages,
                        const std::atomic<bool>* cancel) {
  if (list == nullptr || list->empty()) return;
  std::vector<T> strays;
  switch (detail::SplitOffStrays(*list, strays, compare, pumpMessages, cancel)) {
    case detail::StraysSplit::Cancelled:
      return;
    case detail::StraysSplit::Scattered:
      detail::QuickSortCancelable(*list, 0, long(list->size()) - 1, compare, pumpMessages, cancel);
      return;
    case detail::StraysSplit::Done:
      if (strays.empty()) return;
      detail::QuickSortCancelable(strays, 0, long(strays.size()) - 1, compare, pumpMessages,
                                  cancel);
      detail::MergeStrays(*list, strays, compare, pumpMessages, cancel);
      return;
  }
}

// The same sort for a list that owns its items, compare taking plain pointers. The list
// keeps owning every item while the sort runs, so a comparison that throws loses none.
template <class T, class Compare>
void SortOwnedListCancelable(std::vector<std::unique_ptr<T>>& list, Compare compare,
                             bool pumpMessages, const std::atomic<bool>* cancel) {
  std::vector<T*> order;
  order.reserve(list.size());
  for (const auto& item : list) order.push_back(item.get());
  SortListCancelable(&order, compare, pumpMessages, cancel);
  for (std::size_t i = 0; i < order.size(); ++i) {
    (void)list[i].release();
    list[i].reset(order[i]);
  }
}

}  // namespace base
