// UTF-16 and UTF-8 conversions with replacement of what cannot be decoded.

#include "tessarovine/platform/text.hpp"

#include "tessarovine/platform/utf8.hpp"

namespace tessarovine::platform {

std::string utf16_to_utf8(std::span<const char16_t> units) {
  std::string out;
  // A unit gives at most 3 bytes; a surrogate pair's two units give 4.
  out.resize_and_overwrite(units.size() * 3, [&](char* begin, std::size_t) {
    char* w = begin;
    for (std::size_t i = 0; i < units.size(); ++i) {
      const char16_t u = units[i];
      if (utf8::is_high_surrogate(u) && i + 1 < units.size() &&
          utf8::is_low_surrogate(units[i + 1])) {
        w = utf8::encode(w, utf8::from_surrogates(u, units[i + 1]));
        ++i;
      } else {
        w = utf8::encode(w, utf8::is_surrogate(u) ? utf8::kReplacementCharacter : u);
      }
    }
    return static_cast<std::size_t>(w - begin);
  });
  return out;
}

std::string lossy_utf8(std::string_view bytes) {
  // Measured first, so that the text is made in one allocation of its own size.
  std::size_t size = bytes.size();
  for (std::size_t i = 0; i < bytes.size();) {
    const utf8::Sequence s = utf8::sequence_at(bytes, i);
    if (!s.valid) size = size - s.length + utf8::kReplacement.size();
    i += s.length;
  }
  std::string out;
  out.reserve(size);
  std::size_t run = 0;  // start of the valid bytes not yet copied
  std::size_t i = 0;
  while (i < bytes.size()) {
    const utf8::Sequence s = utf8::sequence_at(bytes, i);
    if (!s.valid) {
      out.append(bytes.substr(run, i - run));
      out += utf8::kReplacement;
      run = i + s.length;
    }
    i += s.length;
  }
  out.append(bytes.substr(run));
  return out;
}

std::string display_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace tessarovine::platform
