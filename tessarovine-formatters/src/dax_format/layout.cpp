/*
 * Writes syntax-tree nodes as indented lines on a DaxPrinter whenever they do not fit flat.
 * layout_expr is the entry point: it writes leading comments, then prints the list on one line if
 * FlatMeasure says it fits. Otherwise a single node goes to layout_compound, and an operator chain
 * is packed line by line by LineFill, with the nodes that do not fit broken out. layout_compound
 * writes calls, parentheses, table constructors and VAR/RETURN blocks, recursing through
 * layout_items and layout_expr one level deeper. The printer marks each printed comment by ordinal
 * and remembers whether its last line ends in a line comment, so later text moves to a new line.
 */
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "dax_format/printer.hpp"
#include "dax_format/spacing.hpp"

namespace tessarovine::formatters::dax {

namespace {

// A comment starting with -- or // runs to the end of its line, so nothing may follow it on that
// line.
bool is_line_comment(const Comment& comment) {
  return comment.text.starts_with("--") || comment.text.starts_with("//");
}

// Such a table constructor is laid out broken by layout_compound even when its flat text fits.
bool has_nested_rows(const DaxNode& node) {
  const auto* table = std::get_if<TableCtor>(&node.value);
  return table != nullptr && table->nested_rows;
}

// The comma after a list that is followed by another item: nothing stands between them.
TokenIndex comma_after(std::span<const DaxNode> list) { return last_token(list.back()) + 1; }

// One or two consecutive arguments of a call that share a line.
struct ArgGroup {
  // Index of the group's first argument; count is 1 or 2.
  std::size_t first = 0;
  std::size_t count = 1;
};

// How many leading arguments keep lines of their own before the rest are paired; none for a
// call whose arguments are never paired.
std::optional<std::size_t> header_arguments(const Call& call) {
  const std::string_view name = call.name;
  // These pair their arguments from the very first one.
  if (name == "ROW" || name == "DATATABLE") return 0;
  if (name == "SWITCH" || name == "ADDCOLUMNS" || name == "SELECTCOLUMNS") return 1;
  // The first three arguments stay alone; any after them are paired.
  if (name == "CONCATENATEX") return 3;
  // The header ends at the first argument that is a lone Term starting with a double quote. For
  // SUMMARIZE (T, T[a], "n", e) that gives 2, so T and T[a] stand alone and "n", e share a line.
  // With no such argument the count is returned, and every argument stays single.
  if (name == "SUMMARIZE" || name == "SUMMARIZECOLUMNS") {
    // The grouping columns stay alone; pairs of a name and an expression follow them.
    for (std::size_t i = 0; i < call.args.size(); ++i) {
      const NodeList& arg = call.args[i];
      const auto* term = arg.size() == 1 ? std::get_if<Term>(&arg.front().value) : nullptr;
      if (term != nullptr && term->text.starts_with('"')) return i;
    }
    return call.args.size();
  }
  // Any other call gets one argument per line.
  return std::nullopt;
}

std::vector<ArgGroup> one_per_item(std::size_t count) {
  std::vector<ArgGroup> groups;
  for (std::size_t i = 0; i < count; ++i) groups.push_back({i, 1});
  return groups;
}

std::vector<ArgGroup> group_arguments(DaxPrinter& printer, const Call& call) {
  const std::size_t n = call.args.size();
  std::vector<ArgGroup> singles = one_per_item(n);
  const auto header = header_arguments(call);
  if (!header) return singles;
  // Clamped to the count, so a header larger than the argument list leaves every argument single.
  const std::size_t h = std::min(*header, n);
  std::vector<ArgGroup> groups(singles.begin(), singles.begin() + static_cast<std::ptrdiff_t>(h));
  // Pairs start after the header; an odd one left at the end stands alone. With 6 arguments and a
  // header of 1: {0}, {1,2}, {3,4}, {5}.
  for (std::size_t i = h; i < n; i += 2) {
    if (i + 1 == n) {
      groups.push_back({i, 1});
      break;
    }
    // If either member of any pair does not fit flat, the whole call falls back to one argument
    // per line, not just that pair.
    if (!printer.measure().fits(call.args[i]) || !printer.measure().fits(call.args[i + 1])) {
      return singles;
    }
    groups.push_back({i, 2});
  }
  return groups;
}

// The items of a bracket pair or a call, one group a line, one level deeper.
void layout_items(DaxPrinter& printer, const std::vector<NodeList>& items,
                  const std::vector<ArgGroup>& groups, std::uint64_t indent) {
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const bool last_group = g + 1 == groups.size();
    const NodeList& first = items[groups[g].first];
    const NodeList& last = items[groups[g].first + groups[g].count - 1];
    // A single item may break over lines; a pair is written as the flat text of both on one line,
    // after the leading comments of the first item only.
    if (groups[g].count == 1) {
      layout_expr(printer, first, indent);
    } else {
      emit_leading_comments(printer, first_token(first.front()), indent);
      printer.write_line(indent, render_flat(first) + ", " + render_flat(last));
    }
    // The comma goes on before the item's trailing comments, so a comment lands after the comma.
    // If the line ends in a line comment, append puts the comma on a new line instead.
    if (!last_group) printer.append(",");
    emit_trailing_comments(printer, last_token(last.back()));
    // A comment written behind a comma stays behind it.
    if (!last_group) emit_trailing_comments(printer, comma_after(last));
  }
}

// Opener and closer each take their own line at the outer indent. Items go one per line one level
// deeper, and a comment above the closing token is written at the item indent.
void layout_brackets(DaxPrinter& printer, const std::vector<NodeList>& items, TokenIndex open,
                     TokenIndex close, std::string_view opener, std::string_view closer,
                     std::uint64_t indent) {
  printer.write_line(indent, std::string(opener));
  emit_trailing_comments(printer, open);
  layout_items(printer, items, one_per_item(items.size()), indent + 1);
  emit_leading_comments(printer, close, indent + 1);
  printer.write_line(indent, std::string(closer));
}

// Packs operands and operators onto lines between the nodes that must break out.
class LineFill {
 public:
  // The buffer holds the line being packed; flush writes it at the fill's indent and empties it.
  LineFill(DaxPrinter& printer, std::uint64_t indent) : printer_(printer), indent_(indent) {}

