/*
 * Turns a DAX token list into a DaxDocument by recursive descent. parse_document builds one
 * DaxParser, and parse_whole picks a query, a definition or a bare expression; each of these
 * descends into parse_expr, which reads either a VAR block or a flat node list. All methods share
 * one cursor `pos_`, which each step leaves on the first token it did not take. They also share
 * the stack `open_` of bracket openers and two flags that add DEFINE-item or ORDER BY words to the
 * set of words that end a list. Node lists end at a closer, a comma or a stop word and leave that
 * token for their caller to check, and the first ParseError returned aborts the whole parse.
 */
#include "dax_format/parser.hpp"

#include <array>
#include <utility>

#include "dax_format/keywords.hpp"
#include "tessarovine/platform/ascii.hpp"

namespace tessarovine::formatters::dax {

using platform::ascii_uppercase;
using platform::equals_ignoring_ascii_case;

namespace {

using Kind = ParseError::Kind;

// Words that end any node list whatever the flags, so that the enclosing VAR block or query clause
// can take over at them.
constexpr std::array<std::string_view, 6> kStopWords = {"VAR",    "START",  "ORDER",
                                                        "DEFINE", "RETURN", "EVALUATE"};
// Added to the stop words only while in_define is set, so that a DEFINE item's body ends where the
// next item begins.
constexpr std::array<std::string_view, 4> kDefineStopWords = {"MEASURE", "COLUMN", "TABLE",
                                                              "FUNCTION"};
// Added only while in_order_by is set, so that an ORDER BY expression ends before its direction
// word.
constexpr std::array<std::string_view, 2> kOrderStopWords = {"ASC", "DESC"};
// Words that start a DEFINE item in parse_query: FUNCTION goes to parse_function_item and the rest
// go to parse_define_item.
constexpr std::array<std::string_view, 5> kDefineKeywords = {"VAR", "TABLE", "COLUMN", "MEASURE",
                                                             "FUNCTION"};

// Membership ignores ASCII case, so "var" and "Var" both match "VAR".
template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& words) {
  for (const std::string_view word : words) {
    if (equals_ignoring_ascii_case(text, word)) return true;
  }
  return false;
}

// Keeps the nesting count for the duration of one parse_expr call.
class DepthGuard {
 public:
  // The constructor increments the counter and the destructor decrements it, so the count falls
  // back on every return path of parse_expr, including the early failure returns, and counts only
  // the frames still active.
  explicit DepthGuard(std::size_t& depth) : depth_(depth) { ++depth_; }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  std::size_t& depth_;
};

// Restores both flags after a bracketed list, inside which they are cleared.
class FlagScope {
 public:
  // Saves both flags, then clears them, so that inside brackets a TABLE, MEASURE, ASC or DESC word
  // is read as an operand. In ORDER BY, f(x, ASC) keeps ASC as an argument instead of stopping the
  // item there and failing with MissingCloser.
  explicit FlagScope(DaxParser& parser)
      : parser_(parser), define_(parser.in_define), order_by_(parser.in_order_by) {
    parser_.in_define = false;
    parser_.in_order_by = false;
  }
  // Runs on every exit of parse_bracketed, success or failure, so the enclosing clause gets its
  // flags back even when a nested item fails.
  ~FlagScope() {
    parser_.in_define = define_;
    parser_.in_order_by = order_by_;
  }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  DaxParser& parser_;
  bool define_;
  bool order_by_;
};

}  // namespace

// Maps each kind to a fixed phrase; the final return covers only a value outside the enumerators.
std::string_view ParseError::kind_text() const {
  switch (kind) {
    case Kind::NoTokens:
      return "no tokens";
    case Kind::EmptyExpression:
      return "empty expression";
    case Kind::EndsWithOperator:
      return "expression ends with an operator";
    case Kind::MissingCloser:
      return "missing closer or comma";
    case Kind::MissingVarName:
      return "VAR without a name";
    case Kind::MissingVarEquals:
      return "variable without \"=\"";
    case Kind::MissingReturn:
      return "variables without RETURN";
    case Kind::MissingDefineName:
      return "DEFINE item without a name";
    case Kind::QuotedDefineName:
      return "DEFINE item named by a table name alone";
    case Kind::MissingDefineEquals:
      return "DEFINE item without \"=\"";
    case Kind::MissingFunctionName:
      return "FUNCTION without a name";
    case Kind::MissingFunctionEquals:
      return "FUNCTION without \"=\"";
    case Kind::MissingParameterList:
      return "FUNCTION without a parameter list";
    case Kind::BadParameter:
      return "malformed FUNCTION parameter";
    case Kind::MissingArrow:
      return "FUNCTION without \"=>\"";
    case Kind::TooDeep:
      return "nesting too deep";
    case Kind::Unclosed:
      return "unclosed bracket";
  }
  return "unknown parse error";
}

