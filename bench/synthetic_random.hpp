// The random numbers of the synthetic benchmark inputs: splitmix64, fixed by its seed, so that
// the same seed gives the same file on every machine and with every standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace tessarovine::bench {

class SyntheticRandom {
 public:
  explicit SyntheticRandom(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // A whole number from lo to hi, both included.
  std::int64_t between(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }

  // A number from 0 up to, not including, 1.
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

  bool chance(double probability) { return unit() < probability; }

  template <typename T, std::size_t N>
  const T& pick(const T (&choices)[N]) {
    return choices[next() % N];
  }

  // `digits` lower-case hexadecimal digits.
  std::string hex(std::size_t digits) {
    static constexpr std::string_view kDigits = "0123456789abcdef";
    std::string out(digits, '0');
    for (char& c : out) c = kDigits[next() & 15];
    return out;
  }

  // A random (version 4) UUID in its usual text form.
  std::string uuid() {
    std::string out = hex(32);
    out[12] = '4';
    out[16] = "89ab"[next() & 3];
    return out.substr(0, 8) + "-" + out.substr(8, 4) + "-" + out.substr(12, 4) + "-" +
           out.substr(16, 4) + "-" + out.substr(20);
  }

  void fill(std::span<std::byte> bytes) {
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
      const std::uint64_t word = next();
      std::memcpy(bytes.data() + i, &word, 8);
    }
    if (i < bytes.size()) {
      const std::uint64_t word = next();
      std::memcpy(bytes.data() + i, &word, bytes.size() - i);
    }
  }

 private:
  std::uint64_t state_;
};

}  // namespace tessarovine::bench
