// The recursive-descent parser from tokens to a DaxDocument, with one token of look-ahead.
// It accepts a superset of DAX (operands need no operator between them) and fails, as a
// value, on anything it cannot read. Keywords and known function names come out upper-cased.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dax_format/lexer.hpp"
#include "dax_format/syntax.hpp"

namespace tessarovine::formatters::dax {

// Nested expression lists (brackets, call arguments, variable values and bodies) deeper than
// this fail the parse, so absurd input declines instead of exhausting the stack.
inline constexpr std::size_t kMaxNestingDepth = 256;

struct ParseError {
  enum class Kind : std::uint8_t {
    NoTokens,               // parse_document was given no tokens
    EmptyExpression,        // a value, body, argument, item or clause holds nothing
    EndsWithOperator,       // an expression's last node is an operator
    MissingCloser,          // no ")" or "}" (or comma) after an item or argument
    MissingVarName,         // VAR not followed by a word
    MissingVarEquals,       // a variable's name not followed by "="
    MissingReturn,          // variables not followed by RETURN
    MissingDefineName,      // a DEFINE item without a name
    QuotedDefineName,       // a DEFINE item named by a quoted name alone
    MissingDefineEquals,    // a DEFINE item's name not followed by "=" or ":="
    MissingFunctionName,    // FUNCTION not followed by a word
    MissingFunctionEquals,  // a FUNCTION's name not followed by "="
    MissingParameterList,   // no "(" before the parameters
    BadParameter,           // a parameter that is no word, or ":" with no type after it
    MissingArrow,           // ")" not followed by "=>"
    TooDeep,                // nesting beyond kMaxNestingDepth
    Unclosed,               // the tokens ended inside brackets; `at` is the innermost opener
  };
  Kind kind;
  // The token where the parse stopped (the token count at the end); for Unclosed, the opener.
  TokenIndex at;

  std::string to_string() const;
  // The kind alone, for grouping failures.
  std::string_view kind_text() const;

  friend bool operator==(const ParseError&, const ParseError&) = default;
};

struct ParsedDocument {
  DaxDocument document;
  // Where the parse ended; less than the token count when tokens are left over.
  TokenIndex end = 0;
};

// Parses a whole token list. Tokens left over after the document are not an error here: the
// caller compares `end` with the token count.
[[nodiscard]] std::expected<ParsedDocument, ParseError> parse_document(
    std::span<const DaxToken> tokens);

// The cursor over one token list. One parser serves one parse; it is not shared.
class DaxParser {
 public:
  explicit DaxParser(std::span<const DaxToken> tokens) : tokens_(tokens) {}

  // An expression from `pos()`, leaving `pos()` on the first token not taken.
  [[nodiscard]] std::expected<NodeList, ParseError> parse_expr();
  // A name term (word or quoted name with an optional bracket name after it, or a bracket
  // name), or none; `pos()` moves only past what the term took.
  [[nodiscard]] std::optional<Term> parse_term();

  [[nodiscard]] TokenIndex pos() const { return pos_; }

  // Stop words of DEFINE item bodies (MEASURE, COLUMN, TABLE, FUNCTION) end lists while set.
  bool in_define = false;
  // ASC and DESC end lists while set.
  bool in_order_by = false;

 private:
  friend std::expected<ParsedDocument, ParseError> parse_document(std::span<const DaxToken>);

  struct Bracketed {
    std::vector<NodeList> items;
    TokenIndex open = 0;
    TokenIndex close = 0;
    bool nested_rows = false;
  };

  const DaxToken* peek(TokenIndex offset = 0) const;
  bool kind_at(TokenIndex offset, TokenKind kind) const;
  bool word_at(TokenIndex offset, std::string_view keyword) const;
  bool operator_at(TokenIndex offset, std::string_view text) const;
  bool is_stop(const DaxToken& token) const;
  // A failure at `pos()`; one that comes at the end of the tokens with a bracket still open is
  // reported as that bracket left unclosed.
  std::unexpected<ParseError> fail(ParseError::Kind kind) const;

  std::expected<DaxDocument, ParseError> parse_whole();
  std::expected<Query, ParseError> parse_query();
  std::expected<DefineItem, ParseError> parse_define_item();
  std::expected<DefineItem, ParseError> parse_function_item();
  std::expected<std::vector<FunctionParam>, ParseError> parse_params();
  std::expected<NodeList, ParseError> parse_var_block();
  std::expected<NodeList, ParseError> parse_node_list();
  // The items between the opener at `pos()` and `closer`, with both flags cleared inside.
  std::expected<Bracketed, ParseError> parse_bracketed(TokenKind closer);

  std::span<const DaxToken> tokens_;
  TokenIndex pos_ = 0;
  std::size_t depth_ = 0;
  // The openers of the brackets being read, innermost last.
  std::vector<TokenIndex> open_;
};

}  // namespace tessarovine::formatters::dax
