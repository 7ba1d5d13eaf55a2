/*
 * Counts bytes against a shared limit. A MemoryBudget owns a Count through a shared_ptr, and every
 * MemoryLease made from it holds the same Count, adding to its atomic total when taking bytes and
 * subtracting when destroyed, shrunk, or overwritten by a move. MemoryTally grows one lease in
 * steps beyond what it needs, then keep splits off the bytes to retain and gives the rest back.
 */
#include "tessarovine/platform/memory_budget.hpp"

#include <atomic>
#include <cstdint>

namespace tessarovine::platform {

struct MemoryBudget::Count {
  // `held` starts the total with bytes already in use, and it may exceed the limit.
  Count(std::uint64_t limit, std::uint64_t held) : limit(limit), taken(held) {}

  // Takes as many as are left up to `most` when at least `least` are: the bytes taken, or none.
  std::uint64_t take_up_to(std::uint64_t least, std::uint64_t most, std::uint64_t* left) {
    std::uint64_t was = taken.load(std::memory_order_relaxed);
    std::uint64_t granted = 0;
    // A failed compare_exchange_weak reloads `was`, so room is recomputed from the latest total.
    // For example, with limit 100, taken 90, least 5 and most 20, room is 10, 10 are granted and
    // the total becomes 100.
    do {
      // A total at or above the limit leaves no room.
      const std::uint64_t room = was < limit ? limit - was : 0;
      if (left) *left = room;
      if (room < least) return 0;
      granted = room < most ? room : most;
    } while (!taken.compare_exchange_weak(was, was + granted, std::memory_order_relaxed));
    return granted;
  }
  void give_back(std::uint64_t bytes) { taken.fetch_sub(bytes, std::memory_order_relaxed); }

  const std::uint64_t limit;
  std::atomic<std::uint64_t> taken;
};

MemoryBudget::MemoryBudget(std::uint64_t limit, std::uint64_t held)
    : count_(std::make_shared<Count>(limit, held)) {}

std::uint64_t MemoryBudget::limit() const { return count_->limit; }

std::uint64_t MemoryBudget::taken() const { return count_->taken.load(std::memory_order_relaxed); }

std::expected<MemoryLease, BudgetRefusal> MemoryBudget::lease(std::uint64_t bytes) {
  std::uint64_t left = 0;
  // Taking none always succeeds: a lease that grows later starts so.
  if (bytes > 0 && count_->take_up_to(bytes, bytes, &left) == 0) {
    return std::unexpected(BudgetRefusal{.wanted = bytes, .room = left});
  }
  return MemoryLease(count_, bytes);
}

MemoryLease::~MemoryLease() {
  // A moved-from lease has no Count and gives nothing back.
  if (count_) count_->give_back(bytes_);
}

MemoryLease::MemoryLease(MemoryLease&& other) noexcept
    : count_(std::move(other.count_)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryLease& MemoryLease::operator=(MemoryLease&& other) noexcept {
  if (this != &other) {
    // The bytes this lease held return to its own Count before it takes over the other's.
    if (count_) count_->give_back(bytes_);
    count_ = std::move(other.count_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

std::expected<void, BudgetRefusal> MemoryLease::grow(std::uint64_t more) {
  std::uint64_t left = 0;
  if (more > 0 && grow_up_to(more, more, &left) == 0) {
    // The refusal is stated for the whole lease: the total it wanted and the most it could have
    // reached.
    return std::unexpected(BudgetRefusal{.wanted = bytes_ + more, .room = bytes_ + left});
  }
  return {};
}

std::uint64_t MemoryLease::grow_up_to(std::uint64_t least, std::uint64_t most,
                                      std::uint64_t* left) {
  // A lease without a Count can never grow.
  if (!count_) {
    if (left) *left = 0;
    return 0;
  }
  const std::uint64_t granted = count_->take_up_to(least, most, left);
  bytes_ += granted;
  return granted;
}

void MemoryLease::shrink_to(std::uint64_t bytes) {
  if (bytes >= bytes_) return;
  if (count_) count_->give_back(bytes_ - bytes);
  bytes_ = bytes;
}

// The split-off bytes move to a new lease on the same Count, so the budget's total does not
// change.
MemoryLease MemoryLease::split(std::uint64_t bytes) {
  if (bytes > bytes_) bytes = bytes_;
  bytes_ -= bytes;
  return MemoryLease(count_, bytes);
}

MemoryTally::MemoryTally(MemoryBudget* budget) : counted_(budget != nullptr) {
  if (budget) held_ = *budget->lease(0);
}

MemoryLease MemoryTally::keep(std::uint64_t bytes) {
  // For example, with 96 held and keep(70), the returned lease holds 70 and the other 26 go back
  // to the budget.
  MemoryLease kept = held_.split(bytes);
  held_.shrink_to(0);
  return kept;
}

// A step beyond what the count needs, or as much of it as the budget has left.
bool MemoryTally::take_more(std::uint64_t bytes) {
  // `bytes` is the total wanted and must exceed what is already held.
  const std::uint64_t need = bytes - held_.bytes();
  // The extra step is dropped when adding it would overflow.
  const std::uint64_t most = need <= UINT64_MAX - kStepBytes ? need + kStepBytes : need;
  std::uint64_t left = 0;
  if (held_.grow_up_to(need, most, &left) == 0) {
    refusal_ = {.wanted = bytes, .room = held_.bytes() + left};
    return false;
  }
  return true;
}

}  // namespace tessarovine::platform