// For example, kind Unclosed with `at` 3 gives "unclosed bracket at token 3".
std::string ParseError::to_string() const {
  return std::string(kind_text()) + " at token " + std::to_string(at);
}

// Null once pos_ + offset reaches the token count, so every look-ahead helper treats the end of
// input as a mismatch.
const DaxToken* DaxParser::peek(TokenIndex offset) const {
  return pos_ + offset < tokens_.size() ? &tokens_[pos_ + offset] : nullptr;
}

bool DaxParser::kind_at(TokenIndex offset, TokenKind kind) const {
  const DaxToken* token = peek(offset);
  return token != nullptr && token->kind == kind;
}

// The kind check runs first, so peek is non-null when its text is read.
bool DaxParser::word_at(TokenIndex offset, std::string_view keyword) const {
  return kind_at(offset, TokenKind::Word) &&
         equals_ignoring_ascii_case(peek(offset)->text, keyword);
}

// Operator text is compared exactly, with no case folding.
bool DaxParser::operator_at(TokenIndex offset, std::string_view text) const {
  return kind_at(offset, TokenKind::Operator) && peek(offset)->text == text;
}

// Closers and commas always stop a list so that the bracket reader can check them; words stop by
// the fixed list and the two flag-gated lists.
bool DaxParser::is_stop(const DaxToken& token) const {
  switch (token.kind) {
    case TokenKind::CloseParen:
    case TokenKind::CloseBrace:
    case TokenKind::Comma:
      return true;
    case TokenKind::Word:
      return is_one_of(token.text, kStopWords) ||
             (in_define && is_one_of(token.text, kDefineStopWords)) ||
             (in_order_by && is_one_of(token.text, kOrderStopWords));
    default:
      return false;
  }
}

// A failure found at the end of input while a bracket is open becomes Unclosed at the innermost
// opener. With tokens "(" "1", the item ends at pos 2, which equals the count, so MissingCloser
// turns into Unclosed at token 0; a failure before the end keeps its kind at pos_.
std::unexpected<ParseError> DaxParser::fail(ParseError::Kind kind) const {
  if (pos_ >= tokens_.size() && !open_.empty()) {
    return std::unexpected(ParseError{Kind::Unclosed, open_.back()});
  }
  return std::unexpected(ParseError{kind, pos_});
}

std::optional<Term> DaxParser::parse_term() {
  const DaxToken* token = peek();
  if (token == nullptr) return std::nullopt;
  if (token->kind == TokenKind::BracketName) {
    Term term{token->text, pos_, pos_};
    ++pos_;
    return term;
  }
  // Only words and quoted names may take a following bracket name; any other kind returns none
  // with the cursor unmoved.
  if (token->kind != TokenKind::Word && token->kind != TokenKind::QuotedName) return std::nullopt;
  Term term{token->text, pos_, pos_};
  ++pos_;
  // A following bracket name joins the term, so 'Sales' then [Amount] gives first 0, last 1 and
  // both texts concatenated. A name alone keeps first == last, which callers use to reject a
  // quoted table name on its own.
  if (kind_at(0, TokenKind::BracketName)) {
    term.text += peek()->text;
    term.last = pos_;
    ++pos_;
  }
  return term;
}

std::expected<NodeList, ParseError> DaxParser::parse_expr() {
  // The guard is made before the depth test, so the count includes this frame, and the 257th
  // nested call fails with TooDeep.
  const DepthGuard guard(depth_);
  if (depth_ > kMaxNestingDepth) return fail(Kind::TooDeep);
  // A VAR block is read only where VAR starts the expression; anywhere else VAR is a stop word.
  if (word_at(0, "VAR")) return parse_var_block();
  return parse_node_list();
}

