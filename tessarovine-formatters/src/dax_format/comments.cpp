#include "tessarovine/formatters/dax/comments.hpp"

#include "tessarovine/formatters/dax/keywords.hpp"

namespace tessarovine::formatters::dax {
namespace {

bool is_opener(TokenKind kind) {
  return kind == TokenKind::OpenParen || kind == TokenKind::OpenBrace || kind == TokenKind::Comma;
}

}  // namespace

CommentMap attach_comments(std::span<const DaxToken> tokens, std::span<const RawComment> comments) {
  const std::size_t n = tokens.size();
  CommentMap map{std::vector<std::vector<Comment>>(n), std::vector<std::vector<Comment>>(n)};
  if (n == 0) return map;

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
        map.leading[next + 1 < n ? next + 1 : n - 1].push_back(std::move(comment));
        continue;
      }
    }
    // At the end of a line: it stays behind the token before it.
    if (raw.same_line && prev && !prev_is_opener) {
      map.trailing[*prev].push_back(std::move(comment));
      continue;
    }
    // Above an operator, or after the last token: it stays with the operand before it.
    if (prev && (!has_next || tokens[next].kind == TokenKind::Operator ||
                 (tokens[next].kind == TokenKind::Word && is_word_operator(tokens[next].text)))) {
      map.trailing[*prev].push_back(std::move(comment));
      continue;
    }
    map.leading[next].push_back(std::move(comment));
  }
  return map;
}

}  // namespace tessarovine::formatters::dax
