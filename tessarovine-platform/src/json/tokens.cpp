// Token places in a JSON text that parses, so that readers of parsed values can name positions.

#include <algorithm>

#include "tessarovine/platform/json.hpp"

namespace tessarovine::platform::json {
namespace {

bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':';
}

bool ends_scalar(char c) { return is_separator(c) || c == ']' || c == '}'; }

// The end of the token that starts at `begin` (the text is known to parse).
std::size_t token_end(std::string_view text, std::size_t begin) {
  const char first = text[begin];
  if (first == '[' || first == ']' || first == '{' || first == '}') return begin + 1;
  std::size_t i = begin + 1;
  if (first == '"') {
    while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
    return std::min(i + 1, text.size());
  }
  while (i < text.size() && !ends_scalar(text[i])) ++i;
  return i;
}

}  // namespace

std::optional<TokenSpan> token_span(std::string_view text, std::size_t index) {
  std::size_t i = 0;
  for (std::size_t n = 0;; ++n) {
    while (i < text.size() && is_separator(text[i])) ++i;
    if (i >= text.size()) return std::nullopt;
    const std::size_t end = token_end(text, i);
    if (n == index) return TokenSpan{i, end};
    i = end;
  }
}

std::size_t token_count(const Value& value) {
  std::size_t n = 1;
  if (value.is_array()) {
    ++n;
    for (const Value& element : value.as_array()) n += token_count(element);
  } else if (value.is_object()) {
    ++n;
    for (const Member& member : value.as_object()) n += 1 + token_count(member.second);
  }
  return n;
}

}  // namespace tessarovine::platform::json
