/*
 * Checks the UTF-8 codec header. It tests encode and decode at the bounds of each length, and
 * decode's reading of ill-formed input as one U+FFFD over its maximal subpart. It also tests
 * first_invalid and is_valid, counting and stepping back over characters in well-formed text, and
 * the UTF-16 surrogate helpers.
 */
#include "tessarovine/platform/utf8.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace tessarovine::platform::utf8 {
namespace {

// Encodes into a zeroed 4-byte buffer and keeps only the bytes up to the position encode returns,
// so the string's size is the length of the sequence.
std::string encoded(char32_t c) {
  std::array<char, 4> buffer{};
  return std::string(buffer.data(), encode(buffer.data(), c));
}

TEST(Utf8, EncodesEachLengthToItsBoundsAndDecodesBack) {
  struct Case {
    char32_t code_point;
    std::string bytes;
  };
  // Each pair is the smallest or largest value of one length: 1 byte up to 0x7F, 2 up to 0x7FF, 3
  // up to 0xFFFF and 4 up to 0x10FFFF.
  const Case cases[] = {
      {0x0000, std::string(1, '\0')}, {0x007F, "\x7F"},
      {0x0080, "\xC2\x80"},           {0x07FF, "\xDF\xBF"},
      {0x0800, "\xE0\xA0\x80"},       {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},       {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},  {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    // Cast to an integer so that a failure message prints the value as a hex number.
    const auto shown = static_cast<std::uint32_t>(c.code_point);
    EXPECT_EQ(encoded(c.code_point), c.bytes) << std::hex << shown;
    const Decoded d = decode(c.bytes, 0);
    EXPECT_EQ(d.code_point, c.code_point) << std::hex << shown;
    EXPECT_EQ(d.length, c.bytes.size()) << std::hex << shown;
    EXPECT_TRUE(is_valid(c.bytes)) << std::hex << shown;
  }
}

TEST(Utf8, ReadsAnIllFormedSequenceAsOneReplacementOverItsMaximalSubpart) {
  struct Case {
    std::string bytes;
    std::size_t length;
  };
  const Case cases[] = {
      {"\x80", 1},              // a continuation byte alone
      {"\xC0\xAF", 1},          // an overlong lead never begins a character
      {"\xE0\x80\x80", 1},      // E0 needs A0..BF next
      {"\xED\xA0\x80", 1},      // a surrogate
      {"\xF4\x90\x80\x80", 1},  // past U+10FFFF
      {"\xF5", 1},              // no such lead
      {"\xE6\x97", 2},          // cut short by the end
      {"\xF0\x9F\x98"
       "a",
       3},  // cut short by an ASCII byte
  };
  for (const Case& c : cases) {
    const Decoded d = decode(c.bytes, 0);
    EXPECT_EQ(d.code_point, kReplacementCharacter) << testing::PrintToString(c.bytes);
    EXPECT_EQ(d.length, c.length) << testing::PrintToString(c.bytes);
    EXPECT_FALSE(is_valid(c.bytes)) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8, FindsTheFirstIllFormedSequence) {
  EXPECT_EQ(first_invalid(""), std::nullopt);
  EXPECT_EQ(first_invalid("caf\xC3\xA9 \xF0\x9F\x98\x80"), std::nullopt);
  EXPECT_EQ(first_invalid("ab\xFF"
                          "cd\xFF"),
            2u);
  // A sequence that the end cuts short counts as ill-formed at its first byte, here offset 2 after
  // the 2-byte character.
  EXPECT_EQ(first_invalid("\xC3\xA9\xE6\x97"), 2u);
  EXPECT_EQ(first_invalid("a\xED\xA0\x80"), 1u);
  static_assert(is_valid("\xC3\xA9") && !is_valid("\xC3"));
}

TEST(Utf8, CountsAndStepsBackOverCharacters) {
  const std::string_view text = "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80";
  EXPECT_EQ(count(text), 4u);
  EXPECT_EQ(count(""), 0u);
  // From the end, each step skips back over continuation bytes to a lead byte: the 4-byte
  // character starts at 6, the 3-byte one at 3 and the 2-byte one at 1.
  EXPECT_EQ(start_before(text, text.size()), 6u);
  EXPECT_EQ(start_before(text, 6), 3u);
  EXPECT_EQ(start_before(text, 3), 1u);
  EXPECT_EQ(start_before(text, 1), 0u);
}

TEST(Utf8, JoinsASurrogatePairIntoOneCharacter) {
  // 0x10000 + ((0xD83D - 0xD800) << 10) + (0xDE00 - 0xDC00) = 0x10000 + 0xF400 + 0x200 = 0x1F600.
  EXPECT_EQ(from_surrogates(0xD83D, 0xDE00), 0x1F600u);
  EXPECT_EQ(from_surrogates(0xD800, 0xDC00), 0x10000u);
  EXPECT_EQ(from_surrogates(0xDBFF, 0xDFFF), 0x10FFFFu);
  EXPECT_TRUE(is_high_surrogate(0xD800) && is_high_surrogate(0xDBFF));
  EXPECT_FALSE(is_high_surrogate(0xDC00) || is_high_surrogate(0xD7FF));
  EXPECT_TRUE(is_low_surrogate(0xDC00) && is_low_surrogate(0xDFFF));
  EXPECT_FALSE(is_low_surrogate(0xDBFF) || is_low_surrogate(0xE000));
  EXPECT_TRUE(is_surrogate(0xD800) && is_surrogate(0xDFFF));
  EXPECT_FALSE(is_surrogate(0xD7FF) || is_surrogate(0xE000));
}

}  // namespace
}  // namespace tessarovine::platform::utf8
