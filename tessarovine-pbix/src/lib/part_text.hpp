#pragma once
// Turning an extracted entry into text without a second buffer.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tessarovine::pbix {

// The text decode_part_text gives, made in the entry's own buffer, whose bytes are overwritten:
// UTF-8 written over the UTF-16 it comes from takes at most the room the units leave behind, save
// for long runs of characters beyond U+07FF, which go on in `spill`. Valid UTF-8 stays where it
// is. The result views `bytes` or `spill`.
[[nodiscard]] std::string_view decode_part_text_in_place(std::span<std::byte> bytes,
                                                         std::string& spill);

// The same for bytes that must stay as they are: valid UTF-8 is viewed where it stands, anything
// else is decoded into `spill`.
[[nodiscard]] std::string_view decode_part_text_or_view(std::span<const std::byte> bytes,
                                                        std::string& spill);

}  // namespace tessarovine::pbix
