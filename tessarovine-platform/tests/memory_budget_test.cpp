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
  EXPECT_TRUE(budget.take(5 * kMiB));
  std::uint64_t left = 0;
  EXPECT_EQ(budget.take_up_to(2 * kMiB, 3 * kMiB, &left), 0u);
  EXPECT_EQ(left, kMiB);
  EXPECT_EQ(budget.take_up_to(kMiB / 2, 3 * kMiB), kMiB);
  EXPECT_FALSE(budget.take(1));
  budget.give_back(3 * kMiB);
  EXPECT_EQ(budget.taken(), 7 * kMiB);
  EXPECT_EQ(budget.take_up_to(1, kMiB), kMiB);
}

// A tally takes a step beyond its count while the budget has it, then what the budget has left;
// what it keeps outlives it, the rest goes back.
TEST(MemoryTally, TakesAStepAheadAndNeverPastTheBudget) {
  MemoryBudget budget(kStep + 2 * kMiB);
  {
    MemoryTally tally(&budget);
    ASSERT_TRUE(tally.cover(kMiB));
    EXPECT_EQ(budget.taken(), kMiB + kStep);
    ASSERT_TRUE(tally.cover(kMiB + kStep));  // within what it holds
    EXPECT_EQ(budget.taken(), kMiB + kStep);
    ASSERT_TRUE(tally.cover(kMiB + kStep + 1));  // no room for a step: all that is left
    EXPECT_EQ(budget.taken(), kStep + 2 * kMiB);
    EXPECT_TRUE(tally.cover(kStep + 2 * kMiB));
    EXPECT_FALSE(tally.cover(kStep + 2 * kMiB + 1));
    EXPECT_EQ(tally.refusal().wanted, kStep + 2 * kMiB + 1);
    EXPECT_EQ(tally.refusal().room, kStep + 2 * kMiB);
    EXPECT_EQ(budget.taken(), kStep + 2 * kMiB);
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
