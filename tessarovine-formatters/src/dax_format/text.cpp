/*
 * Case folding and case-blind comparison built on upper_ascii, so only a to z are folded; strings
 * of different lengths never compare equal.
 */
#include "dax_format/text.hpp"

#include <algorithm>

namespace tessarovine::formatters::dax {

std::string to_upper_ascii(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), upper_ascii);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return upper_ascii(x) == upper_ascii(y); });
}

}  // namespace tessarovine::formatters::dax
