// The front door of the formatters: the language a tool id names, and the formatting of a
// source in that language. Pure text in, text out; nothing here does input or output.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tessarovine::formatters {

enum class FormatLanguage : std::uint8_t {
  Dax,  // tool id "dax"
  M,    // tool id "m"
  Sql,  // tool id "sql"
};

// The language of a tool id, compared byte for byte: "dax", "m" and "sql"; none for any other.
[[nodiscard]] std::optional<FormatLanguage> parse_language(std::string_view tool_id);

// Why the DAX formatter handed a source back unchanged, and where in it.
struct FormatDecline {
  enum class Kind : std::uint8_t {
    Lex,                // the lexer refused the source
    Parse,              // the parser could not read the tokens
    TokensLeftOver,     // the document ended before the last token
    CommentNotPrinted,  // a comment stands where the layout writes none
  };
  Kind kind;
  // The first problem met, in plain words: "unexpected ','", "unclosed '('".
  std::string reason;
  // Where that problem is, 1-based; the column counts characters (code points) from the start
  // of the line, lines being ended by line feeds. An input that ends too early is refused just
  // past its last character; an unclosed bracket, string or name where it opens.
  std::uint64_t line = 1;
  std::uint64_t column = 1;

  // "{reason} at line {line}, column {column}"
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const FormatDecline&, const FormatDecline&) = default;
};

// What a formatter gave for one source.
struct FormatOutput {
  // The formatted text, or the source unchanged when the formatter declined.
  std::string text;
  // Why it declined; none when `text` is the formatter's result.
  std::optional<FormatDecline> declined;

  friend bool operator==(const FormatOutput&, const FormatOutput&) = default;
};

// The source formatted in `language`; an error text for the languages that have no formatter
// yet ("m-formatter-not-implemented", "sql-formatter-not-implemented").
[[nodiscard]] std::expected<FormatOutput, std::string> format_code_dispatch(
    FormatLanguage language, std::string_view source);

// Formats one DAX source: 80 columns, 4-space indents, CR LF line ends, keywords and known
// functions upper-cased, every comment kept. Declines rather than risk the source's meaning.
[[nodiscard]] std::expected<std::string, FormatDecline> try_format_dax(std::string_view source);

// try_format_dax without the reason: none when the formatter declines.
[[nodiscard]] std::optional<std::string> format_dax(std::string_view source);

}  // namespace tessarovine::formatters
