/*
 * Splits path text at any of a given set of separator characters into views of that same text, so
 * the pieces are valid only while the text lives. split_components and take_name both test
 * characters with is_separator. dots_of picks the "." rule for split_components from a
 * ParsedPath's prefix and root, so those must be set before it is asked.
 */
#include "workcopy/path_split.hpp"

#include <algorithm>

namespace tessarovine::core {

bool is_separator(char c, std::string_view separators) {
  return separators.find(c) != std::string_view::npos;
}

void split_components(std::vector<std::string_view>& out, std::string_view rest,
                      std::string_view separators, Dots dots) {
  std::size_t start = 0;
  // The <= lets the loop run once past a final separator: "a/" yields "a" and then an empty piece
  // that is dropped, and empty text yields one empty piece and pushes nothing.
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !is_separator(rest[end], separators)) ++end;
    const std::string_view piece = rest.substr(start, end - start);
    // KeepLeading tests out.empty(), so "./a" keeps its "." but "a/." drops it; an `out` that
    // already holds pieces keeps no "." under KeepLeading.
    const bool keep_dot = dots == Dots::Keep || (dots == Dots::KeepLeading && out.empty());
    if (!piece.empty() && (piece != "." || keep_dot)) out.push_back(piece);
    start = end + 1;
  }
}

Dots dots_of(const ParsedPath& parsed) {
  return parsed.prefix.empty() && !parsed.has_root ? Dots::KeepLeading : Dots::Drop;
}

std::string_view take_name(std::string_view& rest, std::string_view separators) {
  std::size_t end = 0;
  while (end < rest.size() && !is_separator(rest[end], separators)) ++end;
  const std::string_view name = rest.substr(0, end);
  // The min keeps remove_prefix within bounds when no separator follows: "srv" returns "srv" and
  // leaves `rest` empty.
  rest.remove_prefix(std::min(end + 1, rest.size()));
  return name;
}

}  // namespace tessarovine::core