std::expected<NodeList, ParseError> DaxParser::parse_var_block() {
  VarBlock block;
  block.first_var_index = pos_;
  // Each round takes VAR, a Word name and "=", then a value that ends at the next VAR or RETURN,
  // since both are stop words.
  while (word_at(0, "VAR")) {
    ++pos_;
    if (!kind_at(0, TokenKind::Word)) return fail(Kind::MissingVarName);
    VarDef var{peek()->text, {}, pos_};
    ++pos_;
    if (!operator_at(0, "=")) return fail(Kind::MissingVarEquals);
    ++pos_;
    // The value may itself start with VAR, giving a nested block that takes its own RETURN before
    // this loop goes on.
    auto value = parse_expr();
    if (!value) return std::unexpected(value.error());
    var.value = std::move(*value);
    block.vars.push_back(std::move(var));
  }
  if (!word_at(0, "RETURN")) return fail(Kind::MissingReturn);
  block.return_index = pos_;
  ++pos_;
  auto body = parse_expr();
  if (!body) return std::unexpected(body.error());
  block.body = std::move(*body);
  // The body is non-empty because parse_node_list fails on an empty list, so the token before the
  // cursor is its last.
  block.last_index = pos_ - 1;
  NodeList list;
  list.push_back(DaxNode{std::move(block)});
  return list;
}

std::expected<DaxParser::Bracketed, ParseError> DaxParser::parse_bracketed(TokenKind closer) {
  Bracketed out;
  // The opener is pushed before anything else, so running out of tokens anywhere inside reports
  // Unclosed at this opener.
  out.open = pos_;
  open_.push_back(pos_);
  ++pos_;
  const FlagScope flags(*this);
  // Empty brackets yield no items, with open and close on adjacent tokens.
  if (kind_at(0, closer)) {
    open_.pop_back();
    out.close = pos_;
    ++pos_;
    return out;
  }
  while (true) {
    // Records that at least one item begins with "{", as in {{1}, {2}}; TableCtor receives the
    // flag.
    if (kind_at(0, TokenKind::OpenBrace)) out.nested_rows = true;
    auto item = parse_expr();
    if (!item) return std::unexpected(item.error());
    out.items.push_back(std::move(*item));
    // A comma always asks for another item, so a trailing comma, as in (1,), leads to an empty
    // item and fails with EmptyExpression.
    if (kind_at(0, TokenKind::Comma)) {
      ++pos_;
      continue;
    }
    // In (1} the list stops at the brace, which is neither a comma nor ")", so this fails with
    // MissingCloser at the brace.
    if (!kind_at(0, closer)) return fail(Kind::MissingCloser);
    open_.pop_back();
    out.close = pos_;
    ++pos_;
    return out;
  }
}

std::expected<NodeList, ParseError> DaxParser::parse_node_list() {
  NodeList list;
  // Operands and operators are read in sequence until a stop token or the end; adjacent operands
  // need no operator between them.
  while (const DaxToken* token = peek()) {
    if (is_stop(*token)) break;
    switch (token->kind) {
      case TokenKind::Number:
      case TokenKind::Text:
        list.push_back(DaxNode{Term{token->text, pos_, pos_}});
        ++pos_;
        break;
      case TokenKind::BracketName:
      case TokenKind::QuotedName:
        // parse_term cannot return none for these two kinds, so the dereference holds.
        list.push_back(DaxNode{*parse_term()});
        break;
      case TokenKind::Operator:
        list.push_back(DaxNode{Op{token->text, pos_}});
        ++pos_;
        break;
      case TokenKind::OpenParen: {
        auto inner = parse_bracketed(TokenKind::CloseParen);
        if (!inner) return std::unexpected(inner.error());
        list.push_back(DaxNode{Parens{std::move(inner->items), inner->open, inner->close}});
        break;
      }
      case TokenKind::OpenBrace: {
        auto inner = parse_bracketed(TokenKind::CloseBrace);
        if (!inner) return std::unexpected(inner.error());
        list.push_back(DaxNode{
            TableCtor{std::move(inner->items), inner->open, inner->close, inner->nested_rows}});
        break;
      }
      case TokenKind::Word:
        // A word before a bracket name is a table and column, read as one term.
        if (kind_at(1, TokenKind::BracketName)) {
          list.push_back(DaxNode{*parse_term()});
        } else if (kind_at(1, TokenKind::OpenParen)) {
          const TokenIndex name_index = pos_;
          std::string name =
              is_known_word(token->text) ? ascii_uppercase(token->text) : token->text;
          ++pos_;
          auto args = parse_bracketed(TokenKind::CloseParen);
          if (!args) return std::unexpected(args.error());
          list.push_back(
              DaxNode{Call{std::move(name), std::move(args->items), name_index, args->close}});
        } else if (is_word_operator(token->text)) {
          list.push_back(DaxNode{Op{ascii_uppercase(token->text), pos_}});
          ++pos_;
        } else {
          // Any other word is an operand, upper-cased only when is_bare_keyword accepts it.
          std::string text =
              is_bare_keyword(token->text) ? ascii_uppercase(token->text) : token->text;
          list.push_back(DaxNode{Term{std::move(text), pos_, pos_}});
          ++pos_;
        }
        break;
      case TokenKind::CloseParen:
      case TokenKind::CloseBrace:
      case TokenKind::Comma:
        // Stop tokens: the loop ended above.
        break;
    }
  }
  // A list may start with an operator, as in - 1, but "1 +" fails with EndsWithOperator; an empty
  // list fails too, so every list returned holds at least one node.
  if (list.empty()) return fail(Kind::EmptyExpression);
  if (std::holds_alternative<Op>(list.back().value)) return fail(Kind::EndsWithOperator);
  return list;
}

