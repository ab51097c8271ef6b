#include "base/CancelableSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "platform/forms/MainLoop.h"

namespace base {
namespace {

// A shuffled list of pointers, as the file lists are, and a counting comparison.
class SortTest : public ::testing::Test {
 protected:
  void Fill(size_t count) {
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
  EXPECT_GT(SortComparisonCount() - ticksBefore, 100000u);
}

TEST_F(SortTest, ACancelFlagStopsItAtTheNextCheck) {
  Fill(100000);
  std::vector<int*> copy = list_;
  SortListCancelable(&copy, Comparison(), false, nullptr);
  const long fullSort = comparisons_;

  comparisons_ = 0;
  const std::atomic<bool> cancel{true};
  SortListCancelable(&list_, Comparison(), false, &cancel);
  EXPECT_FALSE(Sorted());
  // Each level still running returns within one check (1000 ticks) of its own.
  EXPECT_LT(comparisons_, fullSort / 4);
}

TEST_F(SortTest, ShortAndMissingListsAreLeftAlone) {
  std::vector<int*> empty;
  SortListCancelable(&empty, Comparison(), false, nullptr);
  SortListCancelable<int*>(nullptr, Comparison(), false, nullptr);
  EXPECT_EQ(comparisons_, 0);
  Fill(1);
  const std::vector<int*> before = list_;
  SortListCancelable(&list_, Comparison(), false, nullptr);
  EXPECT_EQ(list_, before);
}

TEST_F(SortTest, PumpsTheMainLoopWhenAsked) {
  platform::forms::VirtualClock clock;
  platform::forms::MainLoop loop(clock);
  platform::forms::MainLoopScope scope(loop);
  int pumped = 0;
  loop.Post([&] { ++pumped; });
  Fill(10000);
  std::vector<int*> copy = list_;
  SortListCancelable(&copy, Comparison(), false, nullptr);
  EXPECT_EQ(pumped, 0);
  SortListCancelable(&list_, Comparison(), true, nullptr);
  EXPECT_EQ(pumped, 1);
}

}  // namespace
}  // namespace base