  void flush() {
    if (buffer_.empty()) return;
    printer_.write_line(indent_, std::move(buffer_));
    buffer_.clear();
  }

  [[nodiscard]] bool empty() const { return buffer_.empty(); }

  // A binary operator takes a blank after it, and a unary sign does not. For a + -1: "a", then "a
  // + " (a blank before and after +), then "a + -", and the glued operand gives "a + -1".
  void add_operator(std::string_view text, bool unary) {
    blank_unless_fresh();
    buffer_ += text;
    if (!unary) buffer_ += ' ';
  }

  void add_operand(const DaxNode& node, bool glued) {
    if (!glued) blank_unless_fresh();
    buffer_ += render_node_flat(node);
  }

 private:
  // A blank is added only after existing text that does not already end in one, so a binary
  // operator's trailing blank is never doubled.
  void blank_unless_fresh() {
    if (!buffer_.empty() && buffer_.back() != ' ') buffer_ += ' ';
  }

  DaxPrinter& printer_;
  std::uint64_t indent_;
  std::string buffer_;
};

}  // namespace

// One flag per comment ordinal, all unprinted at the start.
DaxPrinter::DaxPrinter(const CommentMap& comments, std::uint64_t comment_count)
    : comments_(comments), printed_(comment_count, false), measure_(comments) {}

void DaxPrinter::mark(const Comment& comment) {
  // An ordinal past the count given at construction is ignored.
  if (comment.ordinal < printed_.size()) printed_[comment.ordinal] = true;
}

void DaxPrinter::write_line(std::uint64_t indent, std::string text) {
  lines_.push_back({indent, std::move(text)});
  // Any plain line clears the flag, since it cannot end in a comment.
  last_line_ends_in_line_comment_ = false;
}

void DaxPrinter::write_comment_line(std::uint64_t indent, const Comment& comment) {
  lines_.push_back({indent, comment.text});
  last_line_ends_in_line_comment_ = is_line_comment(comment);
  mark(comment);
}

void DaxPrinter::append(std::string_view text) {
  // Appending after a line comment would fold the text into the comment, so the text starts a new
  // line at the same indent.
  if (last_line_ends_in_line_comment_) {
    write_line(lines_.back().indent, std::string(text));
  } else {
    lines_.back().text += text;
  }
}

void DaxPrinter::append_comment(const Comment& comment) {
  if (last_line_ends_in_line_comment_) {
    write_comment_line(lines_.back().indent, comment);
    return;
  }
  // Any comment appended to a line is set off by one blank; a line comment then closes the line to
  // later appends.
  lines_.back().text += ' ';
  lines_.back().text += comment.text;
  last_line_ends_in_line_comment_ = is_line_comment(comment);
  mark(comment);
}

void emit_leading_comments(DaxPrinter& printer, TokenIndex token, std::uint64_t indent) {
  for (const Comment& comment : printer.comments().leading(token)) {
    printer.write_comment_line(indent, comment);
  }
}

void emit_trailing_comments(DaxPrinter& printer, TokenIndex token) {
  // The first trailing comment goes behind the current last line; each further one gets its own
  // line at that line's indent, read before appending.
  const auto trailing = printer.comments().trailing(token);
  if (trailing.empty()) return;
  const std::uint64_t indent = printer.lines().back().indent;
  printer.append_comment(trailing.front());
  for (std::size_t i = 1; i < trailing.size(); ++i) {
    printer.write_comment_line(indent, trailing[i]);
  }
}

