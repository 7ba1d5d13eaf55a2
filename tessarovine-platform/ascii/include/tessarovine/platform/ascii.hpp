#pragma once
// ASCII letters and digits, and letter case as ASCII has it: the program's one case folding, for
// every comparison and spelling that ignores case (file extensions, URL schemes and hosts, DAX
// keywords and functions, drive letters). Only A to Z and a to z change case; every other byte,
// each byte of a non-ASCII character included, is left as it is, so UTF-8 text stays valid.
// Header-only and standard library only, so that the formatters, which take nothing else of the
// platform, share it; constexpr and inline, so that the formatter's per-token folding stays as
// tight as written out by hand.

#include <algorithm>
#include <string>
#include <string_view>

namespace tessarovine::platform {

constexpr bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_ascii_letter(char c) { return is_ascii_upper(c) || is_ascii_lower(c); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A capital and its small letter stand this far apart in ASCII.
inline constexpr char kAsciiCaseOffset = 'a' - 'A';

constexpr char to_ascii_lower(char c) {
  return is_ascii_upper(c) ? static_cast<char>(c + kAsciiCaseOffset) : c;
}

constexpr char to_ascii_upper(char c) {
  return is_ascii_lower(c) ? static_cast<char>(c - kAsciiCaseOffset) : c;
}

// The text with A to Z made a to z.
[[nodiscard]] constexpr std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_ascii_lower(c);
  return out;
}

// The text with a to z made A to Z.
[[nodiscard]] constexpr std::string ascii_uppercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_ascii_upper(c);
  return out;
}

// Whether both texts have the same bytes once A to Z count as a to z.
[[nodiscard]] constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b,
                            [](char x, char y) { return to_ascii_lower(x) == to_ascii_lower(y); });
}

}  // namespace tessarovine::platform
