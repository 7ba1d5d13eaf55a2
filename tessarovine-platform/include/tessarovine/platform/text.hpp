#pragma once
// Text conversions: UTF-16 to UTF-8, lossy UTF-8 and the display text of a path, and with them
// ASCII letter case (ascii_lowercase, equals_ignoring_ascii_case, ...), which comes from the
// header-only tessarovine/platform/ascii.hpp. The codec they stand on, validation included, is
// tessarovine/platform/utf8.hpp.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "tessarovine/platform/ascii.hpp"

namespace tessarovine::platform {

// UTF-16 units to UTF-8; every unpaired surrogate becomes U+FFFD.
[[nodiscard]] std::string utf16_to_utf8(std::span<const char16_t> units);

// Bytes to valid UTF-8: each maximal invalid subsequence becomes one U+FFFD (the WHATWG/Unicode
// "maximal subpart" practice). Made in one allocation of its own size, at most three times the
// bytes' size.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// The text a path shows in messages, events and JSON: its bytes made valid UTF-8 lossily.
[[nodiscard]] std::string display_text(const std::filesystem::path& path);

}  // namespace tessarovine::platform
