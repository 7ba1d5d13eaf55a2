// SHA-256 over OpenSSL's EVP interface.

#include "tessarovine/platform/sha256.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <new>

namespace tessarovine::platform {
namespace {

// EVP fails here only when the library itself is broken; there is nothing to recover.
void require(int ok, const char* what) {
  // EVP functions return 1 on success; any other value stops the process here.
  if (ok != 1) {
    std::fprintf(stderr, "tessarovine: OpenSSL %s failed\n", what);
    std::abort();
  }
}

}  // namespace

// Owns one EVP context, set up for SHA-256 on construction and freed on destruction. Copying is
// deleted, since two copies would free the same context.
struct Sha256::Impl {
  Impl() : ctx(EVP_MD_CTX_new()) {
    // A null context means OpenSSL could not allocate it, so it is reported like any other
    // allocation failure.
    if (ctx == nullptr) throw std::bad_alloc();
    require(EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr), "SHA-256 init");
  }
  ~Impl() { EVP_MD_CTX_free(ctx); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  EVP_MD_CTX* ctx;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;
// Moving transfers the context, so the moved-from instance holds none.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::byte> bytes) {
  require(EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()), "SHA-256 update");
}

void Sha256::update(std::string_view bytes) {
  require(EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()), "SHA-256 update");
}

// Finishing starts the next digest, so an instance can be used again.
Digest Sha256::finish() {
  Digest digest{};
  unsigned int length = 0;
  require(EVP_DigestFinal_ex(impl_->ctx, digest.data(), &length), "SHA-256 final");
  require(EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr), "SHA-256 init");
  return digest;
}

Digest sha256(std::span<const std::byte> bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.finish();
}

// Writes two characters per byte, high nibble first. For example, the byte 0xA7 gives "a7", so the
// text is twice the digest's length.
std::string hex_lower(const Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * digest.size());
  for (const std::uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

}  // namespace tessarovine::platform
