// Which liveness stamps tell of another living scheduler.
#include "scheduler/Liveness.h"

#include <gtest/gtest.h>

namespace scheduler {
namespace {

TEST(LivenessTest, AStampCountsWhileYoungerThan55SecondsAndNeverWhenItIsOurOwn) {
  constexpr std::uint32_t now = 1'000'000;
  constexpr std::uint32_t own = 7;
  struct Case {
    std::optional<std::uint32_t> stamp;
    bool alive;
  } const cases[] = {
      {now - 54'999, true},  {now - 55'000, false},
      {now + 54'999, true},  // another clock's reading, a little ahead
      {now + 55'000, false}, {now, true},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StampOfOtherScheduler(c.stamp, own, now), c.alive)
        << (c.stamp ? std::to_string(*c.stamp) : "none");
  }
  EXPECT_FALSE(StampOfOtherScheduler(now, now, now));
  // The tick count wraps after 49.7 days; a stamp from just before the wrap is young.
  EXPECT_TRUE(StampOfOtherScheduler(0xFFFF'FF00u, own, 100));
}

}  // namespace
}  // namespace scheduler
