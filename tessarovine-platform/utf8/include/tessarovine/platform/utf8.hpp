#pragma once
// The program's one UTF-8 codec: encoding a scalar value, decoding and validating sequences, and
// the UTF-16 surrogate rules that the converters to UTF-8 meet. Header-only and standard library
// only, so that the formatters, which take nothing else of the platform, share it; inline, so that
// the decoder's per-character loops stay as tight as written out by hand.

#include <cstddef>
#include <optional>
#include <string_view>

namespace tessarovine::platform::utf8 {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;
// U+FFFD as UTF-8.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// True for the bytes 0x80 to 0xBF, which never begin a character.
constexpr bool is_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Writes the UTF-8 of `c`, a scalar value (no surrogate, at most U+10FFFF), at `out`: 1 to 4
// bytes. Returns the position after them.
constexpr char* encode(char* out, char32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The sequence that starts at `bytes[i]` (i < bytes.size()): its length, and whether it is a
// well-formed character. An ill-formed sequence is its maximal subpart: the longest prefix of a
// well-formed sequence that is there, at least one byte (the Unicode practice for replacing
// ill-formed input with U+FFFD). Overlong forms, surrogates and values past U+10FFFF are
// ill-formed.
struct Sequence {
  std::size_t length;
  bool valid;
};

constexpr Sequence sequence_at(std::string_view bytes, std::size_t i) {
  const auto lead = static_cast<unsigned char>(bytes[i]);
  if (lead < 0x80) return {1, true};
  std::size_t needed = 0;
  // The allowed range of the first continuation byte narrows for the leads that could otherwise
  // begin an overlong form, a surrogate or a value past U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  // The continuation bytes there, at most those needed: a sequence the end cuts short is
  // ill-formed.
  const std::size_t present = bytes.size() - i - 1 < needed ? bytes.size() - i - 1 : needed;
  if (present == 0) return {1, false};
  const auto second = static_cast<unsigned char>(bytes[i + 1]);
  if (second < low || second > high) return {1, false};
  for (std::size_t k = 2; k <= present; ++k) {
    if (!is_continuation(bytes[i + k])) return {k, false};
  }
  return {present + 1, present == needed};
}

// The character that starts at `bytes[i]` (i < bytes.size()) and its length in bytes; an
// ill-formed sequence reads as U+FFFD over its maximal subpart.
struct Decoded {
  char32_t code_point;
  std::size_t length;
};

constexpr Decoded decode(std::string_view bytes, std::size_t i) {
  const Sequence sequence = sequence_at(bytes, i);
  if (!sequence.valid) return {kReplacementCharacter, sequence.length};
  const auto lead = static_cast<unsigned char>(bytes[i]);
  if (sequence.length == 1) return {lead, 1};
  char32_t c = lead & (0x7F >> sequence.length);
  for (std::size_t k = 1; k < sequence.length; ++k) {
    c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
  }
  return {c, sequence.length};
}

// The offset of the first ill-formed sequence, or none for well-formed UTF-8.
constexpr std::optional<std::size_t> first_invalid(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    // ASCII, the bulk of most text, steps on without the sequence's bookkeeping.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Sequence sequence = sequence_at(bytes, i);
    if (!sequence.valid) return i;
    i += sequence.length;
  }
  return std::nullopt;
}

constexpr bool is_valid(std::string_view bytes) { return !first_invalid(bytes).has_value(); }

// The characters of well-formed UTF-8: every byte but a continuation byte begins one.
constexpr std::size_t count(std::string_view text) {
  std::size_t characters = 0;
  for (const char byte : text) characters += is_continuation(byte) ? 0 : 1;
  return characters;
}

// Where the character that ends just before `end` (0 < end <= text.size()) begins, in well-formed
// UTF-8.
constexpr std::size_t start_before(std::string_view text, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && is_continuation(text[i])) --i;
  return i;
}

// UTF-16: a high surrogate followed by a low one is one character past U+FFFF.
constexpr bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr bool is_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

constexpr char32_t from_surrogates(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

}  // namespace tessarovine::platform::utf8
