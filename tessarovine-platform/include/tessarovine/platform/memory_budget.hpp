#pragma once
// A limit on the memory that work running on several threads at once takes together, and the
// tally by which one thread counts its many small allocations against it.

#include <atomic>
#include <cstdint>
#include <limits>

namespace tessarovine::platform {

// What a budget refused: the bytes asked for in all, and the most it had for them then (what the
// asker held already and what was left).
struct BudgetRefusal {
  std::uint64_t wanted = 0;
  std::uint64_t room = 0;
};

// Bytes that may be taken, and those taken so far. Any thread.
class MemoryBudget {
 public:
  // `held`: bytes taken from the start (memory its owner already holds).
  explicit MemoryBudget(std::uint64_t limit, std::uint64_t held = 0)
      : limit_(limit), taken_(held) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  [[nodiscard]] std::uint64_t limit() const { return limit_; }
  [[nodiscard]] std::uint64_t taken() const { return taken_.load(std::memory_order_relaxed); }
  // Takes `bytes` when that many are left, else takes nothing and says so. `left`, when given, is
  // set to the bytes that were left when it answered.
  [[nodiscard]] bool take(std::uint64_t bytes, std::uint64_t* left = nullptr);
  // Takes as many as are left up to `most` when at least `least` (more than none) are: the bytes
  // taken, or none; `left` as for take.
  [[nodiscard]] std::uint64_t take_up_to(std::uint64_t least, std::uint64_t most,
                                         std::uint64_t* left = nullptr);
  // Gives back bytes taken before.
  void give_back(std::uint64_t bytes);

 private:
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> taken_;
};

// One thread's count of memory it allocates in many small pieces (the nodes of a tree, say),
// covered by bytes taken from a budget ahead of need, kStepBytes at a time (or what the budget has
// left, near its end): the budget's shared count is touched once a step, not once a piece. What it
// holds goes back to the budget when it is destroyed, but for what `keep` leaves taken.
class MemoryTally {
 public:
  static constexpr std::uint64_t kStepBytes = std::uint64_t{4} << 20;

  // No budget: every count is covered.
  explicit MemoryTally(MemoryBudget* budget)
      : budget_(budget), held_(budget ? 0 : std::numeric_limits<std::uint64_t>::max()) {}
  ~MemoryTally();
  MemoryTally(const MemoryTally&) = delete;
  MemoryTally& operator=(const MemoryTally&) = delete;

  // Whether the budget covers `bytes` in all for this count: taken already, or taken now. When
  // it cannot, nothing more is taken, and refusal() says what it could not have.
  [[nodiscard]] bool cover(std::uint64_t bytes) { return bytes <= held_ || take_more(bytes); }
  [[nodiscard]] const BudgetRefusal& refusal() const { return refusal_; }
  // Leaves `bytes` (at most what it covers) taken from the budget for good, for memory that
  // outlives the count; the rest goes back now.
  void keep(std::uint64_t bytes);

 private:
  bool take_more(std::uint64_t bytes);

  MemoryBudget* budget_;
  std::uint64_t held_;
  BudgetRefusal refusal_;
};

}  // namespace tessarovine::platform
