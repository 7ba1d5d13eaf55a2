#include "tessarovine/platform/memory_budget.hpp"

#include <cstdint>

namespace tessarovine::platform {

bool MemoryBudget::take(std::uint64_t bytes) {
  std::uint64_t taken = taken_.load(std::memory_order_relaxed);
  do {
    if (taken > limit_ || bytes > limit_ - taken) return false;
  } while (!taken_.compare_exchange_weak(taken, taken + bytes, std::memory_order_relaxed));
  return true;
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

// A step beyond what the count needs where the budget has it, else just what it needs.
bool MemoryTally::take_up_to(std::uint64_t bytes) {
  const std::uint64_t need = bytes - held_;
  if (need <= UINT64_MAX - kStepBytes && budget_->take(need + kStepBytes)) {
    held_ = bytes + kStepBytes;
    return true;
  }
  if (!budget_->take(need)) return false;
  held_ = bytes;
  return true;
}

}  // namespace tessarovine::platform
