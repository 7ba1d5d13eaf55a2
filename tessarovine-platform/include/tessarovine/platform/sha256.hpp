#pragma once
// SHA-256 (FIPS 180-4) over OpenSSL's EVP interface.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tessarovine::platform {

using Digest = std::array<std::uint8_t, 32>;

// Incremental digest: starts on construction; add bytes, then finish, which also starts the next
// digest afresh. Not thread-safe; one instance per thread.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::byte> bytes);
  void update(std::string_view bytes);
  [[nodiscard]] Digest finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

[[nodiscard]] Digest sha256(std::span<const std::byte> bytes);

// Each byte as two lower-case hexadecimal digits, in byte order: 64 characters.
[[nodiscard]] std::string hex_lower(const Digest& digest);

}  // namespace tessarovine::platform
