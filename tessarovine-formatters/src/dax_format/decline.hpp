// The refusals of the DAX formatter as the user reads them: what stopped it, in plain words, and
// the line and column where that is in the source as given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dax_format/lexer.hpp"
#include "dax_format/parser.hpp"
#include "tessarovine/formatters/format.hpp"

namespace tessarovine::formatters::dax {

[[nodiscard]] FormatDecline lex_decline(std::string_view source, const LexError& error);

// `lexed` is what the lexer made of `source`.
[[nodiscard]] FormatDecline parse_decline(std::string_view source, const LexedSource& lexed,
                                          const ParseError& error);

// The document ended before the token `first_left`.
[[nodiscard]] FormatDecline left_over_decline(std::string_view source, const LexedSource& lexed,
                                              TokenIndex first_left);

// The comment with this ordinal has no place in the layout.
[[nodiscard]] FormatDecline unprinted_decline(std::string_view source, const LexedSource& lexed,
                                              std::uint64_t ordinal);

}  // namespace tessarovine::formatters::dax
