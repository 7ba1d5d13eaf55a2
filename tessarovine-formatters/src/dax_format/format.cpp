/*
 * Routes a source text to a language formatter and runs the DAX pipeline: lex, attach comments to
 * tokens, parse, check that every token was consumed, print, and join the lines. Each failing
 * stage becomes a FormatDecline that holds a reason plus a line and column. A DAX source that
 * cannot be formatted still yields a FormatOutput carrying the unchanged source with the decline
 * beside it. M and SQL return an error string instead.
 */
#include "tessarovine/formatters/format.hpp"

#include <utility>

#include "dax_format/comments.hpp"
#include "dax_format/decline.hpp"
#include "dax_format/lexer.hpp"
#include "dax_format/parser.hpp"
#include "dax_format/printer.hpp"

namespace tessarovine::formatters {

std::optional<FormatLanguage> parse_language(std::string_view tool_id) {
  if (tool_id == "dax") return FormatLanguage::Dax;
  if (tool_id == "m") return FormatLanguage::M;
  if (tool_id == "sql") return FormatLanguage::Sql;
  return std::nullopt;
}

std::expected<FormatOutput, std::string> format_code_dispatch(FormatLanguage language,
                                                              std::string_view source) {
  switch (language) {
    case FormatLanguage::Dax: {
      auto formatted = try_format_dax(source);
      // On a decline the caller still gets text: the source exactly as given, with the decline as
      // the second member.
      if (!formatted) return FormatOutput{std::string(source), std::move(formatted.error())};
      return FormatOutput{std::move(*formatted), std::nullopt};
    }
    case FormatLanguage::M:
      return std::unexpected(std::string("m-formatter-not-implemented"));
    case FormatLanguage::Sql:
      return std::unexpected(std::string("sql-formatter-not-implemented"));
  }
  // Reached only for a value outside the listed enumerators, since every case returns.
  return std::unexpected(std::string("unknown formatter language"));
}

std::string FormatDecline::to_string() const {
  return reason + " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

std::expected<std::string, FormatDecline> try_format_dax(std::string_view source) {
  auto lexed = dax::lex_dax(source);
  if (!lexed) return std::unexpected(dax::lex_decline(source, lexed.error()));
  const auto& tokens = lexed->tokens;
  const auto& raw = lexed->comments;
  // A source with only blanks and comments is not parsed: each comment goes on its own line ending
  // in CRLF, and an empty source gives an empty string.
  if (tokens.empty()) {
    std::string out;
    for (const auto& comment : raw) {
      out += comment.text;
      out += "\r\n";
    }
    return out;
  }
  const dax::CommentMap comments = dax::attach_comments(tokens, raw);
  auto parsed = dax::parse_document(tokens);
  if (!parsed) return std::unexpected(dax::parse_decline(source, *lexed, parsed.error()));
  // The parser may stop before the last token; tokens it did not consume are refused, never
  // dropped.
  if (parsed->end != tokens.size()) {
    return std::unexpected(dax::left_over_decline(source, *lexed, parsed->end));
  }
  // The comment count lets the printer track each comment by ordinal; a failure names the ordinal
  // of a comment that was not printed.
  auto lines = dax::print_document(parsed->document, comments, raw.size());
  if (!lines) {
    return std::unexpected(dax::unprinted_decline(source, *lexed, lines.error().ordinal));
  }
  return dax::join_lines(*lines);
}

std::optional<std::string> format_dax(std::string_view source) {
  auto formatted = try_format_dax(source);
  // The decline's reason and position are dropped; only success or absence remains.
  if (!formatted) return std::nullopt;
  return std::move(*formatted);
}

}  // namespace tessarovine::formatters
