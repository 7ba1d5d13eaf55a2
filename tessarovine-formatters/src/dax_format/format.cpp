#include "tessarovine/formatters/format.hpp"

#include <utility>

#include "dax_format/text.hpp"
#include "tessarovine/formatters/dax/comments.hpp"
#include "tessarovine/formatters/dax/keywords.hpp"
#include "tessarovine/formatters/dax/lexer.hpp"
#include "tessarovine/formatters/dax/parser.hpp"
#include "tessarovine/formatters/dax/printer.hpp"

namespace tessarovine::formatters {

namespace {

using dax::CommentMap;
using dax::DaxToken;

// A keyword by its text, any other token by its kind, so that alike declines group together.
std::string token_name(const DaxToken& token) {
  const bool keyword = token.kind == dax::TokenKind::Word &&
                       (dax::is_known_word(token.text) || dax::is_bare_keyword(token.text));
  if (keyword || token.kind == dax::TokenKind::Comma || token.kind == dax::TokenKind::Operator) {
    std::string quoted(1, '"');
    quoted += dax::to_upper_ascii(token.text);
    quoted += '"';
    return quoted;
  }
  return std::string(dax::to_string(token.kind));
}

// Where an unprinted comment was attached, for the decline's detail.
std::string unprinted_detail(std::span<const DaxToken> tokens, const CommentMap& comments,
                             std::uint64_t ordinal) {
  for (std::size_t t = 0; t < tokens.size(); ++t) {
    for (const auto& [side, list] :
         {std::pair{"leading", comments.leading(t)}, std::pair{"trailing", comments.trailing(t)}}) {
      for (const auto& comment : list) {
        if (comment.ordinal == ordinal) {
          return std::string(side) + " of " + token_name(tokens[t]);
        }
      }
    }
  }
  return "unattached";
}

}  // namespace

std::optional<FormatLanguage> parse_language(std::string_view tool_id) {
  if (tool_id == "dax") return FormatLanguage::Dax;
  if (tool_id == "m") return FormatLanguage::M;
  if (tool_id == "sql") return FormatLanguage::Sql;
  return std::nullopt;
}

std::expected<std::string, std::string> format_code_dispatch(FormatLanguage language,
                                                             std::string_view source) {
  switch (language) {
    case FormatLanguage::Dax: {
      auto formatted = format_dax(source);
      return formatted ? std::move(*formatted) : std::string(source);
    }
    case FormatLanguage::M:
      return std::unexpected(std::string("m-formatter-not-implemented"));
    case FormatLanguage::Sql:
      return std::unexpected(std::string("sql-formatter-not-implemented"));
  }
  return std::unexpected(std::string("unknown formatter language"));
}

std::string FormatDecline::to_string() const {
  switch (kind) {
    case Kind::Lex:
      return "lexer refused the source: " + detail;
    case Kind::Parse:
      return "parser could not read the source: " + detail;
    case Kind::TokensLeftOver:
      return "tokens left over after the document: " + detail;
    case Kind::CommentNotPrinted:
      return "a comment would be lost: " + detail;
  }
  return detail;
}

std::expected<std::string, FormatDecline> try_format_dax(std::string_view source) {
  auto lexed = dax::lex_dax(source);
  if (!lexed) {
    return std::unexpected(FormatDecline{FormatDecline::Kind::Lex, lexed.error().to_string()});
  }
  const auto& tokens = lexed->tokens;
  const auto& raw = lexed->comments;
  if (tokens.empty()) {
    std::string out;
    for (const auto& comment : raw) {
      out += comment.text;
      out += "\r\n";
    }
    return out;
  }
  const CommentMap comments = dax::attach_comments(tokens, raw);
  auto parsed = dax::parse_document(tokens);
  if (!parsed) {
    return std::unexpected(FormatDecline{FormatDecline::Kind::Parse, parsed.error().to_string()});
  }
  if (parsed->end != tokens.size()) {
    return std::unexpected(FormatDecline{
        FormatDecline::Kind::TokensLeftOver,
        "at token " + std::to_string(parsed->end) + " of " + std::to_string(tokens.size())});
  }
  auto lines = dax::print_document(parsed->document, comments, raw.size());
  if (!lines) {
    return std::unexpected(
        FormatDecline{FormatDecline::Kind::CommentNotPrinted,
                      unprinted_detail(tokens, comments, lines.error().ordinal)});
  }
  return dax::join_lines(*lines);
}

std::optional<std::string> format_dax(std::string_view source) {
  auto formatted = try_format_dax(source);
  if (!formatted) return std::nullopt;
  return std::move(*formatted);
}

}  // namespace tessarovine::formatters
