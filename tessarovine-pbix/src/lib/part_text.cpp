// The text of an extracted entry, a piece at a time. UTF-16 is decoded straight from the entry's
// bytes into UTF-8, and valid UTF-8 is given where it stands: layouts run to hundreds of
// megabytes, so no list of units is made on the way.

#include "lib/part_text.hpp"

#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tessarovine/platform/text.hpp"
#include "tessarovine/platform/utf8.hpp"

namespace tessarovine::pbix {
namespace {

namespace utf8 = platform::utf8;

enum class Order { Little, Big };

template <Order order>
char16_t unit_at(const unsigned char* p) {
  return order == Order::Little ? static_cast<char16_t>(p[0] | p[1] << 8)
                                : static_cast<char16_t>(p[0] << 8 | p[1]);
}

// Sixteen units at once while they are all ASCII, the bulk of every JSON part.
constexpr std::size_t kBlock = 16;

#if defined(__SSE2__)
template <Order order>
bool ascii_block(const unsigned char* p, char* out) {
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  if constexpr (order == Order::Big) {
    a = _mm_or_si128(_mm_slli_epi16(a, 8), _mm_srli_epi16(a, 8));
    b = _mm_or_si128(_mm_slli_epi16(b, 8), _mm_srli_epi16(b, 8));
  }
  __m128i high = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi16(static_cast<short>(0xFF80)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(a, b));
  return true;
}
#else
template <Order>
bool ascii_block(const unsigned char*, char*) {
  return false;
}
#endif

// Converts the units from `i` up to `count`, writing UTF-8 at `w`. Blocks of ASCII, the bulk of
// every JSON part, go sixteen units at a time.
template <Order order>
void convert(const unsigned char* p, std::size_t count, std::size_t& i, char*& w) {
  while (i < count) {
    if (i + kBlock <= count && ascii_block<order>(p + 2 * i, w)) {
      w += kBlock;
      i += kBlock;
      continue;
    }
    char16_t u = unit_at<order>(p + 2 * i);
    ++i;
    if (utf8::is_high_surrogate(u) && i < count &&
        utf8::is_low_surrogate(unit_at<order>(p + 2 * i))) {
      char16_t low = unit_at<order>(p + 2 * i);
      ++i;
      w = utf8::encode(w, utf8::from_surrogates(u, low));
    } else if (utf8::is_surrogate(u)) {
      w = utf8::encode(w, utf8::kReplacementCharacter);
    } else {
      w = utf8::encode(w, u);
    }
  }
}

using Encoding = PartTextDecoder::Encoding;

struct Detected {
  Encoding encoding;
  std::size_t mark;  // bytes of the byte-order mark to skip
};

Detected detect(std::byte first, std::byte second) {
  const auto b0 = static_cast<unsigned char>(first);
  const auto b1 = static_cast<unsigned char>(second);
  if (b0 == 0xFF && b1 == 0xFE) return {Encoding::Utf16Le, 2};
  if (b0 == 0xFE && b1 == 0xFF) return {Encoding::Utf16Be, 2};
  if (b0 != 0 && b1 == 0) return {Encoding::Utf16Le, 0};
  if (b0 == 0 && b1 != 0) return {Encoding::Utf16Be, 0};
  return {Encoding::Utf8, 0};
}

// Where the bytes stop being whole characters: before the last character when the end cuts it
// short. Cut there, before a byte that no character continues, the bytes read the same apart as
// together.
std::size_t whole_characters(std::string_view bytes) {
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const std::size_t k = bytes.size() - back;
    if (utf8::is_continuation(bytes[k])) continue;
    const utf8::Sequence s = utf8::sequence_at(bytes, k);
    return !s.valid && k + s.length == bytes.size() ? k : bytes.size();
  }
  return bytes.size();
}

std::string_view as_chars(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string decode_part_text(std::span<const std::byte> bytes) {
  PartTextDecoder decoder;
  std::string text(decoder.next(bytes));
  text += decoder.finish();
  return text;
}

std::uint64_t text_bytes_for(std::span<const std::byte> first, std::uint64_t content_bytes) {
  const bool utf16 = first.size() >= 2 && detect(first[0], first[1]).encoding != Encoding::Utf8;
  return utf16 ? content_bytes / 2 * 3 : content_bytes;
}

std::string_view PartTextDecoder::next(std::span<const std::byte> piece) {
  if (encoding_ == Encoding::Unknown) {
    if (held_size_ + piece.size() < 2) {
      hold(piece);
      return {};
    }
    const std::byte first = held_size_ > 0 ? held_[0] : piece[0];
    const std::byte second = held_size_ > 0 ? piece[0] : piece[1];
    const Detected detected = detect(first, second);
    encoding_ = detected.encoding;
    if (detected.mark > 0) {
      piece = piece.subspan(detected.mark - held_size_);
      held_size_ = 0;
    }
  }
  switch (encoding_) {
    case Encoding::Utf16Le:
      return next_utf16<true>(piece);
    case Encoding::Utf16Be:
      return next_utf16<false>(piece);
    case Encoding::Utf8:
    case Encoding::Unknown:
      break;
  }
  return next_utf8(piece);
}

std::string_view PartTextDecoder::finish() {
  const bool utf16 = encoding_ == Encoding::Utf16Le || encoding_ == Encoding::Utf16Be;
  if (utf16) {
    // A high surrogate the text ended on is unpaired; an odd last byte is no unit.
    text_ = held_size_ >= 2 ? std::string(utf8::kReplacement) : std::string();
  } else {
    text_ = platform::lossy_utf8(as_chars({held_.data(), held_size_}));
  }
  held_size_ = 0;
  return text_;
}

void PartTextDecoder::hold(std::span<const std::byte> bytes) {
  for (const std::byte b : bytes) held_[held_size_++] = b;
}

// The units of the held bytes and the piece: a high surrogate held from the last piece (its two
// bytes first), then an odd byte that the piece's first byte makes a unit.
template <bool little>
std::string_view PartTextDecoder::next_utf16(std::span<const std::byte> piece) {
  constexpr Order order = little ? Order::Little : Order::Big;
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t size = piece.size();
  const auto* held = reinterpret_cast<const unsigned char*>(held_.data());
  std::optional<char16_t> high;  // waiting for the unit after it
  if (held_size_ >= 2) high = unit_at<order>(held);
  std::optional<unsigned char> odd;
  if (held_size_ % 2 == 1) odd = held[held_size_ - 1];
  held_size_ = 0;

  std::size_t at = 0;  // bytes of the piece taken
  text_.resize_and_overwrite(3 * (size / 2 + 2), [&](char* out, std::size_t) {
    char* w = out;
    // One unit where the pieces meet: it completes a waiting high surrogate, or waits itself.
    const auto meet = [&](char16_t u) {
      if (high) {
        const char16_t waiting = *high;
        high.reset();
        if (utf8::is_low_surrogate(u)) {
          w = utf8::encode(w, utf8::from_surrogates(waiting, u));
          return;
        }
        w = utf8::encode(w, utf8::kReplacementCharacter);
      }
      if (utf8::is_high_surrogate(u)) {
        high = u;
      } else {
        w = utf8::encode(w, utf8::is_surrogate(u) ? utf8::kReplacementCharacter : char32_t{u});
      }
    };
    if (odd && size > 0) {
      const unsigned char unit[2] = {*odd, p[0]};
      odd.reset();
      at = 1;
      meet(unit_at<order>(unit));
    }
    while (high && size - at >= 2) {
      meet(unit_at<order>(p + at));
      at += 2;
    }
    if (odd) return static_cast<std::size_t>(w - out);  // an empty piece
    // The rest a whole unit at a time; a high surrogate at its end waits for the next piece.
    std::size_t count = (size - at) / 2;
    if (!high && count > 0 && utf8::is_high_surrogate(unit_at<order>(p + at + 2 * (count - 1)))) {
      high = unit_at<order>(p + at + 2 * (count - 1));
      --count;
    }
    std::size_t i = 0;
    convert<order>(p + at, count, i, w);
    if ((size - at) % 2 == 1) odd = p[size - 1];
    return static_cast<std::size_t>(w - out);
  });
  if (high) {
    const auto u = static_cast<unsigned>(*high);
    held_[0] = static_cast<std::byte>(little ? u & 0xFF : u >> 8);
    held_[1] = static_cast<std::byte>(little ? u >> 8 : u & 0xFF);
    held_size_ = 2;
  }
  if (odd) held_[held_size_++] = static_cast<std::byte>(*odd);
  return text_;
}

std::string_view PartTextDecoder::next_utf8(std::span<const std::byte> piece) {
  std::string_view bytes = as_chars(piece);
  if (held_size_ > 0) {
    joined_.assign(as_chars({held_.data(), held_size_}));
    joined_ += bytes;
    bytes = joined_;
    held_size_ = 0;
  }
  const std::size_t whole = whole_characters(bytes);
  hold(std::as_bytes(std::span(bytes.substr(whole))));
  const std::string_view head = bytes.substr(0, whole);
  if (utf8::is_valid(head)) return head;
  text_ = platform::lossy_utf8(head);
  return text_;
}

}  // namespace tessarovine::pbix
