// The syntax tree of one DAX document. Expressions are flat sequences of operands and
// operators (no precedence tree): the printer breaks lines between nodes and inside brackets.
// Every node records the token indexes it stands on, so the comments attached to those
// tokens can be printed beside the right text. Nodes own their texts; nothing else refers
// back to the tokens.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dax_format/lexer.hpp"

namespace tessarovine::formatters::dax {

struct DaxNode;

// The operands and operators of one expression in source order. Every list the parser returns
// holds at least one node and does not end with an Op; a VarBlock is always alone in its list.
using NodeList = std::vector<DaxNode>;

// A number, string literal, plain word, bracket name or quoted name, or a word or quoted name
// directly followed by a bracket name (then `text` joins both and `last` is `first` + 1).
struct Term {
  std::string text;
  TokenIndex first = 0;
  TokenIndex last = 0;
};

// An operator token as written, or the word NOT or IN upper-cased.
struct Op {
  std::string text;
  TokenIndex index = 0;
};

struct Call {
  std::string name;  // upper-cased when it is a known word, else as written
  std::vector<NodeList> args;
  TokenIndex name_index = 0;  // the opening parenthesis is name_index + 1
  TokenIndex close_index = 0;
};

struct Parens {
  std::vector<NodeList> items;
  TokenIndex open = 0;
  TokenIndex close = 0;
};

struct TableCtor {
  std::vector<NodeList> items;
  TokenIndex open = 0;
  TokenIndex close = 0;
  bool nested_rows = false;  // at least one item begins with "{"
};

struct VarDef {
  std::string name;  // as written
  NodeList value;
  TokenIndex name_index = 0;  // the VAR keyword stands just before it
};

struct VarBlock {
  std::vector<VarDef> vars;
  NodeList body;
  TokenIndex first_var_index = 0;
  TokenIndex return_index = 0;
  TokenIndex last_index = 0;  // the body's last token
};

struct DaxNode {
  std::variant<Term, Op, Call, Parens, TableCtor, VarBlock> value;
};

// The first and last token a node covers.
[[nodiscard]] TokenIndex first_token(const DaxNode& node);
[[nodiscard]] TokenIndex last_token(const DaxNode& node);

struct Expression {
  NodeList nodes;
};

// A name, "=" or ":=", and an expression; a source that begins with "=" has an empty name.
struct Definition {
  NodeList name;   // empty, or one node
  std::string op;  // "=" or ":=", as written
  NodeList body;
  TokenIndex op_index = 0;  // 0 when the source began with "="
};

struct FunctionParam {
  std::string name;  // as written
  std::string type;  // type words upper-cased and joined by one blank; empty when none
};

struct DefineItem {
  bool is_function = false;
  TokenIndex keyword_index = 0;  // VAR, TABLE, COLUMN, MEASURE or FUNCTION
  TokenIndex eq_index = 0;       // for FUNCTION, the "=" before the parameter list
  // "VAR", "TABLE", "COLUMN" or "MEASURE"; for a FUNCTION item, its name as written.
  std::string keyword;
  NodeList name;  // exactly one Term; empty for FUNCTION items
  std::vector<FunctionParam> params;
  NodeList body;
};

struct OrderItem {
  NodeList expr;
  std::optional<std::string> direction;  // "ASC" or "DESC"
};

struct Query {
  bool has_define = false;
  TokenIndex define_index = 0;
  std::vector<DefineItem> items;
  std::optional<NodeList> evaluate;
  TokenIndex evaluate_index = 0;  // 0 when there is no EVALUATE
  std::vector<OrderItem> order_by;
  std::vector<NodeList> start_at;
};

struct DaxDocument {
  std::variant<Expression, Definition, Query> value;
};

}  // namespace tessarovine::formatters::dax
