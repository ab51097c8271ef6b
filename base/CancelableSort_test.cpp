/*
 * Sorts lists of pointers with a counting comparison and checks order, cost, cancelling, pumping
 * and that no item is lost. The fixture's list points into its own vector of values, so items can
 * be told apart by address even when their values are equal. Large shuffled lists drive the sort
 * past the 1000 ticks at which it looks at the cancel flag and the main loop. The last test uses a
 * list that owns its items and a comparison that throws.
 */
#include "base/CancelableSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>

#include "platform/forms/MainLoop.h"

namespace base {
namespace {

// A shuffled list of pointers, as the file lists are, and a counting comparison.
class SortTest : public ::testing::Test {
 protected:
  void Fill(size_t count) {
    // Sized before any address is taken, as growing the vector later would leave the pointers
    // dangling. The pointers are appended, so a second call needs list_ cleared first.
    values_.resize(count);
    std::iota(values_.begin(), values_.end(), 0);
    for (int& value : values_) list_.push_back(&value);
    std::shuffle(list_.begin(), list_.end(), std::mt19937(20240101));
  }
  int Compare(const int* a, const int* b) {
    ++comparisons_;
    return *a < *b ? -1 : (*a > *b ? 1 : 0);
  }
  auto Comparison() {
    // The sort takes its comparison by value; capturing this lets copies add to the same count.
    return [this](const int* a, const int* b) { return Compare(a, b); };
  }
  bool Sorted() const {
    return std::is_sorted(list_.begin(), list_.end(),
                          [](const int* a, const int* b) { return *a < *b; });
  }

