/*
 * Decides whether formatted output may stand for its source by lexing both and walking the two
 * token lists in step. Tokens must match in kind and text, apart from three rewrites the formatter
 * makes. Words may be upper-cased when is_known_word or is_bare_keyword accepts them or when they
 * follow a ":". ":=" may become "=" when the source starts with DEFINE, and BY or AT may be added
 * after ORDER or START. After the tokens, the comment texts must match as sorted lists wherever
 * they moved, and the first difference is returned as a SafetyViolation with a readable detail.
 */
#include "tessarovine/formatters/dax/safety.hpp"

#include <algorithm>
#include <vector>

#include "dax_format/keywords.hpp"
#include "dax_format/lexer.hpp"
#include "tessarovine/platform/ascii.hpp"

namespace tessarovine::formatters::dax {

using platform::ascii_uppercase;
using platform::equals_ignoring_ascii_case;

namespace {

std::unexpected<SafetyViolation> violation(SafetyViolation::Kind kind, std::string detail) {
  return std::unexpected(SafetyViolation{kind, std::move(detail)});
}

bool is_word(const DaxToken& token, std::string_view keyword) {
  return token.kind == TokenKind::Word && equals_ignoring_ascii_case(token.text, keyword);
}

bool is_operator(const DaxToken& token, std::string_view text) {
  return token.kind == TokenKind::Operator && token.text == text;
}

// The clause word the printer writes after `opener` when the source left it out.
bool is_added_clause_word(const DaxToken& out, const DaxToken* previous_out,
                          const DaxToken& source) {
  // The word counts as added only when the source token at that point is not already BY or AT in
  // any case. With source ORDER T[x] and output ORDER BY T[x], the source token at BY is T, so BY
  // is skipped and only j advances.
  if (previous_out == nullptr) return false;
  const bool by = out.text == "BY" && is_word(*previous_out, "ORDER");
  const bool at = out.text == "AT" && is_word(*previous_out, "START");
  return out.kind == TokenKind::Word && (by || at) && !is_word(source, out.text);
}

std::vector<std::string> comment_texts(const LexedSource& lexed) {
  std::vector<std::string> texts;
  texts.reserve(lexed.comments.size());
  for (const auto& comment : lexed.comments) texts.push_back(comment.text);
  // Sorting makes the comparison ignore order and position while still counting duplicates.
  std::sort(texts.begin(), texts.end());
  return texts;
}

// For example, index 3 and text x give token 3 "x".
std::string describe(std::size_t index, const DaxToken& token) {
  return "token " + std::to_string(index) + " \"" + token.text + "\"";
}

}  // namespace

std::string SafetyViolation::to_string() const {
  switch (kind) {
    case Kind::SourceNotLexed:
      return "changed a source that does not lex: " + detail;
    case Kind::OutputNotLexed:
      return "output does not lex: " + detail;
    case Kind::TokenChanged:
      return "token changed: " + detail;
    case Kind::TokenCount:
      return "token count differs: " + detail;
    case Kind::CommentsChanged:
      return "comments changed: " + detail;
  }
  // Only a kind outside the enumerators reaches this, with the detail alone.
  return detail;
}

std::expected<void, SafetyViolation> check_format_safety(std::string_view source,
                                                         std::string_view output) {
  // Identical text passes without lexing, even where it would not lex.
  if (source == output) return {};
  const auto in = lex_dax(source);
  if (!in) return violation(SafetyViolation::Kind::SourceNotLexed, in.error().to_string());
  const auto out = lex_dax(output);
  if (!out) return violation(SafetyViolation::Kind::OutputNotLexed, out.error().to_string());

  const auto& a = in->tokens;
  const auto& b = out->tokens;
  // Only queries, recognised by a first source token DEFINE, may turn ":=" into "=".
  const bool query = !a.empty() && is_word(a.front(), "DEFINE");
  bool in_parameter_type = false;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const DaxToken* previous_out = j > 0 ? &b[j - 1] : nullptr;
    // An added clause word consumes an output token without consuming a source token.
    if (is_added_clause_word(b[j], previous_out, a[i])) {
      ++j;
      continue;
    }
    const DaxToken& s = a[i];
    const DaxToken& o = b[j];
    const bool same = s.kind == o.kind && s.text == o.text;
    // Upper-casing passes only when the output is exactly the ASCII upper case of the source word.
    const bool upper_cased =
        s.kind == TokenKind::Word && o.kind == TokenKind::Word &&
        o.text == ascii_uppercase(s.text) &&
        (in_parameter_type || is_known_word(s.text) || is_bare_keyword(s.text));
    const bool define_equals = query && is_operator(s, ":=") && is_operator(o, "=");
    if (!same && !upper_cased && !define_equals) {
      return violation(SafetyViolation::Kind::TokenChanged,
                       describe(i, s) + " became " + describe(j, o));
    }
    // The words after a ":" are a parameter's type words, which are written upper-cased.
    in_parameter_type = is_operator(s, ":") || (in_parameter_type && s.kind == TokenKind::Word);
    // The flag comes from the source token just compared, so it applies from the next token on:
    // after any ":" it stays set across consecutive words, as in x : a b, and clears at the first
    // non-word.
    ++i;
    ++j;
  }
  // Tokens left over on either side mean the counts differ, and the detail gives both totals.
  if (i < a.size() || j < b.size()) {
    return violation(SafetyViolation::Kind::TokenCount, "source has " + std::to_string(a.size()) +
                                                            ", output " + std::to_string(b.size()));
  }

  const auto source_comments = comment_texts(*in);
  const auto output_comments = comment_texts(*out);
  if (source_comments != output_comments) {
    // mismatch finds the first index where the sorted lists differ; when the source list is used
    // up there, the output has an extra comment. Source {a, b} with output {a} reports b.
    const auto missing = std::mismatch(source_comments.begin(), source_comments.end(),
                                       output_comments.begin(), output_comments.end());
    return violation(SafetyViolation::Kind::CommentsChanged,
                     missing.first != source_comments.end()
                         ? "source comment \"" + *missing.first + "\" not in the output"
                         : "output has a comment the source lacks");
  }
  return {};
}

}  // namespace tessarovine::formatters::dax
