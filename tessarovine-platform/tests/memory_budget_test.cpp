#include "tessarovine/platform/memory_budget.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace tessarovine::platform {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kStep = MemoryTally::kStepBytes;

TEST(MemoryBudget, TakesOnlyWhatIsLeft) {
  MemoryBudget budget(10 * kMiB, 4 * kMiB);
  EXPECT_FALSE(budget.take(6 * kMiB + 1));
  EXPECT_EQ(budget.taken(), 4 * kMiB);
  EXPECT_TRUE(budget.take(6 * kMiB));
  EXPECT_FALSE(budget.take(1));
  budget.give_back(3 * kMiB);
  EXPECT_EQ(budget.taken(), 7 * kMiB);
}

// A tally takes a step beyond its count while the budget has it, then just what it counts; what
// it keeps outlives it, the rest goes back.
TEST(MemoryTally, TakesAStepAheadAndNeverPastTheBudget) {
  MemoryBudget budget(kStep + 2 * kMiB);
  {
    MemoryTally tally(&budget);
    ASSERT_TRUE(tally.cover(kMiB));
    EXPECT_EQ(budget.taken(), kMiB + kStep);
    ASSERT_TRUE(tally.cover(kMiB + kStep));  // within what it holds
    EXPECT_EQ(budget.taken(), kMiB + kStep);
    ASSERT_TRUE(tally.cover(kMiB + kStep + 1));  // no room for a step: only the byte
    EXPECT_EQ(budget.taken(), kMiB + kStep + 1);
    EXPECT_FALSE(tally.cover(kStep + 2 * kMiB + 1));
    EXPECT_EQ(budget.taken(), kMiB + kStep + 1);
    tally.keep(kMiB);
    EXPECT_EQ(budget.taken(), kMiB);
  }
  EXPECT_EQ(budget.taken(), kMiB);
  {
    MemoryTally tally(&budget);
    ASSERT_TRUE(tally.cover(2 * kMiB));
  }
  EXPECT_EQ(budget.taken(), kMiB);

  MemoryTally unlimited(nullptr);
  EXPECT_TRUE(unlimited.cover(UINT64_MAX));
}

}  // namespace
}  // namespace tessarovine::platform
