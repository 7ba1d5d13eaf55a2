#pragma once
// A limit on the memory that work running on several threads at once takes together, the leases
// through which whoever holds memory holds its share of the limit, and the tally by which one
// thread counts its many small allocations against it.

#include <cstdint>
#include <expected>
#include <memory>
#include <utility>

namespace tessarovine::platform {

// What a budget refused: the bytes asked for in all, and the most it had for them then (what the
// asker held already and what was left).
struct BudgetRefusal {
  std::uint64_t wanted = 0;
  std::uint64_t room = 0;
};

class MemoryLease;

// Bytes that may be taken, and those taken so far. Bytes are taken as leases, which give them
// back when they go; a lease may outlive the budget it came from. Any thread.
class MemoryBudget {
 public:
  // `held`: bytes taken from the start, for good (memory its owner already holds).
  explicit MemoryBudget(std::uint64_t limit, std::uint64_t held = 0);
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  [[nodiscard]] std::uint64_t limit() const;
  [[nodiscard]] std::uint64_t taken() const;
  // A lease of `bytes` when that many are left, else what was refused: `bytes`, and what was left.
  [[nodiscard]] std::expected<MemoryLease, BudgetRefusal> lease(std::uint64_t bytes);

  struct Count;  // the count the budget and its leases share

 private:
  std::shared_ptr<Count> count_;
};

// Bytes taken from a budget, given back when the lease goes. A default lease holds nothing of no
// budget. One thread at a time.
class MemoryLease {
 public:
  MemoryLease() = default;
  ~MemoryLease();
  MemoryLease(MemoryLease&& other) noexcept;
  MemoryLease& operator=(MemoryLease&& other) noexcept;
  MemoryLease(const MemoryLease&) = delete;
  MemoryLease& operator=(const MemoryLease&) = delete;

  [[nodiscard]] std::uint64_t bytes() const { return bytes_; }
  // Takes `more` bytes when that many are left, else takes nothing and says what it refused: all
  // it would have held, and the most it could have (what it holds and what was left).
  [[nodiscard]] std::expected<void, BudgetRefusal> grow(std::uint64_t more);
  // Takes as many as are left up to `most` when at least `least` (more than none) are: the bytes
  // taken, or none; `left`, when given, is set to the bytes that were left when it answered.
  [[nodiscard]] std::uint64_t grow_up_to(std::uint64_t least, std::uint64_t most,
                                         std::uint64_t* left = nullptr);
  // Gives back all it holds beyond `bytes`.
  void shrink_to(std::uint64_t bytes);
  // A lease of `bytes` of those it holds (at most all of them), which it no longer holds.
  [[nodiscard]] MemoryLease split(std::uint64_t bytes);

 private:
  friend class MemoryBudget;
  MemoryLease(std::shared_ptr<MemoryBudget::Count> count, std::uint64_t bytes)
      : count_(std::move(count)), bytes_(bytes) {}

  std::shared_ptr<MemoryBudget::Count> count_;
  std::uint64_t bytes_ = 0;
};

// One thread's count of memory it allocates in many small pieces (the nodes of a tree, say),
// covered by bytes taken from a budget ahead of need, kStepBytes at a time (or what the budget has
// left, near its end): the budget's shared count is touched once a step, not once a piece. What it
// holds goes back to the budget when it is destroyed, but for what `keep` hands on.
class MemoryTally {
 public:
  static constexpr std::uint64_t kStepBytes = std::uint64_t{4} << 20;

  // No budget: every count is covered.
  explicit MemoryTally(MemoryBudget* budget);
  MemoryTally(const MemoryTally&) = delete;
  MemoryTally& operator=(const MemoryTally&) = delete;

  // Whether the budget covers `bytes` in all for this count: taken already, or taken now. When
  // it cannot, nothing more is taken, and refusal() says what it could not have.
  [[nodiscard]] bool cover(std::uint64_t bytes) {
    return !counted_ || bytes <= held_.bytes() || take_more(bytes);
  }
  [[nodiscard]] const BudgetRefusal& refusal() const { return refusal_; }
  // The lease of `bytes` (at most what it covers), for memory that outlives the count; the rest
  // goes back now. Without a budget the lease holds nothing.
  [[nodiscard]] MemoryLease keep(std::uint64_t bytes);

 private:
  bool take_more(std::uint64_t bytes);

  bool counted_;
  MemoryLease held_;
  BudgetRefusal refusal_;
};

}  // namespace tessarovine::platform
