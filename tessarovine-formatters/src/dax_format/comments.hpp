// Every comment bound to the token it is printed before or after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dax_format/lexer.hpp"

namespace tessarovine::formatters::dax {

struct Comment {
  std::string text;
  // Place in source order, from 0: the index of the printer's "printed" flag for it.
  std::uint64_t ordinal = 0;

  friend bool operator==(const Comment&, const Comment&) = default;
};

// The leading and trailing comments of every token, each token's in source order. Only the
// tokens that have comments take room, so a large source with few comments stays small.
class CommentMap {
 public:
  CommentMap() = default;

  // Comments printed before the token.
  [[nodiscard]] std::span<const Comment> leading(TokenIndex token) const;
  // Comments printed after the token.
  [[nodiscard]] std::span<const Comment> trailing(TokenIndex token) const;

  [[nodiscard]] std::size_t token_count() const { return token_count_; }
  [[nodiscard]] std::size_t comment_count() const { return comments_.size(); }

 private:
  friend CommentMap attach_comments(std::span<const DaxToken>, std::span<const RawComment>);

  // Token index times two, plus one for the trailing side; ascending, parallel to comments_.
  std::vector<std::uint64_t> keys_;
  std::vector<Comment> comments_;
  std::size_t token_count_ = 0;

  std::span<const Comment> find(std::uint64_t key) const;
};

// Places every comment in the leading or trailing list of exactly one token. `tokens` must not
// be empty and `comments` must come from lex_dax of the same source.
[[nodiscard]] CommentMap attach_comments(std::span<const DaxToken> tokens,
                                         std::span<const RawComment> comments);

}  // namespace tessarovine::formatters::dax