  std::vector<int> values_;
  std::vector<int*> list_;
  long comparisons_ = 0;
};

TEST_F(SortTest, SortsAHundredThousandItems) {
  Fill(100000);
  const std::uint32_t ticksBefore = SortComparisonCount();
  SortListCancelable(&list_, Comparison(), false, nullptr);
  EXPECT_TRUE(Sorted());
  // The program-wide count is never reset, so only the difference matters.
  EXPECT_GT(SortComparisonCount() - ticksBefore, 100000u);
}

// Lists in order but for a few displaced items (as a tree listed level by level arrives)
// sort in about one comparison per item; every shape ends in order with no item lost.
TEST_F(SortTest, NearlySortedListsCostAboutOneComparisonPerItem) {
  Fill(100000);
  std::sort(list_.begin(), list_.end(), [](const int* a, const int* b) { return *a < *b; });
  // Every thousandth block of ten items is moved to the block's front, out of order.
  for (size_t at = 1000; at + 10 < list_.size(); at += 1000) {
    std::rotate(list_.begin() + long(at), list_.begin() + long(at) + 10,
                list_.begin() + long(at) + 11);
  }
  SortListCancelable(&list_, Comparison(), false, nullptr);
  EXPECT_TRUE(Sorted());
  // Each of the 99 rotations puts one item ahead of ten smaller ones, as in 1010, 1000 to 1009, so
  // 99 items become strays. That is far below the limit of 100000 / 8 + 8 = 12508, and the list
  // takes the merge path instead of the full quicksort.
  EXPECT_LT(comparisons_, 150000);
}

TEST_F(SortTest, EveryShapeEndsInOrderWithEveryItem) {
  const std::vector<std::function<void(std::vector<int*>&)>> shapes = {
      [](std::vector<int*>&) {},  // shuffled
      [](std::vector<int*>& list) {
        std::sort(list.begin(), list.end(), [](int* a, int* b) { return *a > *b; });
      },
      [](std::vector<int*>& list) {
        std::sort(list.begin(), list.end(), [](int* a, int* b) { return *a % 7 < *b % 7; });
      },
      [](std::vector<int*>& list) {
        std::sort(list.begin(), list.end(), [](int* a, int* b) { return *a < *b; });
        // At most 100 items leave the run, below the limit of 5000 / 8 + 8 = 633, so this shape is
        // merged. The descending one exceeds the limit and is quicksorted.
        std::reverse(list.begin() + 100, list.begin() + 200);
      },
  };
  for (size_t shape = 0; shape < shapes.size(); ++shape) {
    values_.clear();
    list_.clear();
    Fill(5000);
    // Changes the values in place, so the pointers stay valid and each value occurs five times.
    for (int& value : values_) value %= 1000;  // duplicates
    shapes[shape](list_);
    std::vector<int*> expected = list_;
    // Orders by address, not by value, so that swapping one item for an equal one would show.
    std::sort(expected.begin(), expected.end());
    SortListCancelable(&list_, Comparison(), false, nullptr);
    EXPECT_TRUE(Sorted()) << "shape " << shape;
    std::vector<int*> items = list_;
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, expected) << "shape " << shape;
  }
}

TEST_F(SortTest, ACancelFlagStopsItAtTheNextCheck) {
  Fill(100000);
  std::vector<int*> copy = list_;
  // Sorts a copy to the end to learn the full cost, leaving list_ shuffled for the cancelled run.
  SortListCancelable(&copy, Comparison(), false, nullptr);
  const long fullSort = comparisons_;

  comparisons_ = 0;
  // Set from the start, so the sort gives up at its first check, while still splitting off strays;
  // the run, the strays and the unseen items are then put back together.
  const std::atomic<bool> cancel{true};
  SortListCancelable(&list_, Comparison(), false, &cancel);
  EXPECT_FALSE(Sorted());
  std::sort(copy.begin(), copy.end());
  std::vector<int*> items = list_;
  std::sort(items.begin(), items.end());
  EXPECT_EQ(items, copy);  // no item lost or doubled
  // Each level still running returns within one check (1000 ticks) of its own.
  EXPECT_LT(comparisons_, fullSort / 4);
}

TEST_F(SortTest, ShortAndMissingListsAreLeftAlone) {
  std::vector<int*> empty;
  SortListCancelable(&empty, Comparison(), false, nullptr);
  // The item type is spelled out because nullptr gives the compiler nothing to deduce it from.
  SortListCancelable<int*>(nullptr, Comparison(), false, nullptr);
  EXPECT_EQ(comparisons_, 0);
  Fill(1);
  const std::vector<int*> before = list_;
  // A single item meets an empty run and is never compared.
  SortListCancelable(&list_, Comparison(), false, nullptr);
  EXPECT_EQ(list_, before);
}

TEST_F(SortTest, PumpsTheMainLoopWhenAsked) {
  platform::forms::VirtualClock clock;
  platform::forms::MainLoop loop(clock);
  platform::forms::MainLoopScope scope(loop);
  int pumped = 0;
  // Posted once, so it runs once however often the loop is pumped. The first sort does not pump
  // and leaves it waiting for the second.
  loop.Post([&] { ++pumped; });
  Fill(10000);
  std::vector<int*> copy = list_;
  SortListCancelable(&copy, Comparison(), false, nullptr);
  EXPECT_EQ(pumped, 0);
  SortListCancelable(&list_, Comparison(), true, nullptr);
  EXPECT_EQ(pumped, 1);
}

// An owning list ends sorted, and a comparison that throws part-way leaves every item
// owned by the list.
TEST(SortOwnedListTest, SortsAndKeepsEveryItemWhenAComparisonThrows) {
  std::vector<int> values(5000);
  std::iota(values.begin(), values.end(), 0);
  std::shuffle(values.begin(), values.end(), std::mt19937(7));
  std::vector<std::unique_ptr<int>> list;
  for (int value : values) list.push_back(std::make_unique<int>(value));
  const auto valuesOf = [&] {
    std::vector<int> held;
    // An empty slot reads as -1, which no real item holds, so a lost item shows up in the
    // comparison.
    for (const auto& item : list) held.push_back(item ? *item : -1);
    return held;
  };
  const std::vector<int> before = valuesOf();

  int comparisons = 0;
  const auto throwing = [&](const int* a, const int* b) {
    if (++comparisons == 2000) throw std::runtime_error("comparison failed");
    return *a - *b;
  };
  EXPECT_THROW(SortOwnedListCancelable(list, throwing, false, nullptr), std::runtime_error);
  // Even the order is unchanged: the sort moves plain pointers in a separate vector, and the list
  // is rewritten only after the sort has returned.
  EXPECT_EQ(valuesOf(), before);

  SortOwnedListCancelable(
      list, [](const int* a, const int* b) { return *a - *b; }, false, nullptr);
  std::vector<int> sorted = before;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(valuesOf(), sorted);
}

}  // namespace
}  // namespace base
