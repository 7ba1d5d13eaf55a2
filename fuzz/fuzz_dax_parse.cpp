// Lexes, attaches comments to and parses arbitrary bytes, and checks what the front half of the
// DAX formatter promises: every comment lands on exactly one token, every node's token indexes
// lie inside the token list in order, and a parse never ends past the last token.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dax_format/comments.hpp"
#include "dax_format/lexer.hpp"
#include "dax_format/parser.hpp"

namespace dax = tessarovine::formatters::dax;

namespace {

// Aborting makes the fuzzer report the input as a crash whenever a promise is broken.
void require(bool holds) {
  if (!holds) std::abort();
}

// Declared ahead because check_lists and check_list call each other when they descend into nested
// lists.
void check_list(const dax::NodeList& list, std::size_t n);

void check_lists(const std::vector<dax::NodeList>& lists, std::size_t n) {
  for (const dax::NodeList& list : lists) check_list(list, n);
}

void check_list(const dax::NodeList& list, std::size_t n) {
  require(!list.empty());
  require(!std::holds_alternative<dax::Op>(list.back().value));
  dax::TokenIndex previous_last = 0;
  bool first = true;
  for (const dax::DaxNode& node : list) {
    const dax::TokenIndex from = dax::first_token(node);
    const dax::TokenIndex to = dax::last_token(node);
    require(from <= to && to < n);
    // `first` is needed because previous_last starts at 0, which would otherwise reject a first
    // node that begins at token 0.
    require(first || from > previous_last);
    previous_last = to;
    first = false;
    if (const auto* call = std::get_if<dax::Call>(&node.value)) check_lists(call->args, n);
    if (const auto* parens = std::get_if<dax::Parens>(&node.value)) check_lists(parens->items, n);
    if (const auto* table = std::get_if<dax::TableCtor>(&node.value)) check_lists(table->items, n);
    if (const auto* block = std::get_if<dax::VarBlock>(&node.value)) {
      // A variable block must be the only node of its list.
      require(list.size() == 1);
      for (const dax::VarDef& var : block->vars) check_list(var.value, n);
      check_list(block->body, n);
    }
  }
}

void check_document(const dax::DaxDocument& document, std::size_t n) {
  if (const auto* e = std::get_if<dax::Expression>(&document.value)) check_list(e->nodes, n);
  if (const auto* d = std::get_if<dax::Definition>(&document.value)) {
    // The definition's name holds at most one element, and its operator index must point inside
    // the tokens.
    require(d->name.size() <= 1 && d->op_index < n);
    check_list(d->body, n);
  }
  if (const auto* q = std::get_if<dax::Query>(&document.value)) {
    for (const dax::DefineItem& item : q->items) {
      // Each define item's keyword comes before its equals sign, and both lie inside the tokens.
      require(item.keyword_index < item.eq_index && item.eq_index < n);
      // Function items skip the name check.
      if (!item.is_function) check_list(item.name, n);
      check_list(item.body, n);
    }
    if (q->evaluate) check_list(*q->evaluate, n);
    for (const dax::OrderItem& item : q->order_by) check_list(item.expr, n);
    check_lists(q->start_at, n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  const auto lexed = dax::lex_dax(source);
  // A lex failure or an input with no tokens leaves nothing to check, so n is at least 1 below.
  if (!lexed || lexed->tokens.empty()) return 0;
  const std::size_t n = lexed->tokens.size();

  // Every comment must be placed exactly once, before or after some token, with its original text.
  // With three comments, ordinals 0, 1 and 2 must each appear once, so placed ends at 3.
  const dax::CommentMap map = dax::attach_comments(lexed->tokens, lexed->comments);
  std::size_t placed = 0;
  std::vector<bool> seen(lexed->comments.size());
  for (std::size_t i = 0; i < n; ++i) {
    for (const auto side : {map.leading(i), map.trailing(i)}) {
      for (const dax::Comment& comment : side) {
        // An ordinal out of range, or one already seen, means a comment was invented or placed
        // twice.
        require(comment.ordinal < seen.size() && !seen[comment.ordinal]);
        require(comment.text == lexed->comments[comment.ordinal].text);
        seen[comment.ordinal] = true;
        ++placed;
      }
    }
  }
  require(placed == lexed->comments.size());

  const auto parsed = dax::parse_document(lexed->tokens);
  if (parsed) {
    require(parsed->end <= n);
    check_document(parsed->document, n);
  } else {
    // A failed parse may point at n, just past the last token, but never beyond it.
    require(parsed.error().at <= n);
  }
  return 0;
}
