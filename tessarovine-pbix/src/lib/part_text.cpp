// The text of an extracted entry. UTF-16 is decoded straight from the entry's bytes into one UTF-8
// buffer, or in place: layouts run to tens of megabytes, so no list of units is made on the way.

#include "lib/part_text.hpp"

#include <atomic>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tessarovine/pbix/decoder.hpp"
#include "tessarovine/platform/memory_budget.hpp"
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

// Converts the units from `i` on, writing UTF-8 at `w`. In place, where `w` writes over the units
// themselves, it stops before a unit whose bytes could overtake input not yet read and returns
// false; the caller goes on elsewhere from `i` and `w`. Blocks of ASCII, the bulk of every JSON
// part, halve in size, so in practice it runs to the end.
template <Order order, bool in_place>
bool convert(const unsigned char* p, std::size_t count, std::size_t& i, char*& w) {
  while (i < count) {
    if (i + kBlock <= count && ascii_block<order>(p + 2 * i, w)) {
      w += kBlock;
      i += kBlock;
      continue;
    }
    if constexpr (in_place) {
      // One unit gives at most 3 bytes for its 2; a pair gives 4 for its 4.
      if (w + 3 > reinterpret_cast<const char*>(p + 2 * i + 2)) return false;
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
  return true;
}

// convert, a step of kCancelStepBytes of units at a time: once `cancel` (when given) is set, it
// stops between two steps as it does at the end. A step never ends right after a high surrogate,
// whose pair the next unit may complete.
template <Order order, bool in_place>
bool convert_in_steps(const unsigned char* p, std::size_t count, std::size_t& i, char*& w,
                      const std::atomic<bool>* cancel) {
  constexpr std::size_t kStepUnits = kCancelStepBytes / 2;
  while (i < count) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return true;
    std::size_t end = count - i > kStepUnits ? i + kStepUnits : count;
    while (end < count && utf8::is_high_surrogate(unit_at<order>(p + 2 * (end - 1)))) ++end;
    if (!convert<order, in_place>(p, end, i, w)) return false;
  }
  return true;
}

// The most bytes utf16_to_utf8 allocates for `count` units from `i` on after `done` bytes: a unit
// gives at most 3 bytes; a surrogate pair's two units give 4.
std::size_t utf8_room(std::size_t done, std::size_t count, std::size_t i) {
  return done + (count - i) * 3;
}

// Appends the UTF-8 of the units from `i` on to the `done` bytes already at `prefix`.
template <Order order>
std::string utf16_to_utf8(const char* prefix, std::size_t done, const unsigned char* p,
                          std::size_t count, std::size_t i,
                          const std::atomic<bool>* cancel = nullptr) {
  std::string out;
  out.resize_and_overwrite(utf8_room(done, count, i), [&](char* begin, std::size_t) {
    if (done > 0) std::memcpy(begin, prefix, done);
    char* w = begin + done;
    convert_in_steps<order, false>(p, count, i, w, cancel);
    return static_cast<std::size_t>(w - begin);
  });
  return out;
}

enum class Encoding { Utf8, Utf16Le, Utf16Be };

struct Detected {
  Encoding encoding;
  std::size_t mark;  // bytes of the byte-order mark to skip
};

Detected detect(std::span<const std::byte> bytes) {
  if (bytes.size() >= 2) {
    auto b0 = static_cast<unsigned char>(bytes[0]);
    auto b1 = static_cast<unsigned char>(bytes[1]);
    if (b0 == 0xFF && b1 == 0xFE) return {Encoding::Utf16Le, 2};
    if (b0 == 0xFE && b1 == 0xFF) return {Encoding::Utf16Be, 2};
    if (b0 != 0 && b1 == 0) return {Encoding::Utf16Le, 0};
    if (b0 == 0 && b1 != 0) return {Encoding::Utf16Be, 0};
  }
  return {Encoding::Utf8, 0};
}

// Makes a spill with `make`, its `room` bytes taken into the lease first; once it is made, those
// beyond its size go back. Without them to spare nothing is made.
template <typename Make>
std::expected<std::string_view, platform::BudgetRefusal> spill_into(std::string& spill,
                                                                    std::uint64_t room,
                                                                    platform::MemoryLease* lease,
                                                                    Make make) {
  const std::uint64_t held = lease ? lease->bytes() : 0;
  if (lease) {
    if (auto grown = lease->grow(room); !grown) return std::unexpected(grown.error());
  }
  spill = make();
  if (lease) lease->shrink_to(held + spill.size());
  return spill;
}

template <Order order>
std::expected<std::string_view, platform::BudgetRefusal> utf16_in_place(
    std::span<std::byte> bytes, std::size_t mark, std::string& spill, platform::MemoryLease* lease,
    const std::atomic<bool>* cancel) {
  char* base = reinterpret_cast<char*>(bytes.data());
  const auto* p = reinterpret_cast<const unsigned char*>(base + mark);
  const std::size_t count = (bytes.size() - mark) / 2;
  std::size_t i = 0;
  char* w = base;
  if (convert_in_steps<order, true>(p, count, i, w, cancel)) {
    return std::string_view(base, static_cast<std::size_t>(w - base));
  }
  const auto done = static_cast<std::size_t>(w - base);
  return spill_into(spill, utf8_room(done, count, i), lease,
                    [&] { return utf16_to_utf8<order>(base, done, p, count, i, cancel); });
}

std::string_view as_chars(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The most bytes decode_part_text allocates: three for each UTF-8 byte, or for each pair of UTF-16
// bytes.
std::uint64_t text_room(std::span<const std::byte> bytes) {
  const auto [encoding, mark] = detect(bytes);
  return encoding == Encoding::Utf8 ? 3 * std::uint64_t{bytes.size()}
                                    : utf8_room(0, (bytes.size() - mark) / 2, 0);
}

}  // namespace

std::string decode_part_text(std::span<const std::byte> bytes) {
  auto [encoding, mark] = detect(bytes);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + mark;
  const std::size_t count = (bytes.size() - mark) / 2;
  switch (encoding) {
    case Encoding::Utf16Le:
      return utf16_to_utf8<Order::Little>(nullptr, 0, p, count, 0);
    case Encoding::Utf16Be:
      return utf16_to_utf8<Order::Big>(nullptr, 0, p, count, 0);
    case Encoding::Utf8:
      break;
  }
  return platform::lossy_utf8(as_chars(bytes));
}

std::expected<std::string_view, platform::BudgetRefusal> decode_part_text_in_place(
    std::span<std::byte> bytes, std::string& spill, platform::MemoryLease* spill_lease,
    const std::atomic<bool>* cancel) {
  auto [encoding, mark] = detect(bytes);
  switch (encoding) {
    case Encoding::Utf16Le:
      return utf16_in_place<Order::Little>(bytes, mark, spill, spill_lease, cancel);
    case Encoding::Utf16Be:
      return utf16_in_place<Order::Big>(bytes, mark, spill, spill_lease, cancel);
    case Encoding::Utf8:
      break;
  }
  if (utf8::is_valid(as_chars(bytes))) return as_chars(bytes);
  return spill_into(spill, text_room(bytes), spill_lease,
                    [&] { return platform::lossy_utf8(as_chars(bytes)); });
}

std::expected<std::string_view, platform::BudgetRefusal> decode_part_text_or_view(
    std::span<const std::byte> bytes, std::string& spill, platform::MemoryLease* spill_lease) {
  if (detect(bytes).encoding == Encoding::Utf8 && utf8::is_valid(as_chars(bytes))) {
    return as_chars(bytes);
  }
  return spill_into(spill, text_room(bytes), spill_lease, [&] { return decode_part_text(bytes); });
}

}  // namespace tessarovine::pbix
