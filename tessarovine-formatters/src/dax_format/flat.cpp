/*
 * Renders parsed DAX nodes on one line and judges whether such a line may be used. Rendering
 * writes calls as "NAME ( a, b )", brackets with inner blanks and variable blocks as "VAR x = …
 * RETURN …", taking the blanks between a list's pieces from for_each_flat_piece. FlatMeasure
 * computes the same widths without building text, along with whether a node holds a call, holds
 * comments inside it, or is unbreakable. It caches these facts by each node's first token index.
 * fits rejects any inner comment, then accepts a width within kFlatWidth or a single unbreakable
 * node.
 */
#include "dax_format/flat.hpp"

#include <type_traits>
#include <variant>

#include "dax_format/spacing.hpp"
#include "tessarovine/platform/utf8.hpp"

namespace tessarovine::formatters::dax {

namespace {

void append_flat(std::string& out, std::span<const DaxNode> list);

// Separators go only between items, so n items add 2·(n−1) characters, the count
// FlatMeasure::compute adds in joined.
template <typename Each>
void append_joined(std::string& out, const std::vector<NodeList>& lists, Each each) {
  for (std::size_t i = 0; i < lists.size(); ++i) {
    if (i > 0) out += ", ";
    each(out, lists[i]);
  }
}

void append_node_flat(std::string& out, const DaxNode& node) {
  std::visit(
      [&out](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Term> || std::is_same_v<T, Op>) {
          out += n.text;
        } else if constexpr (std::is_same_v<T, Call>) {
          out += n.name;
          // An empty call is written "NAME ()", three characters after the name, instead of with
          // inner blanks.
          if (n.args.empty()) {
            out += " ()";
            return;
          }
          out += " ( ";
          append_joined(out, n.args, append_flat);
          out += " )";
        } else if constexpr (std::is_same_v<T, Parens>) {
          out += "( ";
          append_joined(out, n.items, append_flat);
          out += " )";
        } else if constexpr (std::is_same_v<T, TableCtor>) {
          if (n.items.empty()) {
            out += "{ }";
            return;
          }
          out += "{ ";
          append_joined(out, n.items, append_flat);
          out += " }";
        } else {
          // The remaining alternative is the variable block; each variable is followed by one
          // blank before the next VAR or RETURN.
          for (const auto& var : n.vars) {
            out += "VAR ";
            out += var.name;
            out += " = ";
            append_flat(out, var.value);
            out += ' ';
          }
          out += "RETURN ";
          append_flat(out, n.body);
        }
      },
      node.value);
}

// Both rendering and FlatMeasure::width take their blanks from for_each_flat_piece, so the
// measured width matches the rendered text.
void append_flat(std::string& out, std::span<const DaxNode> list) {
  for_each_flat_piece(list, [&out](const DaxNode& node, bool blank_before, bool blank_after) {
    if (blank_before) out += ' ';
    append_node_flat(out, node);
    if (blank_after) out += ' ';
  });
}

bool list_contains_call(std::span<const DaxNode> list);

bool lists_contain_call(const std::vector<NodeList>& lists) {
  for (const auto& list : lists) {
    if (list_contains_call(list)) return true;
  }
  return false;
}

bool node_contains_call(const DaxNode& node) {
  return std::visit(
      [](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Call>) {
          return true;
        } else if constexpr (std::is_same_v<T, Parens> || std::is_same_v<T, TableCtor>) {
          return lists_contain_call(n.items);
        } else if constexpr (std::is_same_v<T, VarBlock>) {
          for (const auto& var : n.vars) {
            if (list_contains_call(var.value)) return true;
          }
          return list_contains_call(n.body);
        } else {
          return false;
        }
      },
      node.value);
}

bool list_contains_call(std::span<const DaxNode> list) {
  for (const auto& node : list) {
    if (node_contains_call(node)) return true;
  }
  return false;
}

}  // namespace

std::uint64_t char_count(std::string_view text) { return platform::utf8::count(text); }

std::string render_flat(std::span<const DaxNode> list) {
  std::string out;
  append_flat(out, list);
  return out;
}

std::string render_node_flat(const DaxNode& node) {
  std::string out;
  append_node_flat(out, node);
  return out;
}

std::string render_order_item(const OrderItem& item) {
  std::string out = render_flat(item.expr);
  if (item.direction) {
    out += ' ';
    out += *item.direction;
  }
  return out;
}

bool contains_call(std::span<const DaxNode> list) { return list_contains_call(list); }

bool fits_flat(const CommentMap& comments, std::span<const DaxNode> list) {
  FlatMeasure measure(comments);
  return measure.fits(list);
}

FlatMeasure::FlatMeasure(const CommentMap& comments)
    : comments_(comments), facts_(comments.token_count()) {}

bool FlatMeasure::leading_at(TokenIndex token) const { return !comments_.leading(token).empty(); }

bool FlatMeasure::trailing_at(TokenIndex token) const { return !comments_.trailing(token).empty(); }

// The first request for a key computes and marks the entry, and later requests return the stored
// facts. The vector grows when a key lies beyond the token count.
FlatMeasure::Facts FlatMeasure::facts(const DaxNode& node) {
  const TokenIndex key = first_token(node);
  if (key >= facts_.size()) facts_.resize(key + 1);
  if (!facts_[key].known) {
    Facts computed = compute(node);
    computed.known = true;
    facts_[key] = computed;
  }
  return facts_[key];
}

