// Every comment bound to the token it is printed before or after.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tessarovine/formatters/dax/lexer.hpp"

namespace tessarovine::formatters::dax {

struct Comment {
  std::string text;
  // Place in source order, from 0: the index of the printer's "printed" flag for it.
  std::uint64_t ordinal = 0;

  friend bool operator==(const Comment&, const Comment&) = default;
};

// One entry per token in each list; each entry holds its comments in source order.
struct CommentMap {
  std::vector<std::vector<Comment>> leading;
  std::vector<std::vector<Comment>> trailing;
};

// Places every comment in the leading or trailing list of exactly one token. `tokens` must not
// be empty and `comments` must come from lex_dax of the same source.
[[nodiscard]] CommentMap attach_comments(std::span<const DaxToken> tokens,
                                         std::span<const RawComment> comments);

}  // namespace tessarovine::formatters::dax