std::expected<std::vector<FunctionParam>, ParseError> DaxParser::parse_params() {
  std::vector<FunctionParam> params;
  // ")" right after "(" gives no parameters; the caller checks the closer either way.
  if (kind_at(0, TokenKind::CloseParen)) return params;
  while (true) {
    if (!kind_at(0, TokenKind::Word)) return fail(Kind::BadParameter);
    FunctionParam param{peek()->text, {}};
    ++pos_;
    if (operator_at(0, ":")) {
      ++pos_;
      if (!kind_at(0, TokenKind::Word)) return fail(Kind::BadParameter);
      // Type words are joined with single blanks and upper-cased, so x : a b gives name x and type
      // "A B".
      while (kind_at(0, TokenKind::Word)) {
        if (!param.type.empty()) param.type += ' ';
        param.type += ascii_uppercase(peek()->text);
        ++pos_;
      }
    }
    params.push_back(std::move(param));
    // Without a comma the list is done; after a comma a Word must follow, so (x,) fails with
    // BadParameter.
    if (!kind_at(0, TokenKind::Comma)) return params;
    ++pos_;
  }
}

std::expected<DefineItem, ParseError> DaxParser::parse_function_item() {
  DefineItem item;
  item.is_function = true;
  // keyword_index holds the FUNCTION token, and the function's name is stored in `keyword`.
  item.keyword_index = pos_;
  ++pos_;
  if (!kind_at(0, TokenKind::Word)) return fail(Kind::MissingFunctionName);
  item.keyword = peek()->text;
  ++pos_;
  if (!operator_at(0, "=")) return fail(Kind::MissingFunctionEquals);
  item.eq_index = pos_;
  ++pos_;
  if (!kind_at(0, TokenKind::OpenParen)) return fail(Kind::MissingParameterList);
  // The "(" is pushed onto open_ here because parse_bracketed does not read parameters, so input
  // that ends inside the list is reported as Unclosed.
  open_.push_back(pos_);
  ++pos_;
  auto params = parse_params();
  if (!params) return std::unexpected(params.error());
  item.params = std::move(*params);
  if (!kind_at(0, TokenKind::CloseParen)) return fail(Kind::MissingCloser);
  open_.pop_back();
  ++pos_;
  if (!operator_at(0, "=>")) return fail(Kind::MissingArrow);
  ++pos_;
  // Unlike the other items, a function's body does not stop at the item keywords.
  in_define = false;
  in_order_by = false;
  // EVALUATE and a later VAR still end the body, since they are stop words whatever the flags.
  auto body = parse_expr();
  if (!body) return std::unexpected(body.error());
  item.body = std::move(*body);
  return item;
}

std::expected<DefineItem, ParseError> DaxParser::parse_define_item() {
  DefineItem item;
  // Called only where parse_query saw a Word, so peek is non-null; VAR items of DEFINE also come
  // through here.
  item.keyword = ascii_uppercase(peek()->text);
  item.keyword_index = pos_;
  ++pos_;
  // Tested before parse_term moves the cursor.
  const bool quoted = kind_at(0, TokenKind::QuotedName);
  auto name = parse_term();
  if (!name) return fail(Kind::MissingDefineName);
  // 'Sales' alone is refused as an item name, while 'Sales'[Total] spans two tokens and passes.
  if (quoted && name->first == name->last) return fail(Kind::QuotedDefineName);
  item.name.push_back(DaxNode{std::move(*name)});
  // Both "=" and ":=" are accepted, and eq_index keeps whichever was found.
  if (!operator_at(0, "=") && !operator_at(0, ":=")) return fail(Kind::MissingDefineEquals);
  item.eq_index = pos_;
  ++pos_;
  // Set only for the body, so it ends at the next MEASURE, COLUMN, TABLE or FUNCTION; brackets
  // inside clear it for themselves. It is reset straight after, on failure as well.
  in_define = true;
  auto body = parse_expr();
  in_define = false;
  if (!body) return std::unexpected(body.error());
  item.body = std::move(*body);
  return item;
}

