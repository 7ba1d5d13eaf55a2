// The text of an extracted entry. UTF-16 is decoded straight from the entry's bytes into one UTF-8
// buffer: layouts run to tens of megabytes, so no list of units is made on the way.

#include <bit>
#include <cstring>

#include "lib/utf8.hpp"
#include "tessarovine/pbix/decoder.hpp"
#include "tessarovine/platform/text.hpp"

namespace tessarovine::pbix {
namespace {

enum class Order { Little, Big };

template <Order order>
char16_t unit_at(const unsigned char* p) {
  return order == Order::Little ? static_cast<char16_t>(p[0] | p[1] << 8)
                                : static_cast<char16_t>(p[0] << 8 | p[1]);
}

bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

template <Order order>
std::vector<std::uint16_t> units(std::span<const std::byte> bytes) {
  std::vector<std::uint16_t> out(bytes.size() / 2);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = unit_at<order>(p + 2 * i);
  return out;
}

// Four units at once while they are all ASCII, the bulk of every JSON part.
template <Order order>
bool four_ascii(const unsigned char* p, char* out) {
  static_assert(std::endian::native == std::endian::little);
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  constexpr std::uint64_t kNonAscii =
      order == Order::Little ? 0xFF80FF80FF80FF80ull : 0x80FF80FF80FF80FFull;
  if ((v & kNonAscii) != 0) return false;
  const int lo = order == Order::Little ? 0 : 1;
  out[0] = static_cast<char>(p[lo]);
  out[1] = static_cast<char>(p[2 + lo]);
  out[2] = static_cast<char>(p[4 + lo]);
  out[3] = static_cast<char>(p[6 + lo]);
  return true;
}

template <Order order>
std::string utf16_bytes_to_utf8(std::span<const std::byte> bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t count = bytes.size() / 2;
  std::string out;
  // A unit gives at most 3 bytes; a surrogate pair's two units give 4.
  out.resize_and_overwrite(count * 3, [&](char* begin, std::size_t) {
    char* w = begin;
    std::size_t i = 0;
    while (i < count) {
      if (i + 4 <= count && four_ascii<order>(p + 2 * i, w)) {
        w += 4;
        i += 4;
        continue;
      }
      char16_t u = unit_at<order>(p + 2 * i);
      ++i;
      if (is_high(u) && i < count && is_low(unit_at<order>(p + 2 * i))) {
        char16_t low = unit_at<order>(p + 2 * i);
        ++i;
        w = put_utf8(w, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
      } else if (is_high(u) || is_low(u)) {
        w = put_utf8(w, kReplacement);
      } else {
        w = put_utf8(w, u);
      }
    }
    return static_cast<std::size_t>(w - begin);
  });
  return out;
}

}  // namespace

std::vector<std::uint16_t> utf16le_units(std::span<const std::byte> bytes) {
  return units<Order::Little>(bytes);
}

std::vector<std::uint16_t> utf16be_units(std::span<const std::byte> bytes) {
  return units<Order::Big>(bytes);
}

std::string decode_part_text(std::span<const std::byte> bytes) {
  if (bytes.size() >= 2) {
    auto b0 = static_cast<unsigned char>(bytes[0]);
    auto b1 = static_cast<unsigned char>(bytes[1]);
    if (b0 == 0xFF && b1 == 0xFE) return utf16_bytes_to_utf8<Order::Little>(bytes.subspan(2));
    if (b0 == 0xFE && b1 == 0xFF) return utf16_bytes_to_utf8<Order::Big>(bytes.subspan(2));
    if (b0 != 0 && b1 == 0) return utf16_bytes_to_utf8<Order::Little>(bytes);
    if (b0 == 0 && b1 != 0) return utf16_bytes_to_utf8<Order::Big>(bytes);
  }
  return platform::lossy_utf8({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

}  // namespace tessarovine::pbix
