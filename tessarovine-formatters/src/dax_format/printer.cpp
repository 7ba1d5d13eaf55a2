/*
 * Turns a parsed DaxDocument into output lines. print_document builds one DocumentPrinter, which
 * dispatches on the document's variant to one print overload per form and writes through a single
 * DaxPrinter that holds the lines and a printed mark per comment. Expressions go to layout_expr,
 * and each overload writes the comments that layout_expr leaves to its caller. Once all lines are
 * written, any comment left unmarked fails the whole result with its ordinal, so no lines are
 * returned while a comment is missing.
 */
#include <type_traits>
#include <variant>

#include "dax_format/printer.hpp"

namespace tessarovine::formatters::dax {

namespace {

class DocumentPrinter {
 public:
  DocumentPrinter(const CommentMap& comments, std::uint64_t comment_count)
      : printer_(comments, comment_count) {}

  // The marks are scanned in ordinal order, so the error names the lowest unprinted ordinal; lines
  // are moved out only when every mark is set.
  std::expected<std::vector<OutLine>, UnprintedComment> print(const DaxDocument& document) {
    std::visit([this](const auto& d) { print(d); }, document.value);
    const auto& printed = printer_.printed();
    for (std::uint64_t ordinal = 0; ordinal < printed.size(); ++ordinal) {
      if (!printed[ordinal]) return std::unexpected(UnprintedComment{ordinal});
    }
    return printer_.take_lines();
  }

 private:
  // The list's lines, then the comments behind its last token, which layout_expr leaves.
  void lay_out(std::span<const DaxNode> list, std::uint64_t indent) {
    // list.back() needs a non-empty list, which the parser ensures by failing on empty lists.
    layout_expr(printer_, list, indent);
    emit_trailing_comments(printer_, last_token(list.back()));
  }

  // Each comment of the token, leading ones first, as lines of their own.
  void comment_lines(TokenIndex token, std::uint64_t indent) {
    emit_leading_comments(printer_, token, indent);
    // Trailing comments here go on lines of their own at the same indent, not onto the end of the
    // previous line.
    for (const Comment& comment : printer_.comments().trailing(token)) {
      printer_.write_comment_line(indent, comment);
    }
  }

  void print(const Expression& expression) { lay_out(expression.nodes, 0); }

  void print(const Definition& definition) {
    // An empty name comes from a source that began with "=", so the line is the operator alone;
    // Total := 1 gives "Total :=" with the body on the lines after it.
    printer_.write_line(0, definition.name.empty()
                               ? definition.op
                               : render_flat(definition.name) + " " + definition.op);
    emit_trailing_comments(printer_, definition.op_index);
    lay_out(definition.body, 0);
  }

  void print(const Query& query) {
    if (query.has_define) {
      printer_.write_line(0, "DEFINE");
      // Comments of the DEFINE token go on lines of their own at indent 1, under the keyword.
      comment_lines(query.define_index, 1);
    }
    for (const DefineItem& item : query.items) {
      if (item.is_function) {
        print_function(item);
      } else {
        print_item(item);
      }
    }
    // A query without EVALUATE ends after its items.
    if (!query.evaluate) return;
    if (query.has_define) printer_.write_line(0, "");
    printer_.write_line(0, "EVALUATE");
    emit_trailing_comments(printer_, query.evaluate_index);
    lay_out(*query.evaluate, 0);
    if (!query.order_by.empty()) {
      // BY is always written, even where the source left it out, and all order items share one
      // line joined by ", ".
      std::string line = "ORDER BY ";
      for (std::size_t i = 0; i < query.order_by.size(); ++i) {
        if (i > 0) line += ", ";
        line += render_order_item(query.order_by[i]);
      }
      printer_.write_line(0, std::move(line));
    }
    if (!query.start_at.empty()) {
      // AT is likewise always written, and the values share one line.
      std::string line = "START AT ";
      for (std::size_t i = 0; i < query.start_at.size(); ++i) {
        if (i > 0) line += ", ";
        line += render_flat(query.start_at[i]);
      }
      printer_.write_line(0, std::move(line));
    }
  }

  void print_item(const DefineItem& item) {
    emit_leading_comments(printer_, item.keyword_index, 1);
    // The head always uses "=", whichever of "=" or ":=" the source had.
    const std::string head = item.keyword + " " + render_flat(item.name) + " =";
    FlatMeasure& measure = printer_.measure();
    // A body that calls a function always starts on the next line, however short it is.
    if (!measure.has_call(item.body) && measure.fits(item.body)) {
      printer_.write_line(1, head + " " + render_flat(item.body));
      emit_trailing_comments(printer_, last_token(item.body.back()));
      return;
    }
    // Otherwise the head stands alone with the comments after "=", and the body goes at indent 2.
    printer_.write_line(1, head);
    emit_trailing_comments(printer_, item.eq_index);
    lay_out(item.body, 2);
  }

  void print_function(const DefineItem& item) {
    emit_leading_comments(printer_, item.keyword_index, 1);
    const CommentMap& comments = printer_.comments();
    const std::string head = "FUNCTION " + item.keyword + " =";
    // The "(" joins the head only when "=" has no comments; otherwise those comments take lines of
    // their own, so that a line comment never precedes "(" on the same line.
    if (comments.leading(item.eq_index).empty() && comments.trailing(item.eq_index).empty()) {
      printer_.write_line(1, head + " (");
    } else {
      printer_.write_line(1, head);
      comment_lines(item.eq_index, 2);
      printer_.write_line(2, "(");
    }
    // One parameter per line at indent 3 with a comma after all but the last, so x and y : A give
    // "x," and "y : A".
    for (std::size_t i = 0; i < item.params.size(); ++i) {
      const FunctionParam& param = item.params[i];
      std::string line = param.type.empty() ? param.name : param.name + " : " + param.type;
      if (i + 1 < item.params.size()) line += ',';
      printer_.write_line(3, std::move(line));
    }
    printer_.write_line(2, ") =>");
    lay_out(item.body, 2);
  }

  DaxPrinter printer_;
};

}  // namespace

std::expected<std::vector<OutLine>, UnprintedComment> print_document(const DaxDocument& document,
                                                                     const CommentMap& comments,
                                                                     std::uint64_t comment_count) {
  DocumentPrinter printer(comments, comment_count);
  return printer.print(document);
}

std::string join_lines(std::span<const OutLine> lines) {
  std::size_t size = 0;
  // Reserves the exact size: 4 blanks per indent level, the text and 2 for CR LF, so indent 2 with
  // text "x" takes 11 characters.
  for (const OutLine& line : lines) size += 4 * line.indent + line.text.size() + 2;
  std::string out;
  out.reserve(size);
  for (const OutLine& line : lines) {
    out.append(4 * line.indent, ' ');
    out += line.text;
    out += "\r\n";
  }
  return out;
}

}  // namespace tessarovine::formatters::dax
