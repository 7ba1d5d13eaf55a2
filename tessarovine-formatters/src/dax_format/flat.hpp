// The one-line (flat) form of syntax-tree nodes and the test whether a node list may stand on
// one line: its flat text has at most kFlatWidth characters and no comment inside it would be
// lost, or it is a single node that cannot be broken anyway.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dax_format/comments.hpp"
#include "dax_format/syntax.hpp"

namespace tessarovine::formatters::dax {

// The widest flat text, in characters (Unicode scalar values), that stays on one line. The
// indent, a prefix written before the text on its line and a trailing comment do not count.
inline constexpr std::uint64_t kFlatWidth = 80;

// The list on one line: operators between single blanks, a unary sign glued to a number.
[[nodiscard]] std::string render_flat(std::span<const DaxNode> list);
// One node on one line.
[[nodiscard]] std::string render_node_flat(const DaxNode& node);
// The expression flat, then a blank and the direction when the item has one.
[[nodiscard]] std::string render_order_item(const OrderItem& item);

// True when the list holds a Call at any depth.
[[nodiscard]] bool contains_call(std::span<const DaxNode> list);

// Whether a non-empty list may be printed as one line. Comments on the list's first token
// (leading) and last token (trailing) are the caller's to write and do not count.
[[nodiscard]] bool fits_flat(const CommentMap& comments, std::span<const DaxNode> list);

// Number of characters (Unicode scalar values) of valid UTF-8 text.
[[nodiscard]] std::uint64_t char_count(std::string_view text);

// The width test over a whole document at linear cost: the facts of every node (flat width,
// calls inside, comments inside, unbreakable) are computed once, from those of its children,
// and kept by the node's first token, which no other node shares. Nodes must outlive it.
class FlatMeasure {
 public:
  explicit FlatMeasure(const CommentMap& comments);

  [[nodiscard]] bool fits(std::span<const DaxNode> list);
  [[nodiscard]] bool has_call(std::span<const DaxNode> list);
  // Characters of render_flat of the list.
  [[nodiscard]] std::uint64_t width(std::span<const DaxNode> list);

 private:
  struct Facts {
    std::uint64_t width = 0;
    bool known = false;
    bool has_call = false;
    // A leading comment on one of the node's positions other than its first token.
    bool inner_leading = false;
    // A trailing comment on one of the node's positions other than its last token.
    bool inner_trailing = false;
    bool unbreakable = false;
  };

  Facts facts(const DaxNode& node);
  Facts compute(const DaxNode& node);
  bool leading_at(TokenIndex token) const;
  bool trailing_at(TokenIndex token) const;
  // Whether a comment on the list's tokens other than its outer ends would be lost.
  bool comments_inside(std::span<const DaxNode> list);

  const CommentMap& comments_;
  std::vector<Facts> facts_;
};

}  // namespace tessarovine::formatters::dax