// The list must be non-empty. Its first token's leading comments are written here, so callers do
// not write them again.
void layout_expr(DaxPrinter& printer, std::span<const DaxNode> list, std::uint64_t indent) {
  emit_leading_comments(printer, first_token(list.front()), indent);
  if (printer.measure().fits(list)) {
    // A lone table constructor with nested rows is written broken even though it fits.
    if (list.size() == 1 && has_nested_rows(list.front())) {
      layout_compound(printer, list.front(), indent);
    } else {
      printer.write_line(indent, render_flat(list));
    }
    return;
  }
  // A single node that does not fit is broken by its own shape.
  if (list.size() == 1) {
    layout_compound(printer, list.front(), indent);
    return;
  }

  const CommentMap& comments = printer.comments();
  LineFill fill(printer, indent);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const DaxNode& node = list[i];
    // A comment above a later node ends the packed line, so the comment stands on its own line
    // above that node.
    if (i > 0 && !comments.leading(first_token(node)).empty()) {
      fill.flush();
      emit_leading_comments(printer, first_token(node), indent);
    }
    // Operators and Terms are always packed. Other operands are packed only when they fit alone
    // and have no nested rows; otherwise the line so far is flushed and the node is laid out
    // broken on its own lines.
    if (const auto* op = std::get_if<Op>(&node.value)) {
      fill.add_operator(op->text, is_unary_at(list, i));
    } else if (std::holds_alternative<Term>(node.value) ||
               (printer.measure().fits(list.subspan(i, 1)) && !has_nested_rows(node))) {
      fill.add_operand(node, glued_to_sign_at(list, i));
    } else {
      fill.flush();
      layout_compound(printer, node, indent);
    }
    const TokenIndex last = last_token(node);
    // The last node's trailing comments are left to the caller. After a broken-out node they
    // follow its last line. Otherwise the packed line is flushed first, so the comment ends that
    // line and the next operand starts a fresh one.
    if (i + 1 < list.size() && !comments.trailing(last).empty()) {
      if (fill.empty()) {
        emit_trailing_comments(printer, last);
      } else {
        fill.flush();
        for (const Comment& comment : comments.trailing(last)) printer.append_comment(comment);
      }
    }
  }
  fill.flush();
}

void layout_compound(DaxPrinter& printer, const DaxNode& node, std::uint64_t indent) {
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Term> || std::is_same_v<T, Op>) {
          printer.write_line(indent, n.text);
        } else if constexpr (std::is_same_v<T, Call>) {
          printer.write_line(indent, n.name + " (");
          // Comments behind the name and behind the token after it stay on the "NAME (" line.
          emit_trailing_comments(printer, n.name_index);
          emit_trailing_comments(printer, n.name_index + 1);
          layout_items(printer, n.args, group_arguments(printer, n), indent + 1);
          emit_leading_comments(printer, n.close_index, indent + 1);
          printer.write_line(indent, ")");
        } else if constexpr (std::is_same_v<T, Parens>) {
          layout_brackets(printer, n.items, n.open, n.close, "(", ")", indent);
        } else if constexpr (std::is_same_v<T, TableCtor>) {
          layout_brackets(printer, n.items, n.open, n.close, "{", "}", indent);
        } else {
          // The remaining alternative is a block of variable definitions followed by a body.
          for (std::size_t k = 0; k < n.vars.size(); ++k) {
            const VarDef& var = n.vars[k];
            // A comment above a later VAR keyword stays above it; the first one's belongs to
            // the list the block stands in.
            if (k > 0) emit_leading_comments(printer, var.name_index - 1, indent);
            emit_leading_comments(printer, var.name_index, indent);
            // A value that holds a call or does not fit starts on the line below "VAR name =", one
            // level deeper; any other value stays on the VAR line.
            if (printer.measure().has_call(var.value) || !printer.measure().fits(var.value)) {
              printer.write_line(indent, "VAR " + var.name + " =");
              // A comment behind the "=" stays behind it when the value starts below.
              emit_trailing_comments(printer, var.name_index + 1);
              layout_expr(printer, var.value, indent + 1);
            } else {
              printer.write_line(indent, "VAR " + var.name + " = " + render_flat(var.value));
            }
            // In both cases the value's last token's trailing comments end the definition.
            emit_trailing_comments(printer, last_token(var.value.back()));
          }
          // RETURN stands on its own line, and the body follows one level deeper.
          emit_leading_comments(printer, n.return_index, indent);
          printer.write_line(indent, "RETURN");
          emit_trailing_comments(printer, n.return_index);
          layout_expr(printer, n.body, indent + 1);
        }
      },
      node.value);
}

}  // namespace tessarovine::formatters::dax
