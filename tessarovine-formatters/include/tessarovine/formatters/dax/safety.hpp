// The formatter's safety invariant as a check over a source and its output: the output is the
// source unchanged, or it reads as the same DAX. Tests, the fuzz target and the corpus run all
// judge the formatter by it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tessarovine::formatters::dax {

struct SafetyViolation {
  enum class Kind : std::uint8_t {
    SourceNotLexed,   // the source does not lex, yet the output differs from it
    OutputNotLexed,   // the output does not lex
    TokenChanged,     // a token differs beyond what the formatter may change
    TokenCount,       // one side has tokens the other lacks
    CommentsChanged,  // the comments are not the same texts, each a comment of its own
  };
  Kind kind;
  std::string detail;

  std::string to_string() const;
};

// Holds when `output` equals `source`, or lexes to the same token texts and kinds except that
// keywords and known function names (and the type words of a function's parameters) may be
// upper-cased, ":=" may be written "=" in a query's DEFINE section, and BY after ORDER and AT
// after START may be added; and carries exactly the source's comments, each as a comment.
[[nodiscard]] std::expected<void, SafetyViolation> check_format_safety(std::string_view source,
                                                                       std::string_view output);

}  // namespace tessarovine::formatters::dax
