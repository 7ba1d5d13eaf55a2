#include <algorithm>

#include "tessarovine/app/audit_cancel.hpp"

namespace tessarovine::app {

CancelFlag RunningAudits::started() {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  flags_.push_back(flag);
  return flag;
}

void RunningAudits::finished(const CancelFlag& flag) {
  std::lock_guard lock(mutex_);
  std::erase(flags_, flag);
}

void RunningAudits::cancel_all() {
  std::lock_guard lock(mutex_);
  for (const CancelFlag& flag : flags_) flag->store(true, std::memory_order_relaxed);
}

}  // namespace tessarovine::app
