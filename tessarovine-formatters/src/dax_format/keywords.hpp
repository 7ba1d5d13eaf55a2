// The fixed word lists that decide which names the formatter writes in upper case.
#pragma once

#include <span>
#include <string_view>

namespace tessarovine::formatters::dax {

// Keywords and type names, in their stored order.
extern const std::span<const std::string_view> DAX_KEYWORDS;

// Known function names, in ascending byte order (a full stop sorts before digits and letters).
extern const std::span<const std::string_view> DAX_FUNCTIONS;

// Words upper-cased when they stand alone as a plain word rather than as a call's name.
extern const std::span<const std::string_view> BARE_KEYWORDS;

// True when `text` names a keyword or a known function in any ASCII letter case, or begins
// with "INFO." (the family of model-information functions grows faster than any list).
[[nodiscard]] bool is_known_word(std::string_view text);

// True when `text`, ASCII letters upper-cased, is a member of BARE_KEYWORDS.
[[nodiscard]] bool is_bare_keyword(std::string_view text);

// True for NOT and IN in any ASCII letter case: the two words that act as operators.
[[nodiscard]] bool is_word_operator(std::string_view text);

}  // namespace tessarovine::formatters::dax
