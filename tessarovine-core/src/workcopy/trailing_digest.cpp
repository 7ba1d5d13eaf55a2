/*
 * Hashes a buffer's bytes while later bytes are still being read in, on a thread of its own.
 * advance publishes how many bytes are ready, run hashes up to that mark in steps outside the
 * lock, and finish marks the end and joins the thread. If the thread cannot start, advance hashes
 * inline. whole_ ends false when the cancel flag or a stop cuts the hashing short, and it is read
 * only after finish.
 */
#include "workcopy/trailing_digest.hpp"

#include <algorithm>
#include <system_error>

namespace tessarovine::core {

TrailingDigest::TrailingDigest(Hash hash, const std::byte* data, const std::atomic<bool>& cancel)
    : hash_(std::move(hash)), data_(data), cancel_(cancel) {
  try {
    // A failed start leaves hasher_ not joinable, which advance and finish test to choose the
    // inline path.
    hasher_ = std::jthread([this](const std::stop_token& stop) { run(stop); });
  } catch (const std::system_error&) {
  }
}

void TrailingDigest::advance(std::size_t ready) {
  if (!hasher_.joinable()) {
    // Once an inline step fails, whole_ stays false and later calls hash nothing.
    if (whole_) whole_ = hash_up_to(hashed_inline_, ready, {});
    return;
  }
  {
    std::lock_guard lock(mutex_);
    ready_ = ready;
  }
  wake_.notify_one();
}

bool TrailingDigest::finish() {
  if (hasher_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    wake_.notify_one();
    hasher_.join();
  }
  return whole_;
}

bool TrailingDigest::hash_up_to(std::size_t& hashed, std::size_t ready,
                                const std::stop_token& stop) {
  while (hashed < ready) {
    if (stop.stop_requested() || cancel_.load(std::memory_order_relaxed)) return false;
    const std::size_t step = std::min(kDigestStepBytes, ready - hashed);
    hash_({data_ + hashed, step});
    hashed += step;
  }
  return true;
}

void TrailingDigest::run(const std::stop_token& stop) {
  std::size_t hashed = 0;
  std::unique_lock lock(mutex_);
  // A wait given a stop token returns false when a stop is requested and the predicate still
  // fails; the loop then ends and whole_ is set false below.
  while (wake_.wait(lock, stop, [&] { return ready_ > hashed || finished_; })) {
    const std::size_t ready = ready_;
    // Woken by finished_ with nothing new: every published byte is hashed and whole_ stays true.
    if (ready == hashed) return;
    // The lock is released while hashing, so advance can publish more bytes without waiting for a
    // step.
    lock.unlock();
    if (!hash_up_to(hashed, ready, stop)) {
      whole_ = false;
      return;
    }
    lock.lock();
  }
  // Stopped before it was finished: the read-back ended early and wants no digest.
  whole_ = false;
}

}  // namespace tessarovine::core
