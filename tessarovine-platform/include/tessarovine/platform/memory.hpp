#pragma once
// Hints about how memory the program has just allocated will be used.

#include <cstddef>
#include <stop_token>

namespace tessarovine::platform {

// Asks the system to back a large, not yet touched buffer with huge pages, so that filling it
// costs a few hundred page faults instead of hundreds of thousands. Only the whole huge pages
// inside the buffer are affected; a small buffer, or a system without the facility, is left as
// it is. It never fails and never changes the buffer's contents. Any thread.
void prefer_huge_pages(void* data, std::size_t size) noexcept;

// Gives the memory of the whole pages inside [data, data + size) back to the system: a buffer
// read once front to back can give up what is behind its reader. Reading those pages again gives
// zeros. It never fails. Any thread.
void release_pages(void* data, std::size_t size) noexcept;

// Has the system back a buffer that holds nothing yet with memory now, front to back, so that
// whoever fills it later finds every page in place: a thread of its own can take this cost while
// the filler still waits on something else. It works in steps of a few megabytes and returns
// early once `stop` is requested, or when the system has no memory to give (the filler then
// meets the rest itself). Where the system cannot populate memory without touching it, it writes
// a zero byte into every page, so the buffer's contents are unspecified afterwards. No other
// thread may use the buffer until it returns.
void prefault(void* data, std::size_t size, std::stop_token stop) noexcept;

}  // namespace tessarovine::platform
