#include "dax_format/comments.hpp"

#include <algorithm>
#include <utility>

#include "dax_format/keywords.hpp"

namespace tessarovine::formatters::dax {
namespace {

bool is_opener(TokenKind kind) {
  return kind == TokenKind::OpenParen || kind == TokenKind::OpenBrace || kind == TokenKind::Comma;
}

}  // namespace

std::span<const Comment> CommentMap::leading(TokenIndex token) const { return find(token * 2); }

std::span<const Comment> CommentMap::trailing(TokenIndex token) const {
  return find(token * 2 + 1);
}

std::span<const Comment> CommentMap::find(std::uint64_t key) const {
  const auto [first, last] = std::ranges::equal_range(keys_, key);
  return std::span<const Comment>(comments_).subspan(
      static_cast<std::size_t>(first - keys_.begin()), static_cast<std::size_t>(last - first));
}

CommentMap attach_comments(std::span<const DaxToken> tokens, std::span<const RawComment> comments) {
  const std::size_t n = tokens.size();
  CommentMap map;
  map.token_count_ = n;
  if (n == 0) return map;

  // Placed in source order, then ordered by token and side; the stable sort keeps each token's
  // comments in source order.
  std::vector<std::pair<std::uint64_t, Comment>> placed;
  placed.reserve(comments.size());
  const auto leading = [&](std::size_t token, Comment&& c) {
    placed.emplace_back(token * 2, std::move(c));
  };
  const auto trailing = [&](std::size_t token, Comment&& c) {
    placed.emplace_back(token * 2 + 1, std::move(c));
  };

  for (std::size_t ordinal = 0; ordinal < comments.size(); ++ordinal) {
    const RawComment& raw = comments[ordinal];
    Comment comment{raw.text, ordinal};
    const auto& prev = raw.prev;
    const std::size_t next = raw.next;
    const bool has_next = next < n;
    const bool prev_is_opener = prev && is_opener(tokens[*prev].kind);

    // Before a comma, a brace, or a call's parenthesis: the comment goes with what follows.
    if (has_next) {
      const TokenKind next_kind = tokens[next].kind;
      const bool call_paren =
          next_kind == TokenKind::OpenParen && prev && tokens[*prev].kind == TokenKind::Word;
      if (next_kind == TokenKind::Comma || next_kind == TokenKind::OpenBrace || call_paren) {
        leading(next + 1 < n ? next + 1 : n - 1, std::move(comment));
        continue;
      }
    }
    // At the end of a line: it stays behind the token before it.
    if (raw.same_line && prev && !prev_is_opener) {
      trailing(*prev, std::move(comment));
      continue;
    }
    // Above an operator, or after the last token: it stays with the operand before it.
    if (prev && (!has_next || tokens[next].kind == TokenKind::Operator ||
                 (tokens[next].kind == TokenKind::Word && is_word_operator(tokens[next].text)))) {
      trailing(*prev, std::move(comment));
      continue;
    }
    leading(next, std::move(comment));
  }
  std::ranges::stable_sort(placed, {}, &std::pair<std::uint64_t, Comment>::first);
  map.keys_.reserve(placed.size());
  map.comments_.reserve(placed.size());
  for (auto& [key, comment] : placed) {
    map.keys_.push_back(key);
    map.comments_.push_back(std::move(comment));
  }
  return map;
}

}  // namespace tessarovine::formatters::dax
