/*
 * Tests of the ASCII helpers: folding and comparison change only the 26 letters A to Z and a to z,
 * byte by byte, and leave every other byte, including the bytes of UTF-8 letters and embedded null
 * bytes, as they are. The static_asserts show that the helpers can be evaluated at compile time,
 * and the tests check all 256 byte values against alphabets written out by hand.
 */
#include "tessarovine/platform/ascii.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tessarovine::platform {
namespace {

// The alphabets are written out so that expectations do not depend on the arithmetic the code
// under test uses.
constexpr std::string_view kCapitals = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kSmallLetters = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kDigits = "0123456789";

// Folding is usable where the formatter's tables are checked at compile time.
static_assert(to_ascii_upper('q') == 'Q' && to_ascii_lower('Q') == 'q');
static_assert(ascii_uppercase("if.eager") == "IF.EAGER" && ascii_lowercase("C:") == "c:");
static_assert(equals_ignoring_ascii_case("dAtAtAbLe", "DATATABLE"));
static_assert(is_ascii_letter('z') && is_ascii_digit('7') && !is_ascii_letter('_'));

TEST(AsciiCase, FoldsTheAsciiLettersAlone) {
  // The two bytes of Ä pass through unchanged while the ASCII part is lowered.
  EXPECT_EQ(ascii_lowercase("HTTP://Host.Example:8080/Ä"), "http://host.example:8080/Ä");
  EXPECT_TRUE(equals_ignoring_ascii_case(".PBIT", ".pbit"));
  EXPECT_TRUE(equals_ignoring_ascii_case("", ""));
  EXPECT_FALSE(equals_ignoring_ascii_case(".pbix", ".pbit"));
  // Texts of different lengths are not equal even when one is a prefix of the other.
  EXPECT_FALSE(equals_ignoring_ascii_case(".pbit", ".pbi"));
  // Only A to Z fold: "[" and "{" stand 32 apart as "A" and "a" do, yet are different.
  EXPECT_FALSE(equals_ignoring_ascii_case("[", "{"));
  // The second bytes of these two encodings stand 32 apart, like the case pair of an ASCII letter,
  // yet they must not be treated as equal.
  EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x84", "\xC3\xA4"));  // Ä and ä
}

TEST(AsciiCase, EveryByteButTheTwentySixLettersKeepsItself) {
  // Every byte value is checked, including those above 127, which are negative when char is
  // signed.
  for (int value = 0; value < 256; ++value) {
    const char c = static_cast<char>(value);
    const auto capital = kCapitals.find(c);
    const auto small = kSmallLetters.find(c);
    // For example, 'C' is at index 2 in kCapitals, so its lower form is kSmallLetters[2], 'c'; a
    // byte in neither alphabet maps to itself.
    const char lower = capital != std::string_view::npos ? kSmallLetters[capital] : c;
    const char upper = small != std::string_view::npos ? kCapitals[small] : c;
    EXPECT_EQ(to_ascii_lower(c), lower) << value;
    EXPECT_EQ(to_ascii_upper(c), upper) << value;
    EXPECT_EQ(ascii_lowercase(std::string(1, c)), std::string(1, lower)) << value;
    EXPECT_EQ(ascii_uppercase(std::string(1, c)), std::string(1, upper)) << value;
    EXPECT_EQ(is_ascii_upper(c), capital != std::string_view::npos) << value;
    EXPECT_EQ(is_ascii_lower(c), small != std::string_view::npos) << value;
    EXPECT_EQ(is_ascii_letter(c),
              capital != std::string_view::npos || small != std::string_view::npos)
        << value;
    EXPECT_EQ(is_ascii_digit(c), kDigits.find(c) != std::string_view::npos) << value;
  }
}

TEST(AsciiCase, WholeTextsFoldByteForByte) {
  struct Case {
    std::string_view text;
    std::string_view upper;
    std::string_view lower;
  };
  const Case cases[] = {
      {"", "", ""},
      {"Sum(Sales[Amount])", "SUM(SALES[AMOUNT])", "sum(sales[amount])"},
      {"t.dist.2T", "T.DIST.2T", "t.dist.2t"},
      {"\xC3\x89t\xC3\xA9", "\xC3\x89T\xC3\xA9", "\xC3\x89t\xC3\xA9"},  // Été: é and É stay
      {"@`[{]}^~", "@`[{]}^~", "@`[{]}^~"},  // the neighbours of the letters
      {std::string_view("a\0B", 3), std::string_view("A\0B", 3), std::string_view("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ascii_uppercase(c.text), c.upper) << c.text;
    EXPECT_EQ(ascii_lowercase(c.text), c.lower) << c.text;
    EXPECT_TRUE(equals_ignoring_ascii_case(c.text, c.upper)) << c.text;
    EXPECT_TRUE(equals_ignoring_ascii_case(c.lower, c.text)) << c.text;
  }
}

TEST(AsciiCase, TextsDifferingInMoreThanLetterCaseAreNotEqual) {
  // Pairs that differ in length or in a byte other than a letter.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"INFO.", "info"},
      {"info", "INFO."},
      {"@", "`"},
      {"IN", "IN "},
      {"sum", "SUMM"},
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},
      {"a", std::string_view("A\0", 2)},
  };
  for (const auto& [a, b] : cases) {
    // Each pair is checked in both orders to show that the comparison is symmetric.
    EXPECT_FALSE(equals_ignoring_ascii_case(a, b)) << a << " vs " << b;
    EXPECT_FALSE(equals_ignoring_ascii_case(b, a)) << b << " vs " << a;
  }
}

}  // namespace
}  // namespace tessarovine::platform
