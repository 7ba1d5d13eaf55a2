/*
 * Turns lexer errors, parser errors, tokens left after the document, and comments with no place
 * into FormatDecline values. Each entry point picks a byte offset in the source and a reason text,
 * and decline_at turns that offset into a 1-based line and a code-point column. Parse reasons name
 * the token at the error's index through shown. An index past the last token reads as the end of
 * the text and maps to the offset just past the source.
 */
#include "dax_format/decline.hpp"

#include <string>
#include <utility>

#include "tessarovine/platform/ascii.hpp"
#include "tessarovine/platform/utf8.hpp"

namespace tessarovine::formatters::dax {

using platform::ascii_uppercase;

namespace {

namespace utf8 = platform::utf8;
using ParseKind = ParseError::Kind;

// A token shown in a reason is cut at its first line end and after this many characters, so
// that a long string or name cannot swamp the status line.
constexpr std::size_t kShownCharacters = 32;

FormatDecline decline_at(FormatDecline::Kind kind, std::string reason, std::string_view source,
                         std::size_t offset) {
  std::uint64_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (source[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  const std::uint64_t column = 1 + utf8::count(source.substr(line_start, offset - line_start));
  return FormatDecline{kind, std::move(reason), line, column};
}

// Punctuation and operators in single quotes; names, numbers and strings as written.
std::string shown(const DaxToken& token) {
  switch (token.kind) {
    case TokenKind::OpenParen:
    case TokenKind::CloseParen:
    case TokenKind::OpenBrace:
    case TokenKind::CloseBrace:
    case TokenKind::Comma:
    case TokenKind::Operator:
      return "'" + token.text + "'";
    default:
      break;
  }
  // A character is counted at each byte that is not a UTF-8 continuation byte, and the loop stops
  // at the start of the 33rd, so 32 whole characters are kept. A 40-character name shows its first
  // 32 and then an ellipsis. The ellipsis is also added when a line end cut the text.
  const std::string_view text = token.text;
  std::size_t end = 0;
  std::size_t characters = 0;
  while (end < text.size() && text[end] != '\r' && text[end] != '\n') {
    if (!utf8::is_continuation(text[end]) && characters++ == kShownCharacters) break;
    ++end;
  }
  std::string out(text.substr(0, end));
  if (end < text.size()) out += "…";
  return out;
}

// An index at or past the token count means the parser ran out of tokens, so the end of the text
// is named instead.
std::string found(const LexedSource& lexed, TokenIndex at) {
  return at < lexed.tokens.size() ? shown(lexed.tokens[at]) : std::string("the end of the text");
}

std::string unexpected(const LexedSource& lexed, TokenIndex at) {
  return at < lexed.tokens.size() ? "unexpected " + shown(lexed.tokens[at])
                                  : std::string("unexpected end of the text");
}

std::string expected(std::string_view what, const LexedSource& lexed, TokenIndex at) {
  return "expected " + std::string(what) + ", found " + found(lexed, at);
}

// The keyword just before token `at`, as the parser reads it.
std::string keyword_before(const LexedSource& lexed, TokenIndex at) {
  // Falls back to the generic word when `at` is 0 or lies past the token list; otherwise the token
  // is upper-cased whatever its case in the source.
  return at > 0 && at <= lexed.tokens.size() ? ascii_uppercase(lexed.tokens[at - 1].text)
                                             : std::string("the keyword");
}

// Tells a bad type from a bad parameter name: the parser stopped right after a ':' operator.
bool colon_before(const LexedSource& lexed, TokenIndex at) {
  return at > 0 && at <= lexed.tokens.size() && lexed.tokens[at - 1].kind == TokenKind::Operator &&
         lexed.tokens[at - 1].text == ":";
}

std::string parse_reason(const LexedSource& lexed, const ParseError& error) {
  const TokenIndex at = error.at;
  switch (error.kind) {
    case ParseKind::NoTokens:
      return "nothing to read";
    // These kinds carry no expectation of their own, so the token at the stop is reported as
    // unexpected.
    case ParseKind::EmptyExpression:
    case ParseKind::EndsWithOperator:
    case ParseKind::MissingCloser:
      return unexpected(lexed, at);
    case ParseKind::MissingVarName:
      return expected("a variable name after VAR", lexed, at);
    case ParseKind::MissingVarEquals:
      return expected("'=' after the variable name", lexed, at);
    case ParseKind::MissingReturn:
      return expected("RETURN", lexed, at);
    case ParseKind::MissingDefineName:
      return expected("a name after " + keyword_before(lexed, at), lexed, at);
    case ParseKind::QuotedDefineName:
      // Reported at the name itself, the token before the stop.
      return "a quoted name alone after " + keyword_before(lexed, at - 1) + " is not supported";
    case ParseKind::MissingDefineEquals:
      return expected("'=' after the name", lexed, at);
    case ParseKind::MissingFunctionName:
      return expected("a function name after FUNCTION", lexed, at);
    case ParseKind::MissingFunctionEquals:
      return expected("'=' after the function name", lexed, at);
    case ParseKind::MissingParameterList:
      return expected("'(' before the parameters", lexed, at);
    case ParseKind::BadParameter:
      return expected(colon_before(lexed, at) ? "a type after ':'" : "a parameter name", lexed, at);
    case ParseKind::MissingArrow:
      return expected("'=>' after the parameters", lexed, at);
    case ParseKind::TooDeep:
      return "expression nested too deeply";
    case ParseKind::Unclosed:
      return "unclosed " + found(lexed, at);
  }
  // Reached only when error.kind holds a value that no case names.
  return unexpected(lexed, at);
}

std::string lex_reason(std::string_view source, const LexError& error) {
  switch (error.kind) {
    case LexError::Kind::UnterminatedText:
      return "unterminated string";
    case LexError::Kind::UnterminatedQuotedName:
      return "unterminated table name";
    case LexError::Kind::UnterminatedBracketName:
      return "unclosed '['";
    case LexError::Kind::UnterminatedBlockComment:
      return "unterminated comment";
    case LexError::Kind::InvalidUtf8:
      return "invalid UTF-8";
    // These kinds have no fixed text; the reason describes the byte at error.offset instead.
    case LexError::Kind::StrayFullStop:
    case LexError::Kind::SingleVerticalBar:
    case LexError::Kind::UnexpectedCharacter:
      break;
  }
  // Every character the lexer refuses outright is ASCII: anything beyond it starts a word.
  const auto c = static_cast<unsigned char>(source[error.offset]);
  // Control bytes and DEL do not print, so they are written as a code point in hex: a tab, 0x09,
  // gives "U+0009".
  if (c < 0x20 || c == 0x7F) {
    constexpr std::string_view hex = "0123456789ABCDEF";
    return std::string("unexpected control character U+00") + hex[c >> 4] + hex[c & 0xF];
  }
  return std::string("unexpected '") + static_cast<char>(c) + "'";
}

// Where token `at` begins, or just past the source's last character when the tokens ran out.
std::size_t offset_of(std::string_view source, const LexedSource& lexed, TokenIndex at) {
  // Past the last token the offset is the source's size, so decline_at points just after the last
  // character.
  return at < lexed.token_offsets.size() ? lexed.token_offsets[at] : source.size();
}

}  // namespace

FormatDecline lex_decline(std::string_view source, const LexError& error) {
  return decline_at(FormatDecline::Kind::Lex, lex_reason(source, error), source, error.offset);
}

FormatDecline parse_decline(std::string_view source, const LexedSource& lexed,
                            const ParseError& error) {
  // Only the position steps back onto the quoted name; parse_reason gets the unshifted error and
  // does its own step back for the keyword.
  const TokenIndex at =
      error.kind == ParseKind::QuotedDefineName && error.at > 0 ? error.at - 1 : error.at;
  return decline_at(FormatDecline::Kind::Parse, parse_reason(lexed, error), source,
                    offset_of(source, lexed, at));
}

FormatDecline left_over_decline(std::string_view source, const LexedSource& lexed,
                                TokenIndex first_left) {
  return decline_at(FormatDecline::Kind::TokensLeftOver, unexpected(lexed, first_left), source,
                    offset_of(source, lexed, first_left));
}

FormatDecline unprinted_decline(std::string_view source, const LexedSource& lexed,
                                std::uint64_t ordinal) {
  // Ordinals index comment_offsets in source order; one beyond them is reported just past the
  // source's end.
  const std::size_t offset =
      ordinal < lexed.comment_offsets.size() ? lexed.comment_offsets[ordinal] : source.size();
  return decline_at(FormatDecline::Kind::CommentNotPrinted, "a comment that cannot be placed",
                    source, offset);
}

}  // namespace tessarovine::formatters::dax
