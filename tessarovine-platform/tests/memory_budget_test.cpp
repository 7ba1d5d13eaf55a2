#include "tessarovine/platform/memory_budget.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace tessarovine::platform {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kStep = MemoryTally::kStepBytes;

TEST(MemoryBudget, LeasesTakeOnlyWhatIsLeftAndGiveItBackWhenTheyGo) {
  MemoryBudget budget(10 * kMiB, 4 * kMiB);
  const auto refused = budget.lease(6 * kMiB + 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().wanted, 6 * kMiB + 1);
  EXPECT_EQ(refused.error().room, 6 * kMiB);
  EXPECT_EQ(budget.taken(), 4 * kMiB);
  auto leased = budget.lease(5 * kMiB);
  ASSERT_TRUE(leased.has_value());
  MemoryLease lease = std::move(*leased);
  EXPECT_EQ(lease.bytes(), 5 * kMiB);
  std::uint64_t left = 0;
  EXPECT_EQ(lease.grow_up_to(2 * kMiB, 3 * kMiB, &left), 0u);
  EXPECT_EQ(left, kMiB);
  EXPECT_EQ(lease.grow_up_to(kMiB / 2, 3 * kMiB), kMiB);
  const auto past = lease.grow(1);
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().wanted, 6 * kMiB + 1);
  EXPECT_EQ(past.error().room, 6 * kMiB);
  lease.shrink_to(3 * kMiB);
  EXPECT_EQ(budget.taken(), 7 * kMiB);
  {
    MemoryLease part = lease.split(2 * kMiB);
    EXPECT_EQ(part.bytes(), 2 * kMiB);
    EXPECT_EQ(lease.bytes(), kMiB);
    EXPECT_EQ(budget.taken(), 7 * kMiB);
  }
  EXPECT_EQ(budget.taken(), 5 * kMiB);
  ASSERT_TRUE(lease.grow(2 * kMiB).has_value());
  EXPECT_EQ(budget.taken(), 7 * kMiB);
  lease = MemoryLease();
  EXPECT_EQ(budget.taken(), 4 * kMiB);
}

// A lease that outlives its budget gives back to nothing that is gone; one moved from holds
// nothing.
TEST(MemoryBudget, LeaseMayOutliveItsBudget) {
  std::optional<MemoryBudget> budget(std::in_place, 10 * kMiB);
  MemoryLease lease = *budget->lease(kMiB);
  MemoryLease moved = std::move(lease);
  EXPECT_EQ(lease.bytes(), 0u);
  EXPECT_EQ(moved.bytes(), kMiB);
  EXPECT_EQ(budget->taken(), kMiB);
  budget.reset();
  moved.shrink_to(0);
  EXPECT_EQ(moved.bytes(), 0u);
}

// A tally takes a step beyond its count while the budget has it, then what the budget has left;
// what it keeps is handed on as a lease, the rest goes back.
TEST(MemoryTally, TakesAStepAheadAndNeverPastTheBudget) {
  MemoryBudget budget(kStep + 2 * kMiB);
  MemoryLease kept;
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
    kept = tally.keep(kMiB);
    EXPECT_EQ(kept.bytes(), kMiB);
    EXPECT_EQ(budget.taken(), kMiB);
  }
  EXPECT_EQ(budget.taken(), kMiB);
  {
    MemoryTally tally(&budget);
    ASSERT_TRUE(tally.cover(2 * kMiB));
  }
  EXPECT_EQ(budget.taken(), kMiB);
  kept = MemoryLease();
  EXPECT_EQ(budget.taken(), 0u);

  MemoryTally unlimited(nullptr);
  EXPECT_TRUE(unlimited.cover(UINT64_MAX));
  EXPECT_EQ(unlimited.keep(kMiB).bytes(), 0u);
}

}  // namespace
}  // namespace tessarovine::platform