std::expected<Query, ParseError> DaxParser::parse_query() {
  Query query;
  query.has_define = word_at(0, "DEFINE");
  if (query.has_define) {
    // parse_whole calls here with the cursor at 0, so DEFINE is token 0 and the items start at 1.
    pos_ = 1;
    while (kind_at(0, TokenKind::Word) && is_one_of(peek()->text, kDefineKeywords)) {
      auto item = word_at(0, "FUNCTION") ? parse_function_item() : parse_define_item();
      if (!item) return std::unexpected(item.error());
      query.items.push_back(std::move(*item));
    }
  }
  // Without EVALUATE the query holds only its items; remaining tokens are shown to
  // parse_document's caller through `end`.
  if (!word_at(0, "EVALUATE")) return query;
  query.evaluate_index = pos_;
  ++pos_;
  // The EVALUATE expression ends at ORDER, START, DEFINE or EVALUATE, all fixed stop words.
  auto evaluate = parse_expr();
  if (!evaluate) return std::unexpected(evaluate.error());
  query.evaluate = std::move(*evaluate);

  if (word_at(0, "ORDER")) {
    ++pos_;
    if (word_at(0, "BY")) ++pos_;
    while (true) {
      // Set only around each ORDER BY expression, so it ends before ASC or DESC; the optional
      // direction is stored upper-cased, and a comma asks for another item.
      in_order_by = true;
      auto expr = parse_expr();
      in_order_by = false;
      if (!expr) return std::unexpected(expr.error());
      OrderItem item{std::move(*expr), std::nullopt};
      if (word_at(0, "ASC") || word_at(0, "DESC")) {
        item.direction = ascii_uppercase(peek()->text);
        ++pos_;
      }
      query.order_by.push_back(std::move(item));
      if (!kind_at(0, TokenKind::Comma)) break;
      ++pos_;
    }
  }
  if (word_at(0, "START")) {
    ++pos_;
    // AT is optional; the values are comma-separated expressions with no direction.
    if (word_at(0, "AT")) ++pos_;
    while (true) {
      auto value = parse_expr();
      if (!value) return std::unexpected(value.error());
      query.start_at.push_back(std::move(*value));
      if (!kind_at(0, TokenKind::Comma)) break;
      ++pos_;
    }
  }
  return query;
}

std::expected<DaxDocument, ParseError> DaxParser::parse_whole() {
  if (word_at(0, "DEFINE") || word_at(0, "EVALUATE")) {
    auto query = parse_query();
    if (!query) return std::unexpected(query.error());
    return DaxDocument{std::move(*query)};
  }
  // A leading "=" is a definition with no name, where op_index 0 is that "=" and the body starts
  // at token 1.
  if (operator_at(0, "=")) {
    pos_ = 1;
    auto body = parse_expr();
    if (!body) return std::unexpected(body.error());
    return DaxDocument{Definition{{}, "=", std::move(*body), 0}};
  }
  // A table name alone is no definition's name: 'Orders' = 1 is an expression.
  if (auto name = parse_term();
      name && !(tokens_[0].kind == TokenKind::QuotedName && name->first == name->last)) {
    // tokens_[0] exists because parse_document refuses an empty list. A name term followed by "="
    // or ":=" is a definition: Total := SUM(x) gives name Total, op ":=" and a body from SUM.
    if (operator_at(0, "=") || operator_at(0, ":=")) {
      Definition definition;
      definition.op = peek()->text;
      definition.op_index = pos_;
      ++pos_;
      auto body = parse_expr();
      if (!body) return std::unexpected(body.error());
      definition.name.push_back(DaxNode{std::move(*name)});
      definition.body = std::move(*body);
      return DaxDocument{std::move(definition)};
    }
  }
  // parse_term may have moved the cursor, as in Sales[x] + 1 where no "=" follows the term, so the
  // input is read again from the start as an expression.
  pos_ = 0;
  auto nodes = parse_expr();
  if (!nodes) return std::unexpected(nodes.error());
  return DaxDocument{Expression{std::move(*nodes)}};
}

std::expected<ParsedDocument, ParseError> parse_document(std::span<const DaxToken> tokens) {
  if (tokens.empty()) return std::unexpected(ParseError{ParseError::Kind::NoTokens, 0});
  DaxParser parser(tokens);
  auto document = parser.parse_whole();
  if (!document) return std::unexpected(document.error());
  // `end` can fall short of the token count: in EVALUATE x EVALUATE y the query stops at the
  // second EVALUATE, giving 2 of 4.
  return ParsedDocument{std::move(*document), parser.pos_};
}

}  // namespace tessarovine::formatters::dax