std::uint64_t FlatMeasure::width(std::span<const DaxNode> list) {
  std::uint64_t total = 0;
  for_each_flat_piece(list, [&](const DaxNode& node, bool blank_before, bool blank_after) {
    total += facts(node).width + (blank_before ? 1 : 0) + (blank_after ? 1 : 0);
  });
  return total;
}

bool FlatMeasure::has_call(std::span<const DaxNode> list) {
  for (const auto& node : list) {
    if (facts(node).has_call) return true;
  }
  return false;
}

// A comment before the first node or after the last lies outside the list and does not stop it
// being flat; one between nodes or inside a node does. Example: in "a + b" a comment trailing a
// counts, while one trailing b does not.
bool FlatMeasure::comments_inside(std::span<const DaxNode> list) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Facts f = facts(list[i]);
    if (f.inner_leading || f.inner_trailing) return true;
    if (i > 0 && leading_at(first_token(list[i]))) return true;
    if (i + 1 < list.size() && trailing_at(last_token(list[i]))) return true;
  }
  return false;
}

// An over-wide list still fits when it is a single unbreakable node.
bool FlatMeasure::fits(std::span<const DaxNode> list) {
  if (comments_inside(list)) return false;
  if (width(list) <= kFlatWidth) return true;
  return list.size() == 1 && facts(list.front()).unbreakable;
}

FlatMeasure::Facts FlatMeasure::compute(const DaxNode& node) {
  Facts out;
  // Every node of a child list lies inside this node, past its first token; its outer
  // comments are inner ones here, except the trailing comments of a child whose last token
  // is this node's last token too.
  const auto absorb = [&](std::span<const DaxNode> list, bool ends_with_node) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Facts f = facts(list[i]);
      // A variable block's body ends where the block ends, so the trailing comments of its last
      // node stay outside the block. Items in brackets are followed by a separator or closer, so
      // theirs count as inner.
      const bool shares_last = ends_with_node && i + 1 == list.size();
      out.has_call = out.has_call || f.has_call;
      out.inner_leading = out.inner_leading || f.inner_leading || leading_at(first_token(list[i]));
      out.inner_trailing = out.inner_trailing || f.inner_trailing ||
                           (!shares_last && trailing_at(last_token(list[i])));
    }
  };
  // The width of items joined by ", ", and whether exactly one item of one node is inside.
  const auto joined = [&](const std::vector<NodeList>& lists) {
    std::uint64_t total = 0;
    for (const auto& list : lists) {
      absorb(list, false);
      total += width(list);
    }
    return total + (lists.empty() ? 0 : 2 * (lists.size() - 1));
  };
  // Brackets count as unbreakable when empty, or when they hold one item made of one unbreakable
  // node. A second item, or a second node in the item, makes them breakable.
  const auto single_inner_unbreakable = [&](const std::vector<NodeList>& lists) {
    if (lists.empty()) return true;
    return lists.size() == 1 && lists.front().size() == 1 &&
           facts(lists.front().front()).unbreakable;
  };

  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Term>) {
          out.width = char_count(n.text);
          out.unbreakable = true;
          // A term spread over several tokens can hold comments after its first token or before
          // its last; those are inner.
          if (n.last != n.first) {
            out.inner_leading = leading_at(n.last);
            out.inner_trailing = trailing_at(n.first);
          }
        } else if constexpr (std::is_same_v<T, Op>) {
          out.width = char_count(n.text);
          out.unbreakable = true;
        } else if constexpr (std::is_same_v<T, Call>) {
          out.has_call = true;
          const std::uint64_t inner = joined(n.args);
          // Example: for "SUM ( a, b )" the items give 1 + 1 + 2 = 4, and the call adds 3 for the
          // name and 5 for " ( " and " )", making 12, the length of the text.
          out.width = char_count(n.name) + (n.args.empty() ? 3 : 5 + inner);
          out.inner_leading = out.inner_leading || leading_at(n.close_index);
          out.inner_trailing = out.inner_trailing || trailing_at(n.name_index);
          out.unbreakable = single_inner_unbreakable(n.args);
        } else if constexpr (std::is_same_v<T, Parens> || std::is_same_v<T, TableCtor>) {
          const std::uint64_t inner = joined(n.items);
          if constexpr (std::is_same_v<T, Parens>) {
            out.width = 4 + inner;
            out.unbreakable = single_inner_unbreakable(n.items);
          } else {
            // A table constructor counts as unbreakable only when empty, even around one
            // unbreakable item.
            out.width = n.items.empty() ? 3 : 4 + inner;
            out.unbreakable = n.items.empty();
          }
          out.inner_leading = out.inner_leading || leading_at(n.close);
          out.inner_trailing = out.inner_trailing || trailing_at(n.open);
        } else {
          for (const auto& var : n.vars) {
            absorb(var.value, false);
            // The 8 covers "VAR ", " = " and the blank after the value; the 7 below covers "RETURN
            // ".
            out.width += 8 + char_count(var.name) + width(var.value);
            out.inner_leading = out.inner_leading || leading_at(var.name_index);
            out.inner_trailing = out.inner_trailing || trailing_at(var.name_index);
          }
          absorb(n.body, true);
          out.width += 7 + width(n.body);
          // Comments before RETURN or the block's last token, or after the first VAR or after
          // RETURN, lie between the block's own words and count as inner.
          out.inner_leading =
              out.inner_leading || leading_at(n.return_index) || leading_at(n.last_index);
          out.inner_trailing =
              out.inner_trailing || trailing_at(n.first_var_index) || trailing_at(n.return_index);
        }
      },
      node.value);
  return out;
}

}  // namespace tessarovine::formatters::dax
