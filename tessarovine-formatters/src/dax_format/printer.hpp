// The layout of expressions and documents as output lines. Where a line may break is fixed by
// the tree (between the nodes of a list, inside brackets); which breaks are taken is decided by
// the width test of flat.hpp. Every comment written is marked, so that a document whose
// comments were not all printed is refused rather than returned without them.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dax_format/comments.hpp"
#include "dax_format/flat.hpp"
#include "dax_format/syntax.hpp"

namespace tessarovine::formatters::dax {

// One output line: an indent level (4 blanks each when joined) and its text.
struct OutLine {
  std::uint64_t indent = 0;
  std::string text;

  friend bool operator==(const OutLine&, const OutLine&) = default;
};

// The printer state of one document. Lines are only appended to, except that a comma or a
// comment may be added to the end of the last line; a line that ends in a line comment is
// never extended, since the comment would swallow what follows it.
class DaxPrinter {
 public:
  DaxPrinter(const CommentMap& comments, std::uint64_t comment_count);

  [[nodiscard]] const CommentMap& comments() const { return comments_; }
  [[nodiscard]] const std::vector<OutLine>& lines() const { return lines_; }
  [[nodiscard]] std::vector<OutLine> take_lines() { return std::move(lines_); }
  [[nodiscard]] const std::vector<bool>& printed() const { return printed_; }
  [[nodiscard]] FlatMeasure& measure() { return measure_; }

  // A line of code.
  void write_line(std::uint64_t indent, std::string text);
  // A comment as a line of its own; marks it printed.
  void write_comment_line(std::uint64_t indent, const Comment& comment);
  // Adds text to the end of the last line, or writes it as a line of its own at that line's
  // indent when the last line ends in a line comment.
  void append(std::string_view text);
  // A comment added to the last line after one blank, under the rule of `append`.
  void append_comment(const Comment& comment);

 private:
  void mark(const Comment& comment);

  const CommentMap& comments_;
  std::vector<bool> printed_;
  std::vector<OutLine> lines_;
  bool last_line_ends_in_line_comment_ = false;
  FlatMeasure measure_;
};

// Each leading comment of the token as a line of its own at the indent.
void emit_leading_comments(DaxPrinter& printer, TokenIndex token, std::uint64_t indent);
// The token's trailing comments: the first on the end of the last line, after one blank, the
// others on lines of their own at that line's indent. Needs at least one line written.
void emit_trailing_comments(DaxPrinter& printer, TokenIndex token);

// Lays out a non-empty list at the indent: one line when it fits, else its broken-out parts
// with short operands packed between them. Writes the leading comments of the list's first
// token; the trailing comments of its last token are the caller's to write.
void layout_expr(DaxPrinter& printer, std::span<const DaxNode> list, std::uint64_t indent);
// The broken-out layout of one node; the comments before its first token and after its last
// token are the caller's to write.
void layout_compound(DaxPrinter& printer, const DaxNode& node, std::uint64_t indent);

// A comment that no rule of the layout writes, which makes the formatter decline.
struct UnprintedComment {
  std::uint64_t ordinal = 0;

  friend bool operator==(const UnprintedComment&, const UnprintedComment&) = default;
};

// The lines of a whole document, or the first comment that none of them carries.
[[nodiscard]] std::expected<std::vector<OutLine>, UnprintedComment> print_document(
    const DaxDocument& document, const CommentMap& comments, std::uint64_t comment_count);

// Each line as 4 blanks per indent level, its text and CR LF.
[[nodiscard]] std::string join_lines(std::span<const OutLine> lines);

}  // namespace tessarovine::formatters::dax
