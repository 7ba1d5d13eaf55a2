#include "tessarovine/platform/memory_budget.hpp"

#include <cstdint>

namespace tessarovine::platform {

bool MemoryBudget::take(std::uint64_t bytes, std::uint64_t* left) {
  std::uint64_t taken = taken_.load(std::memory_order_relaxed);
  std::uint64_t room = 0;
  do {
    room = taken < limit_ ? limit_ - taken : 0;
    if (left) *left = room;
    if (bytes > room) return false;
  } while (!taken_.compare_exchange_weak(taken, taken + bytes, std::memory_order_relaxed));
  return true;
}

std::uint64_t MemoryBudget::take_up_to(std::uint64_t least, std::uint64_t most,
                                       std::uint64_t* left) {
  std::uint64_t taken = taken_.load(std::memory_order_relaxed);
  std::uint64_t granted = 0;
  do {
    const std::uint64_t room = taken < limit_ ? limit_ - taken : 0;
    if (left) *left = room;
    if (room < least) return 0;
    granted = room < most ? room : most;
  } while (!taken_.compare_exchange_weak(taken, taken + granted, std::memory_order_relaxed));
  return granted;
}

void MemoryBudget::give_back(std::uint64_t bytes) {
  taken_.fetch_sub(bytes, std::memory_order_relaxed);
}

MemoryTally::~MemoryTally() {
  if (budget_) budget_->give_back(held_);
}

void MemoryTally::keep(std::uint64_t bytes) {
  if (!budget_) return;
  budget_->give_back(held_ - bytes);
  held_ = 0;
}

// A step beyond what the count needs, or as much of it as the budget has left.
bool MemoryTally::take_more(std::uint64_t bytes) {
  const std::uint64_t need = bytes - held_;
  const std::uint64_t most = need <= UINT64_MAX - kStepBytes ? need + kStepBytes : need;
  std::uint64_t left = 0;
  const std::uint64_t granted = budget_->take_up_to(need, most, &left);
  if (granted == 0) {
    refusal_ = {.wanted = bytes, .room = held_ + left};
    return false;
  }
  held_ += granted;
  return true;
}

}  // namespace tessarovine::platform
