/*
 * Checks SHA-256 in its two forms: the one-shot sha256 against known vectors, and the incremental
 * Sha256 object, whose update calls feed chunks and whose finish returns the digest and starts
 * afresh. It also checks that a Sha256 moved mid-stream keeps its state, and that hex_lower
 * renders a Digest as lower-case hex.
 */
#include "tessarovine/platform/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessarovine::platform {
namespace {

// Views the text's bytes without copying them, so the string the view points into must outlive the
// span.
std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

TEST(Sha256, MatchesTheStandardTestVectors) {
  struct Case {
    std::string input;
    const char* digest;
  };
  // The last vector sends a million bytes through one call, so many blocks are processed in a
  // single update.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) EXPECT_EQ(hex_lower(sha256(bytes_of(c.input))), c.digest);
}

TEST(Sha256, IncrementalUpdatesEqualOneShot) {
  std::string input;
  for (int i = 0; i < 10'000; ++i) input += static_cast<char>(i * 7);
  Sha256 digest;
  // Chunks of 333 bytes never line up with a block boundary, so update must carry a partial block
  // from one call to the next; the last chunk is 10000 - 9990 = 10 bytes, which substr trims.
  for (std::size_t at = 0; at < input.size(); at += 333) {
    digest.update(std::string_view(input).substr(at, 333));
  }
  EXPECT_EQ(digest.finish(), sha256(bytes_of(input)));
  // Finishing starts afresh.
  digest.update(std::string_view("abc"));
  // The expected digest is the "abc" vector from the table above, which shows that the earlier
  // finish left no state behind.
  EXPECT_EQ(hex_lower(digest.finish()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, MovedInstanceKeepsItsState) {
  Sha256 first;
  first.update(std::string_view("ab"));
  Sha256 second = std::move(first);
  second.update(bytes_of("c"));
  EXPECT_EQ(hex_lower(second.finish()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(HexLower, WritesTwoLowerCaseDigitsPerByteInOrder) {
  Digest d{};
  d[0] = 0x0F;
  d[1] = 0xA0;
  d[31] = 0xFF;
  EXPECT_EQ(hex_lower(d), "0fa0" + std::string(58, '0') + "ff");
}

}  // namespace
}  // namespace tessarovine::platform
