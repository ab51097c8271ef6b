#include "platform/win/LargeBlocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace platform::win {
namespace {

// A container grows through small and large blocks and keeps its contents across both.
TEST(LargeBlocks, AContainerGrowsFromSmallToLargeBlocksWithItsContents) {
  std::vector<std::uint32_t, LargeBlockAllocator<std::uint32_t>> values;
  for (std::uint32_t i = 0; i < 3'000'000; ++i) values.push_back(i);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(values.data()) % kLargeBlockSize, 0u);
  bool intact = true;
  for (std::uint32_t i = 0; i < values.size(); ++i) intact = intact && values[i] == i;
  EXPECT_TRUE(intact);
  values.resize(10);
  values.shrink_to_fit();
  EXPECT_EQ(values.back(), 9u);
}

}  // namespace
}  // namespace platform::win
