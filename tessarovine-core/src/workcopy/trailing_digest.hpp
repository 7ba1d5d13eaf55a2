#pragma once
// The digest of a held read-back, taken on a thread of its own a step behind the reads: the bytes
// stay in the buffer, so hashing them needs no copy, and the hashing overlaps the next reads.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <span>
#include <stop_token>
#include <thread>

namespace tessarovine::core {

// At most this many bytes are hashed between two looks at the cancel flag: about 16 ms where
// SHA-256 runs at 250 MB/s, however far the hashing has fallen behind the reads.
inline constexpr std::size_t kDigestStepBytes = std::size_t{4} << 20;

class TrailingDigest {
 public:
  using Hash = std::function<void(std::span<const std::byte>)>;

  // `hash` takes the bytes in order, in steps of at most kDigestStepBytes, with `cancel` read
  // (relaxed) before each. Without a thread to be had, the steps are hashed by advance itself.
  TrailingDigest(Hash hash, const std::byte* data, const std::atomic<bool>& cancel);

  // The buffer's first `ready` bytes are read.
  void advance(std::size_t ready);

  // Returns true once every byte given to advance is hashed, or false as soon as a step finds
  // the cancel flag set; the hashing has ended either way.
  [[nodiscard]] bool finish();

 private:
  // Hashes from `hashed` up to `ready`; false when the flag or `stop` ended it first.
  bool hash_up_to(std::size_t& hashed, std::size_t ready, const std::stop_token& stop);
  void run(const std::stop_token& stop);

  Hash hash_;
  const std::byte* data_;
  const std::atomic<bool>& cancel_;
  std::size_t hashed_inline_ = 0;
  bool whole_ = true;  // written by the hashing alone, read after it has ended
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::size_t ready_ = 0;
  bool finished_ = false;
  // Last, so that a read-back that ends early stops and joins it before anything it uses goes.
  std::jthread hasher_;
};

}  // namespace tessarovine::core
