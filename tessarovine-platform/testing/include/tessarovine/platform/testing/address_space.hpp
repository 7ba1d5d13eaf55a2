#pragma once
// For tests of what happens when memory runs out: caps this process's address space a little
// above what it uses now. Test-only (target tessarovine::platform-testing); meant for a child
// process of a death test, since the cap cannot be raised again. Not under AddressSanitizer,
// whose shadow memory needs all the address space.

#include <cstdint>

namespace tessarovine::platform::testing {

// Sets RLIMIT_AS to the process's present size plus `headroom` bytes.
void limit_address_space(std::uint64_t headroom);

}  // namespace tessarovine::platform::testing
