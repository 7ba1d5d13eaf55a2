// Where blanks go between the nodes of an expression written on one line: operators stand
// between single blanks, and a unary sign is glued to a number that follows it.
#pragma once

#include <cstddef>
#include <span>
#include <variant>

#include "dax_format/syntax.hpp"

namespace tessarovine::formatters::dax {

// A "+" or "-" that opens the list or follows another operator.
inline bool is_unary_at(std::span<const DaxNode> list, std::size_t i) {
  const auto* op = std::get_if<Op>(&list[i].value);
  if (op == nullptr || (op->text != "+" && op->text != "-")) return false;
  return i == 0 || std::holds_alternative<Op>(list[i - 1].value);
}

// The operand at i is a number written directly after the unary sign before it ("-1", "+.5").
inline bool glued_to_sign_at(std::span<const DaxNode> list, std::size_t i) {
  if (i == 0 || !is_unary_at(list, i - 1)) return false;
  const auto* term = std::get_if<Term>(&list[i].value);
  if (term == nullptr || term->text.empty()) return false;
  const char c = term->text.front();
  return (c >= '0' && c <= '9') || c == '.';
}

// Calls piece(node, blank_before, blank_after) for every node of the list in order.
template <typename Piece>
void for_each_flat_piece(std::span<const DaxNode> list, Piece&& piece) {
  bool ends_with_blank = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const bool is_op = std::holds_alternative<Op>(list[i].value);
    const bool before = i > 0 && !ends_with_blank && !glued_to_sign_at(list, i);
    const bool after = is_op && !is_unary_at(list, i);
    piece(list[i], before, after);
    ends_with_blank = after;
  }
}

}  // namespace tessarovine::formatters::dax
