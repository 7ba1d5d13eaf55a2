// ASCII-only character tests and case folding.
#pragma once

#include <string>
#include <string_view>

namespace tessarovine::formatters::dax {

constexpr bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

constexpr bool is_ascii_letter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr char upper_ascii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Only a to z change; every other byte, non-ASCII ones included, is copied.
std::string to_upper_ascii(std::string_view text);

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace tessarovine::formatters::dax
