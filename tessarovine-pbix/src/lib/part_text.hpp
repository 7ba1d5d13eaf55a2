#pragma once
// Turning an extracted entry into text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tessarovine::pbix {

// The text of one extracted entry, as UTF-8. A mark FF FE or FE FF selects UTF-16 LE or BE and is
// skipped. Without a mark, two leading bytes of which only the second (first) is zero select
// UTF-16 LE (BE): JSON begins with an ASCII character, and Power BI writes its parts in UTF-16 LE
// without a mark. Anything else is UTF-8. Invalid sequences and unpaired surrogates become U+FFFD;
// a UTF-8 mark stays in the text as U+FEFF.
[[nodiscard]] std::string decode_part_text(std::span<const std::byte> bytes);

// About the most bytes of text an entry of `content_bytes` whose content begins with `first` may
// come to: three for each UTF-16 unit, one for each UTF-8 byte (invalid UTF-8 comes to more).
[[nodiscard]] std::uint64_t text_bytes_for(std::span<const std::byte> first,
                                           std::uint64_t content_bytes);

// decode_part_text for an entry that comes in pieces, so that neither its bytes nor its text are
// ever held whole: each piece's text as it comes, which together are the text decode_part_text
// gives for all of them. A character whose bytes two pieces share comes with the later one.
class PartTextDecoder {
 public:
  // Unknown until the first two bytes have come.
  enum class Encoding { Unknown, Utf8, Utf16Le, Utf16Be };

  // The text of the next piece; valid until the next call.
  [[nodiscard]] std::string_view next(std::span<const std::byte> piece);
  // The text of what the pieces left unfinished: an odd last byte is dropped, a character cut
  // short becomes U+FFFD. Called once, after the last piece.
  [[nodiscard]] std::string_view finish();

 private:
  template <bool little>
  std::string_view next_utf16(std::span<const std::byte> piece);
  std::string_view next_utf8(std::span<const std::byte> piece);
  void hold(std::span<const std::byte> bytes);

  Encoding encoding_ = Encoding::Unknown;
  // The bytes of the character the next piece finishes (the first byte, while the encoding is
  // not known); for UTF-16 a high surrogate waiting for its pair, then an odd byte.
  std::array<std::byte, 4> held_{};
  std::size_t held_size_ = 0;
  std::string text_;
  std::string joined_;  // UTF-8 held bytes and the piece after them
};

}  // namespace tessarovine::pbix
