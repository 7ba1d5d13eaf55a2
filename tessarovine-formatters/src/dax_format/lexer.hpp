// DAX source text cut into tokens, with the comments kept apart from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarovine::formatters::dax {

// Position of a token in the token list, from 0.
using TokenIndex = std::uint64_t;

enum class TokenKind : std::uint8_t {
  Word = 0,         // identifier, keyword or function name
  Number = 1,       // numeric literal
  Text = 2,         // string literal in double quotes
  BracketName = 3,  // column or measure name in square brackets
  QuotedName = 4,   // table name in single quotes
  OpenParen = 5,
  CloseParen = 6,
  OpenBrace = 7,
  CloseBrace = 8,
  Comma = 9,
  Operator = 10,
};

// The name of a kind as written in code ("Word", "BracketName", ...).
std::string_view to_string(TokenKind kind);

struct DaxToken {
  // Exactly as written: delimiters, doubled escape characters and letter case kept.
  std::string text;
  TokenKind kind = TokenKind::Word;

  friend bool operator==(const DaxToken&, const DaxToken&) = default;
};

struct RawComment {
  // The last token before the comment; absent when none precedes it.
  std::optional<TokenIndex> prev;
  // The index the next token gets; the final token count when no token follows.
  TokenIndex next = 0;
  // As written, with its delimiters; a line comment without its line end.
  std::string text;
  // A token stood earlier on the comment's own line.
  bool same_line = false;

  friend bool operator==(const RawComment&, const RawComment&) = default;
};

struct LexedSource {
  std::vector<DaxToken> tokens;
  std::vector<RawComment> comments;  // in source order
  // Byte offsets in the source where each token and each comment begins, one per entry of the
  // lists above, so that a refusal can say where it stands.
  std::vector<std::size_t> token_offsets;
  std::vector<std::size_t> comment_offsets;
};

// Why the lexer refused a source. The formatter only needs to know that it did; the kind and
// the byte offset serve diagnostics and conformance runs.
struct LexError {
  enum class Kind : std::uint8_t {
    UnterminatedText,          // "... with no closing double quote
    UnterminatedQuotedName,    // '... with no closing single quote
    UnterminatedBracketName,   // [... with no closing bracket
    UnterminatedBlockComment,  // /* with no */ after it
    StrayFullStop,             // a full stop neither inside a word nor before a digit
    SingleVerticalBar,         // | that is not doubled
    UnexpectedCharacter,       // any other character no rule places
    InvalidUtf8,               // the source is not valid UTF-8
  };
  Kind kind;
  std::size_t offset;  // byte offset of the refused character or of the opener

  std::string to_string() const;
  // The kind alone ("unterminated string", ...), for grouping failures.
  std::string_view kind_text() const;

  friend bool operator==(const LexError&, const LexError&) = default;
};

// Cuts `source` into tokens and comments, or refuses it.
[[nodiscard]] std::expected<LexedSource, LexError> lex_dax(std::string_view source);

}  // namespace tessarovine::formatters::dax
