#pragma once
// Turning an extracted entry into text.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "tessarovine/platform/memory_budget.hpp"

namespace tessarovine::pbix {

// The text of one extracted entry, as UTF-8. A mark FF FE or FE FF selects UTF-16 LE or BE and is
// skipped. Without a mark, two leading bytes of which only the second (first) is zero select
// UTF-16 LE (BE): JSON begins with an ASCII character, and Power BI writes its parts in UTF-16 LE
// without a mark. Anything else is UTF-8. Invalid sequences and unpaired surrogates become U+FFFD;
// a UTF-8 mark stays in the text as U+FEFF.
[[nodiscard]] std::string decode_part_text(std::span<const std::byte> bytes);

// The text decode_part_text gives, made in the entry's own buffer, whose bytes are overwritten:
// UTF-8 written over the UTF-16 it comes from takes at most the room the units leave behind, save
// for long runs of characters beyond U+07FF, which go on in `spill`. Valid UTF-8 stays where it
// is. The result views `bytes` or `spill`. The spill's memory is taken into `spill_lease` (when
// there is one) before it is made, as much as it may come to, and the lease keeps holding its
// size; when the lease cannot grow that much, nothing is made and the result is what it refused.
// Once `cancel` (when given) is set, UTF-16 stops being transcoded within kCancelStepBytes, and
// the text is only what was made so far: the caller looks at the flag.
[[nodiscard]] std::expected<std::string_view, platform::BudgetRefusal> decode_part_text_in_place(
    std::span<std::byte> bytes, std::string& spill, platform::MemoryLease* spill_lease = nullptr,
    const std::atomic<bool>* cancel = nullptr);

// The same for bytes that must stay as they are: valid UTF-8 is viewed where it stands, anything
// else is decoded into `spill`.
[[nodiscard]] std::expected<std::string_view, platform::BudgetRefusal> decode_part_text_or_view(
    std::span<const std::byte> bytes, std::string& spill,
    platform::MemoryLease* spill_lease = nullptr);

}  // namespace tessarovine::pbix
