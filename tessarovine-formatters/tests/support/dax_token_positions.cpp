/*
 * Collects the token indexes each syntax-tree node stands on, depth first, by visiting the node's
 * variant and recursing into every child list.
 */
#include "support/dax_token_positions.hpp"

#include <type_traits>
#include <variant>

namespace tessarovine::formatters::dax::testing {

void token_positions(const DaxNode& node, std::vector<TokenIndex>& out) {
  const auto add_lists = [&out](const std::vector<NodeList>& lists) {
    for (const auto& list : lists) {
      for (const auto& child : list) token_positions(child, out);
    }
  };
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Term>) {
          out.push_back(n.first);
          // A one-token term adds its index once, not twice.
          if (n.last != n.first) out.push_back(n.last);
        } else if constexpr (std::is_same_v<T, Op>) {
          out.push_back(n.index);
        } else if constexpr (std::is_same_v<T, Call>) {
          out.push_back(n.name_index);
          out.push_back(n.close_index);
          // The name and closing token go before the arguments, so a call's own tokens come ahead
          // of its children's.
          add_lists(n.args);
        } else if constexpr (std::is_same_v<T, Parens> || std::is_same_v<T, TableCtor>) {
          out.push_back(n.open);
          out.push_back(n.close);
          add_lists(n.items);
        } else {
          // Every remaining alternative lands here. Its VAR, RETURN and last tokens come first,
          // then each variable's name followed by its value, then the body.
          out.push_back(n.first_var_index);
          out.push_back(n.return_index);
          out.push_back(n.last_index);
          for (const auto& var : n.vars) {
            out.push_back(var.name_index);
            for (const auto& child : var.value) token_positions(child, out);
          }
          for (const auto& child : n.body) token_positions(child, out);
        }
      },
      node.value);
}

}  // namespace tessarovine::formatters::dax::testing
