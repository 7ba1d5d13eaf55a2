#pragma once
// Hints about how memory the program has just allocated will be used.

#include <cstddef>

namespace tessarovine::platform {

// Asks the system to back a large, not yet touched buffer with huge pages, so that filling it
// costs a few hundred page faults instead of hundreds of thousands. Only the whole huge pages
// inside the buffer are affected; a small buffer, or a system without the facility, is left as
// it is. It never fails and never changes the buffer's contents. Any thread.
void prefer_huge_pages(void* data, std::size_t size) noexcept;

}  // namespace tessarovine::platform
